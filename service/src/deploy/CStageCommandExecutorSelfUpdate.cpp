// The tool's own package among the staged ones: recognised by its name,
// compared with the running tool, and dropped when it is not newer.
#include <QDir>

#include "constants/ApplicationConstants.h"
#include "constants/Constants.h"
#include "deploy/CStageCommandExecutor.h"
#include "global/CGlobal.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"

namespace {

const QString kFileName = QStringLiteral("filename");

// "orq-6.2.1-12.linux.x86_64.rpm" (lower case) gives "6.2.1-12"
QString toolVersionText(const QString& lowerName) {
    const QString prefix = TOOL_PROCESS_NAME + QLatin1Char('-');
    const int start = lowerName.indexOf(prefix);
    // A name that holds the tool's name without the hyphen after it has no version text, yet
    // isHigherOrqComponent still marks it as a tool package.
    if (start < 0) {
        return QString();
    }
    const QString rest = lowerName.mid(start + prefix.size());
    const int linuxAt = rest.indexOf(QStringLiteral(".linux"));
    // Without ".linux" everything after the prefix is returned, extension included:
    // "orq-6.2.1-12.rpm" gives "6.2.1-12.rpm".
    return linuxAt < 0 ? rest : rest.left(linuxAt);
}

}  // namespace

// Tells whether the named package is newer than the running tool. Two parameters need care from
// the caller: fileName comes back in lower case, so a copy should go in when the spelling still
// matters, and isToolPackage is only ever set to true, so it must start as false.
bool CStageCommandExecutor::isHigherOrqComponent(const QString& directory, QString& fileName,
                                                 bool& isToolPackage) {
    // the build check reads the name as it was given; one from the manager's
    // report or the controller that leaves the directory is never the newer
    // package, and no file of it is asked
    const QString path = QDir(directory).filePath(fileName);
    const bool plain = CPlainFileName::isPlain(fileName);
    // Lowered only after the path is built, since on a case-sensitive file system the lower-case
    // name could miss the file.
    fileName = fileName.toLower();
    QString version;
    if (fileName.contains(TOOL_PROCESS_NAME)) {
        isToolPackage = true;
        version = toolVersionText(fileName);
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("product version is %1").arg(version));
    bool newer = plain && CGlobal::parseVersion(version);
    // The build is compared only when the version equals the running tool's; a version that
    // parseVersion accepts as newer needs no look at the file.
    if (!newer && plain && CGlobal::isCurrentToolVersion(version)) {
        newer = CGlobal::checkComponentBuild(path);
    }
    if (newer) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Available ORQ component is %1").arg(fileName));
    }
    return newer;
}

// Stops at the first component whose name holds the tool's name and answers for that one alone. A
// false result has two meanings, which the caller tells apart by toolPackage: it is filled when a
// package was found that is not newer, and untouched when there was none.
bool CStageCommandExecutor::findOrqComponent(const KIntentList& components,
                                             const QString& directory, QString& toolPackage) {
    for (const KSharedPtr& component : components) {
        const QString name =
            component.isNull() ? QString() : component->getString(kFileName, nullptr);
        if (name.isEmpty()) {
            continue;
        }
        // The check lowers its argument, while toolPackage must keep the original spelling for the
        // deletion later on.
        QString lowered = name;
        bool isToolPackage = false;
        const bool newer = isHigherOrqComponent(directory, lowered, isToolPackage);
        if (isToolPackage) {
            toolPackage = name;
            return newer;
        }
    }
    return false;
}

// Returns 1 when a newer tool package is staged and leaves the flags and the component list alone.
// Otherwise it returns 0 after switching the self-update off, deleting the package and taking its
// record out of the list. toolPackageFound is cleared only when the package had to be searched
// for, not when the caller already named one.
int CStageCommandExecutor::checkSelfUpdateComponent(bool& selfUpdate, QString& toolPackage,
                                                    KIntentList& components,
                                                    const QString& stagingDirectory,
                                                    bool& toolPackageFound) {
    if (!toolPackage.isEmpty()) {
        QString name = toolPackage;
        bool isToolPackage = false;
        if (isHigherOrqComponent(stagingDirectory, name, isToolPackage)) {
            return 1;
        }
    } else {
        if (findOrqComponent(components, stagingDirectory, toolPackage)) {
            return 1;
        }
        toolPackageFound = false;
        CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                     QStringLiteral("Unable to find the higher version of orq component in the "
                                    "staging directory\n"),
                     7);
    }
    selfUpdate = false;
    // not looked at: the stage goes on without the self-update either way
    m_metadataInterface->setBool(TOOL_NAMESPACE, report::MEMBER_IS_SELF_UPDATE, false);
    if (toolPackage.isEmpty()) {
        return 0;
    }
    // A name that accept() refuses is never joined to the directory for deletion, but its record
    // is still dropped below. A failed deletion is only logged.
    if (CPlainFileName::accept(toolPackage, report::MEMBER_OWN_COMPONENT) &&
        !CGlobal::deleteFile(QDir(stagingDirectory).filePath(toolPackage))) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Unable to delete ORQ component %1").arg(toolPackage));
    }
    for (int i = 0; i < components.size(); ++i) {
        const KSharedPtr& component = components.at(i);
        if (!component.isNull() &&
            component->getString(kFileName, nullptr).compare(toolPackage, Qt::CaseInsensitive) ==
                0) {
            components.removeAt(i);
            // The loop must end here, because the removal shifts the indexes and invalidates the
            // reference to the element.
            break;
        }
    }
    return 0;
}
