/*
 * Takes an install set from a mounted medium and works through the components it lists for this
 * agent, in offline mode only. execute() finds and reads the file, has it parsed into entries,
 * copies the files they name from the boot volume's package directory into the staging directory,
 * and then hands each staged entry to deployComponent in list order. The steps build on one
 * another: the entries supply the names to copy, and the staging directory has to be admitted
 * before anything is put there.
 */
#include "deploy/CHighSecurityOfflineDeployCommandExecutor.h"

#include <QDir>
#include <QFileInfo>

#include "constants/BaseConstants.h"
#include "deploy/CISOMounter.h"
#include "global/CGlobal.h"
#include "kintent/CKIntent.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"

namespace {

// info lines of this command go to the log, the console and the system log
constexpr int kSystemLogFlags = 7;

const QString kSequence = QStringLiteral("Sequence");
const QString kUpdatableBy = QStringLiteral("UpdatableBy");
const QString kCommand = QStringLiteral("Command");
const QString kFilename = QStringLiteral("Filename");
const QString kExecutionParameters = QStringLiteral("ExecutionParameters");
const QString kWaitTimeSeconds = QStringLiteral("WaitTimeSeconds");
// This and the next text are values the entries are compared with, in any letter case; those above
// are keys.
const QString kRuntimeAgent = QStringLiteral("RuntimeAgent");
const QString kApplyUpdate = QStringLiteral("ApplyUpdate");

// The line number is taken here, so these messages all carry this place in the log and not that of
// the caller.
void logSystem(const QString& message) {
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__, message, kSystemLogFlags);
}

// the element as an install-set entry; false when it breaks a rule
bool entryOf(const KSharedPtr& element,
             CHighSecurityOfflineDeployCommandExecutor::InstallSetEntry& entry) {
    if (element.isNull()) {
        return false;
    }
    bool hasCommand = false;
    const QStringList updatableBy = element->getStringList(kUpdatableBy, nullptr);
    const QString command = element->getString(kCommand, &hasCommand);
    // The list must name this agent and nobody else: an element with "RuntimeAgent" and a second
    // updater is dropped, just like one with another command.
    if (!hasCommand || updatableBy.size() != 1 ||
        updatableBy.first().compare(kRuntimeAgent, Qt::CaseInsensitive) != 0 ||
        command.compare(kApplyUpdate, Qt::CaseInsensitive) != 0) {
        return false;
    }
    bool hasFileName = false;
    bool hasParameters = false;
    entry.fileName = element->getString(kFilename, &hasFileName);
    entry.executionParameters = element->getString(kExecutionParameters, &hasParameters);
    // Both keys have to be present. The entry may be half filled at this point, which does no harm
    // because the parser appends it only on true.
    if (!hasFileName || !hasParameters) {
        return false;
    }
    bool isNumber = false;
    const int wait = element->getString(kWaitTimeSeconds, nullptr).toInt(&isNumber, 10);
    // Text that is no decimal int, such as "abc" or "1.5", or one too large for an int, means no
    // wait. A negative number is kept, but execute() pauses only for values above 0.
    entry.waitTimeSeconds = isNumber ? wait : 0;
    return true;
}

// true when the staging directory holds a plain file of exactly that name
bool isStaged(const QString& stagingDirectory, const QString& fileName) {
    // Comparing with the listed names, not testing a joined path, means that a name with a
    // directory part, such as "sub/a.bin", never matches.
    return QDir(stagingDirectory).entryList(QDir::Files | QDir::NoDotAndDotDot).contains(fileName);
}

}  // namespace

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, bool offline)
    : CCommandExecutor(autoMode, silent, metadataInterface), m_offline(offline) {}

CHighSecurityOfflineDeployCommandExecutor::~CHighSecurityOfflineDeployCommandExecutor() = default;

bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed() {
    if (m_offline) {
        return true;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("This command is not supported; it is supported only in offline mode"));
    return false;
}

int CHighSecurityOfflineDeployCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    QString mountPoint;
    // A return of 0 is the failure of the search itself; a search that worked can still leave
    // mountPoint empty, which is tested next.
    if (CISOMounter::getUsbMountPoints(mountPoint, {INSTALL_SET_FILE_NAME}) == 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to detect floppy mount location"));
        return 1;
    }
    if (mountPoint.isEmpty()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Could not find the %1 file in all available mount paths")
                    .arg(INSTALL_SET_FILE_NAME));
        return 1;
    }
    logSystem(QStringLiteral("Floppy mounted at %1").arg(mountPoint));
    const QString installSet = QDir(mountPoint).filePath(INSTALL_SET_FILE_NAME);

    // the medium is someone else's: read once, never through a link (it
    // could name any file of root's), and never logged whole
    QByteArray content;
    QString reason;
    if (!CGlobal::readRegularFile(installSet, kInstallSetMaxBytes, content, &reason)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Could not read the file %1: %2")
                                     .arg(CPlainFileName::printable(installSet), reason));
        return 1;
    }
    QList<InstallSetEntry> entries;
    parseInstallSetContent(content, entries, &reason);
    // Elements that break a rule are dropped without stopping the run: three elements with one bad
    // one give two entries. Only a set with no usable entry ends here, and reason then says why.
    if (entries.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("%1 could not be parsed: %2, %3 bytes")
                                     .arg(INSTALL_SET_FILE_NAME, reason)
                                     .arg(content.size()));
        return 1;
    }

    // empty when the boot volume has neither: nothing to copy from (an
    // empty source would name the working directory)
    const QString packages = CISOMounter::packageDirectoryOf(CPlatform::hostPath(BOOT_VOLUME_PATH));
    const QString staging = CPlatform::hostPath(OFFLINE_STAGING_DIRECTORY_PATH);
    QStringList fileNames;
    for (const InstallSetEntry& entry : entries) {
        fileNames.append(entry.fileName);
    }
    // root's directory below world-writable "/var/tmp": made private, and
    // one the policy refuses is never copied into or run from
    const bool trusted =
        CStagingDirectoryPolicy::admit(staging, CStagingDirectoryPolicy::Use::Create);
    // A refusal is only logged here; the condition below ends the command before copyDirectory is
    // called.
    if (!trusted) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The directory %1 is not a private directory of the agent")
                    .arg(staging));
    }
    // Started right before the copy that is given the budget, so the time spent on finding and
    // reading the medium does not count.
    CGlobal::s_stageTimer.start();
    if (!trusted || packages.isEmpty() ||
        !CGlobal::copyDirectory(packages, staging, fileNames, false, false, false, QStringList(),
                                CGlobal::CStageTimer::kBudgetMs)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to copy folder"));
        return 1;
    }

    for (const InstallSetEntry& entry : entries) {
        // A missing file costs only its own entry, whose wait is skipped too; the entries after it
        // still get their turn.
        if (!isStaged(staging, entry.fileName)) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Component %1 do not exist in the staging directory")
                        .arg(entry.fileName));
            continue;
        }
        // Empty parts are kept, so two spaces in a row give an empty parameter between them, and
        // joining the list with spaces restores the original text.
        deployComponent(staging, entry.fileName,
                        entry.executionParameters.split(QLatin1Char(' '), Qt::KeepEmptyParts));
        if (entry.waitTimeSeconds > 0) {
            // The product is formed in 64 bits: 2147484 seconds already make 2147484000 ms, more
            // than a 32-bit int holds.
            CClock::sleepMs(qint64(entry.waitTimeSeconds) * 1000);
        }
    }
    return 1;
}

// When the file cannot be read, entries stays as it was and the caller is not told why.
void CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(const QString& path,
                                                                QList<InstallSetEntry>& entries) {
    QByteArray content;
    if (CGlobal::readRegularFile(path, kInstallSetMaxBytes, content, nullptr)) {
        parseInstallSetContent(content, entries);
    }
}

// Appends to entries and never clears it. The reason is optional and is written only on failure,
// so after a success it still holds whatever the caller had in it.
void CHighSecurityOfflineDeployCommandExecutor::parseInstallSetContent(
    const QByteArray& content, QList<InstallSetEntry>& entries, QString* reason) {
    const auto fail = [reason](const QString& why) {
        if (reason != nullptr) {
            *reason = why;
        }
    };
    const KSharedPtr installSet = CKIntent::fromJson(QString::fromUtf8(content));
    if (installSet.isNull()) {
        fail(QStringLiteral("it is no JSON object, or an empty one"));
        return;
    }
    bool hasSequence = false;
    const KIntentList sequence = installSet->getIntentList(kSequence, &hasSequence);
    if (!hasSequence) {
        fail(QStringLiteral("it has no \"%1\" list").arg(kSequence));
        return;
    }
    // The list may already hold entries of the caller, so success is measured by growth: with 2
    // before and 2 after, nothing was added and the reason is set.
    const int before = entries.size();
    for (const KSharedPtr& element : sequence) {
        InstallSetEntry entry;
        if (entryOf(element, entry)) {
            entries.append(entry);
        }
    }
    if (entries.size() == before) {
        fail(QStringLiteral("its \"%1\" holds no component for this agent").arg(kSequence));
    }
}

void CHighSecurityOfflineDeployCommandExecutor::deployComponent(const QString& stagingDirectory,
                                                                const QString& fileName,
                                                                const QStringList& parameters) {
    Q_UNUSED(stagingDirectory);
    logSystem(QStringLiteral("Deploying component (%1) with parameters (%2)")
                  .arg(fileName, parameters.join(QLatin1Char(' '))));
}
