/*
 * Holds the checks that stand before a queued deploy and its tasks, and the writer for component
 * configuration files. isCommandAllowed decides on the whole deploy from the environment, the
 * stored settings and a running ZAM. The other methods each judge one record, schedule, word or
 * version and do not call one another. Results that outlive a call sit in CGlobal: the gate can
 * switch mini-ISO mode on, and a version comparison that ends in a tie resets the component build
 * flags.
 */
#include "queue/CBMXQueuedUpdateExecutor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <limits>

#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "queue/CBMXUpdateTask.h"
#include "queue/CInstall.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"

namespace {

const QString kMiniIsoVariable = QStringLiteral("MINISOTALVAR");
const QString kMiniIsoEnabled = QStringLiteral("MINISOTALVAR flag is enabled\n");
const QString kOperationMode = QStringLiteral("OperationMode");
// the deploy states in which a queued deploy may start
QStringList deployableStates() {
    // Matching one of these names is enough for the gate even when the requestor is not the OS
    // administrator.
    return {DEPLOY_STATE_NAMES.at(DEPLOY_STATE_STAGED),
            DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLING),
            DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLED_PENDING_REBOOT),
            DEPLOY_STATE_NAMES.at(DEPLOY_STATE_SCHEDULED)};
}
// The position of a word is the number taskCommandFromString returns, so ApplyUpdate is 0 and Wait
// is 5. Reordering or inserting words changes the results callers get.
const QStringList kTaskCommandWords = {
    QStringLiteral("ApplyUpdate"), QStringLiteral("ResetServer"),    QStringLiteral("HostPoweroff"),
    QStringLiteral("ResetBmc"),    QStringLiteral("HardPowerCycle"), QStringLiteral("Wait")};
const QString kRuntimeAgent = QStringLiteral("RuntimeAgent");
const QString kUefi = QStringLiteral("Uefi");
constexpr int kComparedVersionParts = 3;

const char* const kFileNameMember = "FileName";
const char* const kContentMember = "Content";
// a configuration file nobody had before
constexpr int kNewFileMode = 0644;

// the mode the file to replace has, when it is a plain file
int modeToKeep(const QString& path) {
    // lstat does not follow a symbolic link, so a link counts as no plain file and yields 0644, as
    // does a missing path.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) {
        // The mask drops the file type bits and keeps the permissions together with setuid, setgid
        // and sticky.
        return static_cast<int>(info.st_mode & 07777);
    }
    return kNewFileMode;
}

}  // namespace

CBMXQueuedUpdateExecutor::CBMXQueuedUpdateExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    const CCommandExecutorSharedPtr& clearStagingExecutor,
    const CCommandExecutorSharedPtr& rebootExecutor,
    const QSharedPointer<CSecurityUtility>& securityUtility, bool rebootAllowed,
    bool skipOfflineCheck, const QString& returnCode)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_adapter(tqsAdapter),
      m_clearStagingExecutor(clearStagingExecutor),
      m_rebootExecutor(rebootExecutor),
      m_taskAccess(std::make_unique<CBMXUpdateTask>(tqsAdapter)),
      m_rebootAllowed(rebootAllowed),
      m_skipOfflineCheck(skipOfflineCheck),
      m_returnCodeText(returnCode),
      m_install(std::make_unique<CInstall>()),
      m_taskPayload(new CKIntent()),
      m_securityUtility(securityUtility) {}

// Defaulted here, where CBMXUpdateTask and CInstall are complete types, because a unique_ptr needs
// the full type to delete what it holds.
CBMXQueuedUpdateExecutor::~CBMXQueuedUpdateExecutor() = default;

// The checks run in a fixed order and the first refusal ends them. Mini-ISO detection comes first
// because the offline check depends on it, and the flag it sets stays on even when the deploy is
// then refused.
bool CBMXQueuedUpdateExecutor::isCommandAllowed() {
    bool ok = false;
    // An unset variable or a text such as "true" leaves ok false, so just a value that reads as
    // the decimal number 1 turns the mode on. Nothing here turns it off again.
    const int miniIso = qEnvironmentVariable(qPrintable(kMiniIsoVariable)).toInt(&ok, 10);
    if (ok && miniIso == 1) {
        CGlobal::s_isMiniIsoMode = true;
        ORQ_LOG(LogLevel::Info, kMiniIsoEnabled);
    }
    if (m_metadataInterface == nullptr) {
        return false;
    }
    // An offline setting blocks the deploy unless mini-ISO mode or m_skipOfflineCheck lifts the
    // check.
    const QString mode = m_metadataInterface->getString(NS_SETTINGS, kOperationMode);
    // compared with its case: "offline" is not the Offline mode
    if (!CGlobal::s_isMiniIsoMode && !m_skipOfflineCheck && mode == OPERATION_MODE_OFFLINE) {
        displayMessage(QStringLiteral("Deploy Command, Mode is recognised as Offline, but the "
                                      "Environment is Online. Command will not proceed"),
                       true, true, MessageError, 0);
        return false;
    }
    if (CGlobal::isZAMServiceRunning()) {
        displayMessage(
            QStringLiteral("An instance of ZAM is already running. Deployment not allowed"), true,
            true, MessageInformation, 0);
        return false;
    }
    const QString requestor =
        m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
    const QString status =
        m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
    // Either condition suffices: the OS administrator may start from whatever state is stored,
    // while another requestor needs one of the deployable states.
    if (AsciiCase::equal(requestor, REQUESTOR_OS_ADMINISTRATOR) ||
        AsciiCase::listContains(deployableStates(), status)) {
        return true;
    }
    // Both values go into one arg call, which fills the placeholders in a single pass, so a "%2"
    // inside the requestor text is not replaced.
    displayMessage(QStringLiteral("Operation Requestor is %1 and Request state is %2, not "
                                  "starting deployment until staged or installing or scheduled "
                                  "state is reached")
                       .arg(requestor, status),
                   true, true, MessageInformation, 0);
    return false;
}

int CBMXQueuedUpdateExecutor::taskCommandFromString(const QString& command) {
    for (int i = 0; i < kTaskCommandWords.size(); ++i) {
        if (AsciiCase::equal(kTaskCommandWords.at(i), command)) {
            return i;
        }
    }
    return UnknownCommand;
}

// One matching updater is enough, whatever else the list names: RuntimeAgent beside Uefi gives
// true here and false in isUpdatableByUefiOnly.
bool CBMXQueuedUpdateExecutor::isUpdatableByAgent(const KSharedPtr& record) {
    if (record.isNull()) {
        return false;
    }
    const QStringList updaters = record->getStringList(CBMXUpdateTask::kUpdatableBy, nullptr);
    return AsciiCase::listContains(updaters, kRuntimeAgent) ||
           AsciiCase::listContains(updaters, CBMXUpdateTask::kAgentUpdater);
}

bool CBMXQueuedUpdateExecutor::isUpdatableByUefiOnly(const KSharedPtr& record) {
    if (record.isNull()) {
        return false;
    }
    const QStringList updaters = record->getStringList(CBMXUpdateTask::kUpdatableBy, nullptr);
    // The size test guards first(), which must not be called on an empty list.
    return updaters.size() == 1 && AsciiCase::equal(updaters.first(), kUefi);
}

namespace {

// an ISO 8601 date-time as milliseconds since the epoch; a text that does
// not read counts as the earliest time there is
qint64 pointInTime(const QString& text) {
    // Qt takes a text without a zone as local time, so such a text names a different instant on
    // hosts in different zones.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        time = QDateTime::fromString(text, Qt::ISODate);
    }
    return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// the first three parts as numbers; missing or non-numeric parts count 0
QList<qlonglong> versionParts(const QString& version) {
    // Empty parts are kept so that later numbers hold their place: "1..3" becomes 1, 0, 3.
    const QStringList texts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    QList<qlonglong> parts;
    for (int i = 0; i < kComparedVersionParts; ++i) {
        bool ok = false;
        // A missing part leaves ok false and so ends as 0, as does one that is not a number or
        // overflows: "2.5b" gives 2, 0, 0.
        const qlonglong part = i < texts.size() ? texts.at(i).toLongLong(&ok, 10) : 0;
        parts << (ok ? part : 0);
    }
    return parts;
}

}  // namespace

// A null task has neither limit and is due. Without a readable controller time, current is the
// earliest value, so no expiry has passed and a readable start time is still ahead.
int CBMXQueuedUpdateExecutor::checkTaskSchedule(const KSharedPtr& task) {
    const QString now =
        m_metadataInterface == nullptr ? QString() : m_metadataInterface->getControllerDateTime();
    const QString startAfter =
        task.isNull() ? QString() : task->getString(CBMXUpdateTask::kTaskStartAfter, nullptr);
    const QString expire =
        task.isNull() ? QString() : task->getString(CBMXUpdateTask::kTaskExpire, nullptr);
    const qint64 current = pointInTime(now);
    // Expiry is tested first, so a task past its expiry is reported expired even if its start lies
    // ahead. The comparison is strict: at the exact expiry time it still runs. An unreadable
    // expiry counts as long past.
    if (!expire.isEmpty() && pointInTime(expire) < current) {
        return QUEUED_TASK_EXPIRED;
    }
    if (!startAfter.isEmpty() && current < pointInTime(startAfter)) {
        return QUEUED_TASK_NOT_DUE;
    }
    return QUEUED_TASK_DUE;
}

// The first differing part decides, compared as numbers: 1.10.0 is newer than 1.9.5 because 10
// exceeds 9.
bool CBMXQueuedUpdateExecutor::isNewerVersion(const QString& available, const QString& installed) {
    const QList<qlonglong> newer = versionParts(available);
    const QList<qlonglong> current = versionParts(installed);
    for (int i = 0; i < kComparedVersionParts; ++i) {
        if (newer.at(i) != current.at(i)) {
            return newer.at(i) > current.at(i);
        }
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Upgrade is not allowed if Component versions are same "
                                           "and only build no is different"));
    CGlobal::resetComponentBuildFlags();
    return false;
}

bool CBMXQueuedUpdateExecutor::writeComponentConfigurationFile(const KSharedPtr& configuration) {
    if (configuration.isNull()) {
        return false;
    }
    bool ok = false;
    const QString fileName = configuration->getString(kFileNameMember, &ok);
    const QString content = configuration->getString(kContentMember, &ok);
    if (fileName.isEmpty()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to open component configuration file for edit %1.")
                    .arg(fileName));
        return false;
    }
    // a host path like every other (under the test root in tests); a
    // relative one is taken from the working directory
    const QString path = QFileInfo(CPlatform::hostPath(fileName)).absoluteFilePath();
    QString directory = QFileInfo(path).absolutePath();
    QDir base = QDir::current();
    if (!QFileInfo(directory).isDir() && !CGlobal::createAbsolutePath(base, directory)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral(
                    "Unable to create directory for generating component configuration files %1")
                    .arg(fileName));
        return false;
    }
    // written beside the old file and renamed over it, so a failed write
    // leaves the old file whole instead of appending to it
    if (!CGlobal::writeFileAtomically(path, content.toUtf8(), modeToKeep(path))) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to open component configuration file for edit %1.")
                    .arg(fileName));
        return false;
    }
    return true;
}
