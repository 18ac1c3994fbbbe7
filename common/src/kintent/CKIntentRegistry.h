#ifndef ORQ_CKINTENTREGISTRY_H
#define ORQ_CKINTENTREGISTRY_H

#include <QHash>
#include <QString>

#include "kintent/CKIntent.h"

// The process-wide class registry (class name to prototype) and the meta type
// ids of the five framework value types. Filled during static
// initialisation, read-only afterwards; reached through the CKIntent
// statics (registerClass, createByClassName, ...).
class CKIntentRegistry {
public:
    CKIntentRegistry() = delete;

    // meta type ids of KSharedPtr, KIntentList, IntList, DoubleList and
    // BoolList; 0 until the types are registered
    static int s_sharedPtrTypeId;
    static int s_intentListTypeId;
    static int s_intListTypeId;
    static int s_doubleListTypeId;
    static int s_boolListTypeId;

    // registers the five types with Qt under their names and fills the ids;
    // repeated calls give the same ids
    static void registerTypes();

    // the ids, registering on first use (static initialisation of another
    // unit may need them before this unit's own initialisation ran)
    static int sharedPtrTypeId() { return s_sharedPtrTypeId ? s_sharedPtrTypeId : ensured(0); }
    static int intentListTypeId() { return s_intentListTypeId ? s_intentListTypeId : ensured(1); }
    static int intListTypeId() { return s_intListTypeId ? s_intListTypeId : ensured(2); }
    static int doubleListTypeId() { return s_doubleListTypeId ? s_doubleListTypeId : ensured(3); }
    static int boolListTypeId() { return s_boolListTypeId ? s_boolListTypeId : ensured(4); }

    // the registry; null until the first registration
    static const QHash<QString, KSharedPtr>* classes();

private:
    friend class CKIntent;
    static int ensured(int which);
    // created by the first registration, never emptied
    static QHash<QString, KSharedPtr>*& registry();
};

// A record class's registration object: a static instance in the class's
// source file registers a default instance as the prototype before main.
//     static CKIntentRegistration<CORQData> s_registration("CORQData");
template <class RecordClass>
class CKIntentRegistration {
public:
    explicit CKIntentRegistration(const char* className) : m_prototype(new RecordClass) {
        CKIntent::registerClass(QString::fromUtf8(className), m_prototype);
    }
    KSharedPtr prototype() const { return m_prototype; }

private:
    KSharedPtr m_prototype;
};

#endif  // ORQ_CKINTENTREGISTRY_H
