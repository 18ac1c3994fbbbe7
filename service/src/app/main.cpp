// The orq program: one executable that runs as the background service
// ("/svc", or no argument) or as a one-shot command.
#include <sys/stat.h>
#include <syslog.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/CKXTOOLSApplication.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/CInstallFinishCommandExecutor.h"
#include "eventlog/AuditLogBackend.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "migrationsequence/CMigrationSequence.h"
#include "platform/CClock.h"
#include "platform/CSharedVirtualClock.h"
#include "sync/CTQSInterface.h"
#include "update/CKXZAMAdapter.h"

namespace {
const char* const kSyslogIdentity = "orq";
const QString kServiceArgument = QStringLiteral("/svc");
const QString kInstallerLockName = QStringLiteral("installer.lock");
// arguments under which a command runs while the installer holds its lock
const QStringList kInstallerLockExemptions = {"-installer", "-migratedb", "-detectbmx",
                                              "-getapptoken"};
// the upgrade wait: just under 20 minutes, looking every 10 seconds
constexpr qint64 kUpgradeWaitLimitMs = 1199999;
constexpr qint64 kUpgradeWaitPauseMs = 10000;
constexpr int kResultSuccess = 34;

bool environmentFlag(const char* name) {
    bool ok = false;
    const int value = qEnvironmentVariable(name).toInt(&ok, 10);
    return ok && value == 1;
}

// Only a regular file owned by root is the installer's lock: anyone can
// create a file in /tmp, and such a file must not stop the agent.
bool isInstallerLockHeld(const QString& tempDir) {
    struct stat info {};
    const QByteArray path = QFile::encodeName(QDir(tempDir).filePath(kInstallerLockName));
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0;
}

[[noreturn]] void endNow() {
    std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    // end-to-end tests share one virtual clock between the processes
    static std::unique_ptr<CSharedVirtualClock> sharedClock =
        CSharedVirtualClock::fromEnvironment();
    if (sharedClock) {
        CClock::setInstance(sharedClock.get());
    }

    openlog(kSyslogIdentity, LOG_PID, LOG_DAEMON);
    CGlobal::detectSupportedPlatform();
    if (!CGlobal::s_isSupportedPlatform) {
        CGlobal::printToConsole(
            QStringLiteral("ORQ is not supported on pre-Wex10(Wex9/Wex8) systems."));
        endNow();
    }

    QString firstArgument = argc > 1 ? QString::fromUtf8(argv[1]) : QString();
    // the vector must outlive the application object: it stays on this frame
    static char serviceProgram[] = "orq ";
    static char serviceSwitch[] = "/svc";
    std::vector<char*> vector;
    int count = argc;
    if (firstArgument.isEmpty()) {
        vector = {serviceProgram, serviceSwitch, nullptr};
        count = 2;
        firstArgument = kServiceArgument;
    } else {
        vector.assign(argv, argv + argc);
        vector.push_back(nullptr);
    }

    ::setenv("LANG", "en_US.utf8", 1);

    // before anything is logged
    InstallAuditLogBackend();
    CTQSInterface::registerOfflineLogUploader();
    CTQSInterface::setLogGatherer(&CKXZAMAdapter::gatherOfflineArchive);
    CInstallCommandExecutor::setInstallingBackupImport(
        &CKXTOOLSApplication::importInstallingBackup);
    CInstallFinishCommandExecutor::setApplicationOperations(
        {&CKXTOOLSApplication::importSettingsFromBackup, &CKXTOOLSApplication::setModeToAutoStage,
         &CKXTOOLSApplication::runBMXQueuedUpdate, &CKXTOOLSApplication::msleep});

    bool runAsService = false;
    if (firstArgument.contains(kServiceArgument, Qt::CaseInsensitive)) {
        CGlobal::s_isServiceMode = true;
        CGlobal::initApplicationLog(QStringLiteral("orqservice"));
        runAsService = true;
    } else {
        CGlobal::s_isServiceMode = false;
        CGlobal::initApplicationLog(QStringLiteral("orq"));
    }

    bool talvarMode = false;
    bool miniIsoMode = false;
    if (environmentFlag("TALVAR")) {
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("TALVAR flag is enabled"), CGlobal::kAllOutputs);
        talvarMode = true;
    }
    if (environmentFlag("MINISOTALVAR")) {
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("MINISOTALVAR flag is enabled"), CGlobal::kAllOutputs);
        CGlobal::s_isMiniIsoMode = true;
        miniIsoMode = true;
        // the two modes exclude each other; the mini-ISO mode wins
        talvarMode = false;
    }

    CKXTOOLSApplication application(count, vector.data(), talvarMode,
                                    CGlobal::s_isSupportedPlatform, miniIsoMode);

    QString product;
    QString version;
    if (CGlobal::getESXiVersion(product, version) && version == QStringLiteral("7.0.0")) {
        CGlobal::s_isESXi700 = true;
    }
    if (argc == 1 && !CGlobal::s_isESXi700 && application.isOnDemandStartRequested()) {
        CGlobal::s_isServiceMode = false;
        runAsService = false;
    }

    int exitStatus = 0;
    bool caught = false;
    try {
        if (firstArgument.contains(QStringLiteral("/waitforupgrade"), Qt::CaseInsensitive)) {
            const qint64 start = CClock::nowMs();
            while (CClock::elapsedSince(start) <= kUpgradeWaitLimitMs &&
                   CGlobal::isOnDemandLockHeld()) {
                CClock::sleepMs(kUpgradeWaitPauseMs);
            }
            endNow();
        }
        if (runAsService) {
            if (CGlobal::isAnotherInstanceRunning(false)) {
                endNow();
            }
        } else {
            QString tempDir;
            if (CGlobal::getTempPath(tempDir)) {
                bool exempt = false;
                for (const QString& option : kInstallerLockExemptions) {
                    exempt = exempt || firstArgument.contains(option, Qt::CaseInsensitive);
                }
                if (!exempt && isInstallerLockHeld(tempDir)) {
                    ORQ_LOG_AUDIT(
                        LogLevel::Info,
                        QStringLiteral(
                            "ORQ installation is in progress, please retry the command later\n"),
                        CGlobal::kAllOutputs);
                    CGlobal::printToConsole(QStringLiteral(
                        "ORQ installation is in progress, please retry the command later."));
                    // the line is for the audit and event logs as well, and
                    // the process ends before any other step flushes them
                    if (CGlobal::s_globalLogger != nullptr) {
                        CGlobal::s_globalLogger->flushAuditLog();
                    }
                    endNow();
                }
                if (CGlobal::isAnotherInstanceRunning(true)) {
                    endNow();
                }
            }
        }
        // the masking covers the whole first argument: a command may be
        // given as one quoted word that holds a password
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Arguments=%1").arg(CGlobal::maskSecrets(firstArgument)));

        if (firstArgument.contains(QStringLiteral("-migratedb"), Qt::CaseInsensitive)) {
            CMigrationSequence migration;
            migration.migrateFromPreviousInstallation();
            endNow();
        }
        CMigrationSequence migration;
        migration.migrateOnStartup();

        if (runAsService) {
            // only the orderly stop is a success: a service that died
            // must not look like one that was stopped
            exitStatus = startOnLinuxAsService() == 0 ? 0 : 1;
        } else {
            try {
                const int result = application.runCommand();
                exitStatus = (result == 0 || result == kResultSuccess) ? 0 : 1;
            } catch (const std::exception& error) {
                const QString text = QString::fromLocal8Bit(error.what());
                ORQ_LOG(LogLevel::Error, QStringLiteral("Application error: %1\n").arg(text));
                CGlobal::printToConsole(QStringLiteral("%1").arg(text));
                exitStatus = 1;
                caught = true;
            } catch (...) {
                ORQ_LOG(LogLevel::Error, QStringLiteral("Unknown application error\n"));
                CGlobal::printToConsole(QStringLiteral("Unknown application error"));
                exitStatus = 1;
                caught = true;
            }
            CGlobal::releaseConcurrencyLock(true);
        }
    } catch (const std::runtime_error& error) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Caught runtime error: %1").arg(QString::fromLocal8Bit(error.what())));
        exitStatus = 1;
        caught = true;
    }

    if (CGlobal::s_gatherLogsAtExit) {
        CGlobal::uploadOfflineLogs(QCoreApplication::applicationDirPath(), talvarMode,
                                   CGlobal::s_isSupportedPlatform, miniIsoMode);
    }
    if (caught && CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->flushAuditLog();
    }
    CGlobal::closeApplicationLog();
    return exitStatus;
}
