// The plain setters of SET: each changes one in-memory document and adds its
// console lines; the write to the controller and the local record comes
// after the walk over the options.
#include "config/CSetCommandExecutor.h"

#include <QPair>

#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/COptionValueCheck.h"
#include "records/ORQDataMembers.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"

using report::MEMBER_DIRECT_DEPLOY;
using report::MEMBER_INSTALLATION_OPTIONS;
using report::MEMBER_OPERATION_REQUESTOR;
using report::MEMBER_REQUEST_STATUS;
using report::MEMBER_VERIFY;

namespace {

// Each setter reads one option value, writes it into the CKIntent that the caller passes in, and
// answers with a bool; the console options also append their text to messages. Range, flag and
// word-list options run through the shared helpers setInRange, setBoolOption and setWordOptions,
// which are fed with member names and texts. The reboot, force and component options edit a child
// document and put it back into the settings with setChild. The setters for internal keys add no
// console text, and some of them write a log line instead.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

const QString kPollingOutOfRange =
    QStringLiteral("Failed to set PollingIntervalInMinutes: Value given is out of range (%1-%2)\n");
const QString kPollingSet = QStringLiteral("Set PollingIntervalInMinutes : %1\n");
const QString kRetryOutOfRange =
    QStringLiteral("Failed to set StageRetryCount: Value given is out of range (%1-%2)\n");
const QString kRetrySet = QStringLiteral("Set StageRetryCount: %1\n");

const QString kRebootOptionsFailed = QStringLiteral("Failed to set RebootOptions\n");
const QString kRebootActionSet = QStringLiteral("Set RebootAction: %1\n");
const QString kRebootMessageSet = QStringLiteral("Set RebootMessage: %1\n");
const QString kRebootDelaySet = QStringLiteral("Set RebootDelay: %1\n");
const QString kRebootOptionsLater = QStringLiteral(
    "RebootOptions settings will take effect during the next activation operation\n");

const QString kRebootAllowedSet = QStringLiteral("Successfully set reboot allowed flag to : %1");
const QString kRebootAllowedFailed = QStringLiteral("Failed to set reboot allowed flag to : %1");

const QString kDirectDeployLog = QStringLiteral("Setting DIRECT_DEPLOY=%1");
const QString kOccurredModeLog = QStringLiteral("Setting occuredmode=%1");
const QString kVerifyLog = QStringLiteral("Setting autoVerify=%1");
const QString kSubOperationLog = QStringLiteral("Setting updatesuboperationallowed = %1");

const QString kMemberStageRetryCount = QStringLiteral("StageRetryCount");
const QString kMemberRebootOptions = QStringLiteral("RebootOptions");
const QString kMemberAction = QStringLiteral("Action");
const QString kMemberRebootMessage = QStringLiteral("RebootMessage");
const QString kMemberDelaySeconds = QStringLiteral("DelaySeconds");
const QString kMemberRebootAllowed = QStringLiteral("RebootAllowed");
const QString kMemberOptionalComponents = QStringLiteral("OptionalComponents");
const QString& kMemberIsSelfUpdate = report::MEMBER_IS_SELF_UPDATE;
const QString& kMemberSelfUpdateStatus = report::MEMBER_SELF_UPDATE_STATUS;
const QString kMemberCompName = QStringLiteral("ORQCompName");
const QString kMemberZamPid = QStringLiteral("KXZAMPID");
const QString kMemberBaselineVersion = QStringLiteral("UriBaselineVersion");
const QString kMemberOccurredMode = QStringLiteral("InstallOrStageOccurredViaMode");
const QString kMemberSubOperation = QStringLiteral("UpdateSubOperationAllowed");
const QString kSubOperationIgnore = QStringLiteral("Ignore");

// the three bool setters of the Settings document
struct BoolOption {
    // Key that setBool writes. The three texts spell the name out again, so a rename has to change
    // all four strings.
    QString member;
    QString trueLine;
    QString falseLine;
    // Covers both a word that is no boolean and a store that fails; the console does not tell the
    // two apart.
    QString failureLine;
};
// The fields are filled by position and are all QString, so two swapped texts would still compile
// and print the wrong line.
const BoolOption kSaveLogs = {QStringLiteral("SaveLogs"), QStringLiteral("Set SaveLogs: True\n"),
                              QStringLiteral("Set SaveLogs: False\n"),
                              QStringLiteral("Failed to set SaveLogs\n")};
const BoolOption kTpmByPass = {
    QStringLiteral("TpmByPassFlag"), QStringLiteral("Set TpmByPassFlag: True\n"),
    QStringLiteral("Set TpmByPassFlag: False\n"), QStringLiteral("Failed to set TpmByPassFlag\n")};
// Used by setIgnoreWarnings directly and not through setBoolOption, because its lines come in
// another order.
const BoolOption kIgnoreWarnings = {QStringLiteral("IgnoreWarnings"),
                                    QStringLiteral("Set IgnoreWarnings: True\n"),
                                    QStringLiteral("Set IgnoreWarnings: False\n"),
                                    QStringLiteral("Failed to set IgnoreWarnings\n")};

// "true" or "false" in any case; false for anything else
bool readBool(const QString& value, bool& out) {
    // out is written only on a match. "FALSE" returns true with out false, while "1" returns false
    // and leaves out as the caller had it, so the return value has to be tested first.
    if (AsciiCase::equal(value, kTrue)) {
        out = true;
        return true;
    }
    if (AsciiCase::equal(value, kFalse)) {
        out = false;
        return true;
    }
    return false;
}

}  // namespace

// what the force and optional-component setters differ in
struct CSetCommandExecutor::WordOptions {
    // Child of the settings document that holds the flags; it is fetched, changed and put back
    // under this name.
    QString childName;
    // word looked for -> the members it sets true, in this order
    QList<QPair<QString, QStringList>> wordMembers;
    // Members that "None" sets to false. The list has to cover what wordMembers can set, or a flag
    // could be switched on and not be cleared through this option.
    QStringList allMembers;
    // Its %1 receives the words as typed, not the names of the members that were set.
    QString setLine;
    QString stagedLine;
    // Used in the states other than staged and pending; in pending neither hint is added.
    QString laterLine;
    QString failureLine;
};

namespace {

const QString kWordNone = QStringLiteral("None");

// setForceOptions picks these by index, so their order is part of the mapping: 0 is Downgrade, 3
// is SoftwareOnly. An entry put in the middle would shift the words onto other members without a
// compile error.
const QStringList kForceMembers = {QStringLiteral("Downgrade"), QStringLiteral("Rewrite"),
                                   QStringLiteral("FirmwareOnly"), QStringLiteral("SoftwareOnly")};
// Picked by index 0 to 2 in setOptionalComponents, so the order matters here as well.
const QStringList kComponentMembers = {QStringLiteral("VBX"), QStringLiteral("SNMP"),
                                       QStringLiteral("WBEM")};

}  // namespace

namespace {

// an integer member within its range, or the out-of-range line
bool setInRange(int value, int minimum, int maximum, const QString& member,
                const QString& outOfRange, const QString& setLine, CKIntent& document,
                QString& messages) {
    // Both limits belong to the range. With limits of 1 and 5, the values 1 and 5 are stored,
    // while 0 and 6 are refused before the document is touched.
    if (value < minimum || value > maximum) {
        messages += outOfRange.arg(minimum).arg(maximum);
        return false;
    }
    const bool ok = document.setInt(member, value);
    // A failed store adds no line of its own, so the caller learns of it from the return value.
    if (ok) {
        messages += setLine.arg(value);
    }
    return ok;
}

}  // namespace

// The limits quoted in the refusal are the same constants that are tested, so text and check
// cannot drift apart. This value belongs in the tools document, the retry count in the settings.
bool CSetCommandExecutor::setPollingInterval(int minutes, CKIntent& tools, QString& messages) {
    return setInRange(minutes, COptionValueCheck::kPollingIntervalMin,
                      COptionValueCheck::kPollingIntervalMax, orqdata::MEMBER_POLLING_INTERVAL,
                      kPollingOutOfRange, kPollingSet, tools, messages);
}

bool CSetCommandExecutor::setStageRetryCount(int count, CKIntent& settings, QString& messages) {
    return setInRange(count, COptionValueCheck::kStageRetryMin, COptionValueCheck::kStageRetryMax,
                      kMemberStageRetryCount, kRetryOutOfRange, kRetrySet, settings, messages);
}

namespace {

// SaveLogs and TpmByPassFlag: the true or false line only when stored
bool setBoolOption(const BoolOption& option, const QString& value, CKIntent& settings,
                   QString& messages) {
    bool flag = false;
    // The short circuit keeps an unreadable word out of the document: for "maybe" readBool fails,
    // setBool is not called and the failure line follows.
    const bool ok = readBool(value, flag) && settings.setBool(option.member, flag);
    messages += ok ? (flag ? option.trueLine : option.falseLine) : option.failureLine;
    return ok;
}

}  // namespace

bool CSetCommandExecutor::setSaveLogs(const QString& value, CKIntent& settings, QString& messages) {
    return setBoolOption(kSaveLogs, value, settings, messages);
}

bool CSetCommandExecutor::setTpmByPassFlag(const QString& value, CKIntent& settings,
                                           QString& messages) {
    return setBoolOption(kTpmByPass, value, settings, messages);
}

bool CSetCommandExecutor::setIgnoreWarnings(const QString& value, CKIntent& settings,
                                            QString& messages) {
    bool flag = false;
    // An unreadable word leaves before the value line, so the failure line stands alone.
    if (!readBool(value, flag)) {
        messages += kIgnoreWarnings.failureLine;
        return false;
    }
    // this one prints its value before it knows whether the store held
    messages += flag ? kIgnoreWarnings.trueLine : kIgnoreWarnings.falseLine;
    const bool ok = settings.setBool(kIgnoreWarnings.member, flag);
    // If the store fails, the console gets two lines: "Set IgnoreWarnings: True" and then "Failed
    // to set IgnoreWarnings".
    if (!ok) {
        messages += kIgnoreWarnings.failureLine;
    }
    return ok;
}

// Changes the parts that were given and leaves the others alone; an empty action, an empty text
// and a negative delay mean not given.
bool CSetCommandExecutor::setRebootOptions(const QString& action, const QString& text, int delay,
                                           CKIntent& settings, QString& messages) {
    // Starting from the stored child is what preserves the members this call does not name.
    const KSharedPtr options = settings.getChild(kMemberRebootOptions, nullptr);
    if (options.isNull()) {
        messages += kRebootOptionsFailed;
        return false;
    }
    // Gathered apart from messages so that the console gets either the full set of lines or the
    // single failure line, not a mixture.
    QString lines;
    bool ok = true;
    if (!action.isEmpty()) {
        // The store stands left of && so that it runs even after an earlier failure; with ok first
        // it would be skipped. The same holds for the other stores below.
        ok = options->setString(kMemberAction, action) && ok;
        lines += kRebootActionSet.arg(action);
    }
    if (!text.isEmpty()) {
        ok = options->setString(kMemberRebootMessage, text) && ok;
        lines += kRebootMessageSet.arg(text);
    }
    // 0 is a delay; only a negative one means none was given
    if (delay >= 0) {
        ok = options->setInt(kMemberDelaySeconds, delay) && ok;
        lines += kRebootDelaySet.arg(delay);
    }
    // Runs even if a member failed, so some of the options can be in the document although the
    // result is false.
    ok = settings.setChild(kMemberRebootOptions, options, false) && ok;
    // Added even if no part was given: an empty action, an empty text and a delay of -1 still put
    // the child back and yield this line alone.
    lines += kRebootOptionsLater;
    messages += ok ? lines : kRebootOptionsFailed;
    return ok;
}

// Asks the metadata interface and not the CKIntent that the setters are editing.
QString CSetCommandExecutor::storedRequestStatus() const {
    return m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
}

// Finds the words by substring search in two passes, first those that set flags, then "None". The
// value is not split, so the separator does not matter: "DOWNGRADE,REWRITE" and "downgrade
// rewrite" set the same two flags.
bool CSetCommandExecutor::setWordOptions(const QString& words, const WordOptions& options,
                                         CKIntent& settings, QString& messages) {
    // An empty value matches no word and would otherwise be reported as set.
    if (words.isEmpty()) {
        messages += options.failureLine;
        return false;
    }
    const QString state = storedRequestStatus();
    const KSharedPtr child = settings.getChild(options.childName, nullptr);
    if (child.isNull()) {
        messages += options.failureLine;
        return false;
    }
    bool ok = true;
    // only "None" clears: members the value does not name keep their value
    for (const auto& wordMember : options.wordMembers) {
        // Since "FirmwareOnly" also matches FIRMWARE, a new word must not be contained in another
        // one, or naming the longer would set the members of both.
        if (words.contains(wordMember.first, Qt::CaseInsensitive)) {
            for (const QString& member : wordMember.second) {
                ok = child->setBool(member, true) && ok;
            }
        }
    }
    // Comes last so that it wins: "DOWNGRADE,NONE" first sets Downgrade to true and then sets all
    // members to false.
    if (words.contains(kWordNone, Qt::CaseInsensitive)) {
        for (const QString& member : options.allMembers) {
            ok = child->setBool(member, false) && ok;
        }
    }
    ok = settings.setChild(options.childName, child, false) && ok;
    if (!ok) {
        messages += options.failureLine;
        return false;
    }
    messages += options.setLine.arg(words);
    // The hint follows the stored status: staged content needs a new stage command, a pending one
    // needs no hint, and any other status gets the line about the next operation.
    if (AsciiCase::equal(state, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_STAGED))) {
        messages += options.stagedLine;
    } else if (!AsciiCase::equal(state, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_PENDING))) {
        messages += options.laterLine;
    }
    return true;
}

bool CSetCommandExecutor::setForceOptions(const QString& words, CKIntent& settings,
                                          QString& messages) {
    // Built on the first call and kept. ALL maps to the whole list, so it has the same effect as
    // naming the other four words.
    static const WordOptions kForce = {
        MEMBER_INSTALLATION_OPTIONS,
        {{QStringLiteral("DOWNGRADE"), {kForceMembers.at(0)}},
         {QStringLiteral("REWRITE"), {kForceMembers.at(1)}},
         {QStringLiteral("FIRMWARE"), {kForceMembers.at(2)}},
         {QStringLiteral("SOFTWARE"), {kForceMembers.at(3)}},
         {QStringLiteral("ALL"), kForceMembers}},
        kForceMembers,
        QStringLiteral("Set ForceOptions: %1\n"),
        QStringLiteral("Current deploy status is staged. For force options to take effect "
                       "reissue the stage command\n"),
        QStringLiteral("Force options will take effect during next stage/deploy operation\n"),
        QStringLiteral("Failed to set ForceOptions\n")};
    return setWordOptions(words, kForce, settings, messages);
}

bool CSetCommandExecutor::setOptionalComponents(const QString& words, CKIntent& settings,
                                                QString& messages) {
    // There is no ALL here, so each component has to be named: "VBX,SNMP" sets two members and
    // leaves WBEM at its stored value.
    static const WordOptions kComponents = {
        kMemberOptionalComponents,
        {{QStringLiteral("VBX"), {kComponentMembers.at(0)}},
         {QStringLiteral("SNMP"), {kComponentMembers.at(1)}},
         {QStringLiteral("WBEM"), {kComponentMembers.at(2)}}},
        kComponentMembers,
        QStringLiteral("Set OptionalComponents: %1\n"),
        QStringLiteral("Current deploy status is staged. For OptionalComponents to take effect "
                       "reissue the stage command\n"),
        QStringLiteral(
            "OptionalComponents settings will take effect during next stage/deploy operation\n"),
        QStringLiteral("Failed to set OptionalComponents\n")};
    return setWordOptions(words, kComponents, settings, messages);
}

bool CSetCommandExecutor::setRebootAllowed(const QString& value, CKIntent& settings,
                                           QString& messages) {
    // Anything but "true" counts as false and is stored without a refusal, so "yes" stores false.
    // readBool would have turned such a word down.
    const bool allowed = AsciiCase::equal(value, kTrue);
    const bool ok = settings.setBool(kMemberRebootAllowed, allowed);
    // Shows the flag that was derived, not the word that was typed.
    messages += (ok ? kRebootAllowedSet : kRebootAllowedFailed).arg(allowed ? kTrue : kFalse);
    return ok;
}

// ---- internal keys --------------------------------------------------------------

bool CSetCommandExecutor::setOperationRequestor(const QString& value, CKIntent& tools) {
    // Who may set this is decided in isOptionAllowed, which opens this and the other self-update
    // keys only while m_selfUpdateFlag is set.
    return tools.setString(MEMBER_OPERATION_REQUESTOR, value);
}

bool CSetCommandExecutor::setIsSelfUpdate(const QString& value, CKIntent& tools) {
    bool flag = false;
    // A word that is neither true nor false fails before the store and leaves the document as it
    // was.
    return readBool(value, flag) && tools.setBool(kMemberIsSelfUpdate, flag);
}

bool CSetCommandExecutor::setSelfUpdateStatus(const QString& value, CKIntent& tools) {
    return tools.setString(kMemberSelfUpdateStatus, value);
}

bool CSetCommandExecutor::setORQCompName(const QString& value, CKIntent& tools) {
    return tools.setString(kMemberCompName, value);
}

// QString::toInt gives 0 for text it cannot convert as a whole and for numbers beyond int, so
// "12ab" and "99999999999" both store 0 and count as success if the store holds.
bool CSetCommandExecutor::setKXZAMPID(const QString& value, CKIntent& tools) {
    // not a number: 0, no process
    return tools.setInt(kMemberZamPid, value.toInt());
}

// isOptionAllowed, isModeChangeAllowed and the hints of setWordOptions compare the stored status
// with fixed state names, so a word outside those names matches none of their rules.
bool CSetCommandExecutor::setRequestStatus(const QString& value, CKIntent& settings) {
    return settings.setString(MEMBER_REQUEST_STATUS, value);
}

// setBaselineUri empties this same member when a new URI replaces the one the version belongs to.
bool CSetCommandExecutor::setUriBaselineVersion(const QString& value, CKIntent& settings) {
    return settings.setString(kMemberBaselineVersion, value);
}

bool CSetCommandExecutor::setInstallOrStageOccurredViaMode(const QString& value,
                                                           CKIntent& settings) {
    // Logged before the store, so the attempt is on record even if the store fails. dispatchMode
    // reads this member when it decides whether a restored "ondemand" becomes "autostage".
    ORQ_LOG(LogLevel::Info, kOccurredModeLog.arg(value));
    return settings.setString(kMemberOccurredMode, value);
}

bool CSetCommandExecutor::setVerify(const QString& value, CKIntent& tools) {
    // Kept and logged as the given text, unlike the direct deploy flag, which is turned into a
    // bool.
    ORQ_LOG(LogLevel::Info, kVerifyLog.arg(value));
    return tools.setString(MEMBER_VERIFY, value);
}

bool CSetCommandExecutor::setDirectDeploy(const QString& value, CKIntent& settings) {
    // The log shows 1 or 0 from this derived flag, so a word such as "yes" appears there as 0.
    const bool direct = AsciiCase::equal(value, kTrue);
    ORQ_LOG(LogLevel::Info, kDirectDeployLog.arg(direct ? 1 : 0));
    return settings.setBool(MEMBER_DIRECT_DEPLOY, direct);
}

bool CSetCommandExecutor::setUpdateSubOperationAllowed(const QString& value, CKIntent& settings) {
    ORQ_LOG(LogLevel::Info, kSubOperationLog.arg(value));
    return settings.setString(kMemberSubOperation, value);
}

// Fixed-value form of setUpdateSubOperationAllowed; dispatchBaselineUri and dispatchQueuedUpdates
// call it right after they change the baseline.
bool CSetCommandExecutor::setSubOperationIgnored(CKIntent& settings) {
    return settings.setString(kMemberSubOperation, kSubOperationIgnore);
}
