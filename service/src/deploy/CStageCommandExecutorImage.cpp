// The baseline image of a stage: the URI check, the mount through the
// controller's virtual media with its retries (or the offline mount point),
// the package directory and the check of what the image carries.
#include <QDir>

#include "constants/BaseConstants.h"

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "deploy/CISOMounter.h"
#include "deploy/CStageCommandExecutor.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"
#include "update/CKXZAMAdapter.h"

namespace {

constexpr int kSystemLogFlags = 7;
const QString kMountFailed = QStringLiteral("ISO Mounting failed; Staging Failed");

void logSystem(const QString& message) {
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__, message, kSystemLogFlags);
}

}  // namespace

QString CStageCommandExecutor::maskedBaselineUri(const QString& uri) {
    return CGlobal::maskedUri(uri);
}

// Returns 0 with the mount points and package directory filled in, or the result of failStage.
// Only a successful mount sets run.mounted, and execute calls closeStage on that flag alone.
int CStageCommandExecutor::acquireImage(StageRun& run) {
    run.uri = m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_URI_BASELINE);
    // The masked form is what messages and log lines show; the raw URI goes only to the acceptance
    // check and to the mounter.
    run.maskedUri = maskedBaselineUri(run.uri);
    if (!isAcceptedBaselineUri(run.uri)) {
        return failStage(QStringLiteral("Invalid baselineuri provided. Staging failed"),
                         MessageCode::InvalidBaselineUri, MessageCode::InvalidBaselineUriDetail,
                         {run.maskedUri});
    }
    run.mounter.reset(new CISOMounter(m_tqsAdapter));
    int mounted = 0;
    if (m_offlineEnvironment) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Staging operation being performed in Offline "
                                               "Mode. Mounting of ISO will be skipped"));
        // The offline image is mounted beforehand, so mounted stays 0 and the code below treats
        // this like a mount that worked. closeStage likewise leaves an offline image mounted.
        run.mountPoints = QStringList{CPlatform::hostPath(OFFLINE_MOUNT_POINT)};
    } else {
        mounted = mountWithRetries(run);
    }
    if (mounted != 0) {
        run.mounter.reset();
        // 29 is the mounter's answer for busy virtual media, the same value mountWithRetries
        // tests; every other failure gets the general mounting code.
        return failStage(kMountFailed, mounted == 29 ? MessageCode::VirtualMediaBusy
                                                     : MessageCode::VirtualMediaMountingFailed);
    }
    // Set before the package directory is looked up, so that an image which turns out to be
    // unusable is still dismounted by closeStage.
    run.mounted = true;
    setGranularStatus(MessageCode::VirtualMediaMountSuccesfull, QString(), true);
    if (m_offlineEnvironment) {
        logSystem(QStringLiteral("ISO already mounted in Offline Mode."));
    } else {
        logSystem(QStringLiteral("Mounting ISO successful; mounted at %1\n")
                      .arg(run.mountPoints.value(0)));
    }
    // An empty answer is not an error yet; checkImageContent refuses it later with the message
    // that the image is not a BPK.
    run.packageDirectory = findPackageDirectory(run.mountPoints);
    return 0;
}

// Makes up to StageRetryCount + 1 attempts and returns the result of the last one. With a count of
// 2 the attempts are 1, 2 and 3, while retriesLeft goes 2, 1, 0.
int CStageCommandExecutor::mountWithRetries(StageRun& run) {
    const int retryCount =
        m_metadataInterface->getInteger(NS_SETTINGS, QStringLiteral("StageRetryCount"));
    const int retryDelay =
        m_metadataInterface->getInteger(NS_SETTINGS, QStringLiteral("StageRetryDelay"));
    // Widened before the multiplication, since a delay above 2147483 seconds would overflow an int
    // once in milliseconds.
    const qint64 delayMs = qint64(retryDelay) * 1000;
    // Keeps what follows the last slash. Without a slash lastIndexOf gives -1, so mid starts at 0
    // and the whole text is kept.
    const QString imageName = run.maskedUri.mid(run.maskedUri.lastIndexOf(QLatin1Char('/')) + 1);
    int retriesLeft = retryCount;
    for (;;) {
        const int attempt = retryCount + 1 - retriesLeft;
        show(QStringLiteral("Mounting Baseline URI %1...").arg(run.maskedUri));
        logSystem(QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                      .arg(imageName)
                      .arg(attempt)
                      .arg(retriesLeft));
        const int result =
            run.mounter->mountThroughVirtualMedia(run.uri, run.mountPoints, MEDIA_TYPE);
        if (result == 29) {
            show(QStringLiteral("BMX Virtual Media is busy"));
        }
        // a negative count (never stored by the set command) gives one attempt
        if (result == 0 || retriesLeft <= 0) {
            return result;
        }
        // Reached only when another attempt will follow, so there is no wait after the last
        // failure. After attempt 1 of a count of 2 the text says retry 1 of 2.
        setGranularStatus(MessageCode::VirtualMediaMountRetry, QString(), true);
        show(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of "
                            "total %3 retries.")
                 .arg(delayMs / 1000)
                 .arg(attempt)
                 .arg(retryCount));
        --retriesLeft;
        CClock::sleepMs(delayMs);
    }
}

int CStageCommandExecutor::checkImageContent(StageRun& run) {
    // no package directory: an empty path would name the working directory
    if (run.packageDirectory.isEmpty() ||
        CKXZAMAdapter::checkBundleXml(run.packageDirectory) != 0) {
        return failStage(QStringLiteral("Mounted ISO is not an BPK image\nStaging Failed"),
                         MessageCode::BaselineUriIsNotAnBPK,
                         MessageCode::BaselineUriIsNotAnBPKDetail, {run.maskedUri});
    }
    // The program's name changed with the version, so run.zamVersion8 must have been determined
    // from this image before this check.
    const QString program =
        run.zamVersion8 ? QStringLiteral("zam_bin_x64") : QStringLiteral("kxzam_bin_x64");
    if (!QDir(run.packageDirectory + QStringLiteral("/x64")).exists(program)) {
        return failStage(QStringLiteral("Mounted BPK does not contain ZAM; Staging Failed"),
                         MessageCode::KXZAMExecutionError);
    }
    // Provisional: the image carries a manager, but nothing is staged yet. A refused directory,
    // lack of room, a failed copy or a failed signature check sets it back to false, and
    // gatherStageLogs acts on the final value.
    run.managerReady = true;
    return 0;
}
