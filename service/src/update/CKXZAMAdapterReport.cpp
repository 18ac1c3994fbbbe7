// The update manager's combined report: the components still to install, the
// kinds of the baseline's components, the failed dependencies, and the
// inventory the stage publishes from them.

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "update/CKXZAMAdapter.h"
#include "update/ZamReportRecords.h"

namespace {

constexpr int kResultLogFlags = 7;

const QString kUpdateReport = QStringLiteral("updatetobeappliedreport");
const QString kInventoryReport = QStringLiteral("inventoryreport");
const QString kFailedDependencyReport = QStringLiteral("faileddependencyreport");
const QString kSystem = QStringLiteral("system");
const QString kNeedsInstall = QStringLiteral("needs_install");
const QString kComponent = QStringLiteral("component");
const QString kFileName = QStringLiteral("filename");
const QString kName = QStringLiteral("name");
const QString kVersion = QStringLiteral("version");
const QString kInstalledVersion = QStringLiteral("installedversion");
const QString kRebootRequired = QStringLiteral("reboot_required");
const QString kKind = QStringLiteral("typeofcomponent");
const QString kHasFailedDependencies = QStringLiteral("has_failed_dependencies");
const QString kHasOmittedComponents = QStringLiteral("has_omitted_components");
const QString kFailedDependenciesList = QStringLiteral("failed_dependencies_list");
const QString kFailedDependency = QStringLiteral("failed_dependency");

// the agent's own version: its package is never rewritten with an older one
constexpr int kOwnMajor = 6;
constexpr int kOwnMinor = 2;
constexpr int kOwnPatch = 1;

KIntentList componentsOf(const KSharedPtr& parent) {
    return ZamReportRecords::elements(parent, kComponent);
}

QString textOf(const KSharedPtr& record, const QString& member) {
    // No read flag is requested, so callers cannot tell an unreadable member from an empty one;
    // code that needs the difference calls getString with a flag of its own. The record must not
    // be null.
    return record->getString(member, nullptr);
}

bool isOwnPackage(const KSharedPtr& component) {
    // The marker may stand anywhere in the component's name, in any case.
    return textOf(component, kName).contains(ZAM_OWN_PACKAGE_MARKER, Qt::CaseInsensitive);
}

// a part that is no number counts as 0
int versionPart(const QStringList& parts, int index) {
    // For "6.2.1-45", split at the dots, index 2 holds "1-45"; the text before the hyphen is "1",
    // so the part is 1. For "6.2" index 2 lies past the end and gives 0, which makes it equal to
    // "6.2.0".
    if (index >= parts.size()) {
        return 0;
    }
    bool ok = false;
    const int value = parts.at(index).section(QLatin1Char('-'), 0, 0).toInt(&ok);
    return ok ? value : 0;
}

// the fallback below "/tmp" counts only while that directory is root's alone
QString fallbackReportDirectory() {
    const QString top = CPlatform::hostPath(ZAM_DATABASE_DIR);
    const QString localhost = CPlatform::hostPath(ZAM_TEMP_LOCALHOST_DIR);
    // Both levels have to pass, since write access to the upper directory is enough to replace the
    // lower one. The empty result means that no fallback may be read.
    if (!CGlobal::isTrustedDirectory(top) || !CGlobal::isTrustedDirectory(localhost)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The directory %1 is not a directory owned by root and closed to "
                               "others; no report is read from it")
                    .arg(localhost));
        return QString();
    }
    return localhost;
}

// Members the report lacks do not stop the record from being made, and without a reason list the
// reason is empty. parseCombinedReport sorts the record by that reason text, so it is copied
// unaltered.
KSharedPtr failedDependencyRecord(const KSharedPtr& component) {
    KSharedPtr record(new CKIntent);
    record->setString(QStringLiteral("ComponentFileName"), textOf(component, kFileName));
    record->setString(QStringLiteral("ComponentName"), textOf(component, kName));
    record->setString(QStringLiteral("VersionInBaseline"), textOf(component, kVersion));
    const KSharedPtr reasons = component->getChild(kFailedDependenciesList, nullptr);
    record->setString(QStringLiteral("ReasonForFailedDependency"),
                      reasons.isNull() ? QString() : textOf(reasons, kFailedDependency));
    return record;
}

}  // namespace

// True stands for failure here. A readable report with nothing to install returns false and sets
// needsInstallEmpty. The components, flags and failed dependencies stay in members for
// getInventoryResults. The dependency lists and the collected names are appended to and not
// cleared, which is why an adapter should parse one report only.
bool CKXZAMAdapter::parseCombinedReport(KIntentList& needsInstall, bool& ownPackageFound,
                                        QString& ownPackageFile, bool& needsInstallEmpty,
                                        bool verify) {
    needsInstall.clear();
    const QStringList pattern{m_newFileNames ? ZAM_COMBINED_REPORT_PATTERN
                                             : ZAM_COMBINED_REPORT_PATTERN_OLD};
    QDir directory(m_zamDirectory);
    QStringList names =
        directory.entryList(pattern, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    if (m_shortTimeout && !names.isEmpty() &&
        !QFileInfo::exists(directory.absoluteFilePath(names.first()))) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("The combined report xml file was not found in default path "
                               "checking in /tmp/KXZAM/localhost path as well"));
        const QString fallback = fallbackReportDirectory();
        // QDir takes an empty path as the current directory, so a refused fallback must yield an
        // empty name list instead of a listing.
        directory = QDir(fallback);
        names = fallback.isEmpty() ? QStringList()
                                   : directory.entryList(pattern, QDir::Files | QDir::Hidden,
                                                         QDir::Name | QDir::IgnoreCase);
    }
    // With two reports nothing shows which one belongs to this run, so neither is read.
    if (names.size() > 1) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("There are multiple reports found, Staging will fail."));
        return true;
    }
    if (names.isEmpty()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("The combined report xml file does not exists in %1\n")
                    .arg(m_zamDirectory));
        return true;
    }
    const QString path = directory.absolutePath() + QLatin1Char('/') + names.first();
    if (!QFileInfo::exists(path)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("The combined report xml file does not exist"));
        return true;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Reading the report xml file %1").arg(path));
    const KSharedPtr report = CKIntent::loadFromXmlFile(path);
    if (report.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Error in reading the mapping file %1").arg(path));
        return true;
    }

    const KSharedPtr system = report->getChildByPath({kUpdateReport, kSystem});
    const KSharedPtr pending =
        system.isNull() ? KSharedPtr() : system->getChild(kNeedsInstall, nullptr);
    // A missing element and one without content mean the same: the system is up to date with the
    // baseline. This returns before the failed dependencies are read, so their flags and lists
    // keep the values they had.
    if (pending.isNull() || pending->attributeNames().isEmpty()) {
        needsInstallEmpty = true;
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("needs to install components is empty in the combined report"));
        return false;
    }
    needsInstallEmpty = false;
    m_needsInstallList = componentsOf(pending);
    // This has to come before the list is handed out, or the agent's older package would still
    // reach the caller and the published inventory.
    skipOwnComponentDowngrade(m_needsInstallList);
    if (m_needsInstallList.isEmpty()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("There are no needs install components in the combined report"));
    } else {
        // The copied list points to the same records as the member list, so the kinds filled in
        // below show up in the caller's list too.
        needsInstall = m_needsInstallList;
        if (!verify) {
            // The pending components get their kind from the inventory part of the report, joined
            // by file name. If that part lists "a.rpm" as "Driver", the pending "a.rpm" becomes a
            // "Driver" and is counted as one by buildInventoryComponents. A file name listed twice
            // takes the later kind.
            QHash<QString, QString> kinds;
            const KSharedPtr inventory = report->getChild(kInventoryReport, nullptr);
            if (inventory.isNull()) {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("There are no components in inventory report"));
            }
            for (const KSharedPtr& component : componentsOf(inventory)) {
                bool nameRead = false;
                bool kindRead = false;
                const QString name = component->getString(kFileName, &nameRead);
                const QString kind = component->getString(kKind, &kindRead);
                // An entry lacking its name or its kind is left out, so that it cannot put an
                // empty kind on a pending component.
                if (nameRead && kindRead) {
                    kinds.insert(name, kind);
                }
            }
            for (const KSharedPtr& component : m_needsInstallList) {
                bool nameRead = false;
                const QString name = component->getString(kFileName, &nameRead);
                // A component the inventory does not know keeps whatever kind it came with.
                if (nameRead && kinds.contains(name)) {
                    component->setString(kKind, kinds.value(name));
                }
                // Only the first own package is reported. The caller has to pass ownPackageFound
                // as false, since a true value stops the search from the start.
                if (!ownPackageFound && isOwnPackage(component)) {
                    ownPackageFound = true;
                    ownPackageFile = name;
                }
            }
        } else {
            collectNeedsInstallNames(needsInstallEmpty);
        }
    }

    if (system.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("The content inside %1 tag is empty").arg(kSystem));
    } else {
        m_hasFailedDependencies = system->getBool(kHasFailedDependencies, nullptr);
        m_hasOmittedComponents = system->getBool(kHasOmittedComponents, nullptr);
    }
    // The flag decides, not the list: failed components in a report whose flag is off are not
    // read.
    if (m_hasFailedDependencies) {
        const KSharedPtr failed = report->getChildByPath({kFailedDependencyReport, kSystem});
        if (failed.isNull()) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Failed to read failed dependency components from report xml "
                                   "file %1")
                        .arg(path));
        } else {
            const KIntentList components = componentsOf(failed);
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Reading %1 number of failed dependency components")
                        .arg(components.size()));
            for (const KSharedPtr& component : components) {
                const KSharedPtr record = failedDependencyRecord(component);
                // The whole reason has to equal the signature text, in any case; a longer sentence
                // containing it does not count. A match goes into both lists, so it is also
                // published as an ordinary failed dependency, and it makes getInventoryResults
                // return 80.
                if (textOf(record, QStringLiteral("ReasonForFailedDependency"))
                        .compare(ZAM_SIGNATURE_FAILURE_TEXT, Qt::CaseInsensitive) == 0) {
                    m_signatureFailureList.append(record);
                }
                m_failedDependencyList.append(record);
            }
        }
    }
    return false;
}

// The agent's package stays in the list when it is newer than the running version, or of the same
// version with a build that checkComponentBuild accepts. Otherwise it is taken out, so that the
// manager's report does not lead to the agent being replaced by an older one.
void CKXZAMAdapter::skipOwnComponentDowngrade(KIntentList& components) {
    for (int i = 0; i < components.size(); ++i) {
        const KSharedPtr component = components.at(i);
        if (!isOwnPackage(component)) {
            continue;
        }
        const QStringList parts = textOf(component, kVersion).split(QLatin1Char('.'));
        const int major = versionPart(parts, 0);
        const int minor = versionPart(parts, 1);
        const int patch = versionPart(parts, 2);
        // The parts are weighed from left to right, a lower one counting only when those before it
        // are equal. Against 6.2.1, version 6.3.0 is newer because 3 is above 2, whatever its
        // patch; 6.2.0 is neither newer nor the same and is removed.
        const bool newer = major > kOwnMajor || (major == kOwnMajor && minor > kOwnMinor) ||
                           (major == kOwnMajor && minor == kOwnMinor && patch > kOwnPatch);
        const bool same = major == kOwnMajor && minor == kOwnMinor && patch == kOwnPatch;
        const QString file = textOf(component, kFileName);
        // The build is looked up in the source directory only for an equal version, as the version
        // alone settles the other cases.
        if (newer ||
            (same && CGlobal::checkComponentBuild(m_sourcePath + QLatin1Char('/') + file))) {
            return;
        }
        // Removing an entry inside an index loop shifts those behind it; that does no harm here
        // because the method returns straight afterwards.
        components.removeAt(i);
        ORQ_LOG_AUDIT(LogLevel::Info,
                      QStringLiteral("Skipping ORQ component[%1] to block rewrite to lower build "
                                     "number")
                          .arg(file),
                      kResultLogFlags);
        // only the first own package is judged
        return;
    }
}

// It reads m_needsInstallList, so it has to run after parseCombinedReport has filled and filtered
// that list. The result is left in needsInstallEmpty and m_needsInstallNames; the return value is
// the same in all cases.
int CKXZAMAdapter::collectNeedsInstallNames(bool& needsInstallEmpty) {
    for (const KSharedPtr& component : m_needsInstallList) {
        const QString name = textOf(component, kFileName);
        const bool sata = ZAM_SATA_DRIVER_PACKAGES.contains(name);
        // A SATA driver package as the sole pending component counts as nothing to install. Beside
        // other components it is merely left out of the names: with one such driver and "fw.bin"
        // pending, only "fw.bin" is collected.
        if (m_needsInstallList.size() == 1 && sata) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("SATA drivers are present "));
            needsInstallEmpty = true;
        } else if (!sata) {
            // a lone pending component counts too, or its activation would
            // read as done
            m_needsInstallNames.append(name);
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("names of needs_install field components %1").arg(name));
        }
    }
    return 1;
}

// The two counts start from 0 here, but rebootRequired is only ever raised, so the caller has to
// set it to false beforehand. Records are appended to the inventory list without clearing it.
bool CKXZAMAdapter::buildInventoryComponents(KIntentList components, KIntentList& inventory,
                                             int& softwareAndDriverCount, int& firmwareCount,
                                             bool& rebootRequired) {
    softwareAndDriverCount = 0;
    firmwareCount = 0;
    // Each component's reading overwrites this flag, so the return value speaks for the last
    // component alone. It is true for an empty list.
    bool rebootRead = true;
    for (const KSharedPtr& component : components) {
        KSharedPtr record(new CKIntent);
        record->setString(QStringLiteral("ComponentFileName"), textOf(component, kFileName));
        record->setString(QStringLiteral("ComponentName"), textOf(component, kName));
        const QString kind = textOf(component, kKind);
        // A kind other than these three, an empty one included, raises neither count. A
        // "Software", a "Driver" and an unknown component give 2 and 0 while three records are
        // made, so the counts need not add up to the number of components.
        if (kind.compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0 ||
            kind.compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0) {
            ++softwareAndDriverCount;
        } else if (kind.compare(QLatin1String("Firmware"), Qt::CaseInsensitive) == 0) {
            ++firmwareCount;
        }
        record->setString(QStringLiteral("ComponentType"), kind);
        record->setString(QStringLiteral("VersionInBaseline"), textOf(component, kVersion));
        // An empty installed version is replaced by the marker text, so the record always tells a
        // new component from one being updated.
        const QString installed = textOf(component, kInstalledVersion);
        record->setString(QStringLiteral("InstalledVersion"),
                          installed.isEmpty() ? ZAM_NOT_INSTALLED : installed);
        const QString reboot = component->getString(kRebootRequired, &rebootRead);
        // Either text from any one component is enough to require a reboot for the whole
        // deployment. The record below still gets the component's own text unchanged.
        if (!rebootRequired &&
            (reboot.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0 ||
             reboot.compare(QLatin1String("Required"), Qt::CaseInsensitive) == 0)) {
            rebootRequired = true;
        }
        record->setString(QStringLiteral("RebootRequired"), reboot);
        inventory.append(record);
    }
    return rebootRead;
}

// It publishes what parseCombinedReport left in the members, so that has to run first, and with
// verify off if the kinds are to be filled in from the report's inventory part.
int CKXZAMAdapter::getInventoryResults(CKIntent& inventory) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("In CKXZAMAdapter::getInventoryResults():%1\n").arg(QString()));
    // With nothing pending only the count is written; the other members of the caller's inventory
    // stay as they came.
    if (m_needsInstallList.isEmpty()) {
        inventory.setLongLong(QStringLiteral("ComponentCount"), 0);
        return 0;
    }
    KIntentList components;
    int softwareAndDriverCount = 0;
    int firmwareCount = 0;
    bool rebootRequired = false;
    // a last component without a readable reboot text reads as needing no
    // reboot: leaving the inventory unwritten would lose it and report success
    (void)buildInventoryComponents(m_needsInstallList, components, softwareAndDriverCount,
                                   firmwareCount, rebootRequired);
    inventory.setBool(QStringLiteral("HasFailedDependencies"), m_hasFailedDependencies);
    inventory.setBool(QStringLiteral("HasOmittedComponents"), m_hasOmittedComponents);
    inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
    inventory.setBool(QStringLiteral("RebootRequiredAfterDeploy"), rebootRequired);
    // This counts every record, including those whose kind falls into neither of the two counts
    // that follow.
    inventory.setLongLong(QStringLiteral("ComponentCount"), components.size());
    inventory.setLongLong(QStringLiteral("SoftwareAndDriverComponentCount"),
                          softwareAndDriverCount);
    inventory.setLongLong(QStringLiteral("FirmwareComponentCount"), firmwareCount);
    ZamReportRecords::storeList(inventory, QStringLiteral("ComponentInventory"), components);
    // Without the flag the list is not stored, so a reader of the inventory should look at
    // HasFailedDependencies first.
    if (m_hasFailedDependencies) {
        ZamReportRecords::storeList(inventory, QStringLiteral("FailedDependencyComponents"),
                                    m_failedDependencyList);
    }
    // The signature failures are judged last, after the rest of the inventory is filled in. A
    // return of 80 therefore still leaves the caller a complete record to publish.
    if (m_signatureFailureList.isEmpty()) {
        return 0;
    }
    ZamReportRecords::storeList(inventory,
                                QStringLiteral("FailedDependencyVerificationFailedComponents"),
                                m_signatureFailureList);
    return kInventorySignatureFailed;
}
