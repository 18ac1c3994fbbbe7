// The components and the update manager's staging inventory: the copy before
// it, the inventory within the remaining budget, the applicable packages
// after it, and the state the stage ends in.
#include <QDir>
#include <QFileInfo>

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "deploy/CStageCommandExecutor.h"
#include "deploy/CStagingLayout.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "records/ORQDataMembers.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "update/CKXZAMAdapter.h"
#include "update/CSecurityUtility.h"

namespace {

// info lines that also go to the console and the system log
constexpr int kSystemLogFlags = 7;
// The same settings key is read by stageComponents at the start and again by finishStaged, so the
// value has to stay put for the length of a stage run.
const QString kDirectDeploy = QStringLiteral("DirectDeploy");
const QString kUnknownVersion = QStringLiteral("Unknown");
const QString kRpm = QStringLiteral(".rpm");

void logSystem(const QString& message) {
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__, message, kSystemLogFlags);
}

// These three codes let the stage go on to the component list. Any other value, including the
// time-out code that runInventory makes up itself, takes the failure branch in stageComponents.
bool completed(int inventory) {
    return inventory == CKXZAMAdapter::kRunSuccess ||
           inventory == CKXZAMAdapter::kRunSuccessRebootRequired ||
           inventory == CKXZAMAdapter::kRunUpToDate;
}

void logFailedDeletion(const QString& what) {
    ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to delete %1.").arg(what));
}

// A path that is missing or is not a directory is passed over silently. A failed removal is logged
// and not returned, so the caller's clean-up carries on with the next item.
void removeTree(const QString& path) {
    if (QFileInfo(path).isDir() && !CGlobal::removeDirectoryRecursively(path)) {
        logFailedDeletion(path);
    }
}

}  // namespace

// Control runs from the early copy to the inventory, then to one of three ways of treating the
// packages: check what direct deploy copied, copy what the inventory chose, or delete what it did
// not choose. An empty component list ends in finishNothingApplicable, a filled one in
// finishStaged. run carries the list, the self-update flag and the result between these steps, so
// each step depends on what the one before left in it.
int CStageCommandExecutor::stageComponents(StageRun& run) {
    const bool directDeploy = m_metadataInterface->getBool(NS_SETTINGS, kDirectDeploy);
    const int copied = copyBeforeInventory(run, directDeploy);
    if (copied != 0) {
        return copied;
    }

    show(QStringLiteral("Analyzing applicable components..."));
    run.bundleVersion.clear();
    // A non-zero return clears the version again, so that a half-filled value cannot be stored.
    // The empty string is then recorded as "Unknown" below.
    if (CKXZAMAdapter::getBundleVersion(run.componentSource, run.bundleVersion) != 0) {
        run.bundleVersion.clear();
    }
    m_metadataInterface->setString(
        NS_SETTINGS, QStringLiteral("UriBaselineVersion"),
        run.bundleVersion.isEmpty() ? kUnknownVersion : run.bundleVersion);

    if (QFileInfo(QDir(run.stagingDirectory).filePath(CStagingLayout::BASELINE_DATABASE))
            .isFile()) {
        // This happens before the inventory starts, and just when a baseline database lies in the
        // staging directory. If the working directory cannot be determined, the removal is not
        // attempted. Either failure leaves an info line and the inventory still runs.
        QString workingDirectory;
        if (!run.zam->getZAMDatabaseDirectory(m_autoMode, workingDirectory) ||
            !CKXZAMAdapter::removeDatabaseJournalFiles(workingDirectory)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
        }
    }

    const int inventory = runInventory(run, directDeploy);
    if (!completed(inventory)) {
        // A failed inventory counts as a time-out in two cases: runInventory said so, or the clock
        // has passed the budget by now. The second case covers an inventory that ended with some
        // other code after the time was used up; it is reported as a time-out too, without
        // execution details.
        const qint64 elapsed = CGlobal::s_stageTimer.elapsed();
        if (inventory == MessageCode::StagingTimeOutOccurred ||
            elapsed > CGlobal::CStageTimer::kBudgetMs) {
            logStageTimeOut(elapsed);
            return failStage(QStringLiteral("ZAM Inventory could not be completed successfully "
                                            "because of time out occured; Staging Failed"),
                             MessageCode::StagingTimeOutOccurred);
        }
        // The execution details are read for failures within the budget and go into the stage
        // state as its last argument. The message code then depends on which manager version ran.
        const QString errors = CKXZAMAdapter::readExecutionDetails();
        QString state = QStringLiteral("StageFailed");
        return setStageState(
            state,
            QStringLiteral("ZAM Inventory could not be completed successfully; Staging Failed"),
            run.zamVersion8 ? MessageCode::ZAMInventoryFailed : MessageCode::KXZAMInventoryFailed,
            false, NO_ADDITIONAL_MESSAGE, QStringList(), errors);
    }

    // This test comes before any copying or deleting, so an up-to-date server leaves the stage
    // without touching further packages. In direct deploy the list is the install set that
    // copyComponents read, not an inventory result.
    if (run.components.isEmpty()) {
        return finishNothingApplicable(run);
    }
    if (directDeploy) {
        // The check is given the component list itself and may take the tool's own record out of
        // it. A list that held just that record is empty afterwards, which is why emptiness is
        // tested a second time.
        if (run.selfUpdate) {
            checkSelfUpdateComponent(run.selfUpdate, run.ownPackage, run.components,
                                     run.stagingDirectory, run.toolPackageFound);
        }
        if (run.components.isEmpty()) {
            return finishNothingApplicable(run);
        }
    } else if (run.inventoryFromImage || m_offlineEnvironment) {
        // A non-zero result covers both too little disk space and a failed file copy; the two are
        // reported under the same message code. The list is tested for emptiness first because the
        // self-update check inside the copy may have shortened it.
        const int result =
            copyApplicableComponents(run.components, run.stagingDirectory, run.componentSource,
                                     run.ownPackage, run.selfUpdate, run.toolPackageFound);
        if (run.components.isEmpty()) {
            return finishNothingApplicable(run);
        }
        if (result != 0) {
            run.result = failStage(QStringLiteral("Components could not be copied to staging "
                                                  "directory/swpackages; Staging Failed"),
                                   MessageCode::FileCopyError);
            recordStageResults(run);
            return run.result;
        }
    } else {
        // every package was copied (and verified) before the inventory
        if (deleteInapplicableComponents(run.stagingDirectory, run.components) != 0) {
            // Packages that could not be deleted do not stop the stage: the list in run, not the
            // directory's content, decides how it ends.
            ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to delete inapplicable components"));
        }
        if (run.selfUpdate) {
            checkSelfUpdateComponent(run.selfUpdate, run.ownPackage, run.components,
                                     run.stagingDirectory, run.toolPackageFound);
        }
        return run.components.isEmpty() ? finishNothingApplicable(run) : finishStaged(run);
    }

    // the packages copied after the inventory: those of an older manager's
    // self-discovery road were not verified yet
    if (!run.zamVersion8 && run.selfDiscovery &&
        (m_securityUtility.isNull() ||
         m_securityUtility->verifyStagedComponents(run.stagingDirectory) != 0)) {
        // A missing security utility leads here just as a failed check does, so packages are not
        // accepted when there is nothing to verify them with. The result is put into run before
        // run is handed to recordStageResults.
        run.result = failComponentVerification(run);
        recordStageResults(run);
        return run.result;
    }
    return finishStaged(run);
}

// Decides whether packages must be in the staging directory before the inventory. With a version 8
// manager or offline, that is so for direct deploy alone. With an older manager online, one case
// goes without: self-discovery on, its list empty and no direct deploy, which gives copy = false
// and returns 0. A non-zero return ends the stage in stageComponents, which passes it on
// unchanged.
int CStageCommandExecutor::copyBeforeInventory(StageRun& run, bool directDeploy) {
    const bool fromImage = run.zamVersion8 || m_offlineEnvironment;
    const bool copy =
        fromImage ? directDeploy
                  : (!run.selfDiscovery || !run.selfDiscoveryList.isEmpty() || directDeploy);
    if (!copy) {
        return 0;
    }
    // copyComponents raises this flag when it has already set a final state for an empty package
    // directory. The return code alone could not tell that from a finished copy, and there would
    // be nothing to verify or remove.
    bool noComponents = false;
    const int copied =
        copyComponents(run.packageDirectory, run.stagingDirectory, run.components,
                       run.selfDiscoveryList, directDeploy, run.zamVersion8, noComponents);
    if (copied != MessageCode::Success || noComponents) {
        return copied;
    }
    // Packages taken on the image road count as verified without a check here. On the other road a
    // null security utility gives false.
    const bool verified =
        fromImage || (!m_securityUtility.isNull() &&
                      m_securityUtility->verifyStagedComponents(run.stagingDirectory) == 0);
    // The removal has to follow the verification, which needs the packages in place. It precedes
    // the return, so the self-discovery packages go whether or not the verification succeeded.
    if (!run.selfDiscoveryList.isEmpty()) {
        removeSelfDiscoveryPackages(run);
    }
    return verified ? 0 : failComponentVerification(run);
}

// Takes back what copyComponents staged for self-discovery: the bundle description, the database
// directory, the listed packages and their configuration trees. The steps do not depend on each
// other, and a failed one is logged while the rest go on.
void CStageCommandExecutor::removeSelfDiscoveryPackages(const StageRun& run) {
    const QDir staging(run.stagingDirectory);
    QString bundle;
    if (CKXZAMAdapter::findBundleXmlFile(run.stagingDirectory, bundle) &&
        !CGlobal::deleteFile(bundle)) {
        logFailedDeletion(CStagingLayout::BUNDLE_XML_FILTER);
    }
    const QString database = staging.filePath(CStagingLayout::DATABASE_DIR);
    if (QFileInfo::exists(database) && !CGlobal::removeDirectoryRecursively(database)) {
        logFailedDeletion(database);
    }
    for (const QString& name : run.selfDiscoveryList) {
        const QString path = staging.filePath(name);
        if (!CGlobal::deleteFile(path)) {
            logFailedDeletion(name);
        }
        // the directory named by the part before the first "."; the copy
        // names a package's tree after the name without ".rpm", which for
        // a versioned name ("comp-1.0.rpm") is another one, so both go
        const QString beforeDot = staging.filePath(name.section(QLatin1Char('.'), 0, 0) +
                                                   CStagingLayout::COMPONENT_CONFIG_SUFFIX);
        // For "comp-1.0.rpm" the name cut at the first dot is "comp-1" and the one built here is
        // "comp-1.0", so two trees are tried. For "comp.rpm" both give "comp", and the comparison
        // below avoids a second removal of the same path.
        QString withoutExtension = name;
        withoutExtension.remove(kRpm, Qt::CaseInsensitive);
        const QString copied =
            staging.filePath(withoutExtension + CStagingLayout::COMPONENT_CONFIG_SUFFIX);
        removeTree(beforeDot);
        if (copied != beforeDot) {
            removeTree(copied);
        }
    }
}

// The failed state is written before the staging directory is cleared. If that write fails, its
// own code is returned instead and the directory is left as it is.
int CStageCommandExecutor::failComponentVerification(StageRun& run) {
    run.managerReady = false;
    const int written = setStateAndMessage(QStringLiteral("StageFailed"),
                                           MessageCode::CompSecurityVerficationFailed);
    if (written != 0) {
        return written;
    }
    clearStagingAfterSignatureFailure();
    return MessageCode::CompSecurityVerficationFailed;
}

int CStageCommandExecutor::runInventory(StageRun& run, bool directDeploy) {
    // The remaining time turns negative once the clock has passed the budget. The comparison below
    // catches that along with a remainder too small to start with; a remainder exactly equal to
    // the minimum also counts as too small.
    const qint64 remaining = CGlobal::CStageTimer::kBudgetMs - CGlobal::s_stageTimer.elapsed();
    ORQ_LOG(LogLevel::Info, QStringLiteral("Remaining time = %1").arg(remaining));
    int inventory = 0;
    if (remaining <= kInventoryMinimumRemainingMs) {
        inventory = MessageCode::StagingTimeOutOccurred;
    } else if (directDeploy) {
        // Direct deploy launches no inventory. The self-update flag and the package name come from
        // stored metadata instead of from stage(), and success is reported for the install set
        // that is already in run.components.
        run.selfUpdate =
            m_metadataInterface->getBool(TOOL_NAMESPACE, report::MEMBER_IS_SELF_UPDATE);
        run.ownPackage =
            m_metadataInterface->getString(TOOL_NAMESPACE, report::MEMBER_OWN_COMPONENT);
        ORQ_LOG(LogLevel::Info, QStringLiteral("ISSELFUPDATE=%1 ORQCOMPNAME=%2")
                                    .arg(run.selfUpdate ? 1 : 0)
                                    .arg(run.ownPackage));
        inventory = CKXZAMAdapter::kRunSuccess;
    } else {
        setGranularStatus(MessageCode::LaunchZAMStaging, QString(), true);
        // stage() gets the milliseconds left, not the full budget, so the time spent on copying
        // shortens the inventory. The remainder is at most the budget, which copyComponents also
        // passes as an int.
        inventory = run.zam->stage(run.components, run.selfUpdate, run.ownPackage, int(remaining));
        ORQ_LOG(LogLevel::Info, QStringLiteral("selfupdateflag=%1 orqcomponentname=%2")
                                    .arg(run.selfUpdate ? 1 : 0)
                                    .arg(run.ownPackage));
        // Without failed dependencies the present list is passed back in, so the flag is updated
        // while the recorded names stay what they were.
        setFailedDependencies(run.zam->hasFailedDependencies(),
                              run.zam->hasFailedDependencies()
                                  ? run.zam->getFailedDependencyComponents()
                                  : m_failedDependencyComponents);
    }
    logSystem(QStringLiteral("stage() returned retCode=%1").arg(inventory));
    return inventory;
}

int CStageCommandExecutor::finishStaged(StageRun& run) {
    const QString message = QStringLiteral("Staged %1 components to [%2]")
                                .arg(run.components.size())
                                .arg(run.stagingDirectory);
    logSystem(message);
    // In direct deploy the flag was read from this same metadata member, so writing it back is
    // left out.
    if (!m_metadataInterface->getBool(NS_SETTINGS, kDirectDeploy)) {
        m_metadataInterface->setBool(TOOL_NAMESPACE, report::MEMBER_IS_SELF_UPDATE, run.selfUpdate);
    }
    // Both conditions are needed: a self-update whose package was not found among the staged ones
    // must not be marked as pending.
    if (run.selfUpdate && run.toolPackageFound) {
        m_metadataInterface->setString(TOOL_NAMESPACE, report::MEMBER_OWN_COMPONENT,
                                       run.ownPackage);
        m_metadataInterface->setString(TOOL_NAMESPACE, report::MEMBER_SELF_UPDATE_STATUS,
                                       QStringLiteral("Pending"));
    }
    const QString allowed =
        m_metadataInterface->getString(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed"));
    const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_MODE);
    int code = MessageCode::Success;
    // The stage still ends as "Staged" here; just the message code changes. The match ignores case
    // and looks for a part of the text, so mode "AutoStage" with allowed operations "Stage,Deploy"
    // gives HigherORQModeIsNeeded, while "Stage" alone keeps Success.
    if (mode.compare(QStringLiteral("autostage"), Qt::CaseInsensitive) == 0 &&
        allowed.contains(QStringLiteral("Deploy"), Qt::CaseInsensitive)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Higher ORQ mode is needed to proceed to deployment"));
        code = MessageCode::HigherORQModeIsNeeded;
    }
    QString state = QStringLiteral("Staged");
    run.result =
        setStageState(state, message, code, false, NO_ADDITIONAL_MESSAGE, QStringList(), QString());
    recordStageResults(run);
    return run.result;
}

// The common end for a component list that is empty after the inventory or has become empty
// through the self-update check. With nothing left to deploy, the state skips "Staged" and goes
// straight to "Activated" with a success code.
int CStageCommandExecutor::finishNothingApplicable(StageRun& run) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Components are not applicable/up to date; moving the "
                                           "deploy status to activated\n"));
    show(QStringLiteral("No applicable components found"));
    QString state = QStringLiteral("Activated");
    run.result = setStageState(
        state,
        QStringLiteral(
            "Moving the firmware Install state to activated as the server is up-to-date"),
        MessageCode::Success, true, NO_ADDITIONAL_MESSAGE, QStringList(), QString());
    recordStageResults(run);
    return run.result;
}
