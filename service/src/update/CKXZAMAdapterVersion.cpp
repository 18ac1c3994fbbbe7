// The update manager's version gate, and the checks of the files around it:
// the bundle description, the manager's own files, its database journal
// files and its install-details report.

#include <QDir>
#include <QFileInfo>

#include "adapter/CTQSAdapter.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "update/CKXZAMAdapter.h"

namespace {

constexpr int kResultLogFlags = 7;
// the manager's versions before this one are refused
constexpr int kMinimumMajorVersion = 7;
// Applies only to the major version 7; a higher major passes with any minor.
constexpr int kMinimumMinorVersion = 4;
// CGlobal::readZAMVersion: a build file of build 800 or later
constexpr int kDebrandedVersion = 77;

const QString kProduction = QStringLiteral("Production");
const QString kBundleVersionElement = QStringLiteral("version");
const QString kBundleValueAttribute = QStringLiteral("value__attr");
const QString kBundleRevisionAttribute = QStringLiteral("revision__attr");
const QString kNoBundleXml =
    QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid BPK");

// text up to its first zero byte, trimmed
QString upToZero(const QByteArray& bytes) {
    // Bytes after the first zero are dropped: "8.1", a zero byte and leftovers give "8.1". Without
    // a zero byte the whole output is used.
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero)).trimmed();
}

// an unreadable number counts as 0
int numberOf(const QString& text) {
    // The whole text must be a number: "4" gives 4, but "4b" and an empty text give 0.
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

// The journal files below a directory that was found trusted. A linked
// directory is never entered, and a link is removed as a link.
bool removeJournalFilesBelow(const QString& directory) {
    const QDir dir(directory);
    bool result = false;
    // Matching files of this directory go first, then the subdirectories are entered one by one,
    // both in name order without regard to case.
    for (const QFileInfo& file :
         dir.entryInfoList(ZAM_DATABASE_JOURNAL_PATTERNS, QDir::Files | QDir::Hidden,
                           QDir::Name | QDir::IgnoreCase)) {
        result = CGlobal::deleteFile(file.filePath());
    }
    for (const QFileInfo& sub :
         dir.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                           QDir::Name | QDir::IgnoreCase)) {
        result = removeJournalFilesBelow(directory + QLatin1Char('/') + sub.fileName());
    }
    return result;
}

}  // namespace

// Runs the manager with its version option and judges the answer. The return value is 0 when the
// version may be used, otherwise a gate code that tells a failed run, a version too old and a
// refusal by the security mode apart.
int CKXZAMAdapter::checkZAMVersion() {
    const QString workingDir = QDir(m_zamDirectory).absoluteFilePath(ZAM_EXECUTABLE_DIR);
    const QString program =
        workingDir + QLatin1Char('/') + (m_newFileNames ? ZAM_BINARY : ZAM_BINARY_OLD);
    QByteArray output;
    if (!CGlobal::runProcess(workingDir, program, QStringList{ZAM_OPT_V}, output,
                             kVersionRunLimitMs)) {
        return m_newFileNames ? kGateExecutionError : kGateExecutionErrorOld;
    }
    const QString answer = upToZero(output);
    // Text ahead of the product name is cut off, then the name itself by its length. If the name
    // were ABC, "Tool ABC 8.1.0" would leave "8.1.0".
    const int nameAt = answer.indexOf(ZAM_PRODUCT_NAME, 0, Qt::CaseInsensitive);
    // without the product name as many characters go from the start
    const QString version =
        answer.mid(nameAt < 0 ? 0 : nameAt).trimmed().mid(ZAM_PRODUCT_NAME.size()).trimmed();
    ORQ_LOG(LogLevel::Info, QStringLiteral("ZAM version : %1").arg(version));

    // The split gives at least one part even for an empty text, so first() is valid; an empty
    // answer then counts as major 0 and is refused.
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const int major = numberOf(parts.first());
    const bool hasMinor = parts.size() >= 2;
    // Major and minor alone are kept, so "8.1.0" is stored as "8.1". This must come before the
    // security check below, which reads the member as a decimal number.
    if (hasMinor) {
        m_zamVersion = parts.at(0) + QLatin1Char('.') + parts.at(1);
    }
    // Parts are compared as whole numbers: 7.3 is refused, 7.4, 7.10 and 8.0 pass. A bare "7" is
    // refused for lack of a minor, while a bare "8" passes.
    const bool recentEnough =
        major > kMinimumMajorVersion || (major == kMinimumMajorVersion && hasMinor &&
                                         numberOf(parts.at(1)) >= kMinimumMinorVersion);
    if (!recentEnough) {
        return kGateVersionMismatch;
    }
    return isZAMVersionAllowedInSecurityMode() ? 0 : kGateHighSecurityMismatch;
}

// Relies on m_zamVersion as set by checkZAMVersion. The minimum applies only when a state was read
// and it is not Production.
bool CKXZAMAdapter::isZAMVersionAllowedInSecurityMode() {
    CTQSAdapter* adapter = m_metadata != nullptr && m_metadata->tqsInterface() != nullptr
                               ? m_metadata->tqsInterface()->adapter()
                               : nullptr;
    QString state;
    // a state that cannot be read does not hold the manager back
    if (adapter == nullptr || adapter->getSecurityState(state) != 0 ||
        state.compare(kProduction, Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Once the minimum applies, a stored version that is not a number is refused.
    bool ok = false;
    const double version = m_zamVersion.toDouble(&ok);
    return ok && version >= kSecurityModeMinVersion;
}

// Decides from the build files in the directory without running the manager; only the returned
// version counts and the list of builds is dropped.
bool CKXZAMAdapter::isZAMVersion8OrLater(const QString& directory) {
    QStringList builds;
    return CGlobal::readZAMVersion(directory, builds) == kDebrandedVersion;
}

// Strictly above 8.1: "8.2" and "9.0" give true, "8.1" and "8.1.5" give false because the third
// part is not read. A missing minor counts as 0.
bool CKXZAMAdapter::isZAMVersionAbove81(const QString& version) {
    const int major = numberOf(version.section(QLatin1Char('.'), 0, 0));
    const int minor = numberOf(version.section(QLatin1Char('.'), 1, 1));
    return major > 8 || (major == 8 && minor > 1);
}

bool CKXZAMAdapter::getZAMDatabaseDirectory(bool ignored, QString& directory) {
    Q_UNUSED(ignored);
    directory = CPlatform::hostPath(ZAM_DATABASE_DIR);
    return true;
}

// The check is made once, on the top directory, before anything below it is listed or deleted; a
// directory that fails it is left as it is.
bool CKXZAMAdapter::removeDatabaseJournalFiles(const QString& directory) {
    // the database directory lies in the world-writable "/tmp"
    if (!CGlobal::isTrustedDirectory(directory)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The directory %1 is not a directory owned by root and closed to "
                               "others; its journal files are not removed")
                    .arg(directory));
        return false;
    }
    // The cleaned path has no trailing slash, which suits the recursion, since it joins names with
    // a slash of its own.
    return removeJournalFilesBelow(QDir::cleanPath(directory));
}

QString CKXZAMAdapter::getZAMLogDirectory(bool newFileNames) {
    return CPlatform::hostPath(newFileNames ? ZAM_LOG_DIR : ZAM_LOG_DIR_OLD);
}

QString CKXZAMAdapter::getInstallDetailsFilePath(bool newFileNames) {
    return QDir(getZAMLogDirectory(newFileNames)).absolutePath() + QLatin1Char('/') +
           (newFileNames ? ZAM_INSTALL_DETAILS_FILE : ZAM_INSTALL_DETAILS_FILE_OLD);
}

// This is the path updateDeployResults reads. That function tests only that the file exists, so a
// report left from an earlier run would be taken for the current one.
bool CKXZAMAdapter::removeInstallDetailsFile(bool newFileNames) {
    return !CGlobal::deleteFile(getInstallDetailsFilePath(newFileNames));
}

// With several matches the first by name wins, ignoring case. The path is assigned only when the
// function returns true.
bool CKXZAMAdapter::findBundleXmlFile(const QString& directory, QString& path) {
    const QDir dir(directory);
    const QStringList names =
        dir.entryList(QStringList{BUNDLE_XML_PATTERN},
                      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDir::Name | QDir::IgnoreCase);
    if (names.isEmpty()) {
        return false;
    }
    path = dir.absoluteFilePath(names.first());
    return true;
}

int CKXZAMAdapter::checkBundleXml(const QString& directory) {
    QString path;
    if (!findBundleXmlFile(directory, path)) {
        ORQ_LOG(LogLevel::Error, kNoBundleXml);
        return 1;
    }
    return 0;
}

// The version is assigned only on success; each return of 1 leaves the caller's text as it was.
int CKXZAMAdapter::getBundleVersion(const QString& directory, QString& version) {
    QString path;
    if (!findBundleXmlFile(directory, path)) {
        ORQ_LOG(LogLevel::Error, kNoBundleXml);
        return 1;
    }
    const KSharedPtr bundle = CKIntent::loadFromXmlFile(path);
    if (bundle.isNull()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Failed to read the contents of file %1").arg(path));
        return 1;
    }
    const KSharedPtr element = bundle->getChild(kBundleVersionElement, nullptr);
    if (element.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("version field is empty in xml file %1").arg(path));
        return 1;
    }
    QString text = element->getString(kBundleValueAttribute, nullptr);
    const QString revision = element->getString(kBundleRevisionAttribute, nullptr);
    // A value "1.2" with revision "A" gives "1.2 A"; without a revision no trailing space is
    // added.
    if (!revision.isEmpty()) {
        text += QLatin1Char(' ') + revision;
    }
    version = text;
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("Bundle XML file is : %1 and BPK version is : %2").arg(path, text),
                  kResultLogFlags);
    return 0;
}

// Pools the names from three directories and looks up each expected file there, so a file counts
// as present in whichever of them it lies. Returns 1 at the first missing name; an empty
// m_zamFiles gives 0.
int CKXZAMAdapter::compareKXZAMFiles() {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("In CKXZAMAdapter::compareKXZAMFiles():%1\n").arg(QString()));
    const QDir top(m_zamDirectory);
    const QString executables = top.filePath(ZAM_EXECUTABLE_DIR);
    QStringList present;
    for (const QString& directory :
         {m_zamDirectory, executables, executables + QLatin1Char('/') + ZAM_REST_DIR}) {
        // A directory that does not exist adds no names, so its files show up as missing below.
        // Sorting is left out because only membership matters.
        present += QDir(directory).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    }
    for (const QString& name : m_zamFiles) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("ZAM Files : %1\n").arg(name));
        if (!present.contains(name, Qt::CaseInsensitive)) {
            return 1;
        }
    }
    return 0;
}
