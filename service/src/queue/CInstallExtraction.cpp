/*
 * Unpacks a delivered zip level by level until something installable turns up. Each level unpacks
 * into a folder named after its archive, looks there for a component file and sorts it: a name not
 * ending in "zip" is taken as a self-extracting package, a zip that esxcli can list is a bundle,
 * and another zip becomes the archive of the next level. The folder name is checked before a
 * directory is made from it. The caller's file name and location are written only just before
 * success, so a failed run leaves them as they were.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "queue/CInstall.h"
#include "sync/CPlainFileName.h"

namespace {

const QString kZipMark = QStringLiteral(".zip");
const QString kZipEnding = QStringLiteral("zip");
const QString kValidateLogSuffix = QStringLiteral("_validate.log");

// Adds owner-execute to everything unpacked; read and write stay, so the
// tree can still be listed and cleaned up. Links are never followed.
void addOwnerExecute(const QString& directory) {
    QDirIterator entries(directory,
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo info(path);
        // Setting permissions on a link would change its target, which may lie outside the
        // unpacked tree.
        if (info.isSymLink()) {
            continue;
        }
        QFile::setPermissions(path, info.permissions() | QFileDevice::ExeOwner);
    }
}

}  // namespace

bool CInstall::isSafeFolderName(const QString& folder) {
    // "...zip" less ".zip" is "..", ".zip" leaves nothing: such a folder
    // would be the base directory or lie above it
    return CPlainFileName::isPlain(folder);
}

bool CInstall::isPlainPackageName(const QString& fileName) {
    // the download and its folder stand beside the agent's marker
    const QString folder = withoutZip(fileName);
    // The folder needs its own test against the marker: a package called like the marker plus
    // ".zip" differs from it as a file, but would unpack into a folder of exactly that name.
    return isSafeFolderName(folder) && fileName != STAGING_DIRECTORY_MARKER &&
           folder != STAGING_DIRECTORY_MARKER;
}

QString CInstall::withoutZip(const QString& name) {
    // Each ".zip" in the name goes, not just the last one: "a.zip.zip" gives "a".
    QString stripped = name;
    return stripped.remove(kZipMark);
}

bool CInstall::extractBundleZip(QString& fileName, QString& location) {
    QString base = location;
    QString archive = fileName;
    for (int level = 1; level <= kMaxNestingLevels; ++level) {
        const QString folder = withoutZip(archive);
        const QString baseAbsolute = QDir(base).absolutePath();
        // Tested anew at each level, because from the second level on the name comes out of the
        // archive just unpacked.
        if (!isSafeFolderName(folder)) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Refusing to unpack %1 into %2: its folder name [%3] leads "
                                   "out of the directory")
                        .arg(archive, baseAbsolute, folder));
            return false;
        }
        QDir baseDir(base);
        QString sub = folder;
        if (!CGlobal::createAbsolutePath(baseDir, sub)) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2")
                        .arg(folder, baseAbsolute));
            return false;
        }
        const QString extractionDir = QDir(base).filePath(folder);
        const QString archivePath = QDir(base).filePath(archive);
        if (CGlobal::extractZipFile(archivePath, extractionDir) != 0) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Failed to unzip the component %1 to directory %2")
                        .arg(archivePath, extractionDir));
            return false;
        }
        QString found;
        if (CGlobal::findComponentFiles(extractionDir, found, level) != 0) {
            ORQ_LOG(
                LogLevel::Error,
                QStringLiteral("Unable find bundle zip file at location[%1]").arg(extractionDir));
            return false;
        }
        if (!found.endsWith(kZipEnding)) {
            // the package itself (a self-extracting one)
            fileName = found;
            location = extractionDir;
            addOwnerExecute(extractionDir);
            return true;
        }
        const QString foundPath = QDir(extractionDir).filePath(found);
        const QString validateLog =
            CGlobal::s_logDir.absoluteFilePath(withoutZip(found) + kValidateLogSuffix);
        // One arg call fills in the three values together, so a "%2" or "%3" inside a file name is
        // not taken for a placeholder.
        const QString command =
            QStringLiteral("%1 %2 > %3 2>&1")
                .arg(ESXCLI_COMPONENT_LIST_DEPOT, CPlatform::shellQuote(foundPath),
                     CPlatform::shellQuote(validateLog));
        ORQ_LOG(LogLevel::Info, QStringLiteral("Running command [%1] to validate the bundle file")
                                    .arg(CGlobal::maskSecrets(command)));
        int status = 0;
        if (!runInstallerCommand(command, status)) {
            // neither a depot nor not one: nothing is installed from it
            return false;
        }
        if (status == 0) {
            fileName = found;
            location = extractionDir;
            return true;
        }
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Zip file [%1] is not a bundle zip file").arg(foundPath));
        // The next level works inside the folder just filled: "a.zip" in /s unpacks to /s/a, and a
        // "b.zip" found there unpacks to /s/a/b.
        base = extractionDir;
        archive = found;
    }
    // Reached when the zip found at the last permitted level is no bundle either; that zip is the
    // one extra level in the reported count.
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("Component %1 at location %2 has %3 number zip nesting levels, expected "
                           "zip nesting level is %4")
                .arg(fileName, location, QString::number(kMaxNestingLevels + 1),
                     QString::number(kMaxNestingLevels)));
    return false;
}
