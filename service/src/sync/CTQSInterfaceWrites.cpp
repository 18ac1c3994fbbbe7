// The write half of the controller view: the six typed writers and the
// composite writes built on them.

#include <QDateTime>
#include <QVariant>

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CTQSInterface.h"

namespace {

// the member kinds of the adapter's one-member writes
constexpr int kKindBool = 0;
// These numbers are passed to the adapter's patch calls as they are, so they have to agree with
// its numbering. The jump from 3 to 5 is part of that and must not be closed up.
constexpr int kKindInteger = 1;
constexpr int kKindDouble = 2;
constexpr int kKindString = 3;
constexpr int kKindRecord = 5;
constexpr int kKindRecordList = 6;
// entries of the additional-message list, the message's own first
constexpr int kAdditionalMessageEntries = 10;

// Names both a member of the settings namespace and the field inside each additional-message
// entry.
const QString kMessageId = QStringLiteral("MessageID");
const QString kAdditionalMessageIds = QStringLiteral("AdditionalMessageIDs");

// the namespaces a writer takes, in the order they are looked for
bool isWritable(const QString& namespaceId) {
    // Keep in step with sendMember, which sends a namespace it does not recognise to the task
    // settings. One added here without a branch there would be written to the wrong resource.
    return namespaceId == TOOL_NAMESPACE || namespaceId == NS_SETTINGS ||
           namespaceId == NS_SYSTEM_INVENTORY || namespaceId == NS_SERVER_SETTINGS ||
           namespaceId == NS_QH_TASK_SETTINGS || namespaceId == NS_TASK_SETTINGS;
}

}  // namespace

// Picks the adapter call for the namespace. The system inventory and the QH task settings go out
// as the document alone, without member or kind, so what is sent there is not narrowed to the
// changed member. Expects a namespace that passed isWritable and an adapter that is not null.
int CTQSInterface::sendMember(const QString& namespaceId, CKIntent& document, const QString& member,
                              int kind, QString& etag, CTQSAdapter::WriteExchange* exchange) {
    if (namespaceId == TOOL_NAMESPACE) {
        return m_adapter->patchToolsMember(document, member, kind, etag, exchange);
    }
    if (namespaceId == NS_SETTINGS) {
        return m_adapter->patchToolsSettingsMember(document, member, kind, etag, exchange);
    }
    if (namespaceId == NS_SYSTEM_INVENTORY) {
        return m_adapter->putSystemInventory(document, etag, exchange);
    }
    if (namespaceId == NS_SERVER_SETTINGS) {
        return m_adapter->patchBaselineSettingsMember(document, member, kind, etag, exchange);
    }
    if (namespaceId == NS_QH_TASK_SETTINGS) {
        return m_adapter->patchQHTaskSettings(document, etag, exchange);
    }
    return m_adapter->patchTaskSettingsMember(document, member, kind, etag, exchange);
}

// Replaces the document with the resource the controller returned after a write. On false the
// document is untouched, which lets writeMember still roll back or forget it.
bool CTQSInterface::adoptReadBack(CKIntent& document, const CTQSAdapter::WriteExchange& exchange) {
    if (exchange.readBackResult != 0) {
        return false;
    }
    // Parsing starts at the first brace, so text ahead of the JSON is skipped: in "abc{}" the
    // start is 3. With no brace the result is null and the read-back is turned down.
    const int start = exchange.readBack.indexOf('{');
    const KSharedPtr read =
        start < 0 ? KSharedPtr()
                  : CKIntent::fromJson(QString::fromUtf8(exchange.readBack.mid(start)));
    if (read.isNull()) {
        return false;
    }
    document = *read;
    return true;
}

// The shared path of all six typed writers: load the namespace, stop if the value is unchanged,
// edit the cached document, send it, then bring the cache in line with the outcome. The two
// callables supply the comparison and the edit for the member's type.
template <class Compare, class Set>
int CTQSInterface::writeMember(const QString& namespaceId, const QString& member, int kind,
                               Compare unchanged, Set setValue, QString& etag) {
    const int load = loadNamespace(namespaceId, etag, false);
    if (load != 0) {
        return load;
    }
    // A return of 0 here means that nothing was sent, not that the controller holds the value.
    if (!isWritable(namespaceId) || m_adapter == nullptr) {
        return 0;
    }
    // A reference into the cache, not a copy. The edit below is therefore visible to readers
    // before the controller has answered, and each failure path has to undo or replace it. Its
    // address is also the key in m_cachedEtags.
    CKIntent& document = *cachedDocument(namespaceId);
    if (unchanged(document)) {
        return 0;
    }
    // The old value is copied now because setValue may overwrite or remove the attribute the
    // pointer leads to. Presence is kept apart from the value, so the rollback can tell a missing
    // member from one that held an empty value.
    const QVariant* stored = document.findAttribute(member);
    const bool present = stored != nullptr;
    const QVariant before = present ? *stored : QVariant();
    setValue(document);
    CTQSAdapter::WriteExchange exchange;
    const int result = sendMember(namespaceId, document, member, kind, etag, &exchange);
    if (result == 0) {
        // the cache is the resource as the controller now holds it, other
        // writers' members included
        if (adoptReadBack(document, exchange)) {
            m_cachedEtags.insert(&document, exchange.readBackEtag);
        } else {
            // The write was taken but its result could not be read back, so the edited copy is not
            // kept as if it were the controller's.
            forgetRead(namespaceId);
        }
        return result;
    }
    // A refusal without a usable read-back falls through to the rollback below and still returns
    // the refusal code.
    if (CTQSAdapter::isRefusal(result) && adoptReadBack(document, exchange)) {
        // refused: the cache holds the controller's value in place of the
        // refused one, and etag the version it belongs to
        etag = exchange.readBackEtag;
        m_cachedEtags.insert(&document, etag);
        return result;
    }
    // the controller did not take it: the cache keeps what the controller
    // holds, so the same write is sent again next time
    if (present) {
        *document.findAttribute(member) = before;
    } else {
        document.removeAttribute(member);
    }
    return result;
}

// The comparison is exact, case included: "idle" over a cached "Idle" is sent, while a repeated
// "Idle" returns 0 without a request.
int CTQSInterface::writeString(const QString& namespaceId, const QString& member,
                               const QString& value, QString& etag) {
    return writeMember(
        namespaceId, member, kKindString,
        [&](const CKIntent& d) { return d.getString(member, nullptr) == value; },
        [&](CKIntent& d) { d.setString(member, value); }, etag);
}

int CTQSInterface::writeInteger(const QString& namespaceId, const QString& member, int value,
                                QString& etag) {
    return writeMember(
        namespaceId, member, kKindInteger,
        [&](const CKIntent& d) { return d.getInt(member, nullptr) == value; },
        [&](CKIntent& d) { d.setInt(member, value); }, etag);
}

// Compared without a tolerance, so 0.1 + 0.2 over a cached 0.3 counts as a change and is sent.
int CTQSInterface::writeDouble(const QString& namespaceId, const QString& member, double value,
                               QString& etag) {
    return writeMember(
        namespaceId, member, kKindDouble,
        // a NaN compares unequal to everything, itself included: always sent
        [&](const CKIntent& d) { return d.getDouble(member, nullptr) == value; },
        [&](CKIntent& d) { d.setDouble(member, value); }, etag);
}

int CTQSInterface::writeBool(const QString& namespaceId, const QString& member, bool value,
                             QString& etag) {
    return writeMember(
        namespaceId, member, kKindBool,
        [&](const CKIntent& d) { return d.getBool(member, nullptr) == value; },
        [&](CKIntent& d) { d.setBool(member, value); }, etag);
}

// Records are not compared, so each call that gets past the load and the namespace check sends a
// request, even for equal content.
int CTQSInterface::writeRecord(const QString& namespaceId, const QString& member,
                               const KSharedPtr& value, QString& etag) {
    return writeMember(
        namespaceId, member, kKindRecord, [](const CKIntent&) { return false; },
        // the member is replaced whatever it held: a stored empty list has no kind
        [&](CKIntent& d) {
            d.removeAttribute(member);
            d.setChild(member, value, true);
        },
        etag);
}

// Sent without a comparison, like a record. An empty list is a valid value, and resetRequest uses
// one to clear the messages.
int CTQSInterface::writeRecordList(const QString& namespaceId, const QString& member,
                                   const KIntentList& value, QString& etag) {
    return writeMember(
        namespaceId, member, kKindRecordList, [](const CKIntent&) { return false; },
        [&](CKIntent& d) {
            d.removeAttribute(member);
            d.setIntentList(member, value, true);
        },
        etag);
}

// ---- composite writes ----------------------------------------------------------------

int CTQSInterface::setLastOperationTime(QString& etag) {
    // Taken from the host's clock in UTC, to the whole second. A second call within the same
    // second finds the cached text equal and sends nothing.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const int result = writeString(TOOL_NAMESPACE, QStringLiteral("LastOperationTime"), now, etag);
    if (result == 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Last Operation Time is set to %1").arg(now));
    } else {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Setting Last Operation Time is failed"));
    }
    return result;
}

// Uses the controller's own time instead of the host's. Failures are only logged, as there is no
// result to return.
void CTQSInterface::setBMXLastOperationTime(QString& etag) {
    const QString now = getBMXDateTime(etag);
    if (now.isEmpty()) {
        // an empty stamp would overwrite the last good one on the controller
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to query current BMX time from DB"));
        return;
    }
    if (writeString(TOOL_NAMESPACE, QStringLiteral("LastUpdatedBMXTimeStamp"), now, etag) == 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Set BMX Last Operation Time is set to %1").arg(now));
    } else {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Setting BMX Last Operation Time is failed"));
    }
}

int CTQSInterface::setScheduleState(int code, QString& etag) {
    // Set before the text is fetched, since getScheduleStatusText is given no code. It stays set
    // even if the schedule is missing or the write fails.
    m_scheduleState = code;
    const QString text = getScheduleStatusText();
    const KSharedPtr schedule = readRecord(NS_SETTINGS, QStringLiteral("Schedule"), etag);
    if (schedule.isNull()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Schedule is null in ORQ settings unable to set status = %1.")
                    .arg(text));
        return 1;
    }
    // Only the status changes in the record just read, so the schedule's other members go back
    // with it.
    schedule->setString(QStringLiteral("ScheduleStatus"), text);
    const int result = writeRecord(NS_SETTINGS, QStringLiteral("Schedule"), schedule, etag);
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("Schedule status set = %1. retCode=%2").arg(text).arg(result),
                  CGlobal::kAllOutputs);
    return result;
}

int CTQSInterface::resetRequest(QString& etag) {
    // A braced list is evaluated from left to right, so all five writes are tried in this order
    // even after one fails. The first code that is not 0 is returned: 0, 3, 0, 7, 0 gives 3.
    const int results[] = {
        writeString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS, REQUEST_STATUS_IDLE, etag),
        writeString(NS_SETTINGS, kMessageId, QString(), etag),
        writeRecordList(NS_SETTINGS, kAdditionalMessageIds, KIntentList(), etag),
        writeString(NS_SETTINGS, orqsettings::MEMBER_URI_BASELINE, QStringLiteral("None"), etag),
        writeString(NS_SETTINGS, QStringLiteral("UriBaselineVersion"), QString(), etag),
    };
    // a reset that left part of the request behind is no reset
    for (const int result : results) {
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Puts one message at the head of a full-length list, writes that list, then passes it on to the
// external manager.
int CTQSInterface::setAdditionalMessage(const QString& messageId, const QString& arguments,
                                        bool splitArguments) {
    const KSharedPtr entry = KSharedPtr::create();
    entry->setString(kMessageId, messageId);
    // Without arguments the entry has no MessageArgs at all. When splitting, "a,,b" becomes three
    // arguments with an empty one in the middle; otherwise it stays a single argument.
    if (!arguments.isEmpty()) {
        entry->setStringList(QStringLiteral("MessageArgs"), splitArguments
                                                                ? arguments.split(QLatin1Char(','))
                                                                : QStringList{arguments});
    }
    KIntentList list{entry};
    // Pads the message with nine blank entries to make ten, so entries left by earlier messages
    // are overwritten too.
    while (list.size() < kAdditionalMessageEntries) {
        const KSharedPtr blank = KSharedPtr::create();
        blank->setString(kMessageId, QString());
        list.append(blank);
    }
    // the list is written whole right after, so this result is not needed
    clearAdditionalMessageIds(false);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Additional Messsage id is = %1").arg(messageId));
    QString etag;
    const int result = writeRecordList(NS_SETTINGS, kAdditionalMessageIds, list, etag);
    if (result != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to set additional message\n"));
        return result;
    }
    // Reached only once the controller has the list. A failure here is returned, but the message
    // stays written.
    const int report = syncToExternalManager(etag, false, true);
    if (report != 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Failed to sync data from ORQ namespace to QH namespace\n"));
    }
    return report;
}

// Bypasses writeMember, so there is no rollback: the cached inventory is emptied first and stays
// empty even if there is no adapter or the put fails.
int CTQSInterface::clearSystemInventory() {
    m_systemInventory = CKXToolsSystemInventoryNS();
    QString etag;
    return m_adapter == nullptr ? 1 : m_adapter->putSystemInventory(m_systemInventory, etag);
}
