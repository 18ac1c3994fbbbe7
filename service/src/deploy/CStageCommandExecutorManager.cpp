// The update manager's copy from the image into the staging directory, and
// the checks it must pass before the stage goes on: room for it, the
// signatures of its files, and its version.
#include <QDir>
#include <QFileInfo>

#include "constants/MessageCode.h"
#include "constants/ZamConstants.h"
#include "deploy/CStageCommandExecutor.h"
#include "deploy/CStagingLayout.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "update/CKXZAMAdapter.h"
#include "update/CSecurityUtility.h"

namespace {

using Entry = CStagingLayout::Entry;

const QString kStageFailed = QStringLiteral("StageFailed");
const QString kVersionExecutionFailed =
    QStringLiteral("Unable to execute ZAM to verify ZAM version; Staging Failed");

// An empty relative path means the directory itself and adds no trailing slash; "/img" with "x64"
// gives "/img/x64".
QString inDirectory(const QString& directory, const QString& relative) {
    return relative.isEmpty() ? directory : directory + QLatin1Char('/') + relative;
}

// one directory copy of the layout, with the filters the caller chose
bool copyEntry(Entry entry, const QString& packageDirectory, const QString& stagingDirectory,
               const QStringList& nameFilters) {
    // The layout fixes source, destination, recursion and the execute permission, so callers
    // differ only in the name filters they pass.
    const CStagingLayout::Copy& copy = CStagingLayout::copyOf(entry);
    // Entries marked withinBudget are copied with the stage budget as their limit; the others pass
    // 0 in its place.
    return CGlobal::copyDirectory(inDirectory(packageDirectory, copy.source),
                                  inDirectory(stagingDirectory, copy.destination), nameFilters,
                                  copy.recursive, copy.addOwnerExecute, false, QStringList(),
                                  copy.withinBudget ? int(CGlobal::CStageTimer::kBudgetMs) : 0);
}

}  // namespace

// Called twice in a run: by execute before the component source is chosen, and again at the start
// of stageUpdateManager, since the directory may have changed in between. Returns 0 when admitted,
// otherwise the result of failStage.
int CStageCommandExecutor::admitStagingDirectory(StageRun& run) {
    // Staged into only when the policy admits it now: a missing directory is
    // created private, and an existing one must be the agent's own.
    if (CStagingDirectoryPolicy::admit(run.stagingDirectory,
                                       CStagingDirectoryPolicy::Use::Create)) {
        return 0;
    }
    // With no admitted directory there is no staged manager to gather logs with, so
    // gatherStageLogs must not be told that one is ready.
    run.managerReady = false;
    // Taken right after the refusal, while it still belongs to this admit call, and shown only
    // after the stage state has been set.
    const QString refusal = CStagingDirectoryPolicy::lastRefusal();
    const int failed =
        failStage(QStringLiteral("Staging directory creation failed; stage failed"),
                  MessageCode::StagingDirectoryCreationFailed,
                  MessageCode::StagingDirectoryCreationFailedDetail, {run.stagingDirectory});
    // the reason beside it: the log alone is not where a user looks
    if (!refusal.isEmpty()) {
        displayMessage(refusal, true, true, MessageError, 0);
    }
    return failed;
}

// The order matters: room is checked before the bulk copies, signatures are verified before
// checkZAMVersion needs the staged manager, and the remaining files follow only once the version
// is accepted. Each step returns at once on failure, and run.managerReady tells the closing steps
// whether the staged manager may be used.
int CStageCommandExecutor::stageUpdateManager(StageRun& run) {
    const int admitted = admitStagingDirectory(run);
    if (admitted != 0) {
        return admitted;
    }
    const QStringList managerFiles = CStagingLayout::managerFiles(run.zamVersion8);
    const QStringList restToolFiles = CStagingLayout::restToolFiles(run.zamVersion8);
    const QStringList remainingFiles = CStagingLayout::remainingFiles();

    const QString catalogue =
        inDirectory(run.packageDirectory, CStagingLayout::MESSAGE_CATALOGUE_SOURCE);
    // The catalogue is optional here: if the image lacks it or the copy fails, the stage goes on,
    // and copyZAMToStagingDirectory tries once more.
    if (QFileInfo::exists(catalogue) &&
        !CGlobal::copyFile(catalogue,
                           inDirectory(run.stagingDirectory, CStagingLayout::MESSAGE_CATALOGUE),
                           false)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to copy %1 to staging directory")
                                    .arg(CStagingLayout::MESSAGE_CATALOGUE));
    }

    quint64 required = 0;
    // Both filter lists are measured together, so room for the remaining files is known before the
    // first manager file is copied, not discovered after the version check. required is filled
    // only on a refusal, for the message below.
    run.managerReady = checkDiskSpaceForZAM(run.packageDirectory, managerFiles + remainingFiles,
                                            run.stagingDirectory, required) != 0;
    if (!run.managerReady) {
        return failStage(
            QStringLiteral("Insufficient available disk space to copy ZAM files; Staging Failed"),
            MessageCode::InsufficientDiskSpace, MessageCode::InsufficientDiskSpaceDetail,
            {run.stagingDirectory, QString::number(required)});
    }

    // Any result but 0 goes to failManagerCopy, which works out whether time ran out or the copy
    // itself failed.
    if (copyZAMToStagingDirectory(run.packageDirectory, run.stagingDirectory, run.zamVersion8,
                                  managerFiles, restToolFiles) != 0) {
        return failManagerCopy(run);
    }

    // A missing security utility counts as a failed verification, so unverified files never go on
    // to the version check. The null test must come first, because the second operand uses the
    // pointer.
    if (m_securityUtility.isNull() ||
        m_securityUtility->verifyZAMFiles(run.stagingDirectory) != 0) {
        // Cleared before anything else, so that log gathering at the end of the run does not use
        // the rejected manager.
        run.managerReady = false;
        const int result =
            failStage(QStringLiteral("Signature verification of ZAM files failed; Staging Failed"),
                      MessageCode::ZAMSecurityVerficationFailed);
        if (result == MessageCode::ZAMSecurityVerficationFailed) {
            // files that failed their signatures are not left to run
            if (m_clearStagingExecutor->execute() == 0) {
                // The outcome of the clearing is only logged; the stage returns the verification
                // failure either way.
                ORQ_LOG(LogLevel::Info, QStringLiteral("Successfully cleared staging directory "
                                                       "after ZAM signature verify failure\n"));
            } else {
                ORQ_LOG(LogLevel::Info, QStringLiteral("Could not clear the staging directory "
                                                       "after stage failure\n"));
            }
        }
        return result;
    }
    // what was verified, as it is now: the staged log gathering runs only
    // while its script still matches
    if (!CKXZAMAdapter::writeVerificationRecord(
            run.stagingDirectory,
            (run.zamVersion8 ? ZAM_FILE_LIST : ZAM_FILE_LIST_OLD).split(QLatin1Char(' ')))) {
        // A missing record does not fail the stage, since the signatures themselves were accepted;
        // it only decides whose log gathering is used later.
        ORQ_LOG(LogLevel::Warn, QStringLiteral("The verified ZAM files could not be recorded; "
                                               "the agent's own log gathering will be used"));
    }

    // The answer doubles as the message code for failStage, so the refusals below pass gate on
    // unchanged. Only 0 lets the stage continue.
    const int gate = run.zam->checkZAMVersion();
    switch (gate) {
        case 0:
            break;
        case MessageCode::KXZAMVersionMismatch:
            return failStage(
                QStringLiteral("Version of ZAM in the baseline ISO is lower than 7.4; Staging "
                               "Failed"),
                gate);
        case MessageCode::ZAMVersionMismatchInHighSecurityMode:
            return failStage(
                QStringLiteral("Version of ZAM in the baseline ISO is lower than 8.1.0; in higher "
                               "security modes, the minimum required version of ZAM is 8.1.0; "
                               "Staging Failed"),
                gate);
        // Both codes mean the version could not be read. They share one text, but each keeps its
        // own code for whoever reads the stage state.
        case MessageCode::KXZAMExecutionError:
        case MessageCode::ZAMExecutionError:
            return failStage(kVersionExecutionFailed, gate);
        default:
            // an answer the gate never gives: the version was not told
            return failStage(kVersionExecutionFailed, run.zamVersion8
                                                          ? MessageCode::ZAMExecutionError
                                                          : MessageCode::KXZAMExecutionError);
    }

    // Held back until the version is accepted, so an image that is too old costs no time or space
    // for these files.
    if (copyRemainingZAMFiles(run.packageDirectory, run.stagingDirectory, run.zamVersion8,
                              remainingFiles) != 0) {
        return failManagerCopy(run);
    }
    return 0;
}

// Whole minutes, rounded down: 7,259,999 ms is logged as 120 minutes, so an overrun of less than a
// minute does not show in the figure.
void CStageCommandExecutor::logStageTimeOut(qint64 elapsedMs) {
    ORQ_LOG(LogLevel::Error, QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, "
                                            "staging allowed time = 120 minutes")
                                 .arg(elapsedMs / 60000));
}

// Used for both manager copies, the first set and the remaining files. A failed copy does not say
// why it stopped, so the stage timer decides: past the budget it is reported as a time-out,
// otherwise as a copy error.
int CStageCommandExecutor::failManagerCopy(StageRun& run) {
    // a copy cut short is no verified manager: its log gathering is not run
    run.managerReady = false;
    // Read once, so the decision and the logged time rest on the same value.
    const qint64 elapsed = CGlobal::s_stageTimer.elapsed();
    if (elapsed > CGlobal::CStageTimer::kBudgetMs) {
        logStageTimeOut(elapsed);
        return failStage(QStringLiteral("ZAM could not be copied to staging directory in the "
                                        "alloted time for Staging; Staging Failed"),
                         MessageCode::StagingTimeOutOccurred);
    }
    return failStage(QStringLiteral("ZAM could not be copied to staging directory; Staging Failed"),
                     MessageCode::FileCopyError);
}

// Returns 0, or 1 when the manager's own files fail, or the answer of setStageState when the REST
// tool fails. Failures of the signature files and of the catalogue do not change the result.
int CStageCommandExecutor::copyZAMToStagingDirectory(const QString& packageDirectory,
                                                     const QString& stagingDirectory,
                                                     bool isZAMVersion8OrLater,
                                                     const QStringList& managerFiles,
                                                     const QStringList& restToolFiles) {
    show(QStringLiteral("Copying ZAM files to %1...").arg(stagingDirectory));
    setGranularStatus(MessageCode::CopyingRequiredFiles, QString(), true);
    // Two layout entries share one filter list, because each reads its own source and sets its own
    // permissions. If the first fails, the second is not tried.
    if (!copyEntry(Entry::ManagerFiles, packageDirectory, stagingDirectory, managerFiles) ||
        !copyEntry(Entry::ManagerExecutables, packageDirectory, stagingDirectory, managerFiles)) {
        return 1;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Elapsed time = %1").arg(CGlobal::s_stageTimer.elapsed()));
    // an image without signature files fails the verification that follows
    copyEntry(Entry::ManagerSignatures, packageDirectory, stagingDirectory,
              CStagingLayout::signatureFiles());
    int result = 0;
    // The layout decides by version whether the tool belongs to this image; where it does not,
    // nothing is copied and result stays 0.
    if (CStagingLayout::appliesTo(Entry::RestTool, isZAMVersion8OrLater) &&
        !copyEntry(Entry::RestTool, packageDirectory, stagingDirectory, restToolFiles)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Copying bmxrest files to staging directory failed"));
        QString state = kStageFailed;
        // No early return: the catalogue below is still tried, and this result reaches the caller
        // afterwards.
        result = setStageState(
            state,
            QStringLiteral("bmxrest files could not be copied to staging directory; "
                           "Staging Failed"),
            MessageCode::FileCopyError, false, NO_ADDITIONAL_MESSAGE, QStringList(), QString());
    }
    // the run may have copied it already; then this attempt fails, and only the log shows it
    if (!CGlobal::copyFile(inDirectory(packageDirectory, CStagingLayout::MESSAGE_CATALOGUE_SOURCE),
                           inDirectory(stagingDirectory, CStagingLayout::MESSAGE_CATALOGUE),
                           false)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Copying ZAM message catalogue to staging directory failed"));
    }
    return result;
}

// Second half of the manager copy, run after the version check. Returns 0, 1 when the general
// files fail, or the answer of setStageState when the channel drivers fail.
int CStageCommandExecutor::copyRemainingZAMFiles(const QString& packageDirectory,
                                                 const QString& stagingDirectory,
                                                 bool isZAMVersion8OrLater,
                                                 const QStringList& remainingFiles) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Copying remaining ZAM files to %1\n").arg(stagingDirectory));
    if (!copyEntry(Entry::RemainingFiles, packageDirectory, stagingDirectory, remainingFiles)) {
        return 1;
    }
    // Applies only to versions for which the layout lists the drivers. The filter list is empty
    // because the entry is not narrowed by file names.
    if (CStagingLayout::appliesTo(Entry::ChannelDriver, isZAMVersion8OrLater) &&
        !copyEntry(Entry::ChannelDriver, packageDirectory, stagingDirectory, QStringList())) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Copying plnk driver files to staging directory failed"));
        QString state = kStageFailed;
        return setStageState(
            state,
            QStringLiteral("plnk drivers could not be copied to staging directory; Staging Failed"),
            MessageCode::FileCopyError, false, NO_ADDITIONAL_MESSAGE, QStringList(), QString());
    }
    return 0;
}
