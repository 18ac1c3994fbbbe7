// The update manager's install details after a deploy: the node's outcome
// and the component results in the SystemInventory record; the check of the
// staged files before a deploy, and the results after an activation.

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include "constants/Constants.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "records/ORQDataMembers.h"
#include "sync/CORQMetadataInterface.h"
#include "update/CKXZAMAdapter.h"
#include "update/ZamReportRecords.h"

namespace {

// the report's elements
const QString kIsInstallerSuccess = QStringLiteral("IsInstallerSuccess");
const QString kHasOmittedComponents = QStringLiteral("HasOmittedComponents");
const QString kNodeReturnCode = QStringLiteral("NodeReturnCode");
// The same text as kComponentCount further down: this one is read from the report, that one is
// written to the inventory record.
const QString kReportComponentCount = QStringLiteral("ComponentCount");
const QString kHasFailedDependencies = QStringLiteral("HasFailedDependencies");
const QString kComponentResults = QStringLiteral("ComponentResults");
const QString kComponent = QStringLiteral("Component");
// In the report this member holds what the inventory keeps as ComponentFileName, so
// mergeComponentResults matches the two against each other.
const QString kComponentName = QStringLiteral("ComponentName");
const QString kComponentDescription = QStringLiteral("ComponentDescription");
const QString kInstalledVersion = QStringLiteral("InstalledVersion");
const QString kPreviousVersion = QStringLiteral("PreviousVersion");
const QString kResultCode = QStringLiteral("ResultCode");
const QString kIsComponentSuccess = QStringLiteral("IsComponentSuccess");
const QString kComponentReturnCode = QStringLiteral("ComponentReturnCode");
// copied as text onto a staged component
const QStringList kCopiedTexts = {
    QStringLiteral("ComponentSize"), QStringLiteral("ComponentInstallTimeInSecs"),
    QStringLiteral("ComponentStartTime"), QStringLiteral("ComponentEndTime")};

// the inventory's members
const QString kComponentInventory = QStringLiteral("ComponentInventory");
const QString kComponentFileName = QStringLiteral("ComponentFileName");
const QString kPreviousInstalledVersion = QStringLiteral("PreviousInstalledVersion");
const QString kRebootRequired = QStringLiteral("RebootRequired");
const QString kDeploymentResult = QStringLiteral("DeploymentResult");
const QString kComponentType = QStringLiteral("ComponentType");
const QString kVersionInBaseline = QStringLiteral("VersionInBaseline");
const QString kNodeStatus = QStringLiteral("NodeStatus");
const QString kRebootRequiredAfterDeploy = QStringLiteral("RebootRequiredAfterDeploy");
const QString kComponentCount = QStringLiteral("ComponentCount");
const QString kFirmwareCount = QStringLiteral("FirmwareComponentCount");
const QString kSoftwareAndDriverCount = QStringLiteral("SoftwareAndDriverComponentCount");
const QString kFailedComponents = QStringLiteral("FailedComponents");

// the settings read
const QString kDirectDeploy = QStringLiteral("DirectDeploy");
const QString kOwnComponent = QStringLiteral("ORQCompName");

// a report component's ResultCode when its component needs a reboot
constexpr int kResultCodeRebootRequired = 1;

const QString kNoInventory =
    QStringLiteral("Failed to read ComponentInventory from systeminventory");

void logEntry(const char* operation) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("In CKXZAMAdapter::%1():%2\n").arg(QLatin1String(operation), QString()));
}

QString textOf(const KSharedPtr& record, const QString& member) {
    return record->getString(member, nullptr);
}

// An empty version text becomes ZAM_NOT_INSTALLED, so a stored version member is not left blank
// when the report has no version for it.
QString versionOrNotInstalled(const KSharedPtr& result, const QString& member) {
    const QString version = textOf(result, member);
    return version.isEmpty() ? ZAM_NOT_INSTALLED : version;
}

// logs the flag and adds the file name to the failed list when it is clear
void noteSuccess(const KSharedPtr& result, const QString& file, QStringList& failed) {
    const bool success = result->getBool(kIsComponentSuccess, nullptr);
    if (!success) {
        failed.append(file);
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Component %1 IsComponentSuccess flag is %2")
                                .arg(file)
                                .arg(success ? 1 : 0));
}

// a count the record does not hold counts as none
qlonglong countOf(const CKIntent& inventory, const QString& member) {
    bool ok = false;
    const qlonglong count = inventory.getLongLong(member, &ok);
    return ok ? count : 0;
}

// Reads the DeploymentResult that the deploy stored, ignoring case; updateActivationResults uses
// it to pick the components it may change.
bool isRebootPending(const KSharedPtr& component) {
    return ZAM_RESULTS_REBOOT_PENDING.contains(textOf(component, kDeploymentResult),
                                               Qt::CaseInsensitive);
}

}  // namespace

// Copies the node's outcome first and then the component results, either merged into the staged
// list or built as a new one. A report that is absent or cannot be loaded gives kRunFailed and
// leaves the inventory untouched. Otherwise the return value is the validated node return code,
// whatever happens with the components.
int CKXZAMAdapter::updateDeployResults(CKIntent& inventory) {
    logEntry("updateDeployResults");
    const QString path = getInstallDetailsFilePath(m_newFileNames);
    if (!QFileInfo::exists(path)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("The %1 file does not exists.\n").arg(path));
        return kRunFailed;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Reading the report xml file %1\n").arg(path));
    const KSharedPtr report = CKIntent::loadFromXmlFile(path);
    if (report.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Error in reading the file %1\n").arg(path));
        return kRunFailed;
    }

    // The node's members are written before the component section is looked at, so a report
    // without that section still publishes its outcome.
    inventory.setBool(kIsInstallerSuccess, report->getBool(kIsInstallerSuccess, nullptr));
    inventory.setBool(kHasOmittedComponents, report->getBool(kHasOmittedComponents, nullptr));
    const int nodeReturnCode = ZamReportRecords::integer(*report, kNodeReturnCode);
    // One raw code feeds two answers: the result returned to the caller, and the node status text,
    // which is converted from the raw code and not from this result.
    const int result = validateCommandResponse(nodeReturnCode);
    inventory.setString(kNodeStatus, convertToTQSNodeStatus(nodeReturnCode));
    inventory.setBool(kRebootRequiredAfterDeploy, result == kRunSuccessRebootRequired);
    // a report without a readable count leaves the one the stage recorded
    const int componentCount = ZamReportRecords::integer(*report, kReportComponentCount);
    if (componentCount != CKIntent::kMissingInteger) {
        inventory.setLongLong(kComponentCount, componentCount);
    }

    // Returning here skips the recount at the end, so the count taken from the report, or the one
    // the stage recorded, stays in place.
    if (!report->hasAttribute(kComponentResults)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("ComponentResults section is empty in file %1").arg(path));
        return result;
    }
    const KIntentList results =
        ZamReportRecords::elements(report->getChild(kComponentResults, nullptr), kComponent);
    if (results.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("No components found in %1\n").arg(path));
    } else {
        // Without a metadata object, direct deploy counts as off and the requestor as empty.
        const bool directDeploy =
            m_metadata != nullptr && m_metadata->getBool(NS_SETTINGS, kDirectDeploy);
        const QString requestor =
            m_metadata != nullptr
                ? m_metadata->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR)
                : QString();
        // In these two cases the component list is made from the report alone, and a list already
        // in the inventory is replaced instead of matched.
        if (directDeploy ||
            requestor.compare(ZAM_LIST_BUILDING_REQUESTOR, Qt::CaseInsensitive) == 0) {
            buildComponentResults(results, inventory);
            inventory.setBool(kHasFailedDependencies,
                              report->getBool(kHasFailedDependencies, nullptr));
            // the report gives no kinds; the count is that of the records,
            // or a deploy of five components would publish 0
            inventory.setLongLong(kFirmwareCount, 0);
            inventory.setLongLong(kSoftwareAndDriverCount, 0);
            inventory.setLongLong(kComponentCount, results.size());
            return result;
        }
        // a staged inventory that is missing is logged; the node's outcome stands
        (void)mergeComponentResults(results, inventory);
    }
    // This replaces the count read from the report: 2 firmware components and 3 software and
    // driver components give 5. It also runs when the report's component section holds no
    // components.
    inventory.setLongLong(kComponentCount, countOf(inventory, kFirmwareCount) +
                                               countOf(inventory, kSoftwareAndDriverCount));
    return result;
}

// Joins report and inventory by name: the report's ComponentName must equal the staged
// ComponentFileName, case included. Staged components keep their order and none is added, so a
// report entry that was not staged is ignored. Returns 1 without changing the record when nothing
// is staged, otherwise 0.
int CKXZAMAdapter::mergeComponentResults(const KIntentList& results, CKIntent& inventory) {
    // a name listed twice: the later result holds
    QHash<QString, int> positions;
    for (int i = 0; i < results.size(); ++i) {
        // Inserting an existing key replaces its value: for the names A, B, A the table ends as A
        // at 2 and B at 1.
        positions.insert(textOf(results.at(i), kComponentName), i);
    }
    const KIntentList staged = inventory.getIntentList(kComponentInventory, nullptr);
    if (staged.isEmpty()) {
        ORQ_LOG(LogLevel::Error, kNoInventory);
        return 1;
    }
    const QString ownComponent =
        m_metadata != nullptr ? m_metadata->getString(TOOL_NAMESPACE, kOwnComponent) : QString();
    QStringList failed;
    for (const KSharedPtr& component : staged) {
        const QString file = textOf(component, kComponentFileName);
        if (!positions.contains(file)) {
            // the agent's own package is installed apart and keeps its result
            if (ownComponent.isEmpty() || file.compare(ownComponent, Qt::CaseInsensitive) != 0) {
                // Staged but absent from the report: the result is overwritten, while the version
                // members keep what they held.
                component->setString(kDeploymentResult, ZAM_NOT_SELECTED_FOR_DEPLOY);
            }
            // The step past the lookup is needed, because value() gives 0 for an unknown name and
            // the component would then take the first result of the report.
            continue;
        }
        const KSharedPtr result = results.at(positions.value(file));
        component->setString(kPreviousInstalledVersion,
                             versionOrNotInstalled(result, kPreviousVersion));
        component->setString(kInstalledVersion, versionOrNotInstalled(result, kInstalledVersion));
        noteSuccess(result, file, failed);
        // The return code is kept as text, and this is the text that isRebootPending examines
        // after an activation.
        component->setString(kDeploymentResult, textOf(result, kComponentReturnCode));
        for (const QString& member : kCopiedTexts) {
            component->setString(member, textOf(result, member));
        }
    }
    // The whole staged list goes back under its member, including the components the report did
    // not mention.
    ZamReportRecords::storeList(inventory, kComponentInventory, staged);
    // Without a failure the member is not written at all, so a reader has to expect that it may be
    // absent.
    if (!failed.isEmpty()) {
        inventory.setStringList(kFailedComponents, failed);
    }
    return 0;
}

// Makes one new record for each report entry, in report order. Names are not matched or merged
// here, so a name listed twice gives two records, in step with the caller's count of
// results.size().
void CKXZAMAdapter::buildComponentResults(const KIntentList& results, CKIntent& inventory) {
    KIntentList components;
    QStringList failed;
    for (const KSharedPtr& result : results) {
        const QString name = textOf(result, kComponentName);
        // Each pass needs its own record: the list holds pointers, and a shared one would make
        // every entry show the last component.
        KSharedPtr record(new CKIntent);
        record->setString(kComponentFileName, name);
        // The names shift between the two formats: the report's ComponentName has become the file
        // name above, and its description becomes the ComponentName here.
        record->setString(kComponentName, textOf(result, kComponentDescription));
        record->setString(kInstalledVersion, versionOrNotInstalled(result, kInstalledVersion));
        record->setString(kPreviousInstalledVersion,
                          versionOrNotInstalled(result, kPreviousVersion));
        // The reboot answer comes from ResultCode, not from the ComponentReturnCode stored below:
        // 1 gives Yes, any other value gives No.
        const bool reboot =
            ZamReportRecords::integer(*result, kResultCode) == kResultCodeRebootRequired;
        record->setString(kRebootRequired, reboot ? QStringLiteral("Yes") : QStringLiteral("No"));
        record->setString(kDeploymentResult, textOf(result, kComponentReturnCode));
        // Type and baseline version are written as empty text, so the members exist in the record
        // although nothing is known for them.
        record->setString(kComponentType, QString());
        record->setString(kVersionInBaseline, QString());
        noteSuccess(result, name, failed);
        components.append(record);
    }
    ZamReportRecords::storeList(inventory, kComponentInventory, components);
    if (!failed.isEmpty()) {
        inventory.setStringList(kFailedComponents, failed);
    }
}

// Checks by name only that the staged files are there; size and content are not looked at. Returns
// 0 when each component is found or skipped, and 1 for an empty inventory or at the first missing
// file.
int CKXZAMAdapter::compareComponents(const CKIntent& inventory, const QStringList& skip) {
    logEntry("compareComponents");
    const KIntentList components = inventory.getIntentList(kComponentInventory, nullptr);
    if (components.isEmpty()) {
        ORQ_LOG(LogLevel::Info, kNoInventory);
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Getting component names from the system inventory"));
    // The directory is listed once, top level only, with hidden and system entries included. If it
    // does not exist the list is empty, and the first component not skipped ends the check with 1.
    const QStringList entries =
        QDir(m_zamDirectory)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const KSharedPtr& component : components) {
        const QString file = textOf(component, kComponentFileName);
        ORQ_LOG(LogLevel::Info, QStringLiteral("component names :%1\n").arg(file));
        // The exclusion is tested before the presence, so a skipped component may be absent from
        // the directory.
        if (skip.contains(file, Qt::CaseInsensitive)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Skipping component since it is present in exclusion list\n"));
            continue;
        }
        if (!entries.contains(file, Qt::CaseInsensitive)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("one or more components are missing in staging directory\n"));
            return 1;
        }
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("all the components are present in staging directory\n"));
    return 0;
}

// Turns components waiting for a reboot into successes. Other results, such as a failure or a
// component not selected, are left as they are.
int CKXZAMAdapter::updateActivationResults(CKIntent& inventory, bool force) {
    logEntry("updateActivationResults");
    // Set before the inventory is read, so the node status is a success even when the function
    // returns 1 for want of components.
    inventory.setString(kNodeStatus, ZAM_RESULT_SUCCESS);
    const KIntentList components = inventory.getIntentList(kComponentInventory, nullptr);
    if (components.isEmpty()) {
        ORQ_LOG(LogLevel::Info, kNoInventory);
        return 1;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Component Inventory is getting updated after activation\n"));
    // Either condition makes every pending component a success without asking m_needsInstallNames.
    const bool forced = force || m_shortTimeout;
    bool changed = false;
    for (const KSharedPtr& component : components) {
        if (!isRebootPending(component)) {
            continue;
        }
        // a component the verify still found to install stays pending
        if (forced || !m_needsInstallNames.contains(textOf(component, kComponentFileName))) {
            component->setString(kDeploymentResult, ZAM_RESULT_SUCCESS);
            changed = true;
        }
    }
    const bool stored = ZamReportRecords::storeList(inventory, kComponentInventory, components);
    // The return value has two meanings: a forced run gives 0 only if at least one component
    // changed, while a normal run gives 0 when the list was stored, even with nothing changed.
    if (forced) {
        return changed ? 0 : 1;
    }
    return stored ? 0 : 1;
}
