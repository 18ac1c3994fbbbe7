/*
 * Copies the stored component inventory into m_inventory, prints it as the inventory section of
 * the report, and turns message keys into registry text. loadInventory has to run before
 * writeInventoryReport, because the print step takes its counts, flags and component lists from
 * that copy and skips whatever the copy lacks. The heading and the direct-deploy choice are still
 * read from the metadata while printing. The message lookup stands apart from this: resolveMessage
 * picks a registry, registryMessage parses it, and fillPlaceholders puts the arguments into a
 * text.
 */
#include <algorithm>

#include "constants/Constants.h"
#include "deploy/CStagingLayout.h"
#include "global/CGlobal.h"
#include "report/CReport.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CStagingDirectoryFile.h"

using namespace report;

namespace {

// Each of these names is the metadata member and the attribute in m_inventory, and for printed
// values also the label. Changing a string therefore changes the lookup as well as the output.
const QString kIsInstallerSuccess = QStringLiteral("IsInstallerSuccess");
const QString kNodeStatus = QStringLiteral("NodeStatus");
const QString kHasFailedDependencies = QStringLiteral("HasFailedDependencies");
const QString kHasOmittedComponents = QStringLiteral("HasOmittedComponents");
const QString kRebootRequiredAfterDeploy = QStringLiteral("RebootRequiredAfterDeploy");
const QString kComponentCount = QStringLiteral("ComponentCount");
const QString kSoftwareAndDriverCount = QStringLiteral("SoftwareAndDriverComponentCount");
const QString kFirmwareCount = QStringLiteral("FirmwareComponentCount");
const QString kComponentInventory = QStringLiteral("ComponentInventory");
const QString kFailedDependencyComponents = QStringLiteral("FailedDependencyComponents");

const QString kComponentFileName = QStringLiteral("ComponentFileName");
const QString kComponentName = QStringLiteral("ComponentName");
// Used to sort components into sections; it is not among the members of a sorted copy, so the type
// itself is not printed.
const QString kComponentType = QStringLiteral("ComponentType");
const QString kDeploymentResult = QStringLiteral("DeploymentResult");
const QString kInstalledVersion = QStringLiteral("InstalledVersion");
const QString kPreviousInstalledVersion = QStringLiteral("PreviousInstalledVersion");
const QString kVersionInBaseline = QStringLiteral("VersionInBaseline");
const QString kRebootRequired = QStringLiteral("RebootRequired");
const QString kReasonForFailedDependency = QStringLiteral("ReasonForFailedDependency");
// the members a sorted component copy always holds, in no particular order
const QStringList kSortedComponentMembers = {
    kComponentFileName,        kComponentName,  kDeploymentResult, kInstalledVersion,
    kPreviousInstalledVersion, kRebootRequired, kVersionInBaseline};

// the staging-results heading is wider: it carries its remark
const QString kStagingRule = QString(71, QLatin1Char('-'));
// The 20 dashes match the 20 characters of kDeployHeading, as the 71 above match kStagingHeading.
// Change a heading and its rule together.
const QString kDeployRule = QString(20, QLatin1Char('-'));
const QString kStagingHeading =
    QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>");
const QString kDeployHeading = QStringLiteral("[ INVENTORY REPORT ]");
const QString kReasonHeader =
    QStringLiteral("Following components or libraries are not installed on the system");
// the label of each missing part under the reason line
const QString kReasonPartLabel = QString(30, QLatin1Char(' '));

// Placeholder numbers as QString::arg reads them: "%" and one or two digits,
// 1 to 99. Sets number and length when one starts at i.
bool placeholderAt(const QString& text, int i, int& number, int& length) {
    // A "%" at the very end of the text, or one not followed by a digit, is ordinary text. The
    // size check has to come before the look at i + 1.
    if (text.at(i) != QLatin1Char('%') || i + 1 >= text.size() || !text.at(i + 1).isDigit()) {
        return false;
    }
    number = text.at(i + 1).digitValue();
    length = 2;
    // At most two digits are taken: "%12" gives 12 with length 3, and in "%123" the "3" stays
    // behind as plain text. "%07" and "%7" both give 7.
    if (i + 2 < text.size() && text.at(i + 2).isDigit()) {
        number = number * 10 + text.at(i + 2).digitValue();
        length = 3;
    }
    // "%0" and "%00" are no placeholders. The out parameters are already changed by then, so use
    // them only after a true result.
    return number > 0;
}

}  // namespace

// Fills m_inventory from the stored inventory and returns true when at least one requested member
// exists. Missing members are logged and left out, which is how the print step later knows to omit
// their lines.
bool CReport::loadInventory(bool withDeployResults) {
    // A new record each time, so nothing from an earlier load can show up in this report.
    m_inventory = KSharedPtr(new CKIntent);
    bool anyFound = false;
    const auto present = [this, &anyFound](const QString& member) {
        if (!m_metadata->hasLocalMember(SYSTEM_INVENTORY_CLASS, member)) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Field %1 does not exist in %2 namespace")
                                        .arg(member, SYSTEM_INVENTORY_CLASS));
            return false;
        }
        anyFound = true;
        return true;
    };
    // Returns false for an absent flag as well as for a stored "no". The two differ only in
    // m_inventory, where an absent flag sets no attribute.
    const auto copyFlag = [this, &present](const QString& member) {
        if (!present(member)) {
            return false;
        }
        const bool value = m_metadata->getBool(SYSTEM_INVENTORY_CLASS, member);
        // Kept as display text, since the report prints the attribute unchanged.
        m_inventory->setString(member, yesNo(value));
        return value;
    };
    // An absent count and a stored 0 both return 0, but the stored 0 is also set in m_inventory
    // and so still gets its line.
    const auto copyCount = [this, &present](const QString& member) {
        if (!present(member)) {
            return 0;
        }
        const int value = m_metadata->getInteger(SYSTEM_INVENTORY_CLASS, member);
        m_inventory->setInt(member, value);
        return value;
    };
    const auto copyList = [this, &present](const QString& member) {
        if (present(member)) {
            m_inventory->setIntentList(
                member, m_metadata->getRecordList(SYSTEM_INVENTORY_CLASS, member), true);
        }
    };

    // These two describe a deployment and are asked for only when the caller wants deploy results.
    if (withDeployResults) {
        copyFlag(kIsInstallerSuccess);
        if (present(kNodeStatus)) {
            m_inventory->setString(kNodeStatus,
                                   m_metadata->getString(SYSTEM_INVENTORY_CLASS, kNodeStatus));
        }
    }
    const bool hasFailedDependencies = copyFlag(kHasFailedDependencies);
    copyFlag(kHasOmittedComponents);
    copyFlag(kRebootRequiredAfterDeploy);
    // With a total of zero or none, the partial counts and the component list are not even looked
    // up, so they cannot make anyFound true.
    if (copyCount(kComponentCount) > 0) {
        copyCount(kSoftwareAndDriverCount);
        copyCount(kFirmwareCount);
        copyList(kComponentInventory);
    }
    // The list of failed components is fetched only when the flag read above is present and true.
    if (hasFailedDependencies) {
        copyList(kFailedDependencyComponents);
    }
    return anyFound;
}

// Prints the heading, the flags, the counts, the component sections and the failed dependencies,
// in that order. A value without an attribute in m_inventory gets no line.
void CReport::writeInventoryReport(bool withDeployResults) {
    // the heading follows the stored inventory, not the caller's flag
    if (!m_metadata->hasLocalMember(SYSTEM_INVENTORY_CLASS, kIsInstallerSuccess)) {
        writeLine(QLatin1Char('\n') + kStagingRule);
        writeLine(kStagingHeading);
        writeLine(kStagingRule + QLatin1Char('\n'));
    } else {
        writeLine(QLatin1Char('\n') + kDeployRule);
        writeLine(kDeployHeading);
        writeLine(kDeployRule + QLatin1Char('\n'));
    }

    // The list fixes the print order: the total comes first, the reboot flag last, and the deploy
    // results go between them when asked for.
    QStringList flagLines = {kComponentCount, kHasFailedDependencies, kHasOmittedComponents};
    if (withDeployResults) {
        flagLines << kIsInstallerSuccess << kNodeStatus;
    }
    flagLines << kRebootRequiredAfterDeploy;
    for (const QString& label : flagLines) {
        if (m_inventory->hasAttribute(label)) {
            writeLabelValue(label, m_inventory->getString(label, nullptr));
        }
    }

    const int count = m_inventory->hasAttribute(kComponentCount)
                          ? m_inventory->getInt(kComponentCount, nullptr)
                          : 0;
    // Without components the section ends here, after the flag lines; the failed-dependency list
    // below is not reached either.
    if (count <= 0) {
        return;
    }
    // Both stay 0 under direct deploy, where the single unsorted section below does not use them.
    int softwareCount = 0;
    int firmwareCount = 0;
    // Direct deploy makes no split into software and firmware, so the partial counts are neither
    // printed nor read.
    if (!m_metadata->getBool(TOOLS_SETTINGS_CLASS, MEMBER_DIRECT_DEPLOY)) {
        for (const QString& label : {kSoftwareAndDriverCount, kFirmwareCount}) {
            if (m_inventory->hasAttribute(label)) {
                writeLabelValue(label, m_inventory->getString(label, nullptr));
            }
        }
        if (m_inventory->hasAttribute(kSoftwareAndDriverCount)) {
            softwareCount = m_inventory->getInt(kSoftwareAndDriverCount, nullptr);
        }
        if (m_inventory->hasAttribute(kFirmwareCount)) {
            firmwareCount = m_inventory->getInt(kFirmwareCount, nullptr);
        }
    }

    if (m_inventory->hasAttribute(kComponentInventory)) {
        const KIntentList components = m_inventory->getIntentList(kComponentInventory, nullptr);
        if (!m_metadata->getBool(TOOLS_SETTINGS_CLASS, MEMBER_DIRECT_DEPLOY)) {
            KIntentList softwareAndDrivers;
            KIntentList firmware;
            splitComponentsByType(components, softwareAndDrivers, firmware);
            // the stored counts decide, whatever the lists hold
            if (softwareCount > 0) {
                // A stored count of 2 with an empty list prints the title alone, while a count of
                // 0 hides the section even if the list has entries.
                writeComponent(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"), softwareAndDrivers,
                               withDeployResults);
            }
            if (firmwareCount > 0) {
                writeComponent(QStringLiteral("FIRMWARE COMPONENTS"), firmware, withDeployResults);
            }
        } else {
            // Here the original records are printed in their stored order, whatever their type,
            // and only with the members each one has.
            writeComponent(QStringLiteral("Components"), components, withDeployResults);
        }
    }
    writeFailedDependencies();
}

// Prints the components whose dependencies failed. Nothing is written, not even the title, when
// the list is absent or empty.
void CReport::writeFailedDependencies() {
    if (!m_inventory->hasAttribute(kFailedDependencyComponents)) {
        return;
    }
    const KIntentList failed = m_inventory->getIntentList(kFailedDependencyComponents, nullptr);
    if (failed.isEmpty()) {
        return;
    }
    writeLine(QStringLiteral("\n%1\n").arg(QStringLiteral("FAILED DEPENDENCY COMPONENTS")));
    int number = 0;
    for (const KSharedPtr& record : failed) {
        // The number is raised before the null check, so an empty record keeps its place: with
        // three records and the second null, the headings still run 1, 2, 3.
        writeLine(QStringLiteral("Component %1)\n").arg(++number));
        if (record.isNull()) {
            continue;
        }
        for (const QString& label : {kComponentFileName, kComponentName, kVersionInBaseline}) {
            if (record->hasAttribute(label)) {
                writeLabelValue(label, record->getString(label, nullptr));
            }
        }
        if (record->hasAttribute(kReasonForFailedDependency)) {
            // The reason is a comma-separated list. Empty parts are kept and nothing is trimmed,
            // so "a,,b" prints three lines, the middle one without a value, and an empty reason
            // prints one such line.
            const QStringList parts = record->getString(kReasonForFailedDependency, nullptr)
                                          .split(QLatin1Char(','), Qt::KeepEmptyParts);
            // The reason's own line carries the fixed introduction; the parts follow one to a line
            // under a blank label.
            writeLabelValue(kReasonForFailedDependency, kReasonHeader);
            for (const QString& part : parts) {
                writeLabelValue(kReasonPartLabel, part);
            }
        }
    }
}

// Appends copies of the components to the two lists by type, keeping their order. The stored
// records are not changed.
void CReport::splitComponentsByType(const KIntentList& components, KIntentList& softwareAndDrivers,
                                    KIntentList& firmware) {
    for (const KSharedPtr& component : components) {
        if (component.isNull()) {
            continue;
        }
        const QString type = component->getString(kComponentType, nullptr);
        KIntentList* target = nullptr;
        // Types are matched in any case, and drivers share a list with software.
        if (type.compare(QLatin1String("software"), Qt::CaseInsensitive) == 0 ||
            type.compare(QLatin1String("driver"), Qt::CaseInsensitive) == 0) {
            target = &softwareAndDrivers;
        } else if (type.compare(QLatin1String("firmware"), Qt::CaseInsensitive) == 0) {
            target = &firmware;
        } else {
            // A component of another type goes into neither list, so this log line is its only
            // trace in the sorted output.
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Component %1 is not Software or Driver or Firmware")
                        .arg(component->getString(kComponentFileName, nullptr)));
            continue;
        }
        // every member of a sorted copy is printed, empty ones included
        KSharedPtr copy(new CKIntent);
        // Setting every member makes hasAttribute true throughout the copy, which is what
        // writeComponent goes by when it decides whether to print a line.
        for (const QString& member : kSortedComponentMembers) {
            copy->setString(member, component->getString(member, nullptr));
        }
        target->append(copy);
    }
}

// Prints one titled section, for sorted copies as well as for original records. Numbering starts
// again at 1 in each section, and a null record leaves a heading with no fields.
void CReport::writeComponent(const QString& title, const KIntentList& components,
                             bool withDeployResults) {
    writeLine(QStringLiteral("\n%1").arg(title));
    int number = 0;
    for (const KSharedPtr& component : components) {
        writeLine(QStringLiteral("\nComponent %1)\n").arg(++number));
        if (component.isNull()) {
            continue;
        }
        const auto field = [this, &component](const QString& label) {
            if (component->hasAttribute(label)) {
                writeLabelValue(label, component->getString(label, nullptr));
            }
        };
        field(kComponentFileName);
        field(kComponentName);
        // The result and the previous version belong to a deployment, so a report on staging alone
        // leaves them out.
        if (withDeployResults) {
            field(kDeploymentResult);
        }
        field(kInstalledVersion);
        if (withDeployResults) {
            field(kPreviousInstalledVersion);
        }
        // Tested for text and not just for presence: a sorted copy always holds this attribute,
        // and an empty baseline version would otherwise print a label without a value.
        if (!component->getString(kVersionInBaseline, nullptr).isEmpty()) {
            field(kVersionInBaseline);
        }
        field(kRebootRequired);
    }
}

// Finds the text for a message key in one of two registries: the agent's own, beside the
// application, or the update manager's catalogue in the staging directory. An empty result means
// failure, and the reason has been logged.
QString CReport::resolveMessage(const QString& key, bool withMessage, bool fromUpdateManager) {
    if (!fromUpdateManager) {
        return lookupRegistryMessage(
            CGlobal::applicationDirPath() + QLatin1Char('/') + MESSAGE_REGISTRY_FILE, key,
            withMessage);
    }
    const QString staging = m_metadata->getString(TOOLS_DATA_CLASS, MEMBER_STAGING_DIRECTORY);
    // without a staging directory there is no registry to read (never one
    // in the working directory)
    if (staging.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Reading Contents from file %1 failed")
                                     .arg(CStagingLayout::MESSAGE_CATALOGUE));
        return QString();
    }
    // The joined path is used for log texts; the read below takes the directory and the file name
    // separately.
    const QString path = staging + QLatin1Char('/') + CStagingLayout::MESSAGE_CATALOGUE;
    // the manager's catalogue is read only from a directory the policy
    // admits now, through a descriptor of it
    QByteArray content;
    // Any outcome but Done counts as a failed read, and content is then not used.
    if (CStagingDirectoryFile::read(staging, CStagingLayout::MESSAGE_CATALOGUE, content) !=
        CStagingDirectoryFile::Outcome::Done) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Reading Contents from file %1 failed").arg(path));
        return QString();
    }
    return registryMessage(path, QString::fromUtf8(content), key, withMessage);
}

// Reads the file by its path and leaves the parsing to registryMessage, which the catalogue route
// in resolveMessage shares.
QString CReport::lookupRegistryMessage(const QString& path, const QString& key, bool withMessage) {
    QString content;
    if (!CGlobal::readTextFile(content, path)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Reading Contents from file %1 failed").arg(path));
        return QString();
    }
    return registryMessage(path, content, key, withMessage);
}

// Walks from the JSON root to "Messages" and on to the entry for the key. Each missing step logs
// its own error and returns an empty text; path serves only to name the file in those logs.
QString CReport::registryMessage(const QString& path, const QString& content, const QString& key,
                                 bool withMessage) {
    const KSharedPtr registry = CKIntent::fromJson(content);
    if (registry.isNull()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Could not convert JSON content from %1 to KIntent").arg(path));
        return QString();
    }
    const KSharedPtr messages = registry->getChild(QStringLiteral("Messages"), nullptr);
    if (messages.isNull()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("File %1 does not contain 'Messages' section").arg(path));
        return QString();
    }
    // An empty key is treated as not found without asking the registry for a child of that name.
    const KSharedPtr entry = key.isEmpty() ? KSharedPtr() : messages->getChild(key, nullptr);
    if (entry.isNull()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("File %1 does not contain %2 code").arg(path, key));
        return QString();
    }
    QString result = entry->getString(QStringLiteral("Resolution"), nullptr);
    if (withMessage) {
        const QString message = entry->getString(QStringLiteral("Message"), nullptr);
        // Message and resolution are joined without a separator: "Disk full. " and "Retry." give
        // "Disk full. Retry.", while a resolution of "None" leaves "Disk full. " alone. Without
        // withMessage, "None" is returned as it stands.
        result = result.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0 ? message
                                                                                 : message + result;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Resolution message is%1").arg(result));
    return result;
}

// Works in two passes: the first collects the distinct numbers, the second builds the result. "%3
// of %1, %3" with the arguments a and b has the numbers 1 and 3, so %1 becomes a, %3 becomes b,
// and the result is "b of a, b".
QString CReport::fillPlaceholders(const QString& text, const QStringList& arguments) {
    // the numbers present, lowest first; the n-th argument takes the n-th
    QList<int> numbers;
    for (int i = 0; i < text.size(); ++i) {
        int number = 0;
        int length = 0;
        if (placeholderAt(text, i, number, length) && !numbers.contains(number)) {
            numbers.append(number);
        }
    }
    // Sorting ties arguments to the size of the numbers and not to where they stand in the text.
    std::sort(numbers.begin(), numbers.end());
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size();) {
        int number = 0;
        int length = 0;
        if (placeholderAt(text, i, number, length)) {
            const int slot = numbers.indexOf(number);
            // With too few arguments the remaining placeholders stay in the text: "%1 and %2" with
            // only x gives "x and %2". Surplus arguments are ignored.
            if (slot < arguments.size()) {
                result += arguments.at(slot);
                // Steps over the placeholder in the source text. The inserted argument exists only
                // in result, so it is not scanned.
                i += length;
                continue;
            }
        }
        result += text.at(i);
        ++i;
    }
    return result;
}
