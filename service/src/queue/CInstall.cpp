/*
 * Takes one downloaded package from unpacking through installation to cleanup. The name found by
 * unpacking selects the installer, which reports in two ways: a value handed back to the caller,
 * and a result type that decides on a second attempt and on the code for the log and audit.
 * Cleanup follows a failed unpacking as well as a finished installation, and works on the name and
 * directory of the original download.
 */
#include "queue/CInstall.h"

#include <QDir>
#include <QFileInfo>

#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "logger/CAuditLog.h"
#include "platform/CPlatform.h"

namespace {

// Neither ending is a suffix of the other, so the order of the two does not matter.
const QString kSelfExtractingEndings[] = {QStringLiteral(".zqexe64"), QStringLiteral(".zqexe")};
// the agent's own package: never checked for a downgrade
const QString kOwnPackagePrefix = QStringLiteral("orqComponent");
const QString kUninstallLogSuffix = QStringLiteral("_uninstallOutput.log");
// a first attempt ending so is tried once more
constexpr int kMaxAttempts = 2;

enum class CPackageKind { FirmwareBundle, SelfExtracting, SoftwareComponent };

// Goes by the ending of the name alone, ignoring outer blanks and letter case: "x.ZQEXE " is
// self-extracting. Whatever matches no ending is treated as a software component.
CPackageKind kindOf(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.endsWith(VMW_BUNDLE_ENDING, Qt::CaseInsensitive)) {
        return CPackageKind::FirmwareBundle;
    }
    for (const QString& ending : kSelfExtractingEndings) {
        if (trimmed.endsWith(ending, Qt::CaseInsensitive)) {
            return CPackageKind::SelfExtracting;
        }
    }
    return CPackageKind::SoftwareComponent;
}

// Other result types, success and reset required among them, end the attempts at once.
bool isRetried(int resultType) {
    return resultType == CEsxcliOutputParser::DependencyFailure ||
           resultType == CEsxcliOutputParser::Unrecognised;
}

}  // namespace

CInstall::CInstall() : m_outputParser(std::make_unique<CEsxcliOutputParser>()) {}

CInstall::~CInstall() = default;

// Used for the log and audit only. The retry decision needs the raw type, because every failure
// becomes the same -1 here.
int CInstall::toReturnCode(int resultType) {
    switch (resultType) {
        case CEsxcliOutputParser::Success:
        case CEsxcliOutputParser::SystemResetRequired:
        case CEsxcliOutputParser::AlreadyUpToDate:
            return resultType;
        default:
            return -1;
    }
}

int CInstall::deployComponent(const QString& location, const QString& fileName,
                              const QStringList& parameters, QString& logText, QString& resultWord,
                              qint64 sizeBytes) {
    // These stand until an installer overwrites them, so a package that cannot be unpacked returns
    // the "not carried out" value.
    int resultType = CEsxcliOutputParser::InternalError;
    QString word = TASK_RESULT_UPDATE_FAILED;
    int value = DEPLOY_NOT_CARRIED_OUT;
    // The parameters may hold passwords, so they are masked before they reach the log.
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                .arg(fileName, location, CGlobal::maskSecrets(parameters)));
    // Unpacking rewrites both copies. The arguments must keep the download's own name and
    // directory, which the cleanup at the end needs.
    QString found = fileName;
    QString foundDir = location;
    if (!extractBundleZip(found, foundDir)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Failed to get the bundle zip from the component %1 located at %2")
                    .arg(found, foundDir));
        // The package kind is not known yet, hence false. On this path the caller's log text and
        // result word stay untouched and no audit event is written.
        removeLeftovers(location, fileName, false);
        return value;
    }
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Component bundle identified is %1 at location %2").arg(found, foundDir));
    // Judged by the unpacked name, since the download may be an archive around a package of
    // another kind. It stays the same for both attempts.
    const CPackageKind kind = kindOf(found);
    QString consoleText;
    int attempts = 0;
    while (attempts < kMaxAttempts) {
        ++attempts;
        switch (kind) {
            case CPackageKind::FirmwareBundle:
                value = deployFirmwareBundle(foundDir, found, parameters, resultType, word);
                break;
            case CPackageKind::SelfExtracting:
                value = runSelfExtractingComponent(foundDir, found, parameters, resultType, word,
                                                   sizeBytes);
                break;
            case CPackageKind::SoftwareComponent: {
                QString installedName;
                // The agent's own package is tested first, so no version is looked up for it. For
                // others the check runs again on a second attempt, as the first may have changed
                // what is installed.
                if (!found.trimmed().startsWith(kOwnPackagePrefix) &&
                    isDowngrade(found, installedName)) {
                    ORQ_LOG(LogLevel::Info,
                            QStringLiteral("Downgrade scenario is detected.Component %1 will be "
                                           "uninstalled before upgrade")
                                .arg(installedName));
                    // The removal reports no result, so the apply below follows in any case. For
                    // "abc.zip" its output goes to "abc_uninstallOutput.log" in the log directory.
                    uninstallComponent(
                        installedName,
                        CGlobal::s_logDir.absoluteFilePath(withoutZip(found) + kUninstallLogSuffix),
                        kComponentEsxiMajor);
                }
                value = applySoftwareComponent(foundDir, found, parameters, resultType, word,
                                               consoleText);
                break;
            }
        }
        // Tested before the retry message, so that message appears only when another attempt
        // follows. A dependency failure first and a success second ends with the success, as the
        // last attempt's result counts.
        if (attempts == kMaxAttempts || !isRetried(resultType)) {
            break;
        }
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("Retrying the deployment of %1").arg(found),
                      CAuditLog::Service);
    }
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("Component %1 had been attempted to install %2 time(s)")
                      .arg(found, QString::number(attempts)),
                  CAuditLog::Service);
    const int returnCode = toReturnCode(resultType);
    // An esxcli apply hands its output back as text, so the log is put together here. The other
    // kinds leave theirs in the shared log, which is read back.
    if (kind == CPackageKind::SoftwareComponent) {
        logText = INSTALL_LOG_BANNER + QStringLiteral("\nComponent name : %1\n").arg(found) +
                  consoleText + QStringLiteral("Return Code : %1").arg(returnCode) +
                  INSTALL_LOG_RULE;
    } else {
        logText = readComponentLog();
    }
    resultWord = word;
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->logAuditEvent(logText, returnCode, found, true, 3, 1);
    }
    removeLeftovers(location, fileName, kind == CPackageKind::FirmwareBundle);
    return value;
}

// Failures to delete are logged and go no further, so they cannot change the installation's
// result.
void CInstall::removeLeftovers(const QString& location, const QString& fileName,
                               bool firmwareBundle) {
    const QString download = QDir(location).filePath(fileName);
    if (!CGlobal::deleteFile(download)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to remove the file %1").arg(fileName));
    }
    // the same folder the extraction made, never the downloads or above
    const QString folderName = withoutZip(fileName);
    const QString folder = QDir(location).filePath(folderName);
    // The name check must come before the removal. A download called ".zip" leaves an empty folder
    // name, whose path would be the download directory itself.
    if (isSafeFolderName(folderName) && QFileInfo(folder).isDir() &&
        !CGlobal::removeDirectoryRecursively(folder)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to remove the folder %1").arg(folder));
    }
    const QString zestPackage = CPlatform::hostPath(ZEST_PACKAGE_DIR);
    // This directory has a fixed place on the host, outside the download location, so it is
    // removed separately and only after a firmware bundle.
    if (firmwareBundle && QFileInfo::exists(zestPackage)) {
        if (CGlobal::removeDirectoryRecursively(zestPackage)) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Zest_Package folder Successfully removed "));
        } else {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Failed to remove the folder %1").arg(zestPackage));
        }
    }
}

// The limit of 3600000 ms, one hour, holds for each command, so an installer that runs several, or
// runs twice, may take longer in total.
bool CInstall::runInstallerCommand(const QString& commandLine, int& status,
                                   const QString& workingDir) {
    // a package or esxcli that never ends would hold the whole queue
    switch (CGlobal::runSystemCommandWithLimit(workingDir, commandLine, kCommandLimitMs, status,
                                               true)) {
        // A process ended by a signal still counts as run, and the caller must look at the status
        // to tell. Only a command that never started or hit the limit gives false.
        case CGlobal::ProcessEnd::Exited:
        case CGlobal::ProcessEnd::Killed:
            return true;
        case CGlobal::ProcessEnd::NotStarted:
        case CGlobal::ProcessEnd::TimedOut:
            break;
    }
    return false;
}
