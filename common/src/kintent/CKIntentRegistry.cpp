/*
 * Keeps the map from class name to prototype and the meta type ids of the framework's own value
 * types, and creates records from those prototypes. Registration runs during static
 * initialisation, where the order between source files is open, so the map is created by the first
 * registerClass call and the ids are fetched on demand. Lookups cope with a map that does not
 * exist yet.
 */
#include "kintent/CKIntentRegistry.h"

#include <QTextCodec>

// Zero is a constant initial value, set before any code runs, so it cannot overwrite ids that an
// earlier registration filled in.
int CKIntentRegistry::s_sharedPtrTypeId = 0;
int CKIntentRegistry::s_intentListTypeId = 0;
int CKIntentRegistry::s_intListTypeId = 0;
int CKIntentRegistry::s_doubleListTypeId = 0;
int CKIntentRegistry::s_boolListTypeId = 0;

namespace {
// the framework's own start-up registration; registerClass may have run first
const bool s_typesRegistered = (CKIntentRegistry::registerTypes(), true);
}  // namespace

void CKIntentRegistry::registerTypes() {
    // Qt registers the sequence converter of a QList meta type together with
    // the type itself, and registering a registered type yields its id.
    s_sharedPtrTypeId = qRegisterMetaType<KSharedPtr>("KSharedPtr");
    s_intentListTypeId = qRegisterMetaType<KIntentList>("KIntentList");
    s_intListTypeId = qRegisterMetaType<IntList>("IntList");
    s_doubleListTypeId = qRegisterMetaType<DoubleList>("DoubleList");
    s_boolListTypeId = qRegisterMetaType<BoolList>("BoolList");
}

// The argument is a position in the array below, whose order must match the numbers passed by the
// accessors in the header.
int CKIntentRegistry::ensured(int which) {
    registerTypes();
    const int ids[] = {s_sharedPtrTypeId, s_intentListTypeId, s_intListTypeId, s_doubleListTypeId,
                       s_boolListTypeId};
    return ids[which];
}

// Returns a reference to the pointer itself so that registerClass can put the new map in place.
QHash<QString, KSharedPtr>*& CKIntentRegistry::registry() {
    // a plain pointer is constant-initialised, so registrations from other
    // units' static initialisation never see it half-built
    static QHash<QString, KSharedPtr>* s_registry = nullptr;
    return s_registry;
}

const QHash<QString, KSharedPtr>* CKIntentRegistry::classes() {
    return registry();
}

void CKIntent::registerClass(const QString& className, const KSharedPtr& prototype) {
    QHash<QString, KSharedPtr>*& classes = CKIntentRegistry::registry();
    if (classes == nullptr) {
        classes = new QHash<QString, KSharedPtr>;
        CKIntentRegistry::registerTypes();
        if (QTextCodec* utf8 = QTextCodec::codecForName("UTF-8")) {
            QTextCodec::setCodecForLocale(utf8);
        }
    }
    // The first registration of a name wins; a later one is ignored without a message.
    if (classes->contains(className)) {
        return;
    }
    classes->insert(className, prototype);
}

bool CKIntent::isClassRegistered(const QString& className) {
    const QHash<QString, KSharedPtr>* classes = CKIntentRegistry::classes();
    return classes != nullptr && classes->contains(className);
}

KSharedPtr CKIntent::registeredPrototype(const QString& className) {
    const QHash<QString, KSharedPtr>* classes = CKIntentRegistry::classes();
    if (classes == nullptr) {
        return KSharedPtr();
    }
    return classes->value(className);
}

// Returns a new object that the caller takes over. The flag matters only for unknown names: a
// registered class whose createInstance gives null yields null either way.
CKIntent* CKIntent::createByClassName(const QString& className, bool createIfUnregistered) {
    const KSharedPtr prototype = registeredPrototype(className);
    if (!prototype.isNull()) {
        CKIntent* record = prototype->createInstance();
        if (record != nullptr) {
            // Sets the name it was registered under, which is also the name of its table.
            record->setClassName(className);
        }
        return record;
    }
    if (createIfUnregistered) {
        return new CKIntent(className);
    }
    return nullptr;
}
