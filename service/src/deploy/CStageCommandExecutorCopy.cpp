// The component packages' copy from the image into the staging directory,
// with their signature files, configuration trees and the bundle description.
#include <QDir>
#include <QFileInfo>

#include "adapter/CTQSAdapter.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "constants/BaseConstants.h"
#include "constants/MessageCode.h"
#include "constants/PackageSignatureConstants.h"
#include "deploy/CStageCommandExecutor.h"
#include "deploy/CStagingLayout.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "sync/CPlainFileName.h"

namespace {

// Used as a name filter when listing and copying, and as the name in the log line when no file
// matches it.
const QString& kBundleDescription = CStagingLayout::BUNDLE_XML_FILTER;
const QString& kConfigurationSuffix = CStagingLayout::COMPONENT_CONFIG_SUFFIX;
const QString kRpm = QStringLiteral(".rpm");
// The fixed order makes the log repeatable and, where several bundle descriptions match, decides
// which one copyApplicableComponents takes as the first.
constexpr QDir::SortFlags kNameOrder = QDir::Name | QDir::IgnoreCase;

// "foo-1.2.rpm" gives "foo-1.2*.vexmark" (the extension's case as written)
QString signaturePattern(QString packageFileName) {
    // The asterisk allows extra text between the package's base name and the extension, so one
    // package can bring several signature files, such as "foo-1.2-a.vexmark" for "foo-1.2.rpm".
    return packageFileName.replace(
        kRpm, QLatin1Char('*') + CStagingLayout::COMPONENT_SIGNATURE_EXTENSION);
}

// "foo-1.2.RPM" gives "foo-1.2_conf"
QString configurationDirectory(QString packageFileName) {
    return packageFileName.remove(kRpm, Qt::CaseInsensitive) + kConfigurationSuffix;
}

// The unsigned-components list counts only with its signature beside it:
// wherever the list is copied, the signature goes with it.
QStringList listSignatureFor(const QStringList& copiedNames) {
    // Takes a whole directory listing from copyComponents or a single name from
    // copyApplicableComponents. The empty result adds no filter in the first and gives the loop
    // nothing to do in the second.
    return copiedNames.contains(UNSIGNED_COMPONENTS_LIST)
               ? QStringList{UNSIGNED_COMPONENTS_SIGNATURE}
               : QStringList();
}

// the whole tree, no time limit of its own
bool copyTree(const QString& source, const QString& destination) {
    return CGlobal::copyDirectory(source, destination, QStringList(), true, false, false,
                                  QStringList(), 0);
}

}  // namespace

// Returns 1 both when the signature files were copied and when there were none to copy; 0 means
// that the copy itself failed. This is the reverse of the stage methods here that return 0 for
// success, so callers compare with 1.
int CStageCommandExecutor::copyVexmarkFiles(const QString& packageDirectory,
                                            const QString& stagingDirectory,
                                            const QStringList& packageFileNames) {
    QStringList patterns;
    for (const QString& name : packageFileNames) {
        patterns.append(signaturePattern(name));
    }
    // an empty filter list would take every file of the directory
    if (patterns.isEmpty() ||
        QDir(packageDirectory).entryList(patterns, QDir::Files, kNameOrder).isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("No components have vexmark files"));
        return 1;
    }
    return CGlobal::copyDirectory(packageDirectory, stagingDirectory, patterns, false, false, false,
                                  QStringList(), 0)
               ? 1
               : 0;
}

// Builds name filters from one of three sources: the install set in direct deploy, the given file
// names, or wildcards. It then copies what they match, after a disk space check. installSet is
// written in direct deploy and left alone otherwise. The return value is Success, the code of a
// failed stage, or, with noComponents set, the code from writing the "Activated" state. Problems
// with signature files or configuration trees are logged and do not change it.
int CStageCommandExecutor::copyComponents(const QString& packageDirectory,
                                          const QString& stagingDirectory, KIntentList& installSet,
                                          const QStringList& componentFileNames, bool directDeploy,
                                          bool isZAMVersion8OrLater, bool& noComponents) {
    noComponents = false;
    QStringList filters;
    if (directDeploy) {
        CKXToolsSettingsNS settings;
        QString etag;
        if (m_tqsAdapter != nullptr && m_tqsAdapter->getToolsSettings(settings, etag) == 0) {
            installSet = settings.getIntentList(QStringLiteral("InstallSet"), nullptr);
            if (!installSet.isEmpty()) {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("There are %1 components in the install set.")
                            .arg(installSet.size()));
            }
            for (const KSharedPtr& item : installSet) {
                const QString name =
                    item.isNull() ? QString()
                                  : item->getString(QStringLiteral("InstallComponent"), nullptr);
                // Null records and records without a name add no filter. Names that differ in case
                // alone are added once, since QDir matches name filters without regard to case by
                // default: "A.rpm" and "a.rpm" need one filter. The install set itself keeps both
                // records.
                if (!name.isEmpty() && !filters.contains(name, Qt::CaseInsensitive)) {
                    filters.append(name);
                }
            }
        }
    } else if (!componentFileNames.isEmpty()) {
        filters = componentFileNames;
    } else {
        filters.append(QStringLiteral("*.rpm"));
        // An older manager also gets the self-extracting packages; from version 8 on the wildcard
        // takes the .rpm files alone.
        if (!isZAMVersion8OrLater) {
            filters += FALLBACK_SELF_EXTRACTING_FILTERS;
        }
    }

    const QDir packages(packageDirectory);
    ORQ_LOG(LogLevel::Info, QStringLiteral("dir = :%1").arg(packages.absolutePath()));
    // The listing is made before the bundle description and the list's signature join the filters.
    // It therefore holds what the package filters matched, and a directory with nothing but a
    // bundle description counts as having no components. The longer filter list is for the copy
    // further down.
    const QStringList entries = packages.entryList(filters, QDir::Files, kNameOrder);
    filters.append(kBundleDescription);
    filters += listSignatureFor(entries);

    if (entries.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("There are no components in the provided BPK. Thus "
                                               "moving the state to activated"));
        QString state = QStringLiteral("Activated");
        // Tells copyBeforeInventory that the final state is already set, so that it skips the
        // verification and the removal of self-discovery packages. The return value may be the
        // plain success code and could not say this.
        noComponents = true;
        return setStageState(
            state,
            QStringLiteral("Moving the firmware Install state to activated as the server "
                           "is up-to-date"),
            MessageCode::Success, true, NO_ADDITIONAL_MESSAGE, QStringList(), QString());
    }

    int result = MessageCode::Success;
    // The directory is created before the space check and the copy, which both work on it. A
    // failed creation is not handled at this point; control goes on to those steps.
    if (!QFileInfo(stagingDirectory).isDir()) {
        ORQ_LOG(
            LogLevel::Info,
            QStringLiteral("swpackages directory not present in staging directory...creating it"));
        QDir installRoot(CPlatform::hostPath(INSTALL_ROOT_PATH));
        QString path = stagingDirectory;
        if (CGlobal::createAbsolutePath(installRoot, path)) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("swpackages directory successfully created"));
        }
    }

    quint64 required = 0;
    // Zero means that the space does not suffice. Checking first keeps a full disk from leaving a
    // partial set of packages behind. The required size is filled in by the call and goes into the
    // message details with the directory.
    if (checkDiskSpaceForComponents(packageDirectory, entries, stagingDirectory, required) == 0) {
        result =
            failStage(QStringLiteral("Insufficient available disk space to copy the "
                                     "components; Staging Failed"),
                      MessageCode::InsufficientDiskSpace, MessageCode::InsufficientDiskSpaceDetail,
                      {stagingDirectory, QString::number(required)});
    } else if (!CGlobal::copyDirectory(packageDirectory, stagingDirectory, filters, false, false,
                                       false, QStringList(),
                                       static_cast<int>(CGlobal::CStageTimer::kBudgetMs))) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Copying failed"));
        // The copy returns false both when it runs out of time and when a file fails, so the stage
        // clock tells the two apart. Past the budget the code is the time-out one, otherwise the
        // file copy error.
        if (CGlobal::s_stageTimer.elapsed() > CGlobal::CStageTimer::kBudgetMs) {
            result = failStage(
                QStringLiteral("Components could not be copied in the alloted time for staging"),
                MessageCode::StagingTimeOutOccurred);
        } else {
            result = failStage(QStringLiteral("Components could not be copied to staging "
                                              "directory/swpackages; Staging Failed"),
                               MessageCode::FileCopyError);
        }
    } else {
        // The signature files are not among the copy filters, so this case fetches them separately
        // for the packages just listed. A failure is logged as an error, but the stage result
        // remains Success.
        if (directDeploy && isZAMVersion8OrLater) {
            if (copyVexmarkFiles(packageDirectory, stagingDirectory, entries) == 1) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("copied the vexmark files"));
            } else {
                ORQ_LOG(LogLevel::Error, QStringLiteral("vexmark files copying failed"));
            }
        }
        // every configuration tree of the image, also those of packages
        // that were not copied
        const QDir staging(stagingDirectory);
        // This loop runs after the packages have been copied successfully. A tree that cannot be
        // copied gives a warning and the loop moves on to the next name.
        for (const QString& name :
             packages.entryList({QStringLiteral("*") + kConfigurationSuffix},
                                QDir::Dirs | QDir::NoDotAndDotDot, kNameOrder)) {
            if (copyTree(packages.filePath(name), staging.filePath(name))) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("Copied config directory %1").arg(name));
            } else {
                ORQ_LOG(LogLevel::Warn,
                        QStringLiteral("Unable to copy config directory %1").arg(name));
            }
        }
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Elapsed time = %1").arg(CGlobal::s_stageTimer.elapsed()));
    return result;
}

// Copies the packages the inventory chose, one by one, each with its signature files and
// configuration tree, and the bundle description at the end. It returns 0 on success, 1 for too
// little disk space and the file copy error otherwise; stageComponents tests just for non-zero.
// components may come back shorter and selfUpdate and toolPackageFound changed, because they are
// passed on to the self-update check.
int CStageCommandExecutor::copyApplicableComponents(KIntentList& components,
                                                    const QString& stagingDirectory,
                                                    const QString& packageDirectory,
                                                    const QString& toolPackage, bool& selfUpdate,
                                                    bool& toolPackageFound) {
    if (checkDiskSpaceForComponentRecords(packageDirectory, components, stagingDirectory) == 0) {
        return 1;
    }
    const QDir packages(packageDirectory);
    const QDir staging(stagingDirectory);
    // Collects the names for the status line after the loop. A tool package that is held back does
    // not get in, although its file has been copied.
    QStringList staged;
    int result = 0;
    // the self-update check may drop a record from the list
    const KIntentList records = components;
    for (const KSharedPtr& component : records) {
        // A null record yields an empty file name and display name instead of being dereferenced.
        const QString fileName = component.isNull()
                                     ? QString()
                                     : component->getString(QStringLiteral("filename"), nullptr);
        const QString name =
            component.isNull() ? QString() : component->getString(QStringLiteral("name"), nullptr);
        ORQ_LOG(LogLevel::Info, QStringLiteral("\tCopying %1 from %2 to %3 ")
                                    .arg(fileName, packageDirectory, stagingDirectory));
        // a name the inventory reports must stay a name in the package
        // directory: one with a path part could reach outside the staging one
        if (!CPlainFileName::isPlain(fileName) ||
            !CGlobal::copyFile(packages.filePath(fileName), staging.filePath(fileName), false)) {
            if (name.isEmpty()) {
                const QString text = QStringLiteral("Staging failed %1\n").arg(fileName);
                show(text, MessageError);
                ORQ_LOG(LogLevel::Error, text);
            } else {
                show(QStringLiteral("Staging failed %1 : %2").arg(fileName, name), MessageError);
            }
            // The first failure ends the loop. Clearing the names keeps the status line from
            // announcing a partial set, while the files copied so far remain in the staging
            // directory. The bundle description below is still attempted.
            staged.clear();
            result = MessageCode::FileCopyError;
            break;
        }
        // The body runs just when the component is the unsigned-components list itself. A
        // signature missing from the package directory is passed over without a message; one that
        // exists but cannot be copied gives a warning.
        for (const QString& signature : listSignatureFor({fileName})) {
            if (QFileInfo::exists(packages.filePath(signature)) &&
                !CGlobal::copyFile(packages.filePath(signature), staging.filePath(signature),
                                   false)) {
                ORQ_LOG(LogLevel::Warn,
                        QStringLiteral("Unable to copy %1 to staging directory").arg(signature));
            }
        }
        // Outer blanks and case are ignored, so " Tool.rpm" and "tool.rpm" are the same package.
        if (fileName.trimmed().compare(toolPackage.trimmed(), Qt::CaseInsensitive) == 0) {
            // a tool package that goes no further stays copied, unreported
            if (!selfUpdate) {
                continue;
            }
            // toolPackage is a const reference, so the check works on a local copy, and a change
            // it might make to the name would not reach the caller. selfUpdate and the list are
            // passed directly.
            QString ownPackage = toolPackage;
            // A result of 1 lets the tool package go on like any other component. With another
            // result the loop leaves out its progress text, its signature files and its
            // configuration tree.
            if (checkSelfUpdateComponent(selfUpdate, ownPackage, components, stagingDirectory,
                                         toolPackageFound) != 1) {
                continue;
            }
        }
        show(name.isEmpty() ? QStringLiteral("Staging %1").arg(fileName)
                            : QStringLiteral("Staging %1 : %2").arg(fileName, name));
        staged.append(fileName);
        // The copy helper takes a list, so a single name is wrapped in one. A failure is a
        // warning, and the package still counts as staged.
        if (copyVexmarkFiles(packageDirectory, stagingDirectory, {fileName}) == 1) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Vexmark file is copied successfully"));
        } else {
            ORQ_LOG(LogLevel::Warn, QStringLiteral("Copy of vexmark file failed"));
        }
        const QString configuration = configurationDirectory(fileName);
        // Just the tree belonging to this package is looked for, "foo-1.2_conf" for "foo-1.2.rpm",
        // whereas copyComponents takes every configuration tree in the directory. Having no tree
        // is normal and is not logged.
        if (QFileInfo(packages.filePath(configuration)).isDir()) {
            if (copyTree(packages.filePath(configuration), staging.filePath(configuration))) {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("Copied config directory %1\n").arg(configuration));
            } else {
                ORQ_LOG(LogLevel::Warn,
                        QStringLiteral("Unable to copy config directory %1\n").arg(configuration));
            }
        }
    }
    // One status call covers all staged packages, with the names joined as in "a.rpm,b.rpm".
    // Nothing is sent after a failed copy or when no package was reported.
    if (!staged.isEmpty()) {
        setGranularStatus(MessageCode::StageComponent, staged.join(QLatin1Char(',')), false);
    }
    CClock::sleepMs(kBundleCopyPauseMs);

    const QStringList bundles = packages.entryList({kBundleDescription}, QDir::Files, kNameOrder);
    // When nothing matches, the filter text stands in for the name so that the error line has
    // something to show. It is not used as a path for copying, since the empty list already
    // decides the condition below.
    const QString bundle = bundles.isEmpty() ? kBundleDescription : bundles.first();
    if (bundles.isEmpty() ||
        !CGlobal::copyFile(packages.filePath(bundle), staging.filePath(bundle), true)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Could not copy the %1 file from swpackages to staging directory")
                    .arg(bundle));
        // A missing or uncopied bundle description makes the whole call fail, even when every
        // package was copied.
        return MessageCode::FileCopyError;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Successfully copied %1 file from swpackages to staging directory")
                .arg(bundle));
    // Returns the loop's outcome, so a package that failed earlier is still reported after the
    // bundle description was copied successfully.
    return result;
}
