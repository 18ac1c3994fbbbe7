// The option keys of SET and of the import commands, the check of one option
// value, and SET's validator.

#include "command/CCommand.h"
#include "command/OptionId.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"

namespace {

struct OptionName {
    const char* name;
    int id;
};

const OptionName kSettableOptions[] = {
    {"POLLINGINTERVALINMINUTES", OptionId::POLLINGINTERVALINMINUTES},
    {"MODE", OptionId::MODE},
    {"STAGINGDIRECTORY", OptionId::STAGINGDIRECTORY},
    {"FORCE", OptionId::FORCE},
    {"IGNOREWARNINGS", OptionId::IGNOREWARNINGS},
    {"OPTIONALCOMPONENTS", OptionId::OPTIONALCOMPONENTS},
    {"ACTION", OptionId::ACTION},
    {"REBOOTMESSAGE", OptionId::REBOOTMESSAGE},
    {"REBOOTDELAY", OptionId::REBOOTDELAY},
    {"BASELINEURI", OptionId::BASELINEURI},
    {"SAVELOGS", OptionId::SAVELOGS},
    {"STAGERETRYCOUNT", OptionId::STAGERETRYCOUNT},
    {"TPMBYPASSFLAG", OptionId::TPMBYPASSFLAG},
    {"INSTALLSTAGEOCCURREDMODE", OptionId::INSTALLSTAGEOCCURREDMODE},
    {"REBOOTALLOWED", OptionId::REBOOTALLOWED},
    {"ENABLEBMXQUEUEDUPDATES", OptionId::ENABLEBMXQUEUEDUPDATES},
    {"BMXUSERNAME", OptionId::BMXUSERNAME},
    {"BMXPASSWORD", OptionId::BMXPASSWORD},
    {"BMXCERTIFICATE", OptionId::BMXCERTIFICATE},
};

const OptionName kInternalOptions[] = {
    {"OPERATIONREQUESTOR", OptionId::OPERATIONREQUESTOR},
    {"ISSELFUPDATE", OptionId::ISSELFUPDATE},
    {"SELFUPDATESTATUS", OptionId::SELFUPDATESTATUS},
    {"ORQCOMPNAME", OptionId::ORQCOMPNAME},
    {"KXZAMPID", OptionId::KXZAMPID},
    {"REQUESTSTATUS", OptionId::REQUESTSTATUS},
    {"BASELINEVERSION", OptionId::BASELINEVERSION},
    {"VERIFY", OptionId::VERIFY},
    {"DIRECTDEPLOY", OptionId::DIRECTDEPLOY},
    {"UPDATESUBOPERATIONALLOWED", OptionId::UPDATESUBOPERATIONALLOWED},
};

// the last id that has a value check
constexpr unsigned kLastCheckedOptionId = OptionId::ENABLEBMXQUEUEDUPDATES;

const QString kRangeMessage =
    QStringLiteral("Invalid options: Value given is out of range (%1-%2)");
const QString kModeMessage = QStringLiteral(
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot");
const QString kStagingDirectoryMessage =
    QStringLiteral("Invalid options: Staging directory path cannot be empty");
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

constexpr int kPollingIntervalMin = 2;
constexpr int kPollingIntervalMax = 1440;
constexpr int kRebootDelayMin = 60;
constexpr int kRebootDelayMax = 3600;
constexpr int kStageRetryMin = 0;
constexpr int kStageRetryMax = 10;
constexpr int kRebootMessageMaxLength = 256;

const QString kForceAll = QStringLiteral("ALL");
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
    const int number = value.toInt(nullptr, 10);
    return number >= low && number <= high;
}

QString rangeMessage(int low, int high) {
    return kRangeMessage.arg(low).arg(high);
}

QString wordListMessage(const QString& message, const QStringList& words) {
    QString text = message;
    for (const QString& word : words) {
        text = text.arg(word);
    }
    return text;
}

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

void CCommand::getOptionId(QHash<QString, int>& settableOptions,
                           QHash<QString, int>& internalOptions) {
    settableOptions.clear();
    for (const OptionName& option : kSettableOptions) {
        settableOptions.insert(QString::fromLatin1(option.name), option.id);
    }
    for (const OptionName& option : kInternalOptions) {
        internalOptions.insert(QString::fromLatin1(option.name), option.id);
    }
}

void CCommand::reportInvalidOption(const QString& message, bool quiet) {
    if (!quiet) {
        CGlobal::printToConsole(message, true);
    }
    ORQ_LOG(LogLevel::Info, message);
}

bool CCommand::isValidForceValue(QString& value) {
    if (!isListOf(value, kForceWords)) {
        return false;
    }
    if (AsciiCase::listContains(value.split(QLatin1Char(',')), kForceAll)) {
        value = kForceAll;
    }
    return true;
}

bool CCommand::isValidOptionalComponents(const QString& value) {
    return isListOf(value, kOptionalComponentWords);
}

bool CCommand::checkInternalOption(int optionId, const QString& value, bool allowed, bool quiet) {
    Q_UNUSED(value);
    Q_UNUSED(quiet);
    const bool internal =
        (optionId >= OptionId::OPERATIONREQUESTOR && optionId <= OptionId::BASELINEVERSION) ||
        optionId == OptionId::VERIFY;
    return internal && allowed;
}

bool CCommand::validateOptionValue(int optionId, QString& value, bool quiet) {
    // a negative id compares as a large unsigned one and has no check
    if (static_cast<unsigned>(optionId) > kLastCheckedOptionId) {
        return true;
    }
    QString message;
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
            if (!isOneOf(value, kRebootAllowedWords)) {
                message = kTrueFalseMessage;
            } else if (AsciiCase::equal(value, kYes)) {
                value = QStringLiteral("True");
            } else if (AsciiCase::equal(value, kNo)) {
                value = QStringLiteral("False");
            }
            break;
        default:
            break;
    }
    if (message.isEmpty()) {
        return true;
    }
    reportInvalidOption(message, quiet);
    return false;
}

bool CCommand::validateParametersSetCommand() {
    const QStringList tokens = m_argumentText.split(QLatin1Char(' '));
    bool result = true;
    for (const QString& token : tokens) {
        const Token named = splitToken(token);
        const QString key = AsciiCase::upper(named.name);
        const auto option = m_settableOptions.constFind(key);
        if (option == m_settableOptions.constEnd()) {
            // internal names and unknown keys: refused, but later pairs are
            // still checked so that their messages reach the user
            result = false;
            continue;
        }
        if (!named.hasValue) {
            return false;
        }
        m_currentParameterIndex = option.value();
        QString value = named.value;
        if (!validateOptionValue(option.value(), value, false)) {
            return false;
        }
        addParameter(key, value.trimmed());
    }
    if (!result) {
        return false;
    }
    buildCommandRecord();
    return true;
}
