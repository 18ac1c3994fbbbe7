// What a command run does before its executor: the controller credentials
// given on the command line, and the system details in the log.
#include <QFile>

#include "app/CKXTOOLSApplication.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "constants/CommandConstants.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"

namespace {
// every row of the system-details table is this wide, the width at which
// the logger wraps a message
constexpr int kSystemDetailsWidth = 100;

const QString kPasswordPrompt = QStringLiteral("Provide BMX password for BMX username: ");
const QString kCredentialsNotRequired = QStringLiteral("Credentials not required on this system.");
const QString kCredentialsRefused =
    QStringLiteral("BMX cannot be accessed with the username and password supplied.");
const QString kCredentialsSaved = QStringLiteral(
    "Successfully saved BMX credentials. Use the command orq -clearbmxcreds to "
    "clear stored BMX credentials.");
const QString kCredentialsNotSaved = QStringLiteral("Error while saving credentials to database.");
// a credential of the command line that the run does not use, by its key
const QString kValueNotTaken = QStringLiteral("Value given for %1 was not taken");

bool isNamed(const QString& name, const QString& parameter) {
    return name.compare(parameter, Qt::CaseInsensitive) == 0;
}

void report(const QString& text) {
    CGlobal::printToConsole(text);
    ORQ_LOG(LogLevel::Info, text);
}

QString row(const QString& label, const QString& value) {
    return QStringLiteral("|          %1: %2")
               .arg(label, value)
               .leftJustified(kSystemDetailsWidth - 1, QLatin1Char(' ')) +
           QLatin1Char('|');
}
}  // namespace

bool CKXTOOLSApplication::handleBMXCredentials(int commandIndex, KIntentList& parameters) {
    return handleBMXCredentials(context(), commandIndex, parameters);
}

bool CKXTOOLSApplication::handleBMXCredentials(const Context& context, int commandIndex,
                                               KIntentList& parameters) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("In handleBMXCredentials()"));
    QString userName;
    QString password;
    // the keys of the pair as given, and those of values the run does not use
    QStringList pairKeys;
    QStringList notTaken;
    for (int i = 0; i < parameters.size();) {
        const KSharedPtr parameter = parameters.at(i);
        bool read = false;
        const QString name = parameter->getString(PARAMETER_NAME_ATTRIBUTE, &read);
        read = false;
        if (isNamed(name, PARAMETER_BMXUSERNAME) || isNamed(name, PARAMETER_BMXPASSWORD)) {
            const QString value = parameter->getString(PARAMETER_VALUE_ATTRIBUTE, &read);
            if (read) {
                (isNamed(name, PARAMETER_BMXUSERNAME) ? userName : password) = value;
            }
            if (!pairKeys.contains(name, Qt::CaseInsensitive)) {
                pairKeys << name;
            }
            parameters.removeAt(i);
            continue;
        }
        if (isNamed(name, PARAMETER_BMXCERTIFICATE)) {
            const QString certificate = parameter->getString(PARAMETER_VALUE_ATTRIBUTE, &read);
            if (!read) {
                ++i;
                continue;
            }
            parameters.removeAt(i);
            // a certificate that is not there is not handed on: the run's
            // logins go on with what is stored
            if (!QFile::exists(certificate)) {
                notTaken << name;
                continue;
            }
            const QString keyPath =
                CGlobal::readPassword(QStringLiteral("Enter private key path :"), true).trimmed();
            QString keyPassword;
            if (QFile::exists(keyPath)) {
                const QString answer =
                    CGlobal::readPassword(
                        QStringLiteral("Does private key has an associated password(yes/no) :"),
                        true)
                        .trimmed();
                if (answer.contains(QStringLiteral("yes"), Qt::CaseInsensitive)) {
                    keyPassword =
                        CGlobal::readPassword(QStringLiteral("Enter private key password :"), false)
                            .trimmed();
                }
            }
            context.adapter->setBMXCertificate(certificate, keyPath, keyPassword);
            continue;
        }
        ++i;
    }

    if (userName.isEmpty()) {
        // without a user name neither a blank one nor a password alone is used
        notTaken = pairKeys + notTaken;
    }
    for (const QString& key : notTaken) {
        report(kValueNotTaken.arg(key));
    }
    if (userName.isEmpty()) {
        // the stored credentials are taken again; what it answers changes nothing here
        context.metadata->reloadStoredCredentials();
        return notTaken.isEmpty();
    }
    if (password.isEmpty()) {
        password = CGlobal::promptPassword(kPasswordPrompt).trimmed();
    }
    if (commandIndex != CommandIndex::SET || !context.supportedPlatform) {
        context.metadata->loginWithCredentials(userName, password);
        if (commandIndex == CommandIndex::SET) {
            report(kCredentialsNotRequired);
        }
        return notTaken.isEmpty();
    }

    // SET proves the pair by a login of its own before anything keeps it:
    // a refused pair replaces neither the stored credentials nor those the
    // rest of the run logs in with, so the command's other settings still go
    context.metadata->reloadStoredCredentials();
    QString message;
    bool accessible = false;
    switch (context.adapter->proveCredentials(userName, password)) {
        case LoginProof::Accepted:
            accessible = true;
            context.metadata->loginWithCredentials(userName, password);
            // the client the proof was asked of may hold no session (nothing
            // was stored) or the stored pair's: the run goes on with a
            // session of the new pair
            context.adapter->resetSession(userName, password);
            break;
        case LoginProof::NotSent: {
            // the channel logs in with blank credentials whatever is held:
            // the controller answering is all there is to see
            context.metadata->loginWithCredentials(userName, password);
            QString etag;
            accessible = context.adapter->resourceExists(etag);
            break;
        }
        case LoginProof::Refused:
            break;
    }
    bool stored = false;
    if (!accessible) {
        message = kCredentialsRefused;
    } else {
        stored = context.metadata->importCredentials(userName, password) == 0;
        message = stored ? kCredentialsSaved : kCredentialsNotSaved;
    }
    report(message);
    return stored && notTaken.isEmpty();
}

void CKXTOOLSApplication::printSystemDetails() {
    printSystemDetails(&m_adapter);
}

void CKXTOOLSApplication::printSystemDetails(CTQSAdapter* adapter) {
    int generation = 0;
    float firmwareVersion = 0.0f;
    const bool bmxRead = adapter->getBMXFirmwareVersion(generation, firmwareVersion, false) == 0;
    QString osName;
    QString osVersion;
    const bool osRead = CGlobal::getESXiVersion(osName, osVersion);
    const QString text =
        systemDetailsText(bmxRead, generation, firmwareVersion, osRead, osName, osVersion);
    if (!text.isEmpty()) {
        ORQ_LOG_AUDIT(LogLevel::Info, text, CGlobal::kAllOutputs);
    }
}

QString CKXTOOLSApplication::systemDetailsText(bool bmxRead, int generation, float firmwareVersion,
                                               bool osRead, const QString& osName,
                                               const QString& osVersion) {
    if (!bmxRead && !osRead) {
        return QString();
    }
    const QString rule(kSystemDetailsWidth, QLatin1Char('-'));
    QString text = QStringLiteral("OS and BMX details:\n") + rule + QLatin1Char('\n');
    if (bmxRead) {
        text += row(QStringLiteral("BMX Type"), QStringLiteral("BMX%1").arg(generation));
        text += row(QStringLiteral("Firmware Version"),
                    QString::number(double(firmwareVersion), 'f', 2));
    }
    if (osRead) {
        text += row(QStringLiteral("OS Name"), osName);
        text += row(QStringLiteral("OS Version"), osVersion);
    }
    return text + rule;
}
