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

bool isNamed(const QString& name, const QString& parameter) {
    return name.compare(parameter, Qt::CaseInsensitive) == 0;
}

QString row(const QString& label, const QString& value) {
    return QStringLiteral("|          %1: %2")
               .arg(label, value)
               .leftJustified(kSystemDetailsWidth - 1, QLatin1Char(' ')) +
           QLatin1Char('|');
}
}  // namespace

void CKXTOOLSApplication::handleBMXCredentials(int commandIndex, KIntentList& parameters) {
    handleBMXCredentials(context(), commandIndex, parameters);
}

void CKXTOOLSApplication::handleBMXCredentials(const Context& context, int commandIndex,
                                               KIntentList& parameters) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("In handleBMXCredentials()"));
    QString userName;
    QString password;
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
            parameters.removeAt(i);
            continue;
        }
        if (isNamed(name, PARAMETER_BMXCERTIFICATE)) {
            const QString certificate = parameter->getString(PARAMETER_VALUE_ATTRIBUTE, &read);
            if (!read) {
                ++i;
                continue;
            }
            QString keyPath;
            QString keyPassword;
            if (QFile::exists(certificate)) {
                keyPath = CGlobal::readPassword(QStringLiteral("Enter private key path :"), true)
                              .trimmed();
                if (QFile::exists(keyPath)) {
                    const QString answer =
                        CGlobal::readPassword(
                            QStringLiteral("Does private key has an associated password(yes/no) :"),
                            true)
                            .trimmed();
                    if (answer.contains(QStringLiteral("yes"), Qt::CaseInsensitive)) {
                        keyPassword = CGlobal::readPassword(
                                          QStringLiteral("Enter private key password :"), false)
                                          .trimmed();
                    }
                }
            }
            context.adapter->setBMXCertificate(certificate, keyPath, keyPassword);
            parameters.removeAt(i);
            continue;
        }
        ++i;
    }

    if (userName.isEmpty()) {
        // the stored credentials are taken again; what it answers changes nothing here
        context.metadata->reloadStoredCredentials();
        return;
    }
    if (password.isEmpty()) {
        password = CGlobal::promptPassword(kPasswordPrompt).trimmed();
    }
    context.metadata->loginWithCredentials(userName, password);
    if (commandIndex != CommandIndex::SET) {
        return;
    }
    QString message;
    QString etag;
    if (!context.supportedPlatform) {
        message = kCredentialsNotRequired;
    } else if (!context.adapter->resourceExists(etag)) {
        message = kCredentialsRefused;
    } else {
        message = context.metadata->importCredentials(userName, password) == 0
                      ? kCredentialsSaved
                      : kCredentialsNotSaved;
    }
    CGlobal::printToConsole(message);
    ORQ_LOG(LogLevel::Info, message);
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
        ORQ_LOG(LogLevel::Info, text);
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
