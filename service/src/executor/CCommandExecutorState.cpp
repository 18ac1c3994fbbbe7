// The deploy-state and message bookkeeping of the executor base: what every
// executor writes into "Settings" to say what it is doing and how its
// request ended, and the report of that to the external manager.

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "executor/CCommandExecutor.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

namespace {

const QString kMessageIdMember = QStringLiteral("MessageID");
const QString kMessageArgsMember = QStringLiteral("MessageArgs");
const QString kAdditionalMessageIdsMember = QStringLiteral("AdditionalMessageIDs");
const QString kSubOperationMember = QStringLiteral("UpdateSubOperationAllowed");
const QString kOccurredViaModeMember = QStringLiteral("InstallOrStageOccurredViaMode");
const QString kHasFailedDependenciesMember = QStringLiteral("HasFailedDependencies");
const QString kFailedDependenciesMember = QStringLiteral("FailedDependencyComponents");
const QString kComponentFileNameMember = QStringLiteral("ComponentFileName");

const QString kSubOperationIgnore = QStringLiteral("Ignore");
const QString kSubOperationStage = QStringLiteral("Stage");
const QString kSubOperationStageDeploy = QStringLiteral("StageDeploy");
// This one is looked for inside the mode, while the two below are compared with the whole mode.
const QString kModeAutoPart = QStringLiteral("Auto");
const QString kModeAutoDeploy = QStringLiteral("autodeploy");
const QString kModeAutoDeployReboot = QStringLiteral("autodeployreboot");

// a message list always holds this many records
constexpr int kMessageListSize = 10;

// The reference points into DEPLOY_STATE_NAMES, so the index must be a valid position there; the
// DEPLOY_STATE_ constants serve as such.
const QString& stateName(int index) {
    return DEPLOY_STATE_NAMES.at(index);
}

// Compares through AsciiCase, unlike the mode message at the end of setStateAndMessage, which
// wants the exact word. An empty index list gives false.
bool isOneOf(const QString& state, std::initializer_list<int> indexes) {
    for (const int index : indexes) {
        if (AsciiCase::equal(state, stateName(index))) {
            return true;
        }
    }
    return false;
}

// the states that end a request: a later sub-operation of it is moot
bool endsRequest(const QString& state) {
    return isOneOf(state,
                   {DEPLOY_STATE_ACTIVATED, DEPLOY_STATE_INSTALL_FAILED, DEPLOY_STATE_STAGE_FAILED,
                    DEPLOY_STATE_SCHEDULE_FAILED, DEPLOY_STATE_ACTIVATE_FAILED});
}

}  // namespace

// The order of the steps matters. Decisions that depend on the old sub-operation come first, then
// the sub-operation itself, then the message key and the state, and only after these the
// additional messages, the mode message and the report. A missing key or a failed write of key or
// state ends the call early; the other writes do not change the result.
int CCommandExecutor::setStateAndMessage(QString state, int messageCode, QList<int> additionalCodes,
                                         bool skipDependencyReport,
                                         QList<QStringList> argumentLists,
                                         QString updateManagerMessageId) {
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__, QStringLiteral("retCode=%1").arg(messageCode));
    const QString key = getMessageIdKey(messageCode);
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__, QStringLiteral("messageID=%1").arg(key));
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                 QStringLiteral("AdditionalMessageID count=%1").arg(additionalCodes.size()));

    // The interface can be null, and then there is no controller list to clear.
    if (CTQSInterface* controllerView = m_metadataInterface->tqsInterface()) {
        // the controller's list is rewritten below, or stays cleared
        controllerView->clearAdditionalMessageIds(false);
    }

    // Read before "Ignore" below replaces the sub-operation: "ScheduleFailed"
    // is one of the states that write it, so a check after that write would
    // never see "Stage" or "StageDeploy".
    if (messageCode == MessageCode::ScheduleMissed &&
        AsciiCase::equal(state, stateName(DEPLOY_STATE_SCHEDULE_FAILED))) {
        const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_MODE);
        if (AsciiCase::contains(mode, kModeAutoPart)) {
            const QString subOperation =
                m_metadataInterface->getString(NS_SETTINGS, kSubOperationMember);
            const bool stage = AsciiCase::equal(subOperation, kSubOperationStage);
            // Mode "autodeploy" waits only when the sub-operation is "Stage"; "autodeployreboot"
            // waits for "Stage" and for "StageDeploy". So "autodeploy" with "StageDeploy" adds no
            // message.
            const bool waiting =
                (AsciiCase::equal(mode, kModeAutoDeploy) && stage) ||
                (AsciiCase::equal(mode, kModeAutoDeployReboot) &&
                 (stage || AsciiCase::equal(subOperation, kSubOperationStageDeploy)));
            if (waiting) {
                additionalCodes.append(MessageCode::WaitingForUpdateManagerInstruction);
                CGlobal::log(
                    LogLevel::Warn, __FILE__, __LINE__,
                    QStringLiteral("Schedule is missed due to %1")
                        .arg(getMessageIdKey(MessageCode::WaitingForUpdateManagerInstruction)));
            }
        }
    }

    // Done before the key is checked, so a request that ends with a code without a key still gets
    // "Ignore". A failed write costs only the log line.
    if (endsRequest(state) && m_metadataInterface->setString(NS_SETTINGS, kSubOperationMember,
                                                             kSubOperationIgnore) == 0) {
        CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                     QStringLiteral("Update sub operation allowed successfully set to %1")
                         .arg(kSubOperationIgnore));
    }

    // Neither the message nor the state is written for such a code, though the controller's list
    // has already been cleared. The caller gets its own code back as the result.
    if (key.isEmpty()) {
        return messageCode;
    }

    int written = m_metadataInterface->setString(NS_SETTINGS, kMessageIdMember, key);
    // The state follows only when the key was written, so a new state never stands beside the
    // message of an earlier one.
    if (written == 0) {
        written =
            m_metadataInterface->setString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS, state);
    }
    if (written != 0) {
        CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                     QStringLiteral("Failed to set state & message\n"));
        // a failure of its own: the caller's code may well be "Success"
        return 1;
    }
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                 QStringLiteral("State successfully set to %1").arg(state), 7);
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                 QStringLiteral("MessageID successfully set to %1").arg(key), 7);

    // Failed installs, failed activations and installs waiting for a reboot report their failed
    // dependencies in every case. skipDependencyReport has an effect for the activated state
    // alone.
    const bool reportsDependencies =
        isOneOf(state, {DEPLOY_STATE_INSTALL_FAILED, DEPLOY_STATE_INSTALLED_PENDING_REBOOT,
                        DEPLOY_STATE_ACTIVATE_FAILED}) ||
        (isOneOf(state, {DEPLOY_STATE_ACTIVATED}) && !skipDependencyReport);
    if (reportsDependencies &&
        m_metadataInterface->getBool(NS_SYSTEM_INVENTORY, kHasFailedDependenciesMember)) {
        additionalCodes.append(MessageCode::FailedDependencyComponent);
        QStringList names;
        for (const KSharedPtr& component :
             m_metadataInterface->getRecordList(NS_SYSTEM_INVENTORY, kFailedDependenciesMember)) {
            bool ok = false;
            const QString name = component.isNull()
                                     ? QString()
                                     : component->getString(kComponentFileNameMember, &ok);
            // Null records and records without a usable file name are passed over, so one bad
            // entry does not cost the names of the others.
            if (ok && !name.isEmpty()) {
                names.append(name);
            }
        }
        // All names travel as a single argument, for example "a.rpm,b.rpm", and not as one
        // argument for each name.
        argumentLists.append(names.isEmpty() ? QStringList()
                                             : QStringList{names.join(QLatin1Char(','))});
    }

    // With no codes and no update manager id the list is not written and stays as the clearing
    // above left it. A stored controller message id alone does not cause a write, although
    // buildMessageArgs would include it.
    if (!additionalCodes.isEmpty() || !updateManagerMessageId.isEmpty()) {
        const KIntentList messages =
            buildMessageArgs(additionalCodes, argumentLists, updateManagerMessageId);
        // the state is written; a lost message list does not undo it
        m_metadataInterface->setRecordList(NS_SETTINGS, kAdditionalMessageIdsMember, messages);
        CGlobal::log(
            LogLevel::Info, __FILE__, __LINE__,
            QStringLiteral("RetCode for messageArgs for additional message id is %1").arg(key));
    }

    // the mode message follows the exact word: the callers write these three
    // as they stand
    int occurredVia = 0;
    if (state == stateName(DEPLOY_STATE_STAGING)) {
        occurredVia = MessageCode::StagedInOnDemandMode;
    } else if (state == stateName(DEPLOY_STATE_INSTALLING) ||
               state == stateName(DEPLOY_STATE_ACTIVATED)) {
        occurredVia = MessageCode::DeployedInOnDemandMode;
    }
    // Zero marks a state that has no mode message; the member then keeps its earlier value.
    if (occurredVia != 0) {
        // StagedInAutoMode and DeployedInAutoMode follow their on-demand codes
        const int code = occurredVia + (m_autoMode ? 1 : 0);
        // not checked: the state itself is written
        m_metadataInterface->setString(NS_SETTINGS, kOccurredViaModeMember, getMessageIdKey(code));
    }

    // By now the state is written, so a result other than 0 speaks of the report and does not mean
    // that the state was lost.
    return reportToExternalManager();
}

// Leaves "MessageID" and "RequestStatus" as they are and does not clear the controller's list
// beforehand. The failed write counts here, unlike in setStateAndMessage, because the list is all
// this call has to deliver.
int CCommandExecutor::setAdditionalMessage(const QList<int>& codes) {
    if (codes.isEmpty()) {
        return 1;
    }
    const KIntentList messages = buildMessageArgs(codes, {}, QString());
    if (m_metadataInterface->setRecordList(NS_SETTINGS, kAdditionalMessageIdsMember, messages) !=
        0) {
        CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                     QStringLiteral("Failed to set additional message\n"));
        return 1;
    }
    return reportToExternalManager();
}

// Clears the controller's list before writing, so that the progress message replaces the previous
// one instead of joining it. Nothing is reported to the external manager from here, and the caller
// is not told of a failed write.
void CCommandExecutor::setGranularStatus(int messageCode, const QString& arguments, bool split) {
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                 QStringLiteral("Clearing previous Additional Message ID's from ORQ Settings \n"));
    if (CTQSInterface* controllerView = m_metadataInterface->tqsInterface()) {
        controllerView->clearAdditionalMessageIds(false);
    }
    QString id;
    CGlobal::getFullMessageId(messageCode, id);
    const int written = m_metadataInterface->setAdditionalMessageIds(id, arguments, split);
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                 QStringLiteral("Granular status update  is : %1").arg(id), 7);
    if (!arguments.isEmpty()) {
        CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                     QStringLiteral("Granular status Args are : %1").arg(arguments), 7);
    }
    if (written != 0) {
        CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                     QStringLiteral("Unable to set granular message \n"));
    }
}

// Builds the records in a fixed order: controller id, update manager id, codes, free slots. With
// both ids present and three codes given, two records are taken, the next three carry the codes
// and the last five have an empty id; a ninth code would no longer fit.
KIntentList CCommandExecutor::buildMessageArgs(QList<int> codes, QList<QStringList> argumentLists,
                                               QString updateManagerMessageId) {
    KIntentList messages;
    const auto append = [&messages](const QString& id, const QStringList& arguments) {
        KSharedPtr message(new CKIntent);
        message->setString(kMessageIdMember, id);
        // The arguments member is set only when there is something to put in it, so a free slot
        // consists of an empty message id alone.
        if (!arguments.isEmpty()) {
            message->setStringList(kMessageArgsMember, arguments);
        }
        messages.append(message);
    };
    // This id is shared global state and not a parameter, so the same arguments can give a
    // different list from one call to the next.
    if (!g_lastBMXMessageId.isEmpty()) {
        append(g_lastBMXMessageId, {});
    }
    if (!updateManagerMessageId.isEmpty()) {
        CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                     QStringLiteral("ZAMadditionalMessageID = %1").arg(updateManagerMessageId), 7);
        append(updateManagerMessageId, {});
    }
    // Must be read before the loop, because the loop itself makes the list grow. It is at most 2,
    // which leaves room for at least eight codes.
    const int taken = messages.size();
    for (int i = 0; i < kMessageListSize - taken; ++i) {
        QString id;
        QStringList arguments;
        if (i < codes.size()) {
            CGlobal::getFullMessageId(codes.at(i), id);
            // Codes and argument lists belong together by position. value() gives an empty list
            // past the end, so fewer lists than codes are allowed.
            arguments = argumentLists.value(i);
            CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                         QStringLiteral("additionalMessageID = %1").arg(id));
        }
        append(id, arguments);
    }
    return messages;
}

// Hands the result of the sync on unchanged, so that the callers can tell a changed request from
// other failures.
int CCommandExecutor::reportToExternalManager() {
    const int result = m_metadataInterface->syncToExternalManager(false, false);
    if (result == 0) {
        return 0;
    }
    // Only this case goes through displayMessage, which puts it on the console as well unless a
    // quiet flag is set; other failures go to the log alone.
    if (result == MessageCode::StateChangedInServerSettings) {
        displayMessage(QStringLiteral("Operation request was changed unexpectedly while processing "
                                      "previous request"),
                       true, true, MessageError, 0);
        return result;
    }
    CGlobal::log(LogLevel::Error, __FILE__, __LINE__,
                 QStringLiteral("Failed to sync data from ORQ namespace to QH namespace\n"));
    return result;
}
