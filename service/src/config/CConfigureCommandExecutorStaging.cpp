// The staging phase of CONFIGURE: the manager's floppy image with the
// payloads' signature files, attached through the controller's virtual media
// unless the host already shows it, copied into the signature folder.
#include <QDir>
#include <QStringList>

#include "adapter/CTQSAdapter.h"
#include "config/CConfigureCommandExecutor.h"
#include "config/ConfigureTaskFields.h"
#include "constants/ConfigureConstants.h"
#include "constants/Constants.h"
#include "deploy/CISOMounter.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "sync/CTQSInterface.h"

using namespace ConfigureTaskFields;

namespace {

// These names tell the signature image from any other USB drive, both before and after an image is
// attached.
const QStringList kSignatureFiles = {BIOS_ACTUATOR_SIGNATURE, LOCAL_STORAGE_ACTUATOR_SIGNATURE};
const QString kImageEnding = QStringLiteral(".img");

// The ending is tested on the whole text, query included: a URI that ends in "a.img" passes, one
// that ends in "a.img?x=1" does not.
bool isFloppyImageUri(const QString& uri) {
    return (AsciiCase::startsWith(uri, QStringLiteral("http://")) ||
            AsciiCase::startsWith(uri, QStringLiteral("https://"))) &&
           AsciiCase::endsWith(uri, kImageEnding);
}

}  // namespace

// The link between the two phases: staging fills this folder, and verifySignature takes the public
// keys and the detached signature from it.
QString CConfigureCommandExecutor::signatureFolder() {
    return CPlatform::hostPath(CONFIGURE_SIGNATURE_FOLDER);
}

// Reads the list afresh, since m_taskSettings is filled only by the configuration phase. The first
// URI found is final: if mountFloppyImage refuses it, the URIs of later tasks are not tried.
QString CConfigureCommandExecutor::getFloppySourceUri() {
    QString etag;
    const KIntentList tasks =
        m_tqsInterface->readRecordList(taskSettingsNamespace(), kTaskSettings, etag);
    for (const KSharedPtr& task : tasks) {
        const KSharedPtr properties =
            task.isNull() ? KSharedPtr() : task->getChild(kProperties, nullptr);
        const KSharedPtr baseline =
            properties.isNull() ? KSharedPtr() : properties->getChild(kBaselineSettings, nullptr);
        const QString uri =
            baseline.isNull() ? QString() : baseline->getString(kSourceUri, nullptr);
        if (!uri.isEmpty()) {
            // the URI may carry the manager's credentials
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Floppy URI found = [%1]").arg(CGlobal::maskSecrets(uri)));
            return uri;
        }
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Floppy URI not found in TaskSettings."));
    return QString();
}

// Tries the attachment up to three times with a minute between tries, so a image that cannot be
// attached costs at least two minutes of waiting. A refused URI returns at once, without a try.
int CConfigureCommandExecutor::mountFloppyImage() {
    const QString uri = getFloppySourceUri();
    if (uri.isEmpty() || !isFloppyImageUri(uri)) {
        return 1;
    }
    // For the log lines only; the mounter gets the full URI, which it needs to reach the image.
    const QString masked = CGlobal::maskSecrets(uri);
    CISOMounter mounter(m_tqsAdapter);
    int result = 1;
    for (int attempt = 1; attempt <= kMountAttempts; ++attempt) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Floppy URI [%1] mount attempt %2 retry count %3\n")
                                    .arg(masked)
                                    .arg(attempt)
                                    .arg(kMountAttempts));
        QStringList mountPoints;
        result = mounter.mountThroughVirtualMedia(uri, mountPoints, CONFIGURE_MEDIA_TYPE);
        if (result == 0) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Successfully mounted the floppy drive."));
            return 0;
        }
        // A busy controller only adds a log line; it is retried like any other failure.
        if (result == CTQSAdapter::kCodeVirtualMediaBusy) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("BMX Virtual Media is busy."));
        }
        // No pause after the last try, as nothing follows it.
        if (attempt == kMountAttempts) {
            break;
        }
        // After the first failure this reads 60 seconds, retry 2 out of 3.
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Mount attempt failed sleeping for %1 seconds before "
                               "retry %2 out of total %3 retries.")
                    .arg(kMountRetryPauseMs / 1000)
                    .arg(attempt + 1)
                    .arg(kMountAttempts));
        CClock::sleepMs(kMountRetryPauseMs);
    }
    return result;
}

// An attached image is not enough: the path stays empty unless the host also shows a drive with
// the signature files, and the caller takes an empty path as failure.
QString CConfigureCommandExecutor::mountAndLocateFloppy() {
    if (mountFloppyImage() != 0) {
        return QString();
    }
    QString path;
    CISOMounter::getUsbMountPoints(path, kSignatureFiles);
    return path;
}

int CConfigureCommandExecutor::dismountFloppy() {
    CISOMounter mounter(m_tqsAdapter);
    return mounter.dismount(CONFIGURE_MEDIA_TYPE);
}

// The folder is emptied first, so files of an earlier staging do not remain beside the new ones
// and offer their keys to verifySignature.
bool CConfigureCommandExecutor::copySignatureFiles(const QString& path) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(path));
    // a folder that could not be emptied (a link, say) is never copied into
    if (!CGlobal::recreateDirectory(signatureFolder())) {
        return false;
    }
    return CGlobal::copyDirectory(path, signatureFolder(), QStringList(), false, true, false,
                                  QStringList(), 0);
}

// Three starts are possible: a drive with the files is used as it is; a drive without them may be
// a stale image, which is detached first; with no drive at all the image is attached straight
// away.
int CConfigureCommandExecutor::runStagingPhase() {
    QString path;
    // The result and the path answer different questions: non-zero with an empty path means that
    // drives were seen but none had the files.
    const bool found = CISOMounter::getUsbMountPoints(path, kSignatureFiles) != 0;
    bool attachedHere = false;
    if (path.isEmpty()) {
        bool stale = false;
        if (found) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Required files are not available at mounted "
                                                   "location."));
            QString etag;
            // When the controller holds no medium, the drive that was seen is not its image, and
            // there is nothing to detach.
            if (!m_tqsAdapter->getVirtualMediaState(CONFIGURE_MEDIA_TYPE, etag)) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("BMX Virtual Media USB/Floppy is not "
                                                       "mounted, dismount not required."));
            } else {
                ORQ_LOG(LogLevel::Info, QStringLiteral("ORQ will dismount the existing image."));
                if (dismountFloppy() == 0) {
                    // The host gets 15 seconds to drop the old drive before the new image is
                    // attached; without the wait the search could still meet the old one.
                    CClock::sleepMs(kStaleEjectSettleMs);
                    ORQ_LOG(LogLevel::Info, QStringLiteral("Floppy dismounted successfully"));
                } else {
                    ORQ_LOG(LogLevel::Error, QStringLiteral("Dismounting the existing path "
                                                            "failed. Cannot continue with "
                                                            "configure."));
                    // Skips the attachment, so the path stays empty and the check below ends the
                    // phase.
                    stale = true;
                }
            }
        }
        if (!stale) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("ORQ will mount the correct image available in TaskSettings."));
            path = mountAndLocateFloppy();
            attachedHere = true;
        }
        if (path.isEmpty()) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Staging for configuration operation failed. "
                                                    "The discovered floppy path is incorrect"));
            return 1;
        }
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Floppy location = %1").arg(path));
    // An existing folder counts as success here, so a repeated staging passes.
    if (!QDir().mkpath(signatureFolder())) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The creation of the signature folder failed. "
                                                "Cannot continue with configure."));
        return 1;
    }
    int result = 0;
    if (copySignatureFiles(path)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("The contents of the floppy image have been copied from %1 to "
                               "/opt/orq/signature_files")
                    .arg(path));
    } else {
        // No return at this point: an image attached here must still be detached below.
        ORQ_LOG(LogLevel::Error, QStringLiteral("The copy of signature files from [%1] failed. "
                                                "Signature verification will fail during "
                                                "configure.")
                                     .arg(path));
        result = 1;
    }
    // Only an image attached by this run is detached; one that was already there stays. A failed
    // detachment turns even a good copy into 1.
    if (attachedHere) {
        if (dismountFloppy() == 0) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Floppy dismounted successfully"));
        } else {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Dismounting the Floppy failed."));
            result = 1;
        }
    }
    return result;
}
