// The option keys of SET and of the import commands, and SET's validator;
// the value checks are COptionValueCheck's.

#include "command/CCommand.h"
#include "constants/OptionId.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/COptionValueCheck.h"
#include "global/PrintableText.h"

namespace {

struct OptionName {
    const char* name;
    int id;
};

// The names are upper case because SET upper-cases the typed key before it looks it up. The id
// beside a name chooses the value check and also becomes the parameter index in the record.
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

// These names are kept in a table of their own so that SET, which looks only in the settable one,
// refuses them like unknown keys.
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

const QString kRebootMessageControlMessage =
    QStringLiteral("Invalid options: rebootmessage cannot hold control characters");

}  // namespace

// The two tables are treated differently: entries the caller had in the settable table are lost,
// those in the internal table stay unless they have one of the names below, whose id is then
// overwritten. Calling it again adds no duplicates, since a QHash insert replaces the value of an
// existing key.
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
    COptionValueCheck::reportInvalidOption(message, quiet);
}

bool CCommand::isValidForceValue(QString& value) {
    return COptionValueCheck::isValidForceValue(value);
}

bool CCommand::isValidOptionalComponents(const QString& value) {
    return COptionValueCheck::isValidOptionalComponents(value);
}

bool CCommand::validateOptionValue(int optionId, QString& value, bool quiet) {
    return COptionValueCheck::validate(optionId, value, quiet);
}

// The general check runs first because it may rewrite the value; the control character test then
// sees the text that will be stored.
bool CCommand::validateSetValue(int optionId, QString& value, bool quiet) {
    if (!validateOptionValue(optionId, value, quiet)) {
        return false;
    }
    // the message goes to the console, the log and the host's shutdown
    // command: a line feed or an escape there forges lines or steers a
    // terminal (a blank stays a blank)
    if (optionId == OptionId::REBOOTMESSAGE && PrintableText::holdsControl(value)) {
        reportInvalidOption(kRebootMessageControlMessage, quiet);
        return false;
    }
    return true;
}

// The answer depends on the id and the allowed flag alone. The test is a numeric range with VERIFY
// beside it, so renumbering the ids in OptionId changes which options count as internal. With
// allowed false the result is false for every id.
bool CCommand::checkInternalOption(int optionId, const QString& value, bool allowed, bool quiet) {
    Q_UNUSED(value);
    Q_UNUSED(quiet);
    const bool internal =
        (optionId >= OptionId::OPERATIONREQUESTOR && optionId <= OptionId::BASELINEVERSION) ||
        optionId == OptionId::VERIFY;
    return internal && allowed;
}

// Each token has to be a settable key with an accepted value. Empty text splits into one empty
// token, whose key is not in the table, so SET without arguments is refused; a doubled blank
// between two pairs yields such an empty token too.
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
        // A known key without a value, or with a refused one, ends the check at once, unlike an
        // unknown key, after which the loop goes on.
        if (!named.hasValue) {
            return false;
        }
        // addParameter() writes the current parameter index into the record, so it must be set to
        // this option's id before the call.
        m_currentParameterIndex = option.value();
        // A copy, since the token is const and the check may rewrite the value; the rewritten text
        // is what gets stored.
        QString value = named.value;
        if (!validateSetValue(option.value(), value, false)) {
            return false;
        }
        addParameter(key, value.trimmed());
    }
    // Good pairs may already be in the parameter list here. Leaving without building the command
    // record keeps them from taking effect, so one unknown key refuses the whole line.
    if (!result) {
        return false;
    }
    buildCommandRecord();
    return true;
}
