#include "sync/CRecordMemberCopy.h"

#include <QStringList>

namespace {

using Kind = CRecordMemberCopy::Kind;

}  // namespace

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

const CRecordMemberCopy::SettingsChild* CRecordMemberCopy::settingsChild(const QString& member) {
    for (const SettingsChild& child : settingsChildren()) {
        if (child.member == member) {
            return &child;
        }
    }
    return nullptr;
}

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

void CRecordMemberCopy::setRecordList(CKIntent& record, const QString& member,
                                      const KIntentList& list) {
    bool isStringList = false;
    if (record.getStringList(member, &isStringList).isEmpty() && isStringList) {
        record.removeAttribute(member);
    }
    record.setIntentList(member, list, true);
}

KSharedPtr CRecordMemberCopy::typedChildCopy(const CKIntent& record, const SettingsChild& child) {
    KSharedPtr copy(new CKIntent(child.member));
    bool ok = false;
    const KSharedPtr stored = record.getChild(child.member, &ok);
    if (!stored.isNull() && stored->hasAttribute(child.keyMember())) {
        copyFields(*stored, *copy, child.fields);
    }
    return copy;
}
