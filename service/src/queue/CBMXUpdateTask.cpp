/*
 * Turns the controller's task items and component entries into the records that the queue code
 * works with, and passes changes and downloads on to the adapter. A read fetches the item, maps
 * its members by type and name, then follows its component link, with retries, and hangs the
 * component record under the task. Members that are absent or of the wrong type are mostly left
 * out of the record, so readers must expect missing keys. The methods that reach the controller
 * share one adapter and return 0 for success; without an adapter they return 1.
 */
#include "queue/CBMXUpdateTask.h"

#include <QMetaType>
#include <QScopedPointer>
#include <QStringList>

#include "adapter/CTQSAdapter.h"
#include "constants/BaseConstants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/PrintableText.h"

const QString CBMXUpdateTask::kTaskId = QStringLiteral("id");
const QString CBMXUpdateTask::kTaskName = QStringLiteral("name");
const QString CBMXUpdateTask::kTaskFilename = QStringLiteral("Filename");
const QString CBMXUpdateTask::kTaskTimeoutMinutes = QStringLiteral("executiontimeoutminutes");
const QString CBMXUpdateTask::kTaskState = QStringLiteral("state");
const QString CBMXUpdateTask::kUpdatableBy = QStringLiteral("updatableby");
const QString CBMXUpdateTask::kTaskCommand = QStringLiteral("command");
const QString CBMXUpdateTask::kTaskUri = QStringLiteral("uri");
const QString CBMXUpdateTask::kTaskResultLog = QStringLiteral("resultlog");
const QString CBMXUpdateTask::kTaskResult = QStringLiteral("result");
const QString CBMXUpdateTask::kTaskStartAfter = QStringLiteral("StartAfter");
const QString CBMXUpdateTask::kTaskExpire = QStringLiteral("Expire");
const QString CBMXUpdateTask::kTaskComponent = QStringLiteral("component");
const QString CBMXUpdateTask::kTaskWaitSeconds = QStringLiteral("waittimeseconds");
// The item's own member name, holding a number; kTaskWaitSeconds is the key under which the record
// holds it as text.
const QString CBMXUpdateTask::kItemWaitSeconds = QStringLiteral("WaitTimeSeconds");
const QString CBMXUpdateTask::kComponentFilename = QStringLiteral("filename");
const QString CBMXUpdateTask::kComponentVersion = QStringLiteral("version");
const QString CBMXUpdateTask::kComponentSizeBytes = QStringLiteral("sizebytes");
const QString CBMXUpdateTask::kComponentExecutionParameters = QStringLiteral("executionparameters");
const QString CBMXUpdateTask::kComponentConfiguration = QStringLiteral("configuration");
const QString CBMXUpdateTask::kAgentUpdater = QStringLiteral("ZAM/ORQ");

namespace {

// The order is part of the meaning: a word's position plus one is its state number, so Complete is
// 3. Words may only be added or moved together with the enum, since stateToString goes the other
// way by index.
const QStringList kStateWords = {QStringLiteral("Pending"), QStringLiteral("InProgress"),
                                 QStringLiteral("Complete"), QStringLiteral("Expired"),
                                 QStringLiteral("Exception")};
// Records hold the 1-based position, AfterReboot is 2, so a change of order changes the meaning of
// the numbers.
const QStringList kActivatesWords = {QStringLiteral("Immediately"), QStringLiteral("AfterReboot"),
                                     QStringLiteral("AfterDeviceReset"),
                                     QStringLiteral("AfterHardPowerCycle")};
const QStringList kCriticalityWords = {QStringLiteral("Optional"), QStringLiteral("Recommended"),
                                       QStringLiteral("Critical")};
const QString kUnknownState = QStringLiteral("Unknown");
// the controller's updater words that a component record names in its own
const QString kControllerUpdater = QStringLiteral("Bmc");
const QString kControllerUpdaterRecord = QStringLiteral("BMX");
const QString kRuntimeAgentUpdater = QStringLiteral("RuntimeAgent");
const QString kItemPath = QStringLiteral("@odata.id");
// Keeps task ids and component ids apart, even if both were made from the same path.
const QString kTaskIdPrefix = QStringLiteral("T");
const QString kComponentIdPrefix = QStringLiteral("C");

// 1-based position of the word in the table, 0 when none matches
int wordNumber(const QStringList& words, const QString& word) {
    // Letter case is ignored, so "pending" and "Pending" give the same number. Since 0 stands for
    // no match, a caller can tell an unknown word from the first one.
    for (int i = 0; i < words.size(); ++i) {
        if (AsciiCase::equal(words.at(i), word)) {
            return i + 1;
        }
    }
    return 0;
}

bool isText(const CKIntent& item, const QString& member) {
    return item.attributeType(member) == QMetaType::QString;
}

// the member's text when it is a text that is not empty
bool textOf(const CKIntent& item, const QString& member, QString& text) {
    if (!isText(item, member)) {
        return false;
    }
    text = item.getString(member, nullptr);
    return !text.isEmpty();
}

// Leaves the key unset when the member is missing, empty or not a text, so no record gets an id
// that is a bare prefix or an empty string.
void copyText(const CKIntent& item, const QString& member, CKIntent& record, const QString& key,
              const QString& prefix = QString()) {
    QString text;
    if (textOf(item, member, text)) {
        record.setString(key, prefix + text);
    }
}

// an array of texts, or one text as a list of one; empty when neither
QStringList textsOf(const CKIntent& item, const QString& member) {
    // A single text comes back as a list of one, so callers need not care which of the two forms
    // the controller sent.
    if (isText(item, member)) {
        const QString text = item.getString(member, nullptr);
        return text.isEmpty() ? QStringList() : QStringList{text};
    }
    if (item.attributeType(member) == QMetaType::QStringList) {
        return item.getStringList(member, nullptr);
    }
    return QStringList();
}

bool isInteger(const CKIntent& item, const QString& member) {
    // A whole number can be held in either of the two types, so both are accepted; a number sent
    // as text is not.
    const int type = item.attributeType(member);
    return type == QMetaType::LongLong || type == QMetaType::Int;
}

// a word mapped by its table, present whenever the item has the member as text
void copyWordNumber(const CKIntent& item, const QString& member, const QStringList& words,
                    CKIntent& record, const QString& key) {
    // An unknown word is stored as 0, while a missing member leaves the key unset, so the two
    // cases stay distinct.
    if (isText(item, member)) {
        record.setInt(key, wordNumber(words, item.getString(member, nullptr)));
    }
}

void fillTask(const CKIntent& item, CKIntent& task) {
    copyText(item, kItemPath, task, CBMXUpdateTask::kTaskId, kTaskIdPrefix);
    copyText(item, QStringLiteral("Name"), task, CBMXUpdateTask::kTaskName);
    copyText(item, QStringLiteral("Filename"), task, CBMXUpdateTask::kTaskFilename);
    const QString timeout = QStringLiteral("ExecutionTimeoutMinutes");
    // The timeout is set in any case: a missing, non-integer or negative value becomes 0.
    const qlonglong minutes = isInteger(item, timeout) ? item.getLongLong(timeout, nullptr) : 0;
    task.setLongLong(CBMXUpdateTask::kTaskTimeoutMinutes, minutes > 0 ? minutes : 0);
    copyWordNumber(item, QStringLiteral("State"), kStateWords, task, CBMXUpdateTask::kTaskState);
    const QStringList updaters = textsOf(item, QStringLiteral("UpdatableBy"));
    // Task updaters are copied as the controller spells them; only fillComponent renames them.
    if (!updaters.isEmpty()) {
        task.setStringList(CBMXUpdateTask::kUpdatableBy, updaters);
    }
    copyText(item, QStringLiteral("Command"), task, CBMXUpdateTask::kTaskCommand);
    // The same path as in the id, but without the prefix, so that it can be used to address the
    // item again.
    copyText(item, kItemPath, task, CBMXUpdateTask::kTaskUri);
    copyText(item, QStringLiteral("Created"), task, QStringLiteral("date"));
    copyText(item, QStringLiteral("Modified"), task, QStringLiteral("modified"));
    copyText(item, QStringLiteral("StartAfter"), task, QStringLiteral("scheduledatetime"));
    copyText(item, QStringLiteral("ResultLog"), task, CBMXUpdateTask::kTaskResultLog);
    bool isChild = false;
    // The result is handed over whole, with the controller's own member names; the executor looks
    // up the message id in it.
    const KSharedPtr result = item.getChild(QStringLiteral("Result"), &isChild);
    if (isChild && !result.isNull()) {
        task.setChild(CBMXUpdateTask::kTaskResult, result, false);
    }
    copyText(item, QStringLiteral("CurrentTime"), task, QStringLiteral("CurrentTime"));
    // StartAfter goes into the record twice, here under its own name and above as
    // "scheduledatetime"; a change to one has to consider the readers of the other.
    copyText(item, QStringLiteral("StartAfter"), task, CBMXUpdateTask::kTaskStartAfter);
    copyText(item, QStringLiteral("Expire"), task, CBMXUpdateTask::kTaskExpire);
    // a number only; the wait step reads the text
    if (isInteger(item, CBMXUpdateTask::kItemWaitSeconds)) {
        // Brought into the range 0 to kMaxWaitSeconds before it becomes text: -5 gives "0", and a
        // value above the maximum gives the maximum.
        const qlonglong seconds = item.getLongLong(CBMXUpdateTask::kItemWaitSeconds, nullptr);
        task.setString(
            CBMXUpdateTask::kTaskWaitSeconds,
            QString::number(qBound<qlonglong>(0, seconds, CBMXUpdateTask::kMaxWaitSeconds)));
    }
}

// Also used to fill a record that may already hold members: what the entry lacks is not cleared,
// apart from the execution parameters, which are always written.
void fillComponent(const CKIntent& entry, CKIntent& component) {
    copyText(entry, kItemPath, component, CBMXUpdateTask::kTaskId, kComponentIdPrefix);
    copyText(entry, QStringLiteral("Name"), component, CBMXUpdateTask::kTaskName);
    copyText(entry, QStringLiteral("Filename"), component, CBMXUpdateTask::kComponentFilename);
    copyText(entry, QStringLiteral("Version"), component, CBMXUpdateTask::kComponentVersion);
    const QString locked = QStringLiteral("Locked");
    // Set only for a real boolean, so a missing "Locked" is not turned into false.
    if (entry.attributeType(locked) == QMetaType::Bool) {
        component.setBool(QStringLiteral("locked"), entry.getBool(locked, nullptr));
    }
    copyText(entry, QStringLiteral("ComponentType"), component, QStringLiteral("componenttype"));
    copyText(entry, QStringLiteral("ComponentUri"), component, QStringLiteral("componenturi"));
    copyWordNumber(entry, QStringLiteral("Activates"), kActivatesWords, component,
                   QStringLiteral("activates"));
    QStringList updaters = textsOf(entry, QStringLiteral("UpdatableBy"));
    // Renamed in place, which is why the loop takes references: "Bmc" and "RuntimeAgent" become
    // "BMX" and "ZAM/ORQ", any other name stays as it is.
    for (QString& updater : updaters) {
        if (AsciiCase::equal(updater, kControllerUpdater)) {
            updater = kControllerUpdaterRecord;
        } else if (AsciiCase::equal(updater, kRuntimeAgentUpdater)) {
            updater = CBMXUpdateTask::kAgentUpdater;
        }
    }
    if (!updaters.isEmpty()) {
        component.setStringList(CBMXUpdateTask::kUpdatableBy, updaters);
    }
    copyWordNumber(entry, QStringLiteral("Criticality"), kCriticalityWords, component,
                   QStringLiteral("criticality"));
    // kept 64-bit: packages of 2 GiB and more keep their size
    const QString size = QStringLiteral("SizeBytes");
    if (isInteger(entry, size)) {
        component.setLongLong(CBMXUpdateTask::kComponentSizeBytes,
                              entry.getLongLong(size, nullptr));
    }
    copyText(entry, QStringLiteral("DeviceClass"), component, QStringLiteral("deviceguid"));
    const QStringList targets = textsOf(entry, QStringLiteral("Targets"));
    if (!targets.isEmpty()) {
        component.setStringList(QStringLiteral("targetguids"), targets);
    }
    QString parameters;
    // The result is not needed: when the member is missing or no text, parameters stays empty and
    // the key is still set, unlike the members that copyText handles.
    textOf(entry, QStringLiteral("ExecutionParameters"), parameters);
    component.setString(CBMXUpdateTask::kComponentExecutionParameters, parameters);
    copyText(entry, QStringLiteral("Configuration"), component,
             CBMXUpdateTask::kComponentConfiguration);
}

void maskSecretMembers(CKIntent& record) {
    // Empty parameters stay empty, so the log still shows whether there were any. The
    // configuration is dropped altogether, with no mask in its place.
    if (!record.getString(CBMXUpdateTask::kComponentExecutionParameters, nullptr).isEmpty()) {
        record.setString(CBMXUpdateTask::kComponentExecutionParameters, CREDENTIAL_MASK);
    }
    record.removeAttribute(CBMXUpdateTask::kComponentConfiguration);
}

}  // namespace

// The adapter is borrowed: the caller must keep it alive as long as this object uses it, and the
// destructor does not delete it.
CBMXUpdateTask::CBMXUpdateTask(CTQSAdapter* adapter) : m_adapter(adapter), m_ownsAdapter(false) {}

CBMXUpdateTask::~CBMXUpdateTask() {
    if (m_ownsAdapter) {
        delete m_adapter;
    }
}

int CBMXUpdateTask::stateFromString(const QString& word) {
    return wordNumber(kStateWords, word);
}

QString CBMXUpdateTask::stateToString(int state) {
    // The range test guards the index: 0, the number of an unknown word, would otherwise read
    // position -1. It gives "Unknown", as does anything above Exception.
    return state >= Pending && state <= Exception ? kStateWords.at(state - 1) : kUnknownState;
}

int CBMXUpdateTask::activatesFromString(const QString& word) {
    return wordNumber(kActivatesWords, word);
}

int CBMXUpdateTask::criticalityFromString(const QString& word) {
    return wordNumber(kCriticalityWords, word);
}

// Text that is no number, or a negative one, means no wait. The cap is applied while the value is
// still 64-bit, so a huge number is cut before it is narrowed to int; "90" gives 90000 if the cap
// is not lower.
int CBMXUpdateTask::waitMilliseconds(const QString& seconds) {
    bool ok = false;
    const qlonglong value = seconds.toLongLong(&ok, 10);
    if (!ok || value < 0) {
        return 0;
    }
    return static_cast<int>(qMin<qlonglong>(value, kMaxWaitSeconds)) * 1000;
}

// The caller's task is replaced by a new record first, so nothing of an earlier read survives a
// failure. A nonzero result can come from the item, leaving the record empty, or from its
// component, leaving the task's own members filled but no component child.
int CBMXUpdateTask::readTask(const QString& path, KSharedPtr& task) {
    task = KSharedPtr(new CKIntent());
    KSharedPtr item;
    const int result = readResource(path, item);
    if (result != 0) {
        return result;
    }
    ORQ_LOG(LogLevel::Debug, QStringLiteral("Content of : %1").arg(path));
    ORQ_LOG(LogLevel::Debug, QStringLiteral("%1").arg(CKIntent::toJson(item.data())));
    fillTask(*item, *task);

    QString componentPath;
    // An item without a component link is complete as it is, so this is a success.
    if (!textOf(*item, QStringLiteral("Component"), componentPath)) {
        return 0;
    }
    KSharedPtr component(new CKIntent());
    int componentResult = 0;
    // Only the component is read again, the task members keep the values of the first read. The
    // child is attached only after a good read, so a task never carries a half-read component.
    for (int attempt = 1; attempt <= kComponentReadAttempts; ++attempt) {
        componentResult = readComponent(componentPath, component);
        if (componentResult == 0) {
            task->setChild(kTaskComponent, component, false);
            break;
        }
        // Leaves before the pause, as there is no further attempt to wait for; the last attempt's
        // result is what the caller gets.
        if (attempt == kComponentReadAttempts) {
            break;
        }
        CGlobal::sleepMilliseconds(kComponentRetryPauseMs);
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited "
                               "time=%3\n")
                    .arg(componentPath)
                    .arg(attempt)
                    .arg(attempt * (kComponentRetryPauseMs / 1000)));
    }
    return componentResult;
}

void CBMXUpdateTask::fillTaskRecord(const CKIntent& item, CKIntent& task) {
    fillTask(item, task);
}

void CBMXUpdateTask::fillComponentRecord(const CKIntent& entry, CKIntent& component) {
    fillComponent(entry, component);
}

// Works on a clone, because the record passed in is still needed with its real parameters and
// configuration. The component child has secrets of its own and is masked in the same way.
QString CBMXUpdateTask::loggedJson(const CKIntent* record) {
    if (record == nullptr) {
        return CKIntent::toJson(record);
    }
    const QScopedPointer<CKIntent> copy(record->clone());
    maskSecretMembers(*copy);
    const KSharedPtr component = copy->getChild(kTaskComponent, nullptr);
    if (!component.isNull()) {
        maskSecretMembers(*component);
        // Put back explicitly, so that the JSON made from the copy is sure to hold the masked
        // component.
        copy->setChild(kTaskComponent, component, false);
    }
    // JSON escapes only what lies below U+0020: the controls beyond ASCII
    // and the line separators of the controller's text would reach the log
    return PrintableText::of(CKIntent::toJson(copy.data()));
}

int CBMXUpdateTask::readResource(const QString& path, KSharedPtr& resource) {
    if (m_adapter == nullptr) {
        return 1;
    }
    QString etag;
    const int result = m_adapter->getResource(path, resource, etag);
    // A success without a resource is turned into 1, so callers may dereference the resource
    // whenever they get 0.
    return result != 0 ? result : (resource.isNull() ? 1 : 0);
}

// Touches the component record only after a good read, which lets readTask pass the same record to
// each attempt.
int CBMXUpdateTask::readComponent(const QString& path, KSharedPtr& component) {
    KSharedPtr entry;
    const int result = readResource(path, entry);
    if (result != 0) {
        return result;
    }
    if (component.isNull()) {
        component = KSharedPtr(new CKIntent());
    }
    fillComponent(*entry, *component);
    return 0;
}

// Returns the adapter's own code, or 1 when there is no adapter or record and nothing was sent.
int CBMXUpdateTask::patchTask(const QString& path, const KSharedPtr& record) {
    if (m_adapter == nullptr || record.isNull()) {
        return 1;
    }
    QString etag;
    return m_adapter->patchResource(*record, path, etag);
}

// Empty names are turned down before the adapter is called; otherwise its return code is passed
// through unchanged.
int CBMXUpdateTask::downloadComponent(const QString& fileName, const QString& destination,
                                      qint64 sizeBytes) {
    if (fileName.isEmpty() || destination.isEmpty() || m_adapter == nullptr) {
        return 1;
    }
    return m_adapter->downloadComponent(fileName, destination, sizeBytes);
}
