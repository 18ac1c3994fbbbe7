/*
 * Prints the status summary and, while a queued update is active, an inventory of the controller's
 * pending updates. The queue read creates one record per file name and fills the counters. The
 * repository read then only completes records that already exist, so it has to come second. The
 * report is built last, from those members alone, without asking the controller again. Nothing
 * here resets the counters or the name list, so one object serves one report.
 */
#include "queue/CFerrowStatusCommandExecutor.h"

#include <QSet>

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "report/CReport.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

namespace {

// These texts are keys of the controller's items and also of the joined record. The meaning
// differs for "Activates": the controller's entry holds a word such as "AfterReboot", the joined
// record holds "yes" or "no".
const QString kCommand = QStringLiteral("Command");
const QString kApplyUpdate = QStringLiteral("ApplyUpdate");
const QString kFilename = QStringLiteral("Filename");
const QString kName = QStringLiteral("Name");
const QString kUpdatableBy = QStringLiteral("UpdatableBy");
const QString kVersion = QStringLiteral("Version");
const QString kCriticality = QStringLiteral("Criticality");
const QString kActivates = QStringLiteral("Activates");
const QString kImmediately = QStringLiteral("Immediately");
// the agents of "UpdatableBy", compared with case: a controller's own words
const QString kRuntimeAgent = QStringLiteral("RuntimeAgent");
const QString kUefi = QStringLiteral("Uefi");
const QString kBmc = QStringLiteral("Bmc");
const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");
const QString kDashes = QStringLiteral("--------------------");

// the controller's collection, or null when it cannot be read or holds no entries
KSharedPtr readCollection(CORQMetadataInterface* metadata, const QString& path,
                          const QString& countMessage) {
    // The interface, its TQS part and the adapter may each be null. Any of them missing gives a
    // null collection, which the callers skip without an error.
    const CTQSInterface* tqs = metadata == nullptr ? nullptr : metadata->tqsInterface();
    CTQSAdapter* adapter = tqs == nullptr ? nullptr : tqs->adapter();
    if (adapter == nullptr) {
        return KSharedPtr();
    }
    KSharedPtr collection = KSharedPtr::create();
    QString etag;
    // a failed read leaves the record empty, which reads as no entries
    adapter->getResource(path, collection, etag);
    // The reply's own count decides, not the length of its member list: a count below 1 drops the
    // reply even if it lists entries.
    const int count = collection->getInt(KEY_MEMBERS_COUNT, nullptr);
    if (count < 1) {
        return KSharedPtr();
    }
    ORQ_LOG(LogLevel::Info, countMessage.arg(count));
    return collection;
}

}  // namespace

// The base class gets the same metadata interface. The pointer kept here is for the controller
// reads and is not deleted by this class.
CFerrowStatusCommandExecutor::CFerrowStatusCommandExecutor(bool autoMode, bool silent,
                                                           CORQMetadataInterface* metadataInterface,
                                                           bool offlineEnvironment,
                                                           bool serverSettings)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_metadataInterface(metadataInterface),
      m_offlineEnvironment(offlineEnvironment),
      m_serverSettings(serverSettings) {}

CFerrowStatusCommandExecutor::~CFerrowStatusCommandExecutor() = default;

bool CFerrowStatusCommandExecutor::isCommandAllowed() {
    return true;
}

int CFerrowStatusCommandExecutor::execute() {
    {
        // The braces end the report's life before the queue is read, so the summary is finished
        // before any inventory line is printed.
        CReport report(m_metadataInterface, QString(), false);
        report.writeReport(m_offlineEnvironment);
    }
    // The null check covers the queue part only; the summary above is written with a null
    // interface too.
    if (m_metadataInterface != nullptr && m_metadataInterface->isQueuedUpdateActive()) {
        getExpandedUpdateTask();
        getExpandedComponentInfo();
        // Runs even when both reads failed. The four counts are then 0, the reboot line says "no"
        // and no component block follows.
        printInventoryReport();
    }
    return 0;
}

void CFerrowStatusCommandExecutor::getExpandedUpdateTask() {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("In CFerrowStatusCommandExecutor::getExpandedUpdateTask()"));
    const KSharedPtr queue =
        readCollection(m_metadataInterface, URI_UPDATE_TASK_QUEUE_EXPANDED,
                       QStringLiteral("Number of entries in the task queue is %1"));
    if (!queue.isNull()) {
        // Without a usable reply the counters and records stay as they are.
        readUpdateTasks(*queue);
    }
}

void CFerrowStatusCommandExecutor::getExpandedComponentInfo() {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("In CFerrowStatusCommandExecutor::getExpandedComponentInfo()"));
    const KSharedPtr repository =
        readCollection(m_metadataInterface, URI_COMPONENT_REPOSITORY_EXPANDED,
                       QStringLiteral("Number of entries in the component repository is %1"));
    if (!repository.isNull()) {
        // When the repository cannot be read, this step is skipped as a whole: the queued records
        // keep no version, criticality or reboot answer, and the log gets no message about
        // unmatched components.
        readComponentInfo(*repository);
    }
}

// Turns each "ApplyUpdate" item, its command compared without case, into a fresh record under its
// file name. Null items and other commands leave no trace in the counts or the report.
void CFerrowStatusCommandExecutor::readUpdateTasks(const CKIntent& queue) {
    for (const KSharedPtr& item : queue.getIntentList(KEY_MEMBERS, nullptr)) {
        if (item.isNull() ||
            item->getString(kCommand, nullptr).compare(kApplyUpdate, Qt::CaseInsensitive) != 0) {
            continue;
        }
        // Counts items, not files. Two items for the same file give a count of 2 and two names in
        // the list but one record, so both report blocks show the later item's values.
        ++m_queuedComponentCount;
        KSharedPtr component = KSharedPtr::create();
        const QString fileName = item->getString(kFilename, nullptr);
        m_queuedFileNames << fileName;
        ORQ_LOG(LogLevel::Info, QStringLiteral("Component name is %1").arg(fileName));
        component->setString(KEY_STATE, item->getString(KEY_STATE, nullptr));
        // Has to come before the list is read. The queue is const, but its items are reached
        // through shared pointers, so the change stays in the caller's reply.
        item->toListAttribute(kUpdatableBy);
        const QStringList agents = item->getStringList(kUpdatableBy, nullptr);
        component->setString(kUpdatableBy, agents.join(QLatin1Char(',')));
        // One item can raise several counters: "Bmc" with "Uefi" adds 1 to each, so the three
        // together may exceed the component count. An agent in other letter case, such as "bmc",
        // raises none.
        m_orqUpdatableCount += agents.contains(kRuntimeAgent) ? 1 : 0;
        m_uefiUpdatableCount += agents.contains(kUefi) ? 1 : 0;
        m_bmxUpdatableCount += agents.contains(kBmc) ? 1 : 0;
        component->setString(kName, item->getString(kName, nullptr));
        m_queuedComponents.insert(fileName, component);
    }
}

// Adds version, criticality and the reboot answer to the records of the queue read, and notes
// which of them the repository knows.
void CFerrowStatusCommandExecutor::readComponentInfo(const CKIntent& repository) {
    QSet<QString> matched;
    for (const KSharedPtr& entry : repository.getIntentList(KEY_MEMBERS, nullptr)) {
        if (entry.isNull()) {
            continue;
        }
        const QString fileName = entry->getString(kFilename, nullptr);
        ORQ_LOG(LogLevel::Info, QStringLiteral("Component name is %1").arg(fileName));
        // The lookup is exact, letter case included. Repository entries that no queued item names
        // are passed over.
        const auto found = m_queuedComponents.constFind(fileName);
        if (found == m_queuedComponents.constEnd()) {
            continue;
        }
        matched.insert(fileName);
        // The map holds shared pointers, so writing through this reference changes the record the
        // report reads later. A second entry for the same file overwrites the first one's values.
        const KSharedPtr& component = found.value();
        component->setString(kVersion, entry->getString(kVersion, nullptr));
        component->setString(kCriticality, entry->getString(kCriticality, nullptr));
        // Any word but "Immediately" counts as needing a reboot, an empty one included:
        // "AfterReboot" gives "yes", "immediately" gives "no".
        const bool immediately =
            entry->getString(kActivates, nullptr).compare(kImmediately, Qt::CaseInsensitive) == 0;
        component->setString(kActivates, immediately ? kNo : kYes);
        if (!immediately) {
            // Raised here and never lowered, so a single such component makes the report's overall
            // answer "yes".
            m_rebootRequiredAfterDeploy = 1;
        }
    }
    // Only possible once the whole repository has been walked. An unmatched component is logged
    // but stays in the report, with its repository fields empty.
    for (auto it = m_queuedComponents.constBegin(); it != m_queuedComponents.constEnd(); ++it) {
        if (!matched.contains(it.key())) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("The component mentioned in the update queue is not present in "
                                   "the component repository"));
        }
    }
}

// Gives a heading, five totals and then one block for each queued item. It only reads members, so
// calling it again yields the same lines.
QStringList CFerrowStatusCommandExecutor::inventoryReportLines() const {
    QStringList lines{QStringLiteral("\n") + kDashes, QStringLiteral("[ INVENTORY REPORT ]"),
                      kDashes + QStringLiteral("\n")};
    const auto count = [](qint32 value) { return QString::number(value); };
    lines << CReport::labelLine(QStringLiteral("ComponentCountInBMXTaskQueue"),
                                count(m_queuedComponentCount))
          << CReport::labelLine(QStringLiteral("ORQUpdateableComponents"),
                                count(m_orqUpdatableCount))
          << CReport::labelLine(QStringLiteral("UEFIUpdateableComponents"),
                                count(m_uefiUpdatableCount))
          << CReport::labelLine(QStringLiteral("BMXUpdateableComponents"),
                                count(m_bmxUpdatableCount))
          << CReport::labelLine(QStringLiteral("RebootRequiredAfterDeploy"),
                                m_rebootRequiredAfterDeploy != 0 ? kYes : kNo);
    int number = 0;
    // Walks the name list rather than the map: a QMap iterates in key order and holds each name
    // once, which would lose the queue's order and its duplicates.
    for (const QString& fileName : m_queuedFileNames) {
        const KSharedPtr component = m_queuedComponents.value(fileName);
        // an attribute the record lacks reads empty
        const auto field = [&component](const QString& key) {
            return component.isNull() ? QString() : component->getString(key, nullptr);
        };
        // The number is raised before use, so the first block is "Component 1)". "RebootRequired"
        // can show the "Activates" field directly because that already holds "yes" or "no", or is
        // empty for a component the repository lacks.
        lines << QStringLiteral("\nComponent %1)\n").arg(++number)
              << CReport::labelLine(QStringLiteral("ComponentFileName"), fileName)
              << CReport::labelLine(QStringLiteral("ComponentName"), field(kName))
              << CReport::labelLine(QStringLiteral("RebootRequired"), field(kActivates))
              << CReport::labelLine(QStringLiteral("VersionInBMXTaskQueue"), field(kVersion))
              << CReport::labelLine(QStringLiteral("State"), field(KEY_STATE))
              << CReport::labelLine(QStringLiteral("Criticality"), field(kCriticality))
              << CReport::labelLine(QStringLiteral("UpdatableBy"), field(kUpdatableBy));
    }
    return lines;
}

void CFerrowStatusCommandExecutor::printInventoryReport() {
    // the report is what was asked for: the quiet flags do not hold it back
    for (const QString& line : inventoryReportLines()) {
        CGlobal::printToConsole(line, true);
    }
}
