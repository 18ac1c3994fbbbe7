/*
 * Reads and writes metadata members on two sides: a controller behind m_tqsInterface and a local
 * record store behind m_jsonInterface, either of which may be null. Typed reads of the live
 * namespaces ask the controller, other typed reads ask the store. Typed writes go to the
 * controller first and its answer decides what the store gets, while whole-record writes store
 * their changes first and settle them afterwards. A change the controller did not get is kept with
 * a synced record, and replayPendingChanges later lays it over the controller's copy. A change it
 * refused is replaced in the record by the controller's own value.
 */
#include "sync/CORQMetadataInterface.h"

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "sync/CDocumentChanges.h"
#include "sync/CJsonInterface.h"
#include "sync/CTQSInterface.h"

namespace {

// the records that carry "etag" and "isWriteSynced"
const QStringList kSyncedRecords = {QStringLiteral("CORQData"), QStringLiteral("CORQSettingsData"),
                                    QStringLiteral("CQHData")};

// the sync markers belong to the local record, never to what is sent
void removeSyncMarkers(CKIntent& document) {
    document.removeAttribute(KEY_ETAG);
    document.removeAttribute(KEY_IS_WRITE_SYNCED);
}

// the change of one typed write: the member as set holds it
CDocumentChanges memberChange(const QString& member, const std::function<void(CKIntent&)>& set) {
    CKIntent written;
    set(written);
    return CDocumentChanges::ofMember(member, written);
}

// the change of a child record's write: its members, as the controller
// merges the PATCH of a child into the child it holds
CDocumentChanges childChange(const QString& member, const KSharedPtr& child) {
    // A null child yields an empty change set, so there is nothing to lay over the controller's
    // copy later.
    if (child.isNull()) {
        return CDocumentChanges();
    }
    // An empty child stands on the before side so that the comparison goes down into the child. A
    // child holding only A=1 then counts as a change of A inside the member, not as a replacement
    // of the whole child.
    CKIntent before;
    before.setChild(member, KSharedPtr(new CKIntent(member)), true);
    CKIntent after;
    after.setChild(member, child, true);
    return CDocumentChanges::between(before, after);
}

}  // namespace

CORQMetadataInterface::CORQMetadataInterface(CTQSInterface* tqsInterface,
                                             CJsonInterface* jsonInterface, bool offline)
    : m_isOfflineMode(offline), m_tqsInterface(tqsInterface), m_jsonInterface(jsonInterface) {}

CORQMetadataInterface::~CORQMetadataInterface() = default;

// Translates a namespace id into the class name the store files the record under. An id without an
// entry comes back unchanged, which is how the live namespaces reach the store in writeMember.
QString CORQMetadataInterface::recordClassName(const QString& id) {
    if (id == TOOL_NAMESPACE) {
        return QStringLiteral("CORQData");
    }
    if (id == NS_SETTINGS) {
        return QStringLiteral("CORQSettingsData");
    }
    if (id == NS_SYSTEM_INVENTORY) {
        return QStringLiteral("CSystemInventory");
    }
    if (id == NS_SERVER_SETTINGS) {
        return QStringLiteral("CQHData");
    }
    return id;
}

// Only the typed getters ask this. writeMember does not, so a write to one of these namespaces
// goes to the controller and to the store alike.
bool CORQMetadataInterface::isLiveNamespace(const QString& id) {
    return id == NS_UPDATE_TASK_QUEUE || id == NS_QH_TASK_SETTINGS || id == NS_TASK_SETTINGS;
}

// ---- typed reads --------------------------------------------------------------------------

QString CORQMetadataInterface::getString(const QString& id, const QString& member) const {
    // The controller's read calls need somewhere to put an etag, but the getters drop it: a read
    // here never moves the etag of the local record. If the side that should answer is null, the
    // getters return an empty value, 0, false or a null record, not an error.
    QString etag;
    if (isLiveNamespace(id)) {
        return m_tqsInterface == nullptr ? QString() : m_tqsInterface->readString(id, member, etag);
    }
    return m_jsonInterface == nullptr ? QString()
                                      : m_jsonInterface->getString(recordClassName(id), member);
}

int CORQMetadataInterface::getInteger(const QString& id, const QString& member) const {
    QString etag;
    if (isLiveNamespace(id)) {
        return m_tqsInterface == nullptr ? 0 : m_tqsInterface->readInteger(id, member, etag);
    }
    return m_jsonInterface == nullptr ? 0
                                      : m_jsonInterface->getInteger(recordClassName(id), member);
}

bool CORQMetadataInterface::getBool(const QString& id, const QString& member) const {
    QString etag;
    if (isLiveNamespace(id)) {
        return m_tqsInterface != nullptr && m_tqsInterface->readBool(id, member, etag);
    }
    return m_jsonInterface != nullptr && m_jsonInterface->getBool(recordClassName(id), member);
}

// For a stored record, a null result tells the caller that the member is missing.
KSharedPtr CORQMetadataInterface::getRecord(const QString& id, const QString& member) const {
    QString etag;
    if (isLiveNamespace(id)) {
        return m_tqsInterface == nullptr ? KSharedPtr()
                                         : m_tqsInterface->readRecord(id, member, etag);
    }
    const QString className = recordClassName(id);
    // the store hands out an empty child for a member it lacks
    return m_jsonInterface == nullptr || !m_jsonInterface->hasMember(className, member)
               ? KSharedPtr()
               : m_jsonInterface->getRecord(className, member);
}

KIntentList CORQMetadataInterface::getRecordList(const QString& id, const QString& member) const {
    QString etag;
    if (isLiveNamespace(id)) {
        return m_tqsInterface == nullptr ? KIntentList()
                                         : m_tqsInterface->readRecordList(id, member, etag);
    }
    return m_jsonInterface == nullptr ? KIntentList()
                                      : m_jsonInterface->getRecordList(recordClassName(id), member);
}

// Looks at the store even for a live namespace, where the getters would ask the controller.
bool CORQMetadataInterface::hasLocalMember(const QString& id, const QString& member) const {
    return m_jsonInterface != nullptr && m_jsonInterface->hasMember(recordClassName(id), member);
}

QStringList CORQMetadataInterface::collectMessageIds(const KIntentList& records) {
    return CTQSInterface::collectMessageIds(records);
}

// ---- typed writes -------------------------------------------------------------------------

template <class Remote, class Local>
int CORQMetadataInterface::writeMember(const QString& id, const QString& member, const char* what,
                                       Remote remote, Local local,
                                       const std::function<CDocumentChanges()>& change) {
    // The controller's answer picks one of three paths. On 0 the value is stored as synced, on a
    // refusal the store never sees the value, and on another failure it is stored as unsynced and
    // kept for later. The change callable runs only where a change set is needed.
    const QString className = recordClassName(id);
    QString etag;
    int controller = 1;
    if (m_tqsInterface != nullptr) {
        controller = withReregistration([&] {
            // Cleared inside the callable, so that a repeated attempt cannot end with the etag of
            // the attempt before it.
            etag.clear();
            return remote(etag);
        });
        if (controller != 0) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to perform set %1 in TQS for %2")
                                         .arg(QLatin1String(what), id));
        }
    }
    // Without a store the result is kNotWritten, whatever the controller answered.
    if (m_jsonInterface == nullptr) {
        return CJsonInterface::kNotWritten;
    }
    // With no controller the value is stored with an empty etag and as not synced, and the store's
    // result is the answer.
    if (m_tqsInterface == nullptr) {
        return local(className, QString(), false);
    }
    // Only these records carry the markers and take part in settling and keeping changes. For
    // other records, such as CSystemInventory, the plain local write is all that happens.
    const bool synced = kSyncedRecords.contains(className);
    // Tested ahead of the general failure branch, because a refusal is a non-zero result too. In
    // the other order the refused value would be stored, kept and sent again.
    if (CTQSAdapter::isRefusal(controller)) {
        // the controller will not take the value: the record takes the
        // controller's, so that no synchronisation sends the refused one back
        if (synced) {
            // The change is built from the controller's document and not from the value passed in,
            // so settling puts the controller's value of this one member into the record.
            const CKIntent held = m_tqsInterface->getCachedDocument(id);
            m_jsonInterface->settleRecord(className, CDocumentChanges::ofMember(member, held), held,
                                          etag);
        }
        // The local callable has not run, so a record outside kSyncedRecords simply keeps the
        // value it had.
        return controller;
    }
    if (controller != 0) {
        local(className, QString(), false);
        // the value the controller lacks must go back to it at the next
        // synchronisation, laid over the controller's copy, not be
        // overwritten by it
        if (synced) {
            m_jsonInterface->keepChanges(className, change());
        }
        // The caller gets the controller's code here; the result of the local write is dropped.
        return controller;
    }
    const int written = local(className, QString(), true);
    // Suppose a member was set to 5 while the controller could not be reached, and is now set to 7
    // and accepted. The 5 is still pending, so the record is settled with the change to 7;
    // updating only the etag would leave the 5 to be replayed. With nothing pending, the etag is
    // all that remains to be recorded.
    if (synced && CJsonInterface::hasPendingChanges(className)) {
        // the controller holds the value now: a value of the member kept
        // from an earlier write never goes back over it
        m_jsonInterface->settleRecord(className, change(), m_tqsInterface->getCachedDocument(id),
                                      etag);
    } else if (synced && !etag.isEmpty()) {
        // an unchanged value sent nothing and brought no etag
        updateLocalEtag(id, etag);
    }
    return written;
}

// Each typed setter gives writeMember three callables: the controller write, the store write and
// the change set. The controller callable uses m_tqsInterface unchecked, which holds because
// writeMember calls it only after its own null test.
int CORQMetadataInterface::setString(const QString& id, const QString& member,
                                     const QString& value) {
    return writeMember(
        id, member, "string",
        [&](QString& etag) { return m_tqsInterface->writeString(id, member, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setString(className, member, value, etag, synced);
        },
        [&] { return memberChange(member, [&](CKIntent& r) { r.setString(member, value); }); });
}

int CORQMetadataInterface::setInteger(const QString& id, const QString& member, int value) {
    return writeMember(
        id, member, "integer",
        [&](QString& etag) { return m_tqsInterface->writeInteger(id, member, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setInteger(className, member, value, etag, synced);
        },
        [&] { return memberChange(member, [&](CKIntent& r) { r.setInt(member, value); }); });
}

int CORQMetadataInterface::setBool(const QString& id, const QString& member, bool value) {
    return writeMember(
        id, member, "bool",
        [&](QString& etag) { return m_tqsInterface->writeBool(id, member, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setBool(className, member, value, etag, synced);
        },
        [&] { return memberChange(member, [&](CKIntent& r) { r.setBool(member, value); }); });
}

// A child is merged member by member, so its change comes from childChange. memberChange would
// describe the child as one value.
int CORQMetadataInterface::setRecord(const QString& id, const QString& member,
                                     const KSharedPtr& value) {
    return writeMember(
        id, member, "kintent",
        [&](QString& etag) { return m_tqsInterface->writeRecord(id, member, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setRecord(className, member, value, etag, synced);
        },
        [&] { return childChange(member, value); });
}

// The list counts as a single value of its member: a kept change carries the whole list, not its
// separate entries.
int CORQMetadataInterface::setRecordList(const QString& id, const QString& member,
                                         const KIntentList& value) {
    return writeMember(
        id, member, "kintentlist",
        [&](QString& etag) { return m_tqsInterface->writeRecordList(id, member, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setRecordList(className, member, value, etag, synced);
        },
        [&] {
            return memberChange(member, [&](CKIntent& r) { r.setIntentList(member, value, true); });
        });
}

// ---- whole records ------------------------------------------------------------------------

void CORQMetadataInterface::updateLocalEtag(const QString& id, const QString& etag) {
    // An empty etag is logged as an error, which is why writeMember tests for one before it calls:
    // there it is the normal outcome of an unchanged value.
    if (etag.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The ETAG value is Empty, not updated on DB"));
        return;
    }
    if (m_jsonInterface == nullptr || m_tqsInterface == nullptr) {
        return;
    }
    const QString className = recordClassName(id);
    // An equal etag ends the call before the record is touched, so repeated writes that bring no
    // new version cost no store write.
    if (AsciiCase::equal(m_jsonInterface->getString(className, KEY_ETAG), etag)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("The ETAG value has not changed, not updated on DB"));
        return;
    }
    // The change set is empty because the member itself has been stored already; only the
    // controller's document and its etag are handed over.
    m_jsonInterface->settleRecord(className, CDocumentChanges(),
                                  m_tqsInterface->getCachedDocument(id), etag);
}

template <class Document, class Put, class Read>
CORQMetadataInterface::Sent CORQMetadataInterface::putInRounds(const QString& id,
                                                               const CDocumentChanges& changes,
                                                               Document& body,
                                                               const QString& ifMatch, Put put,
                                                               Read read) {
    // writeInRounds drives the loop, and the two callables below supply one put and one fresh copy
    // of the controller's document. m_tqsInterface must not be null here; both callers are reached
    // only after that test.
    Sent sent;
    CTQSAdapter::WriteExchange exchange;
    sent.result = changes.writeInRounds(
        body, ifMatch,
        [&](const Document& written, const QString& match) {
            // Started anew for each round, because the second callable judges by the read-back
            // result and etag. Values left from an earlier round would pass off an old copy as the
            // current one.
            exchange = CTQSAdapter::WriteExchange();
            exchange.ifMatch = match;
            return withReregistration([&] {
                sent.etag.clear();
                return put(written, sent.etag, exchange);
            });
        },
        [&](Document& fresh, QString& freshEtag) {
            // the controller's copy as read back, else read anew
            freshEtag = exchange.readBackEtag;
            // A result of 0 means the put has already read the document back, so the cached copy
            // is used and a second read is saved. Otherwise read fetches it and fills freshEtag,
            // and a failed read returns false because there is no copy to lay the changes over.
            if (exchange.readBackResult == 0) {
                fresh = Document(m_tqsInterface->getCachedDocument(id));
            } else if (read(fresh, freshEtag) != 0) {
                return false;
            }
            removeSyncMarkers(fresh);
            return true;
        });
    // Passed on for the refusal path, where the controller's document is stored and needs the etag
    // it was read at.
    sent.readBackEtag = exchange.readBackEtag;
    return sent;
}

template <class Document, class Put, class Read>
int CORQMetadataInterface::writeWholeRecord(Document& document, const Document& readAs,
                                            const QString& id, const QString& failure, Put put,
                                            Read read) {
    // Sends only what this writer changed. Say the record was read with A=1 and B=2, the writer
    // sets A=5, and the controller has since moved to B=3. The change is A alone, so the next
    // round lays A=5 over the fresh copy and B=3 survives.
    const QString className = recordClassName(id);
    // Must come before the markers are removed. Once they are gone from document but still in
    // readAs, the two would differ in them as well as in the writer's own edits.
    const CDocumentChanges changes = CDocumentChanges::between(readAs, document);
    removeSyncMarkers(document);
    // Checked before either side is written, so an invalid document returns 1 and leaves the store
    // and the controller as they were.
    if (!document.validate()) {
        ORQ_LOG(LogLevel::Error, failure);
        return 1;
    }
    // the local record first: a write that does not reach the controller
    // goes there with the next synchronisation
    const int local = m_jsonInterface == nullptr
                          ? CJsonInterface::kNotWritten
                          : m_jsonInterface->applyChanges(className, changes);
    if (m_tqsInterface == nullptr) {
        return local;
    }
    // The rounds may replace the body with a fresh copy from the controller. Working on a copy
    // leaves the caller's document as it was passed in, apart from the removed markers.
    Document body(document);
    // at the version the local record was read at: a write over a newer one
    // would put this writer's stale copy of the other members there
    const Sent sent =
        putInRounds(id, changes, body, readAs.getString(KEY_ETAG, nullptr), put, read);
    const int result = sent.result;
    // Taken after the rounds, so that settling works with the controller's document as the last
    // exchange left it.
    const CKIntent held = m_tqsInterface->getCachedDocument(id);
    if (result == 0) {
        if (m_jsonInterface != nullptr) {
            // once more with the markers: a synchronisation meanwhile may have
            // put the older copy back
            m_jsonInterface->settleRecord(className, changes, held, sent.etag);
        }
        return 0;
    }
    ORQ_LOG(LogLevel::Error, failure);
    if (result == CRedfishLib::kCodePreconditionFailed) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The %1 namespace was changed by another writer at each of %2 "
                               "writes; %3 not written")
                    .arg(id)
                    .arg(kWholeWriteRounds)
                    .arg(changes.paths().join(QStringLiteral(", "))));
    }
    // A lost race counts as a refusal here and leaves nothing pending, whereas replayPending keeps
    // its changes in that case. takenFrom yields the same paths with the controller's values: if
    // the writer set A=5 and the controller holds A=3, the record goes back to 3.
    if (result == CRedfishLib::kCodePreconditionFailed || CTQSAdapter::isRefusal(result)) {
        // refused: the record takes the controller's values of the members
        // this writer changed, so that nothing sends the refused ones back
        if (m_jsonInterface != nullptr) {
            m_jsonInterface->settleRecord(className, changes.takenFrom(held), held,
                                          sent.readBackEtag);
        }
        return result;
    }
    // the local record holds what the controller did not get; the change
    // itself is kept, to be laid over the controller's copy at the next
    // synchronisation
    if (m_jsonInterface != nullptr) {
        m_jsonInterface->keepChanges(className, changes);
    }
    return result;
}

template <class Document, class Put, class Read>
int CORQMetadataInterface::replayPending(const QString& id, const CDocumentChanges& pending,
                                         const Document& copy, const QString& etag, Put put,
                                         Read read) {
    // Lays the kept changes over copy, the controller's document at version etag, and sends the
    // result. Success, a refusal and an invalid document settle the record; a lost race or any
    // other failure leaves the changes pending. Both interfaces must be non-null, which
    // replayPendingChanges ensures.
    const QString className = recordClassName(id);
    const QString paths = pending.paths().join(QStringLiteral(", "));
    // The markers come off a copy, because the untouched one is still needed to settle the record
    // if the merged body turns out invalid.
    Document body(copy);
    removeSyncMarkers(body);
    pending.applyTo(body);
    if (!body.validate()) {
        // no document the controller takes holds them: they could never be
        // written, and would stop every later synchronisation of the record
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The kept changes of the %1 namespace make no valid document; the "
                               "controller's values stand: %2")
                    .arg(id, paths));
        // Nothing has been sent yet, so the values come from copy and no new etag is given.
        m_jsonInterface->settleRecord(className, pending.takenFrom(copy), copy, QString(),
                                      &pending);
        // The caller sees the code of a bad request although the decision was made here, without a
        // put.
        return CRedfishLib::kCodeBadRequest;
    }
    const Sent sent = putInRounds(id, pending, body, etag, put, read);
    const CKIntent held = m_tqsInterface->getCachedDocument(id);
    if (sent.result == 0) {
        ORQ_LOG(
            LogLevel::Info,
            QStringLiteral("The kept changes of the %1 namespace were written: %2").arg(id, paths));
        m_jsonInterface->settleRecord(className, pending, held, sent.etag, &pending);
    } else if (CTQSAdapter::isRefusal(sent.result)) {
        // the controller will not take them: its values stand, here too
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The controller refused the kept changes of the %1 namespace; its "
                               "values stand: %2")
                    .arg(id, paths));
        m_jsonInterface->settleRecord(className, pending.takenFrom(held), held, sent.readBackEtag,
                                      &pending);
    } else if (sent.result == CRedfishLib::kCodePreconditionFailed) {
        // Neither this branch nor the next one touches the store, and that is what leaves the
        // changes in place for another replay.
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The %1 namespace was changed by another writer at each of %2 "
                               "writes; the kept changes stay for the next synchronisation: %3")
                    .arg(id)
                    .arg(kWholeWriteRounds)
                    .arg(paths));
    } else {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The kept changes of the %1 namespace were not written (%2); they "
                               "stay for the next synchronisation: %3")
                    .arg(id)
                    .arg(sent.result)
                    .arg(paths));
    }
    return sent.result;
}

// An empty optional means that no replay was tried; a value is the result of one, with 0 for
// success. Callers must not read the empty case as a failure.
std::optional<int> CORQMetadataInterface::replayPendingChanges(const QString& id,
                                                               const CKIntent& copy,
                                                               const QString& etag) {
    if (m_tqsInterface == nullptr || m_jsonInterface == nullptr) {
        return std::nullopt;
    }
    const std::optional<CDocumentChanges> pending =
        CJsonInterface::pendingChanges(recordClassName(id));
    if (!pending.has_value()) {
        return std::nullopt;
    }
    // Each namespace needs its own document type, since the put, the read and the validation all
    // work on that type.
    if (id == TOOL_NAMESPACE) {
        return replayPending(
            id, *pending, CKXToolsNS(copy), etag,
            [&](const CKXToolsNS& body, QString& written, CTQSAdapter::WriteExchange& exchange) {
                return m_tqsInterface->putToolsDocument(body, written, &exchange);
            },
            [&](CKXToolsNS& fresh, QString& freshEtag) {
                return m_tqsInterface->getToolsDocument(fresh, freshEtag, true);
            });
    }
    if (id == NS_SETTINGS) {
        return replayPending(
            id, *pending, CKXToolsSettingsNS(copy), etag,
            [&](const CKXToolsSettingsNS& body, QString& written,
                CTQSAdapter::WriteExchange& exchange) {
                return m_tqsInterface->putSettingsDocument(body, written, &exchange);
            },
            [&](CKXToolsSettingsNS& fresh, QString& freshEtag) {
                return m_tqsInterface->getSettingsDocument(fresh, freshEtag, true);
            });
    }
    // Reached for every other namespace, even if its record has pending changes.
    return std::nullopt;
}

// The pending test alone is not enough: changes from an earlier write may still be waiting when
// this one is refused or loses the race, and writeWholeRecord does not keep those. The result
// therefore has to rule out both cases first.
bool CORQMetadataInterface::isKeptForNextSynchronisation(const QString& id, int result) const {
    return result != 0 && result != CRedfishLib::kCodePreconditionFailed &&
           !CTQSAdapter::isRefusal(result) &&
           CJsonInterface::hasPendingChanges(recordClassName(id));
}

// readAs must be the document as it was read, before the edits: it supplies both the basis of the
// comparison and the etag the write is conditional on. Passing the edited document as both would
// give an empty change set. The caller's document loses its sync markers.
int CORQMetadataInterface::setToolsData(CKXToolsNS& document, const CKXToolsNS& readAs) {
    return writeWholeRecord(
        document, readAs, TOOL_NAMESPACE, QStringLiteral("Unable to set KX Tools in TQS"),
        [&](const CKXToolsNS& body, QString& etag, CTQSAdapter::WriteExchange& exchange) {
            return m_tqsInterface->putToolsDocument(body, etag, &exchange);
        },
        [&](CKXToolsNS& fresh, QString& etag) {
            return m_tqsInterface->getToolsDocument(fresh, etag, true);
        });
}

int CORQMetadataInterface::setToolsSettings(CKXToolsSettingsNS& document,
                                            const CKXToolsSettingsNS& readAs) {
    return writeWholeRecord(
        document, readAs, NS_SETTINGS, QStringLiteral("Unable to set KX Tools Settings in TQS"),
        [&](const CKXToolsSettingsNS& body, QString& etag, CTQSAdapter::WriteExchange& exchange) {
            return m_tqsInterface->putSettingsDocument(body, etag, &exchange);
        },
        [&](CKXToolsSettingsNS& fresh, QString& etag) {
            return m_tqsInterface->getSettingsDocument(fresh, etag, true);
        });
}

// Written whole on both sides, with no comparison and no kept changes: if the controller does not
// get it, nothing here sends it again. When a controller is present its result is returned and the
// local one is dropped.
int CORQMetadataInterface::setSystemInventory(const CKIntent& document) {
    const int local = m_jsonInterface == nullptr ? CJsonInterface::kNotWritten
                                                 : m_jsonInterface->setSystemInventory(document);
    if (m_tqsInterface == nullptr) {
        return local;
    }
    QString etag;
    const int result = withReregistration([&] {
        return m_tqsInterface->putSystemInventoryDocument(CKXToolsSystemInventoryNS(document),
                                                          etag);
    });
    if (result != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to set KX Tools System Inventory in TQS"));
    }
    return result;
}

// The two sides are cleared independently, so a failure at the controller is only logged and the
// local inventory is reset all the same.
void CORQMetadataInterface::clearSystemInventory() {
    if (m_tqsInterface != nullptr && m_tqsInterface->clearSystemInventory() != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to clear System Inventory in TQS"));
    }
    if (m_jsonInterface != nullptr) {
        m_jsonInterface->resetSystemInventory();
    }
}

// ---- local documents ----------------------------------------------------------------------

CKXToolsNS CORQMetadataInterface::getLocalToolsData() const {
    // Without a store the caller gets a default-constructed document, and the same holds for the
    // settings and server settings below.
    CKXToolsNS document;
    if (m_jsonInterface != nullptr) {
        m_jsonInterface->getToolsData(document);
    }
    return document;
}

CKXToolsSettingsNS CORQMetadataInterface::getLocalToolsSettings() const {
    CKXToolsSettingsNS document;
    if (m_jsonInterface != nullptr) {
        m_jsonInterface->getToolsSettings(document);
    }
    return document;
}

COperatingSystemSettingsNS CORQMetadataInterface::getLocalServerSettings() const {
    COperatingSystemSettingsNS document;
    if (m_jsonInterface != nullptr) {
        m_jsonInterface->getServerSettings(document);
    }
    return document;
}

// Unlike the other local getters this one reports failure: 1 without a store, in which case
// document is left untouched.
int CORQMetadataInterface::getLocalSystemInventory(CKXToolsSystemInventoryNS& document) const {
    return m_jsonInterface == nullptr ? 1 : m_jsonInterface->getSystemInventory(document);
}

// ---- the deploy request -------------------------------------------------------------------

int CORQMetadataInterface::resetRequest() {
    QString etag;
    // Having no controller counts as reached, because there is then no missed reset to keep for
    // it.
    const bool reached = m_tqsInterface == nullptr || m_tqsInterface->resetRequest(etag) == 0;
    if (m_jsonInterface == nullptr) {
        return CJsonInterface::kNotWritten;
    }
    const QString className = recordClassName(NS_SETTINGS);
    // The record is loaded on both sides of the reset, since the difference between the two is the
    // only description of what the reset changed. Loading it only afterwards would leave nothing
    // to compare.
    const KSharedPtr before = CJsonInterface::loadRecord(className);
    const int result = m_jsonInterface->resetRequest();
    const KSharedPtr after = CJsonInterface::loadRecord(className);
    if (!reached) {
        // the reset goes back with the next synchronisation, laid over the
        // controller's copy like any write it did not get
        m_jsonInterface->keepChanges(className, before.isNull() || after.isNull()
                                                    ? CDocumentChanges()
                                                    : CDocumentChanges::between(*before, *after));
    }
    // This is the result of the local reset. A failure at the controller shows up only as a kept
    // change, not in the return value.
    return result;
}

// The store gets the id and the split flag but not the arguments, which go to the controller
// alone. The return value speaks for the controller: without one it is 1, even though the id was
// handed to the store.
int CORQMetadataInterface::setAdditionalMessageIds(const QString& messageId,
                                                   const QString& arguments, bool split) {
    if (m_jsonInterface != nullptr) {
        m_jsonInterface->setAdditionalMessageIds(messageId, split);
    }
    if (m_tqsInterface == nullptr) {
        return 1;
    }
    return withReregistration(
        [&] { return m_tqsInterface->setAdditionalMessage(messageId, arguments, split); });
}
