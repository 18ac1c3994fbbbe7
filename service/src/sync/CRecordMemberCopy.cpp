/*
 * Copies members between CKIntent records according to a declared kind, and holds the table of
 * settings children whose fields are copied that way. Two tests steer the checked copies: holds
 * asks whether a member has a real value of its declared kind, holdsValue whether it has a real
 * value at all. copyHeldFields builds on the first and serves copyHeldMembers, typedChildCopy and
 * mergeChild; copyFields goes straight to copyField without a test. The functions keep no state
 * between calls, and the table is constant once built.
 */
#include "sync/CRecordMemberCopy.h"

#include <QStringList>
#include <limits>

#include "global/CGlobal.h"

namespace {

using Kind = CRecordMemberCopy::Kind;

// the record readers keep a JSON null as this text
const QLatin1String kNullText("null");

}  // namespace

// The table is built on the first call and never changed afterwards, so references and pointers
// into it stay valid between calls. The field kinds given here decide which stored values holds
// accepts, so a wrong kind makes copyHeldFields pass over the member.
const QList<CRecordMemberCopy::SettingsChild>& CRecordMemberCopy::settingsChildren() {
    static const QList<SettingsChild> children = {
        {QStringLiteral("InstallationOptions"),
         {{"Downgrade", Kind::Bool},
          {"FirmwareOnly", Kind::Bool},
          {"Rewrite", Kind::Bool},
          {"SoftwareOnly", Kind::Bool}},
         QStringLiteral("installOpts is null"),
         QStringLiteral("installOptionsPtr is null")},
        {QStringLiteral("RebootOptions"),
         {{"Action", Kind::String},
          {"DelaySeconds", Kind::Integer},
          {"RebootMessage", Kind::String}},
         QStringLiteral("rebootPtr is null"),
         QStringLiteral("rebootPtr is null")},
        {QStringLiteral("OptionalComponents"),
         {{"VBX", Kind::Bool}, {"SNMP", Kind::Bool}, {"WBEM", Kind::Bool}},
         QStringLiteral("optionalCompsPtr is null"),
         QStringLiteral("optionalPtr is null")},
        {QStringLiteral("Schedule"),
         {{"DateTime", Kind::String},
          {"Recurrence", Kind::Integer},
          {"ScheduleType", Kind::String},
          {"ScheduleStatus", Kind::String},
          {"ScheduleOptions", Kind::String}},
         QStringLiteral("schedPtr is null"),
         QStringLiteral("schedPtr is null")},
    };
    return children;
}

// The name must match exactly, case included. A member outside the table gives null, so the caller
// has to test the result; the caller does not own the pointer.
const CRecordMemberCopy::SettingsChild* CRecordMemberCopy::settingsChild(const QString& member) {
    for (const SettingsChild& child : settingsChildren()) {
        if (child.member == member) {
            return &child;
        }
    }
    return nullptr;
}

// The ok flag of the getters is dropped: for a member the source lacks, the target is given
// whatever the getter returns then. Callers that must not store such a value ask holds first, as
// copyHeldFields does.
void CRecordMemberCopy::copyField(const CKIntent& source, CKIntent& target, const Field& field) {
    const QString& name = field.name;
    bool ok = false;
    switch (field.kind) {
        case Kind::String:
            target.setString(name, source.getString(name, &ok));
            break;
        case Kind::Integer:
            target.setInt(name, source.getInt(name, &ok));
            break;
        case Kind::Bool:
            target.setBool(name, source.getBool(name, &ok));
            break;
        case Kind::StringList:
            target.setStringList(name, source.getStringList(name, &ok));
            break;
        case Kind::RecordList:
            setRecordList(target, name, source.getIntentList(name, &ok));
            break;
    }
}

void CRecordMemberCopy::copyFields(const CKIntent& source, CKIntent& target,
                                   const QList<Field>& fields) {
    for (const Field& field : fields) {
        copyField(source, target, field);
    }
}

// Stricter than a successful getter call: the stored type itself must fit the kind. The text "12"
// is not held as an Integer, and the text "NULL" is not held as a String.
bool CRecordMemberCopy::holds(const CKIntent& record, const Field& field) {
    const QVariant* value = record.findAttribute(field.name);
    if (value == nullptr) {
        return false;
    }
    bool ok = false;
    switch (field.kind) {
        case Kind::String:
            // the scalar getters would convert a number or a bool
            return value->userType() == QMetaType::QString &&
                   value->toString().compare(kNullText, Qt::CaseInsensitive) != 0;
        case Kind::Integer: {
            if (value->userType() != QMetaType::LongLong) {
                return false;
            }
            const qlonglong number = value->toLongLong();
            // The missing marker is a LongLong too, so the type test alone would let it pass. The
            // range keeps to what an int can carry: 3000000000 is above 2147483647 and counts as
            // not held.
            return number != CKIntent::kMissingInteger &&
                   number >= std::numeric_limits<int>::min() &&
                   number <= std::numeric_limits<int>::max();
        }
        case Kind::Bool:
            return value->userType() == QMetaType::Bool;
        case Kind::StringList:
            record.getStringList(field.name, &ok);
            return ok;
        case Kind::RecordList:
            record.getIntentList(field.name, &ok);
            if (ok) {
                return true;
            }
            // an empty array reads back as an empty string list
            return record.getStringList(field.name, &ok).isEmpty() && ok;
    }
    return false;
}

// For each field the source wins, then the target's own value, then the default. With a target
// DelaySeconds of 30 and a default of 5, a source without the field leaves 30; if the target has
// the text "30" instead, that is removed and 5 is stored. When none of the three holds the field,
// the target is not touched, even if its value is of the wrong kind.
void CRecordMemberCopy::copyHeldFields(const CKIntent& source, CKIntent& target,
                                       const QList<Field>& fields, const CKIntent& defaults) {
    for (const Field& field : fields) {
        const bool targetHolds = holds(target, field);
        // Null stands for both "the target keeps its own" and "nobody has a value".
        const CKIntent* from = holds(source, field)     ? &source
                               : targetHolds            ? nullptr
                               : holds(defaults, field) ? &defaults
                                                        : nullptr;
        if (from == nullptr) {
            continue;
        }
        if (!targetHolds) {
            // the setters refuse a value of another kind than the stored one
            target.removeAttribute(field.name);
        }
        copyField(*from, target, field);
    }
}

// Judges a member without a declared kind: an absent or invalid value, the two numeric missing
// markers and the text "null" in any case count as no value. Empty strings, zero and false do
// count as values.
bool CRecordMemberCopy::holdsValue(const CKIntent& record, const QString& member) {
    const QVariant* value = record.findAttribute(member);
    if (value == nullptr || !value->isValid()) {
        return false;
    }
    switch (value->userType()) {
        case QMetaType::LongLong:
            return value->toLongLong() != CKIntent::kMissingInteger;
        case QMetaType::Double:
            return value->toDouble() != CKIntent::kMissingDouble;
        case QMetaType::QString:
            return value->toString().compare(kNullText, Qt::CaseInsensitive) != 0;
        default:
            return true;
    }
}

void CRecordMemberCopy::copyHeldMembers(const CKIntent& source, CKIntent& target,
                                        const QList<Field>& fields, const CKIntent& defaults) {
    copyHeldFields(source, target, fields, defaults);
    QStringList excluded;
    // Listed fields are excluded even when copyHeldFields skipped them, or the general copy below
    // would bring in a source value of the wrong kind.
    for (const Field& field : fields) {
        excluded << field.name;
    }
    for (const QString& name : source.attributeNames()) {
        if (excluded.contains(name)) {
            continue;
        }
        // Excluding the name leaves the target's value in place instead of covering it with a
        // missing marker.
        if (!holdsValue(source, name)) {
            excluded << name;
            continue;
        }
        // the setters refuse a value of another kind than the stored one
        target.removeAttribute(name);
    }
    // the framework's own copy of every kind, into the target in place (the
    // pointer owns nothing)
    source.copyAttributesTo(KSharedPtr(&target, [](CKIntent*) {}), excluded);
}

// Looks at the record's own attributes and does not descend into nested records.
void CRecordMemberCopy::removeMissingValues(CKIntent& record) {
    for (const QString& name : record.attributeNames()) {
        if (!holdsValue(record, name)) {
            record.removeAttribute(name);
        }
    }
}

void CRecordMemberCopy::setRecordList(CKIntent& record, const QString& member,
                                      const KIntentList& list) {
    bool isStringList = false;
    // The call on the left sets the flag that the right side reads, so the order matters. Only an
    // empty string list is removed, the form an empty array takes; one with entries stays.
    if (record.getStringList(member, &isStringList).isEmpty() && isStringList) {
        record.removeAttribute(member);
    }
    record.setIntentList(member, list, true);
}

// The result is never null: without a stored child, or with one that lacks its key member, it is
// an empty record named after the child.
KSharedPtr CRecordMemberCopy::typedChildCopy(const CKIntent& record, const SettingsChild& child) {
    KSharedPtr copy(new CKIntent(child.member));
    bool ok = false;
    const KSharedPtr stored = record.getChild(child.member, &ok);
    if (!stored.isNull() && stored->hasAttribute(child.keyMember())) {
        // a member the stored child lacks stays out: a reader would see, and
        // a write of the copy store, the framework's missing value
        copyHeldFields(*stored, *copy, child.fields, CKIntent());
    }
    return copy;
}

// Fields given replace the stored ones, the stored ones stay where nothing is given, and defaults
// fill the rest. Given only DelaySeconds 60 over a stored Action and DelaySeconds 30, the child
// keeps its Action and gets 60. Members of the given record outside the child's table are ignored.
void CRecordMemberCopy::mergeChild(const CKIntent& given, CKIntent& record,
                                   const SettingsChild& child, const CKIntent& defaults,
                                   const QString& missingText) {
    bool ok = false;
    KSharedPtr stored = record.getChild(child.member, &ok);
    if (stored.isNull()) {
        ORQ_LOG(LogLevel::Info, missingText);
        stored = KSharedPtr(new CKIntent(child.member));
    }
    const KSharedPtr defaultChild = defaults.getChild(child.member, &ok);
    copyHeldFields(given, *stored, child.fields,
                   defaultChild.isNull() ? CKIntent() : *defaultChild);
    // Needed above all for a child created here, which the record does not know until now.
    record.setChild(child.member, stored, true);
}
