// The dispatch of a command's argument text to the validator of its index,
// and the validators with a grammar of their own.

#include <QFileInfo>

#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "constants/BaseConstants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/PrintableText.h"

namespace {

// validateParametersConfigureCommand() looks for these as parts of the value, not as the whole of
// it.
const QStringList kConfigureTargets = {QStringLiteral("BIOS"), QStringLiteral("LOCALSTORAGE")};

// accepted names are compared without regard to case, so the stored
// upper-case names serve as the accepted ones
const QStringList kControllerCredentials = {PARAMETER_BMXUSERNAME, PARAMETER_BMXPASSWORD,
                                            PARAMETER_BMXCERTIFICATE};

}  // namespace

// Chooses the validator by index and returns its verdict. Two gates come first, an index out of
// range and commands the host does not take, so neither reaches a validator. Commands without
// arguments share validateNoParameters(); the others have a validator that names what they accept.
bool CCommand::validateParameters() {
    // a negative index compares as a large unsigned one
    if (static_cast<unsigned>(m_index) > static_cast<unsigned>(CommandIndex::LAST)) {
        return false;
    }
    if (m_index == CommandIndex::STATUS) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Inside the validate parameter check for status"));
    }
    // On such a host these three commands are refused before their argument text is looked at, so
    // even a correct text does not help. DEREGISTER is not among them.
    if ((m_index == CommandIndex::REGISTER || m_index == CommandIndex::STOP ||
         m_index == CommandIndex::START) &&
        CGlobal::s_isESXi700) {
        return false;
    }
    switch (m_index) {
        case CommandIndex::HELP:
        case CommandIndex::REGISTER:
        case CommandIndex::DEREGISTER:
        case CommandIndex::ISSELFUPDATE:
        case CommandIndex::IMPORTCONFIGFROMBPK:
        case CommandIndex::CLEARBMXCREDS:
        case CommandIndex::CLEARCERTIFICATE:
        case CommandIndex::DELETE:
            return validateNoParameters();
        case CommandIndex::STATUS:
            return validateParametersStatusCommand();
        case CommandIndex::STAGE:
            return validateParametersStageCommand();
        case CommandIndex::DEPLOY:
            return validateParametersDeployCommand();
        case CommandIndex::DEPLOYREBOOT:
            return validateParametersDeployRebootCommand();
        case CommandIndex::SET:
            return validateParametersSetCommand();
        // Both commands take just a path where something exists, stored as FILENAME, so one
        // validator serves them.
        case CommandIndex::IMPORTCONFIG:
        case CommandIndex::ADDCERTIFICATE:
            return validateParametersImportConfigCommand();
        case CommandIndex::EXPORTCONFIG:
            return validateParametersExportConfigCommand();
        case CommandIndex::CLEARSTAGING:
            return validateParametersClearStagingCommand();
        case CommandIndex::ACTIVATE:
            return validateParametersActivateCommand();
        case CommandIndex::STOP:
            return validateParametersStopCommand();
        case CommandIndex::START:
            return validateParametersStartCommand();
        case CommandIndex::VERSION:
            return validateParametersVersionCommand();
        case CommandIndex::DEPLOYFINISH:
            return validateParametersInstallFinishCommand();
        case CommandIndex::VERIFY:
            return validateParametersVerifyCommand();
        case CommandIndex::CONFIGURE:
            return validateParametersConfigureCommand();
        case CommandIndex::IMPORTKEYS:
            return validateParametersImportKeysCommand();
        // No command word leads here; the index is given by the agent itself.
        case CommandIndex::BMXQUEUEDUPDATE:
            return validateParametersBmxQueuedUpdateCommand();
        case CommandIndex::CREATE:
            return validateParametersCreateCommand();
        // The range test above lets through numbers that name no command, such as 0, 18, 21 and
        // 24. They end here, as does a new index that has been given no case.
        default:
            return false;
    }
}

// The empty text is tried first because these commands may be given without parameters; only a
// text that holds something is parsed by name. A command that needs its parameters has to call
// parseNamedParameters() directly, as the create validator does.
bool CCommand::validateNamedParameters(const QStringList& allowedNames) {
    if (validateNoParameters()) {
        return true;
    }
    return parseNamedParameters(allowedNames);
}

// A plain "-status" has an empty argument text and is accepted at once. Otherwise each name must
// be the server settings one or one of the three controller credentials; another name refuses the
// command.
bool CCommand::validateParametersStatusCommand() {
    return validateNamedParameters(QStringList{PARAMETER_SERVERSETTINGS} + kControllerCredentials);
}

bool CCommand::validateParametersStageCommand() {
    return validateNamedParameters(QStringList{PARAMETER_SIMULATE} + kControllerCredentials);
}

bool CCommand::validateParametersDeployCommand() {
    return validateNamedParameters({PARAMETER_SIMULATE, PARAMETER_NOAUTOVERIFY,
                                    PARAMETER_BMXUSERNAME, PARAMETER_BMXPASSWORD,
                                    PARAMETER_OFFLINEHIGHSECURITY, PARAMETER_BMXCERTIFICATE});
}

bool CCommand::validateParametersDeployRebootCommand() {
    return validateNamedParameters(QStringList{PARAMETER_NOAUTOVERIFY} + kControllerCredentials);
}

// The list is written out because it is shorter than the shared credentials: a certificate is not
// accepted here, only user name and password.
bool CCommand::validateParametersClearStagingCommand() {
    return validateNamedParameters({PARAMETER_BMXUSERNAME, PARAMETER_BMXPASSWORD});
}

bool CCommand::validateParametersActivateCommand() {
    return validateNamedParameters(QStringList{PARAMETER_FORCE} + kControllerCredentials);
}

bool CCommand::validateParametersStopCommand() {
    return validateNamedParameters(kControllerCredentials);
}

bool CCommand::validateParametersStartCommand() {
    return validateNamedParameters(kControllerCredentials);
}

bool CCommand::validateParametersVerifyCommand() {
    return validateNamedParameters(QStringList{PARAMETER_FORCE} + kControllerCredentials);
}

bool CCommand::validateParametersCreateCommand() {
    // no empty-text shortcut: an app account needs its user and password
    return parseNamedParameters({PARAMETER_APP_USER, PARAMETER_APP_PASSWORD});
}

// Every token must be the options parameter or one of the two flags, in any order. Empty text
// splits into one empty token, which matches none of them, so the command needs at least one
// parameter. The record is built after the loop, so a bad last token refuses the good ones before
// it.
bool CCommand::validateParametersConfigureCommand() {
    const QStringList tokens = m_argumentText.split(QLatin1Char(' '));
    for (const QString& token : tokens) {
        const Token named = splitToken(token);
        const QString name = AsciiCase::upper(named.name);
        if (AsciiCase::equal(name, PARAMETER_OPTIONS)) {
            if (!named.hasValue) {
                return false;
            }
            bool names = false;
            // One target found anywhere in the value is enough. "BIOS,X" passes because it
            // contains BIOS, and the whole value is stored, not only the part that matched;
            // whoever reads the parameter must expect the rest.
            for (const QString& target : kConfigureTargets) {
                names = names || AsciiCase::contains(named.value, target);
            }
            if (!names) {
                return false;
            }
            addParameter(PARAMETER_OPTIONS, named.value.trimmed());
        } else if (AsciiCase::equal(name, PARAMETER_SERVERSETTINGS) ||
                   AsciiCase::equal(name, PARAMETER_STAGE)) {
            // These two are flags: they are stored under the upper-case name with an empty value,
            // and text after a "=" is dropped.
            addParameter(name, QString());
        } else {
            return false;
        }
    }
    buildCommandRecord();
    return true;
}

// The text passed on is a format: its %1 is filled with the masked argument text by
// validateReturnCodeParameter().
bool CCommand::validateParametersInstallFinishCommand() {
    return validateReturnCodeParameter(
        QStringLiteral("Inside validateParametersInstallFinishCommand rest of the command %1"));
}

bool CCommand::validateParametersBmxQueuedUpdateCommand() {
    return validateReturnCodeParameter(
        QStringLiteral("Inside validateParametersBmxQueuedUpdateCommand rest of the command %1"));
}

// Shared by the two commands that take a return code. Empty text gives one empty token, for which
// validateNoParameters() answers true, so no code at all is accepted. In a text of two tokens, a
// foreign one followed by the return code is accepted, while the return code followed by a foreign
// one is refused, as the outcome is set anew by each token.
bool CCommand::validateReturnCodeParameter(const QString& firstLogLine) {
    ORQ_LOG(LogLevel::Info, firstLogLine.arg(CGlobal::maskSecrets(m_argumentText)));
    const QStringList tokens = m_argumentText.split(QLatin1Char(' '));
    // the masked copy keeps the blanks, so its n-th word stands for the n-th
    // token: a token that is a password value is logged as the mask
    const QStringList maskedTokens = CGlobal::maskSecrets(m_argumentText).split(QLatin1Char(' '));
    bool outcome = false;
    for (int i = 0; i < tokens.size(); ++i) {
        const Token named = splitToken(tokens.at(i));
        const QString name = AsciiCase::upper(named.name);
        // Should the masked copy have fewer words than the text, the mask itself is logged;
        // falling back to the raw token could put a password into the log.
        const QString loggedName = i < maskedTokens.size()
                                       ? AsciiCase::upper(splitToken(maskedTokens.at(i)).name)
                                       : CREDENTIAL_MASK;
        ORQ_LOG(LogLevel::Info, QStringLiteral("Parameter name %1").arg(loggedName));
        if (!AsciiCase::equal(name, PARAMETER_ORQRETURNCODE)) {
            // only an empty text passes here, so the last token decides
            outcome = validateNoParameters();
            continue;
        }
        // This refusal is final, unlike that of a foreign token, which a later return code can
        // still turn round.
        if (!named.hasValue) {
            return false;
        }
        // the masked copy: a value may follow a password key
        const QString loggedValue =
            i < maskedTokens.size() ? splitToken(maskedTokens.at(i)).value : CREDENTIAL_MASK;
        ORQ_LOG(LogLevel::Info, QStringLiteral("Parameter value %1").arg(loggedValue));
        addParameter(PARAMETER_ORQRETURNCODE, named.value.trimmed());
        outcome = true;
    }
    if (!outcome) {
        return false;
    }
    buildCommandRecord();
    return true;
}

// Each token must be the directory key with a path that exists, and adds one parameter under the
// import keys name, not under the key that was typed. Empty text has no "=" and is refused. As
// blanks separate tokens, a path with a blank in it is cut there and its second part refused.
bool CCommand::validateParametersImportKeysCommand() {
    const QStringList tokens = m_argumentText.split(QLatin1Char(' '));
    for (const QString& token : tokens) {
        const Token named = splitToken(token);
        if (!named.hasValue || !AsciiCase::equal(named.name, PARAMETER_DIRECTORY_KEY)) {
            return false;
        }
        const QString path = named.value;
        if (!QFileInfo::exists(path)) {
            // This is a mistake the user can mend, so a reason is kept; the parser copies it from
            // refusalReason() after the refusal. The path is put in escaped, as it is text the
            // user typed.
            m_refusalReason = NO_SUCH_PATH_REASON.arg(PrintableText::of(path));
            return false;
        }
        addParameter(PARAMETER_IMPORTKEYS, path);
    }
    buildCommandRecord();
    return true;
}
