// The check of one option value of SET, of the settings file and of the
// namespace documents. It sits below the namespace adapter, whose document
// validation delegates to it, and the command model forwards to it.

#include "global/COptionValueCheck.h"

#include "constants/OptionId.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"

namespace {

// the last id that has a value check
constexpr unsigned kLastCheckedOptionId = OptionId::ENABLEBMXQUEUEDUPDATES;

const QString kRangeMessage =
    QStringLiteral("Invalid options: Value given is out of range (%1-%2)");
const QString kModeMessage = QStringLiteral(
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot");
const QString kStagingDirectoryMessage =
    QStringLiteral("Invalid options: Staging directory path cannot be empty");
// Six placeholders for the six words of kForceWords. A seventh word would need a %7 here, as
// wordListMessage() fills them one by one.
const QString kForceMessage =
    QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, %5 or %6");
const QString kTrueFalseMessage =
    QStringLiteral("Invalid options: Supported values are true or false");
const QString kOptionalComponentsMessage =
    QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4");
const QString kActionMessage = QStringLiteral(
    "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded");
const QString kRebootMessageMessage =
    QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters");
const QString kBaselineUriMessage = QStringLiteral(
    "Invalid options: Baselineuri value must start with http/https and end with .iso");

constexpr int kPollingIntervalMin = COptionValueCheck::kPollingIntervalMin;
constexpr int kPollingIntervalMax = COptionValueCheck::kPollingIntervalMax;
constexpr int kRebootDelayMin = COptionValueCheck::kRebootDelayMin;
constexpr int kRebootDelayMax = COptionValueCheck::kRebootDelayMax;
constexpr int kStageRetryMin = COptionValueCheck::kStageRetryMin;
constexpr int kStageRetryMax = COptionValueCheck::kStageRetryMax;
constexpr int kRebootMessageMaxLength = 256;

const QString kForceAll = QStringLiteral("ALL");
// Uses kForceAll, which has to stay defined above it: the constants of one source file are
// initialised in the order they stand. The order of the list is also the order of the words in the
// refusal text.
const QStringList kForceWords = {
    QStringLiteral("DOWNGRADE"),
    QStringLiteral("REWRITE"),
    QStringLiteral("FIRMWARE"),
    QStringLiteral("SOFTWARE"),
    kForceAll,
    QStringLiteral("None"),
};
const QStringList kOptionalComponentWords = {
    QStringLiteral("SNMP"),
    QStringLiteral("VBX"),
    QStringLiteral("WBEM"),
    QStringLiteral("None"),
};
const QStringList kModeWords = {
    QStringLiteral("AUTOSTAGE"),
    QStringLiteral("AUTODEPLOY"),
    QStringLiteral("AUTODEPLOYREBOOT"),
    QStringLiteral("ONDEMAND"),
};
const QStringList kActionWords = {
    QStringLiteral("yes"),    QStringLiteral("no"),    QStringLiteral("IFNEEDED"),
    QStringLiteral("ALWAYS"), QStringLiteral("NEVER"),
};
const QString kTrue = QStringLiteral("TRUE");
const QString kFalse = QStringLiteral("FALSE");
const QString kYes = QStringLiteral("YES");
const QString kNo = QStringLiteral("NO");
const QStringList kTrueFalseWords = {kTrue, kFalse};
const QStringList kRebootAllowedWords = {kTrue, kFalse, kYes, kNo};
const QString kNone = QStringLiteral("None");
const QStringList kInstallStageModeWords = {
    QStringLiteral("DeployedInAutoMode"),
    QStringLiteral("DeployedInOnDemandMode"),
    QStringLiteral("StagedInAutoMode"),
    QStringLiteral("StagedInOnDemandMode"),
    QStringLiteral("StagedInOnDemandBmxQueuedMode"),
    QStringLiteral("StagedInAutoBmxQueuedMode"),
    QStringLiteral("DeployedInOnDemandBmxQueuedMode"),
    QStringLiteral("DeployedInAutoBmxQueuedMode"),
    kNone,
    QString(),
};
const QStringList kUriPrefixes = {QStringLiteral("http://"), QStringLiteral("https://")};
const QString kUriSuffix = QStringLiteral(".iso");

bool isOneOf(const QString& value, const QStringList& words) {
    return AsciiCase::listContains(words, value);
}

// every comma-separated part one of the words; empty parts count as parts
bool isListOf(const QString& value, const QStringList& words) {
    // The split keeps empty parts, so "SNMP,,VBX" gives three parts and fails on the middle one.
    // An empty value gives one empty part and is refused too, as neither word list passed in here
    // has an empty word.
    const QStringList parts = value.split(QLatin1Char(','));
    for (const QString& part : parts) {
        if (!isOneOf(part, words)) {
            return false;
        }
    }
    return true;
}

// a text that is not a whole decimal number reads as 0, as QString::toInt has it
bool isInRange(const QString& value, int low, int high) {
    // A number too large for an int reads as 0 too. For a range that starts above 0, such as 2 to
    // 1440, that 0 is below the low end and the value is refused.
    const int number = value.toInt(nullptr, 10);
    return number >= low && number <= high;
}

// Each arg() call fills the lowest placeholder left, so low must come first: 60 and 3600 end the
// text with (60-3600).
QString rangeMessage(int low, int high) {
    return kRangeMessage.arg(low).arg(high);
}

// Puts the words into the placeholders in list order, so DOWNGRADE lands in %1 of the force
// message. It works on a copy, so the shared constant keeps its placeholders for the next refusal.
QString wordListMessage(const QString& message, const QStringList& words) {
    QString text = message;
    for (const QString& word : words) {
        text = text.arg(word);
    }
    return text;
}

// Takes the word None, or a text that has one of the prefixes and the suffix as well. Only the two
// ends are looked at; whether the address can be reached is not found out here.
bool isValidBaselineUri(const QString& value) {
    if (AsciiCase::equal(value, kNone)) {
        return true;
    }
    bool prefixed = false;
    for (const QString& prefix : kUriPrefixes) {
        prefixed = prefixed || AsciiCase::startsWith(value, prefix);
    }
    return prefixed && AsciiCase::endsWith(value, kUriSuffix);
}

}  // namespace

void COptionValueCheck::reportInvalidOption(const QString& message, bool quiet) {
    if (!quiet) {
        CGlobal::printToConsole(message, true);
    }
    ORQ_LOG(LogLevel::Info, message);
}

// The value is rewritten only after every part has passed, so a refused one comes back as the
// caller gave it. "FIRMWARE,ALL" becomes "ALL"; "FIRMWARE,SOFTWARE" passes unchanged.
bool COptionValueCheck::isValidForceValue(QString& value) {
    if (!isListOf(value, kForceWords)) {
        return false;
    }
    if (AsciiCase::listContains(value.split(QLatin1Char(',')), kForceAll)) {
        value = kForceAll;
    }
    return true;
}

bool COptionValueCheck::isValidOptionalComponents(const QString& value) {
    return isListOf(value, kOptionalComponentWords);
}

// Each checking case leaves message empty to accept, and all but one refuse by filling it, so the
// report is made in one place at the end. The caller has to go on with the text that value holds
// after the call, as the force and reboot-allowed cases may replace it.
bool COptionValueCheck::validate(int optionId, QString& value, bool quiet) {
    // a negative id compares as a large unsigned one and has no check
    if (static_cast<unsigned>(optionId) > kLastCheckedOptionId) {
        // True means only that no check objects, not that the id is a known option.
        return true;
    }
    QString message;
    // A case added for an id above kLastCheckedOptionId is not reached until that constant is
    // raised.
    switch (optionId) {
        case OptionId::POLLINGINTERVALINMINUTES:
            if (!isInRange(value, kPollingIntervalMin, kPollingIntervalMax)) {
                message = rangeMessage(kPollingIntervalMin, kPollingIntervalMax);
            }
            break;
        case OptionId::MODE:
            if (!isOneOf(value, kModeWords)) {
                message = kModeMessage;
            }
            break;
        case OptionId::STAGINGDIRECTORY:
            // Only the empty path is refused; whether the directory exists or can be written to is
            // not tested.
            if (value.isEmpty()) {
                message = kStagingDirectoryMessage;
            }
            break;
        case OptionId::FORCE:
            if (!isValidForceValue(value)) {
                message = wordListMessage(kForceMessage, kForceWords);
            }
            break;
        case OptionId::IGNOREWARNINGS:
        case OptionId::SAVELOGS:
        case OptionId::TPMBYPASSFLAG:
        case OptionId::ENABLEBMXQUEUEDUPDATES:
            if (!isOneOf(value, kTrueFalseWords)) {
                message = kTrueFalseMessage;
            }
            break;
        case OptionId::OPTIONALCOMPONENTS:
            if (!isValidOptionalComponents(value)) {
                message = wordListMessage(kOptionalComponentsMessage, kOptionalComponentWords);
            }
            break;
        case OptionId::ACTION:
            if (!isOneOf(value, kActionWords)) {
                message = kActionMessage;
            }
            break;
        case OptionId::REBOOTMESSAGE:
            // Exactly 256 passes and 257 is refused. size() counts UTF-16 units, so a character
            // outside the basic plane counts twice.
            if (value.size() > kRebootMessageMaxLength) {
                message = kRebootMessageMessage.arg(kRebootMessageMaxLength);
            }
            break;
        case OptionId::REBOOTDELAY:
            if (!isInRange(value, kRebootDelayMin, kRebootDelayMax)) {
                message = rangeMessage(kRebootDelayMin, kRebootDelayMax);
            }
            break;
        case OptionId::BASELINEURI:
            if (!isValidBaselineUri(value)) {
                message = kBaselineUriMessage;
            }
            break;
        case OptionId::STAGERETRYCOUNT:
            if (!isInRange(value, kStageRetryMin, kStageRetryMax)) {
                message = rangeMessage(kStageRetryMin, kStageRetryMax);
            }
            break;
        case OptionId::INSTALLSTAGEOCCURREDMODE:
            // refused without a message
            return isOneOf(value, kInstallStageModeWords);
        case OptionId::REBOOTALLOWED:
            // Yes and no are accepted beside true and false but turned into True and False, so
            // code after the check deals with one pair of words. A true or false keeps the letter
            // case it was given in.
            if (!isOneOf(value, kRebootAllowedWords)) {
                message = kTrueFalseMessage;
            } else if (AsciiCase::equal(value, kYes)) {
                value = QStringLiteral("True");
            } else if (AsciiCase::equal(value, kNo)) {
                value = QStringLiteral("False");
            }
            break;
        // An id within the limit that has no case here is accepted unchecked.
        default:
            break;
    }
    if (message.isEmpty()) {
        return true;
    }
    reportInvalidOption(message, quiet);
    return false;
}

// Tests against the same list as the ACTION case of validate(), so the two agree on what a reboot
// action is.
bool COptionValueCheck::isRebootAction(const QString& value) {
    return isOneOf(value, kActionWords);
}
