/*
 * Carries a configure request from its parameters to the tasks' states on the controller. The
 * parameters are first turned into request flags, and those flags choose between the staging phase
 * and the configuration phase. The configuration phase reads the task list into m_taskSettings and
 * sorts it by Order. It then hands each task on by its index in that list, so the list must keep
 * its size and order until the phase ends. A state change is made in the same list, which is then
 * written back whole.
 */
#include "config/CConfigureCommandExecutor.h"

#include <map>
#include <utility>

#include "command/CCommand.h"
#include "config/ConfigureTaskFields.h"
#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "sync/CTQSInterface.h"

using namespace ConfigureTaskFields;

namespace {

// The words are searched for inside a parameter's text, so they need not be the whole of it: a
// value "BIOS,LOCALSTORAGE" asks for both kinds.
const QString kBiosWord = QStringLiteral("BIOS");
const QString kLocalStorageWord = QStringLiteral("LOCALSTORAGE");
const QString kStageWord = QStringLiteral("STAGE");

}  // namespace

// The request flags start as false and are filled by isCommandAllowed. The two TQS pointers are
// only stored, and the destructor deletes neither, so both objects must outlive the executor.
CConfigureCommandExecutor::CConfigureCommandExecutor(bool autoMode, bool silent,
                                                     const KIntentList& parameters,
                                                     CORQMetadataInterface* metadataInterface,
                                                     CTQSInterface* tqsInterface,
                                                     CTQSAdapter* tqsAdapter, bool talvarMode,
                                                     bool serverSettings)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_parameters(parameters),
      m_tqsInterface(tqsInterface),
      m_tqsAdapter(tqsAdapter),
      m_talvarMode(talvarMode),
      m_serverSettings(serverSettings) {}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

QString CConfigureCommandExecutor::taskSettingsNamespace() const {
    return m_serverSettings ? NS_QH_TASK_SETTINGS : NS_TASK_SETTINGS;
}

// More than a test: execute relies on the flags set here. They are only ever raised, so a second
// call on the same object keeps what the first one found.
bool CConfigureCommandExecutor::isCommandAllowed() {
    if (!m_talvarMode) {
        displayMessage(
            QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"),
            true, true, MessageInformation, 0);
        return false;
    }
    for (const KSharedPtr& parameter : m_parameters) {
        if (parameter.isNull()) {
            continue;
        }
        const QString value = parameter->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr);
        const QString name = parameter->getString(PARAMETER_NAME_ATTRIBUTE, nullptr);
        m_configureLocalStorage =
            m_configureLocalStorage || AsciiCase::contains(value, kLocalStorageWord);
        m_configureBios = m_configureBios || AsciiCase::contains(value, kBiosWord);
        // Staging is recognised by the parameter's name, the two kinds by its value.
        m_stageOnly = m_stageOnly || AsciiCase::contains(name, kStageWord);
    }
    // Staging alone is enough; it needs no kind beside it.
    if (m_configureBios || m_configureLocalStorage || m_stageOnly) {
        return true;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("None of the flags are set. Configure operation will not do anything."));
    return false;
}

int CConfigureCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    // Staging wins: with STAGE and BIOS both requested, only the signature files are fetched and
    // no task is run.
    return m_stageOnly ? runStagingPhase() : runConfigurationPhase();
}

int CConfigureCommandExecutor::runConfigurationPhase() {
    QString etag;
    // Kept in the member because updateTaskResult later writes this very list back.
    m_taskSettings = m_tqsInterface->readRecordList(taskSettingsNamespace(), kTaskSettings, etag);

    // by Order; of two tasks with one Order the later in the list wins
    std::map<int, std::pair<QString, int>> tasksToProcess;
    for (int i = 0; i < m_taskSettings.size(); ++i) {
        const KSharedPtr& task = m_taskSettings.at(i);
        const KSharedPtr properties =
            task.isNull() ? KSharedPtr() : task->getChild(kProperties, nullptr);
        const KSharedPtr baseline =
            properties.isNull() ? KSharedPtr() : properties->getChild(kBaselineSettings, nullptr);
        if (baseline.isNull()) {
            continue;
        }
        bool typeRead = false;
        bool orderRead = false;
        const QString type = baseline->getString(kType, &typeRead);
        const int order = baseline->getInt(kOrder, &orderRead);
        // Whether the fields were read decides, not their values, so a task without a Type or an
        // Order is passed over instead of being sorted under a default.
        if (!typeRead || !orderRead) {
            continue;
        }
        // Orders 2, 1, 2 at indexes 0, 1, 2 leave two entries, 1 with index 1 and 2 with index 2,
        // and the map then yields them in that ascending order.
        tasksToProcess[order] = {type, i};
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(i));
    }

    // Stays 1 when no task could be sorted in, so a list without a usable task counts as a
    // failure.
    int result = 1;
    for (const auto& entry : tasksToProcess) {
        const QString& type = entry.second.first;
        const int index = entry.second.second;
        // A task of a kind that was not requested leaves this 0 and does not stop the loop; the
        // first failing task does, and later ones keep their state.
        result = 0;
        if (AsciiCase::equal(type, kBiosType) && m_configureBios) {
            result = processTask(index);
        } else if (AsciiCase::equal(type, kStorageType) && m_configureLocalStorage) {
            result = processTask(index);
        }
        if (result != 0) {
            break;
        }
    }
    return result;
}

int CConfigureCommandExecutor::processTask(int index) {
    if (index < 0 || index >= m_taskSettings.size() || m_taskSettings.at(index).isNull()) {
        return 1;
    }
    const KSharedPtr properties = m_taskSettings.at(index)->getChild(kProperties, nullptr);
    if (properties.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to read Properties from TaskSettings"));
        return 1;
    }
    const KSharedPtr results = properties->getChild(kTaskResults, nullptr);
    const KSharedPtr baseline = properties->getChild(kBaselineSettings, nullptr);
    if (results.isNull() || baseline.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to read TaskResults and BaselineSettings "
                                               "from TaskSettings"));
        return 1;
    }
    const QString state = results->getString(kTaskState, nullptr);
    const QString type = baseline->getString(kType, nullptr);
    if (AsciiCase::equal(state, kPendingState)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Updating Task State to Running for %1").arg(type));
        // Running reaches the controller before the script is fetched, and the empty message id
        // replaces the result of an earlier run.
        updateTaskResult(index, QString(), kStateRunning);
        return runConfigureTask(properties, index);
    }
    // One arg call fills both %1 places. The 0 below lets the tasks after this one go on.
    displayMessage(
        QStringLiteral("No configuration requested for %1; skipping configuration for %1")
            .arg(type),
        true, true, MessageInformation, 0);
    return 0;
}

void CConfigureCommandExecutor::updateTaskResult(int index, const QString& messageId,
                                                 int stateCode) {
    const KSharedPtr task =
        index >= 0 && index < m_taskSettings.size() ? m_taskSettings.at(index) : KSharedPtr();
    const KSharedPtr properties =
        task.isNull() ? KSharedPtr() : task->getChild(kProperties, nullptr);
    const KSharedPtr results =
        properties.isNull() ? KSharedPtr() : properties->getChild(kTaskResults, nullptr);
    // When the task or one of its nodes is missing nothing is changed, but the list is still
    // written below.
    if (!results.isNull()) {
        results->setString(kMessageId, messageId);
        // Any code other than activated and running is written as failed.
        results->setString(kTaskState, stateCode == kStateActivated ? kActivatedState
                                       : stateCode == kStateRunning ? kRunningState
                                                                    : kFailedState);
    }
    QString etag;
    // Server settings live in the QH namespace and are written there directly. Otherwise the plain
    // namespace is written first and the one task is then copied to QH, so the copy has to come
    // second.
    if (m_serverSettings) {
        m_tqsInterface->writeRecordList(NS_QH_TASK_SETTINGS, kTaskSettings, m_taskSettings, etag);
    } else {
        m_tqsInterface->writeRecordList(NS_TASK_SETTINGS, kTaskSettings, m_taskSettings, etag);
        m_tqsInterface->copyTaskSettingsToQH(index);
    }
}
