#ifndef ORQ_CRECORDMEMBERCOPY_H
#define ORQ_CRECORDMEMBERCOPY_H

#include <QList>
#include <QString>

#include "kintent/CKIntent.h"

// Typed copies of members between the local records and the namespace
// documents, and the four child records of the settings with the members
// the local store takes of each.
class CRecordMemberCopy {
public:
    CRecordMemberCopy() = delete;

    enum class Kind { String, Integer, Bool, StringList, RecordList };

    struct Field {
        QString name;
        Kind kind;
    };

    // a child of the settings: its key member (the first copied one, by which
    // a stored child counts as usable), its members, and what is logged when
    // the record lacks it while a document is stored or a child merged
    struct SettingsChild {
        QString member;
        QList<Field> fields;
        QString missingOnStore;
        QString missingOnMerge;
        QString keyMember() const { return fields.first().name; }
    };

    static const QList<SettingsChild>& settingsChildren();
    // null for a member that is none of the four
    static const SettingsChild* settingsChild(const QString& member);

    // reads the field from source with the typed getter (a missing one as the
    // getter's fallback) and sets it on target with the matching setter,
    // whose refusal is ignored
    static void copyField(const CKIntent& source, CKIntent& target, const Field& field);
    static void copyFields(const CKIntent& source, CKIntent& target, const QList<Field>& fields);
    // Whether the record holds the field as a value of its kind: present,
    // not null, of the field's kind (an empty array counts as any list), an
    // integer within int's range and not the framework's missing integer.
    static bool holds(const CKIntent& record, const Field& field);
    // The copy of a document the agent alone writes: a field that source
    // does not hold keeps target's value, or takes the one defaults holds
    // when target holds none of its kind, so that no missing value of the
    // framework is ever stored. A target value of another kind gives way.
    static void copyHeldFields(const CKIntent& source, CKIntent& target, const QList<Field>& fields,
                               const CKIntent& defaults);
    // Stores clones of the list with their identity reset. An empty array in
    // a record file reads back as an empty string list, which would refuse
    // every later record list: such a member is replaced.
    static void setRecordList(CKIntent& record, const QString& member, const KIntentList& list);
    // a new record of the member's name holding the child's fields, taken only
    // when the stored child has the key member
    static KSharedPtr typedChildCopy(const CKIntent& record, const SettingsChild& child);
};

#endif  // ORQ_CRECORDMEMBERCOPY_H
