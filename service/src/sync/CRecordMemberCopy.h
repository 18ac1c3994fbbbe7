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
    // Whether the member holds a value of any kind, not the framework's
    // missing integer or double, nor a null text.
    static bool holdsValue(const CKIntent& record, const QString& member);
    // copyHeldFields over the fields, then every other member that source
    // holds a value in, as it stands (a target value of another kind gives
    // way): the copy of a document that is written whole.
    static void copyHeldMembers(const CKIntent& source, CKIntent& target,
                                const QList<Field>& fields, const CKIntent& defaults);
    // removes the members that hold no value (holdsValue)
    static void removeMissingValues(CKIntent& record);
    // Stores clones of the list with their identity reset. An empty array in
    // a record file reads back as an empty string list, which would refuse
    // every later record list: such a member is replaced.
    static void setRecordList(CKIntent& record, const QString& member, const KIntentList& list);
    // a new record of the member's name holding the child's fields that the
    // stored child holds, taken only when it has the key member
    static KSharedPtr typedChildCopy(const CKIntent& record, const SettingsChild& child);
    // The given child's fields laid over the record's own child (made anew,
    // with the text logged, when the record has none), through
    // copyHeldFields with the defaults' child of that name.
    static void mergeChild(const CKIntent& given, CKIntent& record, const SettingsChild& child,
                           const CKIntent& defaults, const QString& missingText);
};

#endif  // ORQ_CRECORDMEMBERCOPY_H
