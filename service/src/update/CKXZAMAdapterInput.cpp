// The update manager's input file: its KEY=VALUE lines, the TPM bypass, and
// the hand-over encrypted under a fresh session key.

#include "adapter/CCryptoInterface.h"
#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "update/CKXZAMAdapter.h"

namespace {

constexpr int kResultLogFlags = 7;
// the input file's session key: AES-128
constexpr int kSessionKeyLength = 16;

const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kDirectDeploy = QStringLiteral("DirectDeploy");
const QString kInstallationOptions = QStringLiteral("InstallationOptions");
const QString kSoftwareOnly = QStringLiteral("SoftwareOnly");
const QString kFirmwareOnly = QStringLiteral("FirmwareOnly");
const QString kRewrite = QStringLiteral("Rewrite");
const QString kDowngrade = QStringLiteral("Downgrade");
// the two managers whose TPM bypass is an argument
const QString kTpmArgumentVersion = QStringLiteral("7.4");
const QString kIgnoreTpmArgumentVersion = QStringLiteral("7.5");

// The namespace adapter behind the metadata interface; null when one of
// the links is missing.
CTQSAdapter* namespaceAdapter(CORQMetadataInterface* metadata) {
    // Each link is tested before it is followed, so callers need a single null test. A null result
    // leaves out both the credential block of the input file and the TPM bypass.
    if (metadata == nullptr || metadata->tqsInterface() == nullptr) {
        return nullptr;
    }
    return metadata->tqsInterface()->adapter();
}

// A value that could end its line and start another (a second
// "DOWNGRADE=YES", say) is refused; the key alone is logged, never the value.
bool isLineSafe(const QString& key, const QString& value) {
    // Only these three characters are looked for; an empty value passes.
    if (!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')) &&
        !value.contains(QChar(0))) {
        return true;
    }
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("The value of %1 holds a line break or a NUL character; the update "
                           "manager is not started")
                .arg(key));
    return false;
}

// the one force line of Stage and Deploy, or of Verify; empty for none
QString forceLine(bool softwareOnly, bool firmwareOnly, bool verify) {
    // The pair is tested before the single options, so at most one line comes back. Both options
    // on give ZAM_INPUT_FORCEALL for Stage and Deploy but nothing for a verify, while one option
    // alone gives its line in either case.
    if (softwareOnly && firmwareOnly) {
        return verify ? QString() : ZAM_INPUT_FORCEALL;
    }
    if (softwareOnly) {
        return ZAM_INPUT_SOFTWARE_ONLY;
    }
    if (firmwareOnly) {
        return ZAM_INPUT_ROM_ONLY;
    }
    return QString();
}

bool optionSet(const KSharedPtr& options, const QString& name) {
    // The null test has to come first: the options record may be missing, and it must not be
    // dereferenced then.
    return !options.isNull() && options->getBool(name, nullptr);
}

}  // namespace

// The lines are gathered in a list and joined once, and the credentials are added to the joined
// text afterwards. An accepted input holds at least the silent and source path lines, so an empty
// return can only mean a refused value, and callers have to test for it before they start the
// manager.
QString CKXZAMAdapter::prepareInputFileContents(const QString& operation) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("In CKXZAMAdapter::prepareInputFileContents():%1\n").arg(QString()));
    QStringList lines;
    if (m_newFileNames) {
        const QString staging = m_metadata != nullptr
                                    ? m_metadata->getString(TOOL_NAMESPACE, kStagingDirectory)
                                    : QString();
        // With a staging directory of "/data/stage" the value is "/data/stage/" followed by
        // ZAM_DEBUG_LOG_DIR_NAME; without one it is the manager's directory itself, with no
        // subdirectory added.
        const QString debugLogDir = staging.isEmpty()
                                        ? m_zamDirectory
                                        : staging + QLatin1Char('/') + ZAM_DEBUG_LOG_DIR_NAME;
        if (!isLineSafe(ZAM_INPUT_DEBUG_LOG_DIR, debugLogDir)) {
            return QString();
        }
        if (staging.isEmpty()) {
            ORQ_LOG(
                LogLevel::Info,
                QStringLiteral("TEMP path is empty passing %1 as debuglogdir").arg(debugLogDir));
        } else {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Path for zam debug log directory: %1").arg(debugLogDir));
        }
        lines.append(ZAM_INPUT_DEBUG_LOG_DIR + debugLogDir);
    }
    if (!isLineSafe(ZAM_INPUT_SOURCEPATH, m_sourcePath)) {
        return QString();
    }
    lines.append(ZAM_INPUT_SILENT);
    lines.append(ZAM_INPUT_SOURCEPATH + m_sourcePath);

    const bool verify = operation == ZAM_OPERATION_VERIFY;
    const bool deploy = operation == ZAM_OPERATION_DEPLOY;
    const bool directDeploy =
        m_metadata != nullptr && m_metadata->getBool(NS_SETTINGS, kDirectDeploy);
    // The test is for Deploy, so Verify and any other operation get the dry run and the combined
    // report. The report is sent to m_zamDirectory because parseCombinedReport looks there first;
    // changing one without the other would lose the report.
    if (!deploy) {
        if (!isLineSafe(ZAM_INPUT_REPORT_DIR, m_zamDirectory)) {
            return QString();
        }
        lines.append(ZAM_INPUT_DRY_RUN);
        lines.append(ZAM_INPUT_COMBINED_REPORT);
        lines.append(ZAM_INPUT_OMIT_FAILED_DEPENDENCY);
        lines.append(ZAM_INPUT_REPORT_DIR + m_zamDirectory);
    } else if (directDeploy) {
        lines.append(ZAM_INPUT_OMIT_FAILED_DEPENDENCY);
    }

    // a missing record reads as all options off
    const KSharedPtr options = m_metadata != nullptr
                                   ? m_metadata->getRecord(NS_SETTINGS, kInstallationOptions)
                                   : KSharedPtr();
    const QString force =
        forceLine(optionSet(options, kSoftwareOnly), optionSet(options, kFirmwareOnly), verify);
    if (!force.isEmpty()) {
        lines.append(force);
    }
    // A verify gets neither line, even when the settings record has the options on.
    if (!verify) {
        if (optionSet(options, kRewrite)) {
            lines.append(ZAM_INPUT_REWRITE);
        }
        if (optionSet(options, kDowngrade)) {
            lines.append(ZAM_INPUT_DOWNGRADE);
        }
    }
    QString text = lines.join(QLatin1Char('\n'));
    // logged before the credentials join it
    ORQ_LOG(LogLevel::Info, QStringLiteral("ZAM input file content is %1").arg(text));

    bool versionRead = false;
    // The version gate or setZAMVersion has to have filled m_zamVersion by now. The text must be a
    // plain number: "8.1" reads as 8.1 and meets the limit, "7.5" falls below it, and an empty
    // text or "8.1.2" does not convert, which leaves the credential block out.
    const double version = m_zamVersion.toDouble(&versionRead);
    CTQSAdapter* adapter = namespaceAdapter(m_metadata);
    if (versionRead && version >= kCredentialBlockMinVersion && adapter != nullptr) {
        QString userName;
        QString password;
        adapter->getBMXCredentials(userName, password);
        // One missing credential skips the block without failing the operation; the text built so
        // far is then returned as it is.
        if (!userName.isEmpty() && !password.isEmpty()) {
            // Both values are checked before the text grows. A refused one gives up the whole
            // input instead of sending it without its credentials.
            if (!isLineSafe(ZAM_INPUT_BMX_USERNAME, userName) ||
                !isLineSafe(ZAM_INPUT_BMX_PASSWORD, password)) {
                return QString();
            }
            // the first line feed ends the last line and leaves an empty one
            text += QStringLiteral("\n\n") + ZAM_INPUT_TARGETS + QLatin1Char('\n') +
                    ZAM_INPUT_HOST_LOCAL + QLatin1Char('\n') + ZAM_INPUT_USE_CURRENT_CREDENTIAL +
                    QLatin1Char('\n') + ZAM_INPUT_BMX_USERNAME + QLatin1Char('=') + userName +
                    QLatin1Char('\n') + ZAM_INPUT_BMX_PASSWORD + QLatin1Char('=') + password +
                    QLatin1Char('\n') + ZAM_INPUT_END;
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Additional information required by ZAM to run in BMX High "
                                   "Security Mode is added"));
        }
    }
    return text;
}

// The bypass travels by one of two routes: as a command-line argument for the two versions named
// above, or as a line of the input file for the others. Just one of the two parameters is changed,
// so the caller has to pass both on to the run.
void CKXZAMAdapter::addTpmBypassOption(QStringList& arguments, QString& inputText) {
    CTQSAdapter* adapter = namespaceAdapter(m_metadata);
    // an unanswered query counts as an absent module
    if (adapter == nullptr || adapter->isTpmModuleAbsent() != 0) {
        return;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("ZAM version %1 ").arg(m_zamVersion),
                  kResultLogFlags);
    // The versions are compared as whole strings, so "7.4" matches but "7.4.1" or an empty version
    // does not and ends up with the line in the input file.
    if (m_zamVersion == kTpmArgumentVersion) {
        arguments.append(ZAM_OPT_TPM_BYPASS);
        return;
    }
    if (m_zamVersion == kIgnoreTpmArgumentVersion) {
        arguments.append(ZAM_OPT_IGNORE_TPM);
        return;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Added TPMBYPASS=YES in the inputfile"));
    // The line brings a line feed behind it and none in front. It stands on a line of its own only
    // while inputText is empty or already ends with a line feed, which matters for the order in
    // which the text is put together.
    inputText += ZAM_INPUT_TPM_BYPASS + QLatin1Char('\n');
}

// Each call makes its own session key, so the file and wrappedKey belong together and must not be
// mixed with those of another call. The key is exported last; when that step fails the encrypted
// file is already written, so the file's presence does not prove success.
int CKXZAMAdapter::encryptInputFile(const QString& inputText, const QString& path,
                                    QString& wrappedKey) {
    CCryptoInterface crypto(kSessionKeyLength);
    int result = crypto.generateKey(CCryptoInterface::SessionKey);
    if (result != 0) {
        return result;
    }
    QString cipherHex;
    result = crypto.encryptData(inputText, cipherHex);
    if (result != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to encrypt ZAM input file"));
        return result;
    }
    // The plain text stays in memory and only its encrypted form reaches the disk. The write
    // reports no code of its own, so 1 is returned, while the other steps pass on the crypto
    // interface's result.
    if (!CGlobal::writeTextFile(cipherHex, path)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to create the encrypted ZAM input file"));
        return 1;
    }
    // no key-encryption key is set: the session key is wrapped under the
    // all-zero key the manager unwraps with
    result = crypto.exportKey(CCryptoInterface::SessionKey, wrappedKey, true);
    if (result != 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Failed to export the key used to encrypt ZAM input file"));
        return result;
    }
    return 0;
}
