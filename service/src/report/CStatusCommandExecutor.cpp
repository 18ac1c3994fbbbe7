/*
 * Prints either the status report or the server settings that an offline update depends on. For
 * the server settings, execute picks between a fixed offline form and a live form by the
 * controller's security state first and its generation second. The offline form reads nothing from
 * the metadata and takes its deploy state from a file search on USB mount points. The live form
 * gathers install state, options and task states, prints them, and turns the same values into the
 * exit status, so a change to what is shown as pending can also change the result.
 */
#include "report/CStatusCommandExecutor.h"

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "deploy/CISOMounter.h"
#include "global/CGlobal.h"
#include "records/QHDataMembers.h"
#include "report/CReport.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

using namespace report;

const QString CStatusCommandExecutor::kInstallSetFile = INSTALL_SET_FILE_NAME;

namespace {

const QString kProduction = QStringLiteral("Production");
const QString kHighSecurity = QStringLiteral("High Security");
const QString kPending = QStringLiteral("Pending");
const QString kUninitialized = QStringLiteral("Uninitialized");
const QString kOfflineTaskStatus = QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:");

// only these lines go straight to standard output: never quiet, never logged
void printLabelLine(const QString& label, const QString& value) {
    CGlobal::printToConsole(CReport::labelLine(label, value), true);
}

// An empty state compares unequal, so a task without a state never counts as pending.
bool isPending(const QString& state) {
    return state.compare(kPending, Qt::CaseInsensitive) == 0;
}

}  // namespace

CStatusCommandExecutor::CStatusCommandExecutor(bool autoMode, bool silent,
                                               CORQMetadataInterface* metadataInterface,
                                               bool talvarFlag, bool serverSettings)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_metadataInterface(metadataInterface),
      m_talvarFlag(talvarFlag),
      m_serverSettings(serverSettings) {}

CStatusCommandExecutor::~CStatusCommandExecutor() = default;

bool CStatusCommandExecutor::isCommandAllowed() {
    return true;
}

int CStatusCommandExecutor::execute() {
    // The report form gives 0 whatever state the report shows; only the live server-settings form
    // can give 1.
    if (!m_serverSettings) {
        CReport report(m_metadataInterface, QString(), false);
        report.writeReport(m_talvarFlag);
        return 0;
    }
    const CTQSInterface* tqs = m_metadataInterface->tqsInterface();
    CTQSAdapter* adapter = tqs == nullptr ? nullptr : tqs->adapter();
    // a state that cannot be read counts as "Production", so the live form
    // (which refuses an offline update unless a task is pending) answers;
    // a readable service with a state of another name gives an empty one
    QString securityState;
    // Clearing the text drops whatever the failed call may have left in it, so the tests below see
    // an unknown state. Without an adapter the text is empty as well.
    if (adapter != nullptr && adapter->getSecurityState(securityState) != 0) {
        securityState.clear();
    }
    // Every named state other than "Production" is shown as "High Security"; the name that was
    // read is not printed.
    if (!securityState.isEmpty() && securityState.compare(kProduction, Qt::CaseInsensitive) != 0) {
        printOfflineServerSettingsStatus(kHighSecurity);
        return 0;
    }
    // Only an empty state or "Production" gets this far. With "Production" the security line is
    // printed, with an empty state it is left out.
    if (adapter != nullptr && adapter->isBMX7()) {
        printOfflineServerSettingsStatus(securityState);
        return 0;
    }
    return printServerSettingsStatus();
}

void CStatusCommandExecutor::printOfflineServerSettingsStatus(const QString& securityMode) {
    QString mountPoint;
    // Both a nonzero result and a filled mount point are needed for the install set to count as
    // found.
    const bool found =
        CISOMounter::getUsbMountPoints(mountPoint, QStringList{kInstallSetFile}) != 0 &&
        !mountPoint.isEmpty();
    // With the install set found the value reads "Bios:NA; LocalStorage:NA; Deploy:Pending",
    // otherwise it ends in "Deploy:Uninitialized".
    printLabelLine(LABEL_TASK_STATUS, kOfflineTaskStatus + (found ? kPending : kUninitialized));
    // a state the agent could not name is not shown as one
    if (!securityMode.isEmpty()) {
        printLabelLine(LABEL_SECURITY_MODE, securityMode);
    }
}

int CStatusCommandExecutor::printServerSettingsStatus() {
    const COperatingSystemSettingsNS serverSettings = m_metadataInterface->getLocalServerSettings();
    CTQSInterface* tqs = m_metadataInterface->tqsInterface();
    // Tells whether the manager has separate downgrade and rewrite members. It decides below how
    // the stored options are read and which option lines are printed.
    const bool forceMembers = tqs != nullptr && tqs->hasForceOptionMembers();

    const KSharedPtr installState = serverSettings.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
    // Checked before anything is printed, so this failure leaves only a log entry and the result
    // 1.
    if (installState.isNull()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Unable to read InstallState from kxserversettings namespace"));
        // an exit status 0 would let the offline update proceed on a state
        // nobody could read
        return 1;
    }
    QString deployState = installState->getString(QStringLiteral("State"), nullptr);
    QString baselineUri = serverSettings.getString(QStringLiteral("BaselineUri"), nullptr);
    bool forceInstall = serverSettings.getBool(QStringLiteral("ForceInstall"), nullptr);
    const QString applianceUri = serverSettings.getString(QStringLiteral("ApplianceUri"), nullptr);
    const QString installType = serverSettings.getString(QStringLiteral("InstallType"), nullptr);

    bool downgrade = false;
    bool rewrite = false;
    const KSharedPtr options =
        m_metadataInterface->getRecord(TOOLS_SETTINGS_CLASS, MEMBER_INSTALLATION_OPTIONS);
    // Example: a stored downgrade of true and rewrite of false prints force deploy as no,
    // downgrade as yes and rewrite as no when the manager has the members, but just force deploy
    // as yes when it has not. Without an options record the manager's own ForceInstall value
    // stays.
    if (!options.isNull()) {
        const bool storedDowngrade = options->getBool(MEMBER_DOWNGRADE, nullptr);
        const bool storedRewrite = options->getBool(MEMBER_REWRITE, nullptr);
        if (forceMembers) {
            downgrade = storedDowngrade;
            rewrite = storedRewrite;
            forceInstall = false;
        } else if (storedDowngrade || storedRewrite) {
            // a manager without the two members knows them only as a forced install
            forceInstall = true;
        }
    }

    // a password in the appliance's address is never shown
    printLabelLine(LABEL_UPDATE_MANAGER_URL, CGlobal::maskedUri(applianceUri));
    printLabelLine(LABEL_DEPLOY_TYPE, installType);

    QString biosState;
    QString storageState;
    CReport::readTaskStates(
        m_metadataInterface->getRecordList(NS_QH_TASK_SETTINGS, MEMBER_TASK_SETTINGS), biosState,
        storageState);
    QString taskStatus = CReport::taskStatesText(biosState, storageState);
    // The rewrite below replaces deployState itself, so it affects the printed text and the
    // result. A staged baseline on Redfish prints "Deploy:Pending" and returns 0; elsewhere it
    // keeps its name and returns 0 only if a BIOS or storage task is pending.
    const bool redfish = tqs != nullptr && tqs->adapter() != nullptr && tqs->adapter()->isRedfish();
    // on Redfish a staged or installing baseline still waits for the offline update
    if (redfish && (deployState.compare(DEPLOY_STATE_NAMES.at(DEPLOY_STATE_STAGED),
                                        Qt::CaseInsensitive) == 0 ||
                    deployState.compare(DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLING),
                                        Qt::CaseInsensitive) == 0)) {
        deployState = kPending;
    }
    taskStatus += QStringLiteral("Deploy:%1").arg(deployState);
    printLabelLine(LABEL_TASK_STATUS, taskStatus);

    // Masks the text in place, so it has to run before the line is printed.
    CGlobal::maskUriCredentials(baselineUri);
    printLabelLine(LABEL_BASELINE_URI, baselineUri);
    printLabelLine(LABEL_FORCE_DEPLOY, yesNo(forceInstall && !forceMembers));
    // An options record read for a manager with the two members has set forceInstall to false
    // above, so these lines then appear.
    if (!forceInstall && forceMembers) {
        printLabelLine(LABEL_DOWNGRADE, yesNo(downgrade));
        printLabelLine(LABEL_REWRITE, yesNo(rewrite));
    }
    // execute comes here only with the state "Production" or one it could not read, and both are
    // shown as "Production".
    printLabelLine(LABEL_SECURITY_MODE, kProduction);

    // One pending part is enough: a finished deploy with a pending BIOS task still gives 0. The
    // settings are already printed by now, so a result of 1 comes with full output.
    if (isPending(deployState) || isPending(storageState) || isPending(biosState)) {
        return 0;
    }
    ORQ_LOG(
        LogLevel::Error,
        QStringLiteral("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
            .arg(deployState, storageState, biosState));
    return 1;
}
