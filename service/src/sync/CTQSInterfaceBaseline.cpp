// The external manager's baseline request as the agent understands it: the
// check of its members and the installation options taken from it.

#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "records/QHDataMembers.h"
#include "sync/CTQSInterface.h"

namespace {

// Qt meta type ids of the members the check looks at
constexpr int kTypeBool = 1;
constexpr int kTypeString = 10;

// Spellings shared by the check and by copyInstallationOptions: Downgrade, Rewrite and
// FirmwareOnly are also member names written into the target, so a changed spelling changes both
// sides.
const QString kInstallType = QStringLiteral("InstallType");
const QString kForceInstall = QStringLiteral("ForceInstall");
const QString kDowngrade = QStringLiteral("Downgrade");
const QString kRewrite = QStringLiteral("Rewrite");
const QString kFirmwareOnly = QStringLiteral("FirmwareOnly");
const QString kFirmwareOnlyOffline = QStringLiteral("FirmwareOnlyOffline");
const QString kFirmwareAndOSDrivers = QStringLiteral("FirmwareAndOSDrivers");

// Built from the strings above, which are initialised in order of definition, so the lists must
// stay below them.
const QStringList kInstallTypes = {kFirmwareOnly, kFirmwareAndOSDrivers, kFirmwareOnlyOffline};
const QStringList kBoolMembers = {kForceInstall, kDowngrade, kRewrite};
// members taken with any value
const QStringList kFreeMembers = {QStringLiteral("ApplianceUri"),
                                  QStringLiteral("BaselineUri"),
                                  QStringLiteral("BaselineUriTimestamp"),
                                  QStringLiteral("InstallSchedule"),
                                  QStringLiteral("EnableBMXQueuedUpdates"),
                                  QStringLiteral("Modified"),
                                  QStringLiteral("Name"),
                                  QStringLiteral("Type"),
                                  QStringLiteral("@odata.type")};
// Taken with any value, but only inside InstallState: a "MessageID" at the top level of the
// document is on no list and fails the check.
const QStringList kFreeInstallStateMembers = {
    QStringLiteral("MessageID"), QStringLiteral("AdditionalMessageIDs"),
    QStringLiteral("InstalledStateTimestamp"), QStringLiteral("UpdateSubOperationAllowed"),
    QStringLiteral("InstallOrStageOccurredViaMode")};
// the manager's list spells "ActivationFailed", not the agent's "ActivateFailed"
const QStringList kInstallStates = {
    QStringLiteral("Uninitialized"),  QStringLiteral("NotFound"),
    QStringLiteral("Pending"),        QStringLiteral("Staging"),
    QStringLiteral("Staged"),         QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"),  QStringLiteral("Activating"),
    QStringLiteral("Activated"),      QStringLiteral("ActivationFailed"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled")};

// a string member's text; ok false for another kind
QString stringMember(const CKIntent& record, const QString& name, bool& ok) {
    // The kind is tested before the read. Callers have to look at ok, since an empty text can also
    // come from a real string member.
    ok = record.attributeType(name) == kTypeString;
    return ok ? record.getString(name, nullptr) : QString();
}

// Walks on after a failure, so the log names each member that was not understood and not just the
// first. An InstallState without members passes.
bool installStatePasses(const CKIntent& installState) {
    bool passes = true;
    for (const QString& name : installState.attributeNames()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("installStateMember=%1\n").arg(name));
        bool understood = AsciiCase::listContains(kFreeInstallStateMembers, name);
        if (AsciiCase::equal(name, KEY_STATE)) {
            bool ok = false;
            const QString state = stringMember(installState, name, ok);
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("osSettingsStateStr=%1, ok=%2\n").arg(state).arg(ok ? 1 : 0));
            // The state must be a string and on the list: a number fails, and so does the text
            // "Idle".
            understood = ok && AsciiCase::listContains(kInstallStates, state);
        }
        if (!understood) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("ORQ cannot understand member %1 in InstallState on "
                                   "kxserversettings\n")
                        .arg(name));
            passes = false;
        }
    }
    return passes;
}

// The kind of test follows from the name, and the first branch that matches decides. A name known
// to no branch ends at the free list and is refused there.
bool memberPasses(const CKIntent& document, const QString& name) {
    if (AsciiCase::listContains(kBoolMembers, name)) {
        return document.attributeType(name) == kTypeBool;
    }
    if (AsciiCase::equal(name, qhdata::MEMBER_INSTALL_STATE)) {
        bool ok = false;
        const KSharedPtr child = document.getChild(name, &ok);
        // The null test has to come before the dereference, and all of InstallState fails if one
        // of its members does.
        return ok && !child.isNull() && installStatePasses(*child);
    }
    if (AsciiCase::equal(name, kInstallType)) {
        bool ok = false;
        const QString type = stringMember(document, name, ok);
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("installType=%1, ok=%2\n").arg(type).arg(ok ? 1 : 0));
        // An empty InstallType is refused because it is not on the list. A missing one is no
        // failure, as only members that are present get here.
        return ok && AsciiCase::listContains(kInstallTypes, type);
    }
    return AsciiCase::listContains(kFreeMembers, name);
}

// the value of a member named without regard to case; false when absent or
// of another kind
bool boolMember(const CKIntent& record, const QString& name) {
    for (const QString& present : record.attributeNames()) {
        if (AsciiCase::equal(present, name)) {
            // Read under the spelling found in the record. The first match decides, even when it
            // is of another kind.
            return record.attributeType(present) == kTypeBool && record.getBool(present, nullptr);
        }
    }
    return false;
}

// Empty for a missing member and for one that is no string, so the caller cannot tell the two
// apart.
QString textMember(const CKIntent& record, const QString& name) {
    for (const QString& present : record.attributeNames()) {
        if (AsciiCase::equal(present, name)) {
            bool ok = false;
            return stringMember(record, present, ok);
        }
    }
    return QString();
}

}  // namespace

// Stops at the first member that fails and returns 1, unlike the walk through InstallState. A
// document without members gives 0.
int CTQSInterface::validateBaselineSettings() {
    for (const QString& name : m_baselineSettings.attributeNames()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("member=%1\n").arg(name));
        if (!memberPasses(m_baselineSettings, name)) {
            ORQ_LOG(
                LogLevel::Error,
                QStringLiteral("ORQ cannot understand member %1 on kxserversettings\n").arg(name));
            return 1;
        }
    }
    return 0;
}

// Reads the options from source, but whether Downgrade and Rewrite count is asked of this object
// through hasForceOptionMembers. Returns 0 on every path.
int CTQSInterface::copyInstallationOptions(const CKIntent& source, CKIntent& target) {
    const QString installType = textMember(source, kInstallType);
    const bool forceInstall = boolMember(source, kForceInstall);
    const bool forceMembers = hasForceOptionMembers();
    const bool downgrade = forceMembers && boolMember(source, kDowngrade);
    const bool rewrite = forceMembers && boolMember(source, kRewrite);
    const bool firmwareOnly = AsciiCase::equal(installType, kFirmwareOnly) ||
                              AsciiCase::equal(installType, kFirmwareOnlyOffline);
    const bool withDrivers = AsciiCase::equal(installType, kFirmwareAndOSDrivers);

    bool setRewrite = false;
    bool setDowngrade = false;
    bool setFirmwareOnly = false;
    bool setSoftwareOnly = false;
    if (forceMembers) {
        // Here the members speak for themselves and ForceInstall is not looked at. Downgrade true,
        // Rewrite false and "FirmwareOnly" give Downgrade and FirmwareOnly true, the other two
        // false.
        setDowngrade = downgrade;
        setRewrite = rewrite;
        setFirmwareOnly = firmwareOnly;
    } else if (forceInstall && (firmwareOnly || withDrivers)) {
        // Without the separate members ForceInstall stands for both. With "FirmwareAndOSDrivers"
        // all four options become true, with "FirmwareOnly" just SoftwareOnly stays false.
        setRewrite = true;
        setDowngrade = true;
        setFirmwareOnly = true;
        setSoftwareOnly = withDrivers;
    } else if (!forceInstall) {
        // ForceInstall together with a missing or unknown InstallType reaches neither this branch
        // nor the one above and leaves all four false.
        setFirmwareOnly = firmwareOnly;
    }
    // All four are written on every path, so the target keeps no value from an earlier request.
    target.setBool(kRewrite, setRewrite);
    target.setBool(kDowngrade, setDowngrade);
    target.setBool(kFirmwareOnly, setFirmwareOnly);
    target.setBool(QStringLiteral("SoftwareOnly"), setSoftwareOnly);
    return 0;
}
