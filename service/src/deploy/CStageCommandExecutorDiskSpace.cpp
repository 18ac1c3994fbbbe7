// Room in the staging directory before each copy into it, so that a stage
// fails early with a clear message instead of filling the disk half way.
#include <QDir>
#include <QFileInfo>

#include "deploy/CStageCommandExecutor.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"

namespace {

// Text for both component checks, which share one refusal path; it is logged here and not
// returned, so callers learn of the refusal only through the 0.
const QString kComponentsDoNotFit =
    QStringLiteral("Insufficient available disk space to copy the components; Staging Failed");

// Names are resolved against the package directory and directories are skipped. A name listed
// twice is counted twice, so duplicates raise the estimate.
quint64 sizeOfFiles(const QString& packageDirectory, const QStringList& fileNames) {
    const QDir directory(packageDirectory);
    quint64 total = 0;
    for (const QString& name : fileNames) {
        // a name the image lacks adds nothing
        const QFileInfo file(directory, name);
        // Empty names do occur: checkDiskSpaceForComponentRecords puts one in for each null
        // record.
        if (!name.isEmpty() && file.isFile()) {
            total += quint64(file.size());
        }
    }
    return total;
}

// Returns 1 to go on and 0 to refuse. requiredBytes is written only on a refusal and may be null
// when the caller does not report the figure.
int checkComponentsFit(const QString& packageDirectory, const QStringList& fileNames,
                       const QString& stagingDirectory, quint64* requiredBytes) {
    quint64 available = 0;
    // Free space that cannot be read does not stop the stage: the answer is the same as for enough
    // room.
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, &available)) {
        return 1;
    }
    // Twice the size of the files is asked for: 300 MB of components need 600 MB free. Exactly 600
    // MB still passes, as only less is refused.
    const quint64 required = 2 * sizeOfFiles(packageDirectory, fileNames);
    if (available < required) {
        if (requiredBytes != nullptr) {
            *requiredBytes = required;
        }
        ORQ_LOG(LogLevel::Info, kComponentsDoNotFit);
        return 0;
    }
    return 1;
}

}  // namespace

// Same answers as the component check, but the files are found by filter throughout the tree and a
// fixed margin is added.
int CStageCommandExecutor::checkDiskSpaceForZAM(const QString& packageDirectory,
                                                const QStringList& nameFilters,
                                                const QString& stagingDirectory,
                                                quint64& requiredBytes) {
    quint64 available = 0;
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, &available)) {
        return 1;
    }
    qint64 total = 0;
    CGlobal::listFilesRecursively(packageDirectory, nameFilters, &total);
    // The margin comes on top of the doubled size, so it is required even when the filters match
    // nothing and total stays 0.
    const quint64 required = 2 * quint64(total) + ZAM_DISK_MARGIN_BYTES;
    if (required > available) {
        requiredBytes = required;
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Available disk space is less than required space to copy ZAM\n"));
        return 0;
    }
    return 1;
}

int CStageCommandExecutor::checkDiskSpaceForComponents(const QString& packageDirectory,
                                                       const QStringList& fileNames,
                                                       const QString& stagingDirectory,
                                                       quint64& requiredBytes) {
    return checkComponentsFit(packageDirectory, fileNames, stagingDirectory, &requiredBytes);
}

int CStageCommandExecutor::checkDiskSpaceForComponentRecords(const QString& packageDirectory,
                                                             const KIntentList& components,
                                                             const QString& stagingDirectory) {
    QStringList fileNames;
    for (const KSharedPtr& component : components) {
        // A null record becomes an empty name, which sizeOfFiles skips, so one bad entry does not
        // stop the check of the others.
        fileNames.append(component.isNull()
                             ? QString()
                             : component->getString(QStringLiteral("filename"), nullptr));
    }
    return checkComponentsFit(packageDirectory, fileNames, stagingDirectory, nullptr);
}
