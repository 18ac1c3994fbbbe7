// Deploying the component of one queued task: the download from the
// controller's repository into the staging directory, the checks before
// the installer, and the outcome recorded for the task item.
#include <QFile>
#include <QFileInfo>

#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "queue/CInstall.h"
#include "queue/TaskPayload.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"

// Matched as a part of the component's name, not as the whole of it, so a longer name that holds
// these words is also treated as the agent's own package.
const QString CBMXQueuedUpdateExecutor::kOwnPackageName = QStringLiteral("Orq Tools");
// Only the first three parts take part in the comparison: 2025.08.01 is newer and gets installed,
// while 2025.08.00 and 2025.08.00.5 count as equal and are skipped.
const QString CBMXQueuedUpdateExecutor::kInstalledToolVersion = QStringLiteral("2025.08.00");

namespace {

using namespace TaskPayload;

const QString kComponentName = QStringLiteral("name");
const QString kBadParameter = QStringLiteral("UpdateBadParameter");
const QString kRepositoryUnavailable = QStringLiteral("UpdateRepositoryUnavailable");
const QString kInvalidOS = QStringLiteral("UpdateInvalidOS");
const QString kAlreadyUpToDate = QStringLiteral("AlreadyUpToDate");
const QString kConfigurationType = QStringLiteral("Type");
const QString kFileConfiguration = QStringLiteral("File");
// compared with its case: a hypervisor component bundle
const QString kZipMark = QStringLiteral(".zip");
// the audit events of a refused and of a skipped package
constexpr int kAuditTargets = 3;
constexpr int kSkippedCodeType = 101;
const QString kApplicationLog = QStringLiteral("Application Log");

// Without a global logger the event is dropped and the deploy goes on; an audit record is not a
// condition for any outcome here.
void audit(const QString& text, int codeType, const QString& component, bool withResult) {
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->logAuditEvent(text, codeType, component, withResult, kAuditTargets,
                                               1);
    }
}

void logStateUpdate(const QString& state) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Updating taskqueue state to %1").arg(state));
}

// the configuration's record: Base64, read up to a zero byte, as JSON
KSharedPtr decodeConfiguration(const QString& text) {
    // QByteArray::fromBase64 skips characters outside the alphabet instead of failing, so damaged
    // text is noticed only when the JSON parser returns a null record, which the caller has to
    // test.
    QByteArray bytes = QByteArray::fromBase64(text.toUtf8());
    // Padding after the text would spoil the JSON: the seven bytes of {"a":1} followed by two zero
    // bytes are cut back to seven before parsing.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes.truncate(zero);
    }
    return CKIntent::fromJson(QString::fromUtf8(bytes));
}

}  // namespace

// Shared ending of the refusals: it fills state and result word in m_taskPayload and returns 96,
// but sends nothing. ResultLog is not touched, so the payload keeps the text it held before.
// logUpdate is false where the caller has already logged the state itself.
int CBMXQueuedUpdateExecutor::refuseComponent(const QString& messageId, bool logUpdate) {
    if (logUpdate) {
        logStateUpdate(kStateException);
    }
    m_taskPayload->setString(kState, kStateException);
    m_cumulativeFailure = true;
    setResult(*m_taskPayload, messageId);
    return QUEUED_TASK_FAILED;
}

// The checks run from cheap to costly: record, updater, file name, then staging directory and
// download, and only then the version test and the installer. Each return leaves state and result
// word in m_taskPayload, which must therefore hold a record on entry. The caller has to look at
// the payload as well as the return value, because 0 stands both for an installer result and for a
// skipped own package.
int CBMXQueuedUpdateExecutor::deployQueuedComponent(const KSharedPtr& task) {
    // Cleared before the first possible return, so that a refused or skipped item cannot be linked
    // with the log of the package deployed before it.
    m_savedComponentLog.clear();
    const KSharedPtr component =
        task.isNull() ? KSharedPtr() : task->getChild(CBMXUpdateTask::kTaskComponent, nullptr);
    if (component.isNull()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("%1 entry is NULL").arg(QStringLiteral("component")));
        return refuseComponent(kBadParameter, true);
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Component Content  : %1")
                                .arg(CBMXUpdateTask::loggedJson(component.data())));
    // Asked before anything is downloaded: an item meant for another updater ends in Exception
    // with UpdateBadParameter and leaves the staging directory as it was.
    if (!isUpdatableByAgent(component)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Component state is set to %1, Component not to be updated by Agent")
                    .arg(kStateException));
        return refuseComponent(kBadParameter, false);
    }

    const QString staging = m_stagingDirectory;
    const QString fileName = component->getString(CBMXUpdateTask::kComponentFilename, nullptr);
    const QString parameterText =
        component->getString(CBMXUpdateTask::kComponentExecutionParameters, nullptr);
    const qint64 sizeBytes = component->getLongLong(CBMXUpdateTask::kComponentSizeBytes, nullptr);
    // the name becomes the download path, log paths and a folder removed
    // whole: only a plain file name of the staging directory is taken (an
    // empty one fails the download)
    if (!fileName.isEmpty() && !CInstall::isPlainPackageName(fileName)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Component file name [%1] is not a plain file name")
                                     .arg(CPlainFileName::printable(fileName)));
        return refuseComponent(kBadParameter, true);
    }
    // a package the agent will not install writes nothing: its name is
    // judged before the download (the marker's name holds no ".zip" either)
    if (!fileName.isEmpty() && !fileName.contains(kZipMark)) {
        displayMessage(QStringLiteral("The component is not a VMWARE component : %1").arg(fileName),
                       true, true, MessageError, 0);
        audit(QStringLiteral("%1 does not apply to VMWARE").arg(fileName), 0, QString(), false);
        return refuseComponent(kInvalidOS, true);
    }
    displayMessage(QStringLiteral("Downloading component %1 to staging directory").arg(fileName),
                   true, true, MessageInformation, 0);

    // Joins with exactly one slash: /stage and /stage/ both give /stage/a.zip. For an empty file
    // name the result is the directory itself, which is why the cleanup after a failed download
    // tests the name again.
    const QString destination = staging.endsWith(QLatin1Char('/'))
                                    ? staging + fileName
                                    : staging + QLatin1Char('/') + fileName;
    // Stays false unless the directory is usable and downloadComponent answers 0, so a bad
    // directory and a failed transfer share the failure branch after the switch.
    bool downloaded = false;
    // the component is downloaded into and run from the directory: asked for
    // each item, and a refused one (its reason logged) takes nothing and
    // loses nothing
    bool usable = false;
    switch (CStagingDirectoryPolicy::check(staging, CStagingDirectoryPolicy::Use::Existing)) {
        case CStagingDirectoryPolicy::Verdict::Usable:
            usable = true;
            // the size the controller gives bounds what the download may bring
            downloaded = m_taskAccess->downloadComponent(fileName, destination, sizeBytes) == 0;
            break;
        case CStagingDirectoryPolicy::Verdict::Missing:
            displayMessage(QStringLiteral("Component %1 could not be downloaded as staging "
                                          "directory %2 does not exist.")
                               .arg(fileName, staging),
                           true, true, MessageInformation, 0);
            break;
        // Neither verdict sets usable, so the item ends with UpdateRepositoryUnavailable like a
        // failed transfer, but the cleanup does not touch a file in that directory.
        case CStagingDirectoryPolicy::Verdict::NotAdopted:
        case CStagingDirectoryPolicy::Verdict::Refused:
            break;
    }
    if (!downloaded) {
        displayMessage(
            QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName),
            true, true, MessageError, 0);
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Component state is set to %1, Component download failed")
                    .arg(kStateException));
        // The order of the tests matters: a file is removed only from a directory that passed the
        // policy, only for a real name, and only if a regular file is there. A removal that fails
        // is logged and does not change the item's outcome.
        if (usable && !fileName.isEmpty() && QFileInfo(destination).isFile() &&
            !QFile::remove(destination)) {
            ORQ_LOG(
                LogLevel::Info,
                QStringLiteral("Failed to delete partially downloaded file %1").arg(destination));
        }
        return refuseComponent(kRepositoryUnavailable, true);
    }
    displayMessage(
        QStringLiteral("Downloading component %1 to staging directory successful").arg(fileName),
        true, true, MessageInformation, 0);

    const QString name = component->getString(kComponentName, nullptr);
    // Decided by the component's name, not by the package's file name. The answer is kept because
    // it is needed again after the installer has returned.
    const bool ownPackage = AsciiCase::contains(name, kOwnPackageName);
    if (ownPackage) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Self Update is detected"));
        const QString available = component->getString(CBMXUpdateTask::kComponentVersion, nullptr);
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Available version is %1 and Installed version is %2.")
                    .arg(available, kInstalledToolVersion));
        // An equal or older own package is a success without an install: for 2025.08.00 the item
        // becomes Complete with AlreadyUpToDate and the method returns 0. The self-update flag is
        // not written on this path, and no component log is saved.
        if (!isNewerVersion(available, kInstalledToolVersion)) {
            const QString text =
                QStringLiteral("Component (%1) is already up to date. skipping the update")
                    .arg(fileName);
            ORQ_LOG(LogLevel::Info, QStringLiteral("Updating taskqueue state to %1 as ORQ "
                                                   "installed version is higher or equal to "
                                                   "available version.")
                                        .arg(kStateComplete));
            m_taskPayload->setString(kState, kStateComplete);
            m_taskPayload->setString(kResultLog, text);
            setResult(*m_taskPayload, kAlreadyUpToDate);
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Component state to be set to %1").arg(kStateComplete));
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Component results set to %1").arg(kAlreadyUpToDate));
            displayMessage(text, true, true, MessageInformation, 0);
            audit(text, kSkippedCodeType, kApplicationLog, true);
            return 0;
        }
        // The flag is stored before deployComponent starts, so it is already in the metadata if
        // the installer replaces or ends the running agent. It is taken back below only when the
        // package could not be carried out.
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Available version %1 greater than Installed version %2. Setting "
                               "%3 flag to true")
                    .arg(available, kInstalledToolVersion, kIsSelfUpdate));
        (void)m_metadataInterface->setBool(TOOL_NAMESPACE, kIsSelfUpdate, true);
    }

    QStringList parameters;
    // Empty text must give an empty list; splitting it with KeepEmptyParts would hand the
    // installer one empty argument.
    if (parameterText.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Execution Parameters is empty"));
    } else {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Execution Parameters is [%1]")
                                    .arg(CGlobal::maskSecrets(parameterText)));
        // Splits at each single space and knows no quoting, so a quoted value with a space becomes
        // two arguments. Two spaces in a row produce an empty argument between them, and joining
        // the list with spaces gives back the original text.
        parameters = parameterText.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("component size is [%1]").arg(sizeBytes));

    const QString configurationText =
        component->getString(CBMXUpdateTask::kComponentConfiguration, nullptr);
    // The configuration file is written before the installer runs so that the package can find it.
    // Text that cannot be decoded, a type other than File and a failed write are only logged; the
    // deploy continues in each case.
    if (configurationText.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Component configuration is empty"));
    } else {
        const KSharedPtr configuration = decodeConfiguration(configurationText);
        if (configuration.isNull()) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Component configuration data can not be "
                                                    "converted to JSON data"));
        } else if (AsciiCase::equal(configuration->getString(kConfigurationType, nullptr),
                                    kFileConfiguration)) {
            if (!writeComponentConfigurationFile(configuration)) {
                ORQ_LOG(LogLevel::Error,
                        QStringLiteral("Component Configuration file generation failed."));
            }
        } else {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Only file variable type is supported for "
                                                    "component configuration"));
        }
    }

    // Secrets are masked in the shown text only; deployComponent receives the parameters
    // unchanged.
    displayMessage(QStringLiteral("Deploying component (%1) with parameters (%2)")
                       .arg(fileName, CGlobal::maskSecrets(parameters.join(QLatin1Char(' ')))),
                   true, true, MessageInformation, 0);
    QString logText;
    QString messageId;
    const int result =
        m_install->deployComponent(staging, fileName, parameters, logText, messageId, sizeBytes);

    QString state;
    // State and result word are set independently. Only 96 becomes Exception; a result such as 5
    // gives Complete, and the message id then has to tell how the install went.
    taskStateForResult(result, state);
    m_taskPayload->setString(kState, state);
    // The item receives just the end of the log: of 5000 bytes without a zero byte the first 2952
    // are left out. The whole text goes to writeComponentLog below.
    m_taskPayload->setString(kResultLog, makeResultLog(logText));
    setResult(*m_taskPayload, messageId);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Component state to be set to %1").arg(state));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Component results set to %1").arg(messageId));
    // Failing to save the log does not change the result or the payload. The name is remembered
    // only after a successful save, so a non-empty m_savedComponentLog means that the log was
    // written.
    if (CInstall::writeComponentLog(fileName, logText) == 1) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Writing component log failed for component %1").arg(fileName));
    } else {
        m_savedComponentLog = fileName;
    }
    // Reached only after the installer ran; refused and skipped packages return earlier and cannot
    // ask for a system reset through this call.
    foldResetNeed(messageId);
    displayMessage(
        QStringLiteral("Component (%1) deployment completed with (%2)").arg(fileName, messageId),
        true, true, MessageInformation, 0);
    // With 96 the own package was not carried out, so the flag set before the install must not
    // survive, or isSelfUpdate would still report a self-update. Any other result leaves it set.
    if (result == QUEUED_TASK_FAILED && ownPackage) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Setting isselfupdate flag to false as ORQ "
                                               "component went into exception state"));
        (void)m_metadataInterface->setBool(TOOL_NAMESPACE, kIsSelfUpdate, false);
    }
    return result;
}
