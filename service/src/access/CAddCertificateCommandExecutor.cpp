/*
 * Takes a client certificate and its private key from the user, proves them by a login and has the
 * adapter store them. execute runs in a fixed order: firmware check, certificate path from the
 * parameters, key path and key password from the terminal, then addCertificate. The paths and the
 * password travel between these steps in the object's members, and a failed check ends the run
 * before the next question is asked.
 */
#include "access/CAddCertificateCommandExecutor.h"

#include <QFile>

#include "adapter/CTQSAdapter.h"
#include "command/CCommand.h"
#include "constants/CommandConstants.h"
#include "constants/Constants.h"
#include "controller/RedfishLibSupport.h"
#include "global/CGlobal.h"

namespace {

constexpr const char kSource[] = "addcertificatecommandexecutor";
// A macro, so that __LINE__ gives the line of the call and not one line inside a shared function.
#define ADDCERT_LOG(level, message) CGlobal::log((level), kSource, __LINE__, (message))

const QString kKeyPathPrompt = QStringLiteral("Enter private key path :");
const QString kKeyHasPasswordPrompt =
    QStringLiteral("Does private key has an associated password(yes/no) :");
const QString kKeyPasswordPrompt = QStringLiteral("Enter private key password :");

}  // namespace

CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    const KIntentList& parameters)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_parameters(parameters) {}

CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor() {
    // The password is held in the member until the object goes, since addCertificate hands it over
    // twice; it is overwritten here however the run ended.
    WipeQString(m_privateKeyPassword);
}

bool CAddCertificateCommandExecutor::isCommandAllowed() {
    int generation = 0;
    float version = 0.0f;
    // the detection first: the version is never asked of a type 7 controller
    // nor of one whose type is not known, and nothing else may have made
    // the client yet in this run
    if (m_tqsAdapter != nullptr) {
        m_tqsAdapter->ensureClient();
    }
    // The null test comes first and short-circuits the call, so a true result from this method
    // also means the adapter is there.
    if (m_tqsAdapter == nullptr ||
        m_tqsAdapter->getBMXFirmwareVersion(generation, version, true) != 0) {
        ADDCERT_LOG(LogLevel::Error, QStringLiteral("Failed to get BMX version"));
        return false;
    }
    ADDCERT_LOG(LogLevel::Info, QStringLiteral("BMX version is %1, %2")
                                    .arg(generation)
                                    .arg(QString::number(double(version), 'g', 6)));
    // a version that is not a number fails both comparisons
    if (generation > kMinimumGeneration ||
        (generation == kMinimumGeneration && version >= kMinimumVersion)) {
        // Generation 6 passes with whatever version; generation 5 passes with 2.1 and is refused
        // with 2.0.
        return true;
    }
    displayMessage(QStringLiteral("Adding certificates is supported only for BMX 5 with version "
                                  "greater than or equal to 2.10"),
                   true, true, MessageInformation, 7);
    return false;
}

int CAddCertificateCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return kNotSupported;
    }
    // Just the first parameter is looked at; if its name is another one, the path stays empty on a
    // first run and the test below reports a missing file with an empty name.
    if (!m_parameters.isEmpty() && !m_parameters.first().isNull()) {
        bool ok = false;
        const QString name = m_parameters.first()->getString(PARAMETER_NAME_ATTRIBUTE, &ok);
        if (ok && name == PARAMETER_FILENAME) {
            m_certificatePath = m_parameters.first()->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr);
        }
    }
    const QString missing = QStringLiteral("The file %1 is not present in the provided location");
    if (m_certificatePath.isEmpty() || !QFile::exists(m_certificatePath)) {
        displayMessage(missing.arg(m_certificatePath), true, true, MessageError, 0);
        return 1;
    }
    m_privateKeyPath = CGlobal::readPassword(kKeyPathPrompt, true).trimmed();
    if (m_privateKeyPath.isEmpty() || !QFile::exists(m_privateKeyPath)) {
        displayMessage(missing.arg(m_privateKeyPath), true, true, MessageError, 0);
        return 1;
    }
    const QString hasPassword = CGlobal::readPassword(kKeyHasPasswordPrompt, true).trimmed();
    // A contained "yes" is enough, in upper or lower case; "y" or an empty answer counts as no and
    // leaves the password empty.
    if (hasPassword.contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
        m_privateKeyPassword = CGlobal::readPassword(kKeyPasswordPrompt, false).trimmed();
    }
    return addCertificate();
}

// Needs a non-null adapter, which execute ensures by running isCommandAllowed first.
int CAddCertificateCommandExecutor::addCertificate() {
    ADDCERT_LOG(LogLevel::Info, QStringLiteral("Adding the certificate"));
    // The certificate proves itself by a login of its own, with nothing to
    // fall back to: a session the run holds already (opened with a
    // password) would prove nothing. A refused one is neither stored nor
    // used.
    const LoginProof proof =
        m_tqsAdapter->proveCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
    // Starts as failure: 0 is set in one branch only, after both the login and the storing went
    // through.
    int result = 1;
    QString outcome;
    if (proof != LoginProof::Accepted) {
        outcome = QStringLiteral(
            "BMX connection was unsuccessful. Try again or verify BMX is in "
            "CAC mode and that this certificate has been imported");
    } else if (m_tqsAdapter->importCertificateFromFile(m_certificatePath, m_privateKeyPath,
                                                       m_privateKeyPassword) == 0) {
        outcome = QStringLiteral(
            "Successfully connected to BMX. Use the command orq "
            "-clearcertificate to clear stored BMX certificate.");
        result = 0;
    } else {
        outcome = QStringLiteral("Error while saving certificate to database.");
    }
    CGlobal::printToConsole(outcome, true);
    ADDCERT_LOG(LogLevel::Info, outcome);
    return result;
}
