// The background service: the stop signals, the pid file, the polls and
// the sliced wait between them, the orderly stop.
#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>

#include "app/CKXTOOLSApplication.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "global/COptionValueCheck.h"
#include "logger/CLogger.h"
#include "platform/CClock.h"
#include "records/ORQDataMembers.h"

namespace {
// one slice of the wait: events for at most 1 s, then a 5 s sleep
constexpr int kEventSliceMs = 1000;
constexpr qint64 kSleepSliceMs = 5000;
// the wait when the interval read throws: a standard exception, or another
constexpr int kIntervalOnErrorMinutes = 5;
constexpr int kIntervalOnUnknownErrorMinutes = 0;
constexpr int kSecondsPerMinute = 60;
const QString kStateStopped = QStringLiteral("Stopped");

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set by a signal handler");

void flushAuditLog() {
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->flushAuditLog();
    }
}

// The end after an exception: the service is gone, so its pid file goes
// and the stopped state is published (a failure here only logged), or
// the host would take it for running.
void stopAfterError(const CKXTOOLSApplication::Context& context) {
    CGlobal::deleteLinuxServicePidFile();
    try {
        CKXTOOLSApplication::setServiceState(context, kStateStopped);
    } catch (...) {
        CKXTOOLSApplication::logCurrentException();
    }
    flushAuditLog();
}
}  // namespace

std::atomic<bool> CKXTOOLSApplication::s_stopRequested{false};

void CKXTOOLSApplication::logCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unknown application error\n"));
    }
}

extern "C" void killSignalHandler(int signalNumber) {
    (void)signalNumber;
    CKXTOOLSApplication::s_stopRequested.store(true);
}

bool CKXTOOLSApplication::installSignalHandlers() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGUSR1);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    struct sigaction action {};
    action.sa_handler = killSignalHandler;
    sigemptyset(&action.sa_mask);
    // no SA_RESTART: a stop cuts the wait's sleep short
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

bool CKXTOOLSApplication::isStopRequested() {
    return s_stopRequested.load();
}

void CKXTOOLSApplication::waitForPollingInterval(CORQMetadataInterface* metadata) {
    int minutes = 0;
    try {
        minutes = metadata->getInteger(TOOL_NAMESPACE, orqdata::MEMBER_POLLING_INTERVAL);
    } catch (const std::exception&) {
        logCurrentException();
        minutes = kIntervalOnErrorMinutes;
    } catch (...) {
        logCurrentException();
        minutes = kIntervalOnUnknownErrorMinutes;
    }
    // the validation keeps the setting within its range; a damaged record
    // must not overflow the limit nor stop the polls for years
    const qint64 limit = qBound<qint64>(0, qint64(minutes) * kSecondsPerMinute,
                                        qint64(COptionValueCheck::kPollingIntervalMax) *
                                            kSecondsPerMinute);
    waitSeconds(limit);
}

void CKXTOOLSApplication::waitSeconds(qint64 limit) {
    // the limit is compared with milliseconds: one slice covers every
    // interval up to 83 minutes, and the poll measures the real interval
    const qint64 start = CClock::nowMs();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
        CClock::sleepMs(kSleepSliceMs);
        if (CClock::elapsedSince(start) >= limit || s_stopRequested.load()) {
            return;
        }
    }
}

int startOnLinuxAsService() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("ORQ: startOnLinuxAsService\n"));
    auto* application = qobject_cast<CKXTOOLSApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("startOnLinuxAsService:pKXToolsApplication is NULL\n"));
        return 1;
    }
    return CKXTOOLSApplication::runService(application->context(), &CKXTOOLSApplication::pollOnce);
}

int CKXTOOLSApplication::runService(const Context& context, void (*poll)(const Context&)) {
    CGlobal::closeStandardFds();
    installSignalHandlers();
    bool pidFileWritten = false;
    try {
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("Service started\n"), CGlobal::kAllOutputs);
        if (!CGlobal::writeLinuxServicePidToFile()) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
            return 1;
        }
        pidFileWritten = true;
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("Starting polling loop\n"), CGlobal::kAllOutputs);
        while (!isStopRequested()) {
            poll(context);
            waitForPollingInterval(context.metadata);
        }
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("Service stopped\n"), CGlobal::kAllOutputs);
        CGlobal::deleteLinuxServicePidFile();
        setServiceState(context, kStateStopped);
        flushAuditLog();
        return 0;
    } catch (...) {
        CKXTOOLSApplication::logCurrentException();
    }
    if (pidFileWritten) {
        stopAfterError(context);
    }
    return 1;
}
