// The controller view: loading and caching the namespaces, typed reads,
// whole documents and the controller facts.

#include "sync/CTQSInterface.h"
#include "records/ORQDataMembers.h"
#include "records/QHDataMembers.h"

#include <stdexcept>

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "sync/CDocumentChanges.h"
#include "sync/CJsonInterface.h"
#include "sync/ScheduleState.h"

namespace {

// the attribute type ids the scalar readers expect
constexpr int kTypeBool = 1;
// readInteger() checks for this id even though it returns an int; the getter's ok flag then
// decides whether the value can be used.
constexpr int kTypeLongLong = 4;
constexpr int kTypeDouble = 6;
constexpr int kTypeString = 10;

const QString& kState = KEY_STATE;
const QString kAdditionalMessageIds = QStringLiteral("AdditionalMessageIDs");
const QString kPending = QStringLiteral("Pending");
const QString kUninitialized = QStringLiteral("Uninitialized");
// the requestors whose baseline request carries an InstallState of theirs
const QStringList kExternalRequestors = {QStringLiteral("KXHelmora"),
                                         QStringLiteral("KDX Helmora")};
// the local record members that belong to the record, not to the namespace
const QStringList kSyncMarkers = {QStringLiteral("etag"), QStringLiteral("isWriteSynced")};

// Throws std::runtime_error, so the scalar reads fail in two ways: a load that fails gives a
// default value, while a missing or wrongly typed member throws. Callers have to be ready for
// both.
[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

}  // namespace

// A null adapter is allowed: the two paths then stay empty, and loads that would need the
// controller answer 1. The paths are taken from the adapter once, here.
CTQSInterface::CTQSInterface(CTQSAdapter* adapter, bool offlineMode, bool miniIsoMode)
    : m_isOfflineMode(offlineMode),
      m_isMiniIsoMode(miniIsoMode),
      m_toolDir(adapter == nullptr ? QString() : adapter->toolDir()),
      m_settingsDefaultsFile(adapter == nullptr ? QString() : adapter->settingsDefaultsFile()),
      m_adapter(adapter) {}

CTQSInterface::~CTQSInterface() = default;

// ---- loading ---------------------------------------------------------------------

CKIntent* CTQSInterface::cachedDocument(const QString& namespaceId) {
    // The address returned is more than a way to the document: m_cachedEtags uses it as its key,
    // so each namespace has to keep its own member. Ids are compared exactly, case included, and
    // an unknown one gives nullptr, which callers test for.
    if (namespaceId == TOOL_NAMESPACE) {
        return &m_tools;
    }
    if (namespaceId == NS_SETTINGS) {
        return &m_toolsSettings;
    }
    if (namespaceId == NS_SYSTEM_INVENTORY) {
        return &m_systemInventory;
    }
    if (namespaceId == NS_SERVER_SETTINGS) {
        return &m_baselineSettings;
    }
    if (namespaceId == NS_QH_TASK_SETTINGS) {
        return &m_qhTaskSettings;
    }
    if (namespaceId == NS_TASK_SETTINGS) {
        return &m_taskSettings;
    }
    if (namespaceId == NS_UPDATE_TASK_QUEUE) {
        return &m_taskQueue;
    }
    return nullptr;
}

CKIntent CTQSInterface::getCachedDocument(const QString& namespaceId) const {
    // The cast only lets the const method share the lookup, which returns an address and changes
    // nothing. The caller gets a copy of what is cached now; no load is started, and an unknown id
    // gives an empty document.
    CKIntent* document = const_cast<CTQSInterface*>(this)->cachedDocument(namespaceId);
    return document == nullptr ? CKIntent() : CKIntent(*document);
}

void CTQSInterface::seedDocument(CKIntent& document, const QString& recordClass,
                                 const QString& defaultsFile) {
    // The agent's local record comes first, and the defaults file in the tool directory is read
    // only when there is none.
    KSharedPtr source = CJsonInterface::loadRecord(recordClass);
    if (source.isNull()) {
        source = KSharedPtr::create();
        const QString path = m_toolDir + QLatin1Char('/') + defaultsFile;
        if (m_adapter->readJsonFileRecord(path, *source) != 0) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Failed to read initial values from %1").arg(path));
            // With neither source the document stays as it was, and the caller still goes on to
            // write it.
            return;
        }
    }
    const KSharedPtr seeded = KSharedPtr::create();
    source->copyAttributesTo(seeded, kSyncMarkers);
    // The document is replaced whole, so members it held before the seeding do not survive.
    document = *seeded;
}

int CTQSInterface::loadOwnNamespace(const QString& namespaceId, QString& etag) {
    // Each branch reads the namespace and, when the controller answers that it has no content,
    // writes a first version. The last branch takes whatever is not one of the first two, so
    // loadNamespace() must pass only the three ids it tests for.
    int result = 1;
    if (namespaceId == TOOL_NAMESPACE) {
        result = m_adapter->getToolsNamespace(m_tools, etag);
        // Noted before the no-content case changes result: only a real read is remembered. After a
        // successful write of the defaults result is 0 too, but nothing was noted, so a forced
        // load in the same round goes to the controller again.
        if (result == 0) {
            noteRead(namespaceId, result, etag);
        }
        if (result == CRedfishLib::kCodeNoContent) {
            // a namespace created from an empty document would fail its own
            // checks, so it starts from what the agent holds locally
            seedDocument(m_tools, TOOLS_DATA_CLASS, TOOL_SCHEMA_DEFAULTS_FILE);
            result = m_adapter->putToolsNamespaceDefaults(m_tools, etag);
        }
        // Once set, the flag outlives a later failed read; invalidateNamespace() is what clears
        // it. Unforced loads in between answer 0 from the cached document.
        m_toolsLoaded = m_toolsLoaded || result == 0;
    } else if (namespaceId == NS_SETTINGS) {
        result = m_adapter->getToolsSettings(m_toolsSettings, etag);
        if (result == 0) {
            noteRead(namespaceId, result, etag);
        }
        if (result == CRedfishLib::kCodeNoContent) {
            seedDocument(m_toolsSettings, TOOLS_SETTINGS_CLASS, m_settingsDefaultsFile);
            result = m_adapter->putSettingsPage(m_toolsSettings, etag);
        }
        m_settingsLoaded = m_settingsLoaded || result == 0;
    } else {
        result = m_adapter->getSystemInventory(m_systemInventory, etag);
        if (result == 0) {
            noteRead(namespaceId, result, etag);
        }
        if (result == CRedfishLib::kCodeNoContent) {
            // The inventory has no local seed: what m_systemInventory holds at this moment becomes
            // the first version.
            result = m_adapter->putSystemInventoryPage(m_systemInventory, etag);
        }
        m_systemInventoryLoaded = m_systemInventoryLoaded || result == 0;
    }
    return result;
}

int CTQSInterface::loadNamespace(const QString& namespaceId, QString& etag, bool force) {
    // Without force a loaded flag is enough and no request is made. The task queue has no flag in
    // this list, so it is asked for on every call, and for the QH task settings m_isQHManaged
    // serves as the flag.
    if (!force) {
        const bool loaded = (namespaceId == TOOL_NAMESPACE && m_toolsLoaded) ||
                            (namespaceId == NS_SETTINGS && m_settingsLoaded) ||
                            (namespaceId == NS_SYSTEM_INVENTORY && m_systemInventoryLoaded) ||
                            (namespaceId == NS_TASK_SETTINGS && m_taskSettingsLoaded) ||
                            (namespaceId == NS_SERVER_SETTINGS && m_baselineSettingsLoaded) ||
                            (namespaceId == NS_QH_TASK_SETTINGS && m_isQHManaged);
        // etag is left untouched on this path. A caller that needs the version of the cached copy
        // has to look in m_cachedEtags, as getKXORQProviderType() does.
        if (loaded) {
            return 0;
        }
    } else if (m_roundDepth > 0 && m_roundReads.contains(namespaceId)) {
        // read moments ago in this synchronisation: the same answer again
        etag = m_cachedEtags.value(cachedDocument(namespaceId));
        // For the server settings the remembered result can be kCodeNoContent as well as 0, so a
        // replayed answer is not necessarily a success.
        return m_roundReads.value(namespaceId);
    }
    // Tested only after the loaded flags, so a document handed in through takeLoadedDocument() can
    // be read even with no adapter.
    if (m_adapter == nullptr) {
        return 1;
    }
    int result = 0;
    if (namespaceId == TOOL_NAMESPACE || namespaceId == NS_SETTINGS ||
        namespaceId == NS_SYSTEM_INVENTORY) {
        result = loadOwnNamespace(namespaceId, etag);
    } else if (namespaceId == NS_TASK_SETTINGS) {
        // the external manager's task list is copied in first
        refreshTaskSettingsFromQH();
        // The refresh before this can write to the controller, so loading the task settings is not
        // purely a read. Its result is dropped: this GET alone decides the outcome and replaces
        // what the refresh put in the cache.
        result = m_adapter->getTaskSettings(m_taskSettings, etag);
        m_taskSettingsLoaded = m_taskSettingsLoaded || result == 0;
    } else if (namespaceId == NS_SERVER_SETTINGS) {
        // who manages the server is read with the manager's namespace
        const bool vtc = !m_isMiniIsoMode && isManagedBy(true, true);
        // In mini ISO mode the manager was not even asked, so vtc is false and only one of the two
        // messages can be logged.
        if (m_isMiniIsoMode || vtc) {
            if (m_isMiniIsoMode) {
                ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral(" In miniiso, QH sync stopped"),
                              CGlobal::kAllOutputs);
            }
            if (vtc) {
                ORQ_LOG_AUDIT(LogLevel::Info,
                              QStringLiteral(" External Manager is VTC , QH sync stopped"),
                              CGlobal::kAllOutputs);
            }
            // The caller gets 0 although nothing was read, and m_baselineSettings keeps its old
            // content. With the flags cleared the next load judges the situation again instead of
            // trusting the cache.
            m_baselineSettingsLoaded = false;
            m_baselineSettingsRead = false;
            return 0;
        }
        result = m_adapter->getBaselineSettings(m_baselineSettings, etag);
        // The two flags say different things: loaded means the controller was asked, read means it
        // delivered a document. If this GET gives 1, this call returns 1, but the next unforced
        // load returns 0 with m_baselineSettingsRead still false.
        m_baselineSettingsLoaded = true;
        m_baselineSettingsRead = result == 0;
        // an empty namespace (20) is an answer as well: asked again, the same
        if (result == 0 || result == CRedfishLib::kCodeNoContent) {
            noteRead(namespaceId, result, etag);
        }
        return result;
    } else if (namespaceId == NS_QH_TASK_SETTINGS) {
        // The first question refreshes the service root and the second reuses it, so both are
        // judged on the same answer when that read succeeds. VTC wins: with it as manager the
        // server does not count as QH managed. No document is fetched in this branch.
        m_isQHManaged = !m_isMiniIsoMode && !isManagedBy(true, false) && isManagedBy(false, false);
        return 0;
    } else if (namespaceId == NS_UPDATE_TASK_QUEUE) {
        // Without Redfish the queue is not asked for: the result is 0 and m_taskQueue stays as it
        // was.
        return m_adapter->isRedfish() ? m_adapter->getTaskQueue(m_taskQueue, etag) : 0;
    } else {
        return 0;
    }
    // Only the agent's own namespaces and the task settings get this far; the other branches have
    // returned. A namespace that is not found is passed to the caller without this check.
    if (result != 0 && result != CRedfishLib::kCodeNotFound) {
        // tells the user why the controller cannot be used; its own outcome
        // does not change the load's. The typed reads give 1 for most
        // failures: the cause is in the failing request's own code.
        m_adapter->checkPreconditions(m_adapter->lastRequestCode());
    }
    return result;
}

void CTQSInterface::takeLoadedDocument(const QString& namespaceId, const KSharedPtr& document) {
    CKIntent* cached = cachedDocument(namespaceId);
    if (cached == nullptr || document.isNull()) {
        return;
    }
    *cached = *document;
    // The etag and the round's remembered answer belong to the content just replaced. If they
    // stayed, a forced load in this round would return the old version for the new document.
    forgetRead(namespaceId);
    // Each flag is or-ed with a test of the id, so only the flag of the namespace handed in can
    // change, and only from false to true.
    m_toolsLoaded = m_toolsLoaded || namespaceId == TOOL_NAMESPACE;
    m_settingsLoaded = m_settingsLoaded || namespaceId == NS_SETTINGS;
    m_systemInventoryLoaded = m_systemInventoryLoaded || namespaceId == NS_SYSTEM_INVENTORY;
    m_taskSettingsLoaded = m_taskSettingsLoaded || namespaceId == NS_TASK_SETTINGS;
    // Here the document itself is taken as proof of the manager; the controller is not asked.
    m_isQHManaged = m_isQHManaged || namespaceId == NS_QH_TASK_SETTINGS;
    if (namespaceId == NS_SERVER_SETTINGS) {
        m_baselineSettingsLoaded = true;
        m_baselineSettingsRead = true;
    }
}

void CTQSInterface::invalidateNamespace(const QString& namespaceId) {
    // Only the bookkeeping goes. The cached content stays, so getCachedDocument() still returns it
    // until a load or a write replaces it.
    forgetRead(namespaceId);
    if (namespaceId == TOOL_NAMESPACE) {
        m_toolsLoaded = false;
    } else if (namespaceId == NS_SETTINGS) {
        m_settingsLoaded = false;
    } else if (namespaceId == NS_SYSTEM_INVENTORY) {
        m_systemInventoryLoaded = false;
    } else if (namespaceId == NS_SERVER_SETTINGS) {
        m_baselineSettingsLoaded = false;
        m_baselineSettingsRead = false;
    }
}

CTQSInterface::SyncRound::SyncRound(CTQSInterface& view) : m_view(view) {
    // Rounds may nest, and only the outermost one starts with an empty list. An inner round opened
    // at depth 1 raises it to 2 and keeps what the outer one has read.
    if (m_view.m_roundDepth++ == 0) {
        m_view.m_roundReads.clear();
    }
}

CTQSInterface::SyncRound::~SyncRound() {
    // The inner round brings the depth from 2 to 1 and leaves the list alone; the outer one
    // reaches 0 and clears it. The view has to outlive its rounds, since it is used here.
    if (--m_view.m_roundDepth == 0) {
        m_view.m_roundReads.clear();
    }
}

// The round stays open and the etags are kept: the next forced load of a namespace asks the
// controller again, and its answer can be remembered anew.
void CTQSInterface::forgetRoundReads() {
    m_roundReads.clear();
}

// The etag is kept for as long as the cached copy is, the result only while a round is open.
// Outside a round a forced load therefore goes to the controller.
void CTQSInterface::noteRead(const QString& namespaceId, int result, const QString& etag) {
    m_cachedEtags.insert(cachedDocument(namespaceId), etag);
    if (m_roundDepth > 0) {
        m_roundReads.insert(namespaceId, result);
    }
}

// Call this whenever the cached content stops matching a version read from the controller. The
// loaded flags are separate and stay as they are.
void CTQSInterface::forgetRead(const QString& namespaceId) {
    m_cachedEtags.remove(cachedDocument(namespaceId));
    m_roundReads.remove(namespaceId);
}

// cloud chooses the question, true for VTC and false for QH, and both are answered from one cached
// service root. It is read on first use or on refresh, and a refresh that fails also discards the
// older root.
bool CTQSInterface::isManagedBy(bool cloud, bool refresh) {
    if (m_adapter == nullptr) {
        return false;
    }
    if (refresh || m_serviceRoot.isNull()) {
        KSharedPtr root;
        // a failed read answers "not managed", and the next question reads again
        m_serviceRoot = m_adapter->getServiceRoot(root) == 0 ? root : KSharedPtr();
    }
    if (m_serviceRoot.isNull()) {
        return false;
    }
    return cloud ? CTQSAdapter::isManagedByVTC(*m_serviceRoot)
                 : CTQSAdapter::isManagedByQH(*m_serviceRoot);
}

// ---- typed reads -------------------------------------------------------------------

void CTQSInterface::checkMemberType(const CKIntent& record, const QString& member, int typeId) {
    // An empty name counts as a missing member. This runs before the getter, so the exception can
    // tell a missing member from one of the wrong type.
    if (member.isEmpty() || !record.hasAttribute(member)) {
        fail(QStringLiteral("Field %1 is missing while reading from BMX").arg(member));
    }
    // The ids must match exactly and nothing is converted: a member stored as long long (4) fails
    // a read that expects a double (6).
    if (record.attributeType(member) != typeId) {
        fail(QStringLiteral("Type mismatch when reading field %1 from BMX").arg(member));
    }
}

namespace {

// the scalar read of a loaded document: the member check, then the getter
template <class T, class Get>
T readScalar(const CKIntent& document, const QString& namespaceId, const QString& member,
             int typeId, Get get) {
    CTQSInterface::checkMemberType(document, member, typeId);
    // Starts as false, so a getter that does not report success counts as failed.
    bool ok = false;
    const T value = get(document, &ok);
    if (!ok) {
        fail(QStringLiteral("Unable to read %1 from %2 name space").arg(member, namespaceId));
    }
    return value;
}

}  // namespace

// A result of 0 can be the stored value, a failed load or an unknown namespace; only a bad member
// throws. The other scalar reads follow the same pattern with their own default.
int CTQSInterface::readInteger(const QString& namespaceId, const QString& member, QString& etag) {
    if (loadNamespace(namespaceId, etag, false) != 0) {
        return 0;
    }
    const CKIntent* document = cachedDocument(namespaceId);
    return document == nullptr
               ? 0
               : readScalar<int>(*document, namespaceId, member, kTypeLongLong,
                                 [&](const CKIntent& d, bool* ok) { return d.getInt(member, ok); });
}

QString CTQSInterface::readString(const QString& namespaceId, const QString& member,
                                  QString& etag) {
    if (loadNamespace(namespaceId, etag, false) != 0) {
        return QString();
    }
    const CKIntent* document = cachedDocument(namespaceId);
    return document == nullptr ? QString()
                               : readScalar<QString>(*document, namespaceId, member, kTypeString,
                                                     [&](const CKIntent& d, bool* ok) {
                                                         return d.getString(member, ok);
                                                     });
}

// An integer member is refused, not widened: 4 stored under the long long id throws a type
// mismatch and does not come back as 4.0.
double CTQSInterface::readDouble(const QString& namespaceId, const QString& member, QString& etag) {
    if (loadNamespace(namespaceId, etag, false) != 0) {
        return 0.0;
    }
    const CKIntent* document = cachedDocument(namespaceId);
    return document == nullptr ? 0.0
                               : readScalar<double>(*document, namespaceId, member, kTypeDouble,
                                                    [&](const CKIntent& d, bool* ok) {
                                                        return d.getDouble(member, ok);
                                                    });
}

bool CTQSInterface::readBool(const QString& namespaceId, const QString& member, QString& etag) {
    if (loadNamespace(namespaceId, etag, false) != 0) {
        return false;
    }
    const CKIntent* document = cachedDocument(namespaceId);
    // The test for null stops an unknown namespace before the read. A missing member throws here
    // and is not taken as false; hasMember() is the way to ask first.
    return document != nullptr &&
           readScalar<bool>(*document, namespaceId, member, kTypeBool,
                            [&](const CKIntent& d, bool* ok) { return d.getBool(member, ok); });
}

KSharedPtr CTQSInterface::readRecord(const QString& namespaceId, const QString& member,
                                     QString& etag) {
    // A null result covers a failed load, an unknown namespace and a missing child alike.
    // checkMemberType() is not used for records and lists, so this class raises no exception for
    // them.
    if (loadNamespace(namespaceId, etag, false) != 0) {
        return KSharedPtr();
    }
    const CKIntent* document = cachedDocument(namespaceId);
    const KSharedPtr child =
        document == nullptr ? KSharedPtr() : document->getChild(member, nullptr);
    // a copy: the cached document changes only through the writers
    return child.isNull() ? KSharedPtr() : KSharedPtr(child->clone());
}

KIntentList CTQSInterface::readRecordList(const QString& namespaceId, const QString& member,
                                          QString& etag) {
    if (loadNamespace(namespaceId, etag, false) != 0) {
        return KIntentList();
    }
    const CKIntent* document = cachedDocument(namespaceId);
    KIntentList copies;
    for (const KSharedPtr& entry :
         document == nullptr ? KIntentList() : document->getIntentList(member, nullptr)) {
        // Null entries are kept as null, so the copy has the same length and positions as the list
        // in the document. Callers must test each entry before using it.
        copies.append(entry.isNull() ? KSharedPtr() : KSharedPtr(entry->clone()));
    }
    return copies;
}

QStringList CTQSInterface::readStringList(const QString& namespaceId, const QString& member,
                                          QString& etag) {
    if (loadNamespace(namespaceId, etag, false) != 0) {
        return QStringList();
    }
    const CKIntent* document = cachedDocument(namespaceId);
    // No ok flag is requested, so the result does not tell a failed load or an unusable member
    // from a list that is really empty.
    return document == nullptr ? QStringList() : document->getStringList(member, nullptr);
}

// False means either that the member is absent or that the load failed. For the server settings a
// stopped sync counts as a successful load, so the answer then comes from whatever copy is cached.
bool CTQSInterface::hasMember(const QString& namespaceId, const QString& member, QString& etag) {
    if (loadNamespace(namespaceId, etag, false) != 0) {
        return false;
    }
    const CKIntent* document = cachedDocument(namespaceId);
    return document != nullptr && document->hasAttribute(member);
}

// ---- whole documents ---------------------------------------------------------------

int CTQSInterface::getToolsDocument(CKIntent& record, QString& etag, bool force) {
    // record is overwritten even when the load fails, with whatever the cache holds, so the result
    // has to be checked before the copy is used. The settings and task settings getters do the
    // same.
    const int result = loadNamespace(TOOL_NAMESPACE, etag, force);
    record = m_tools;
    return result;
}

int CTQSInterface::getSettingsDocument(CKIntent& record, QString& etag, bool force) {
    const int result = loadNamespace(NS_SETTINGS, etag, force);
    record = m_toolsSettings;
    return result;
}

int CTQSInterface::getBaselineSettingsDocument(CKIntent& record, QString& etag, bool force) {
    // A 0 does not prove that a document was read: a sync stopped for mini ISO mode or VTC gives 0
    // as well and hands out the old copy.
    const int result = loadNamespace(NS_SERVER_SETTINGS, etag, force);
    record = m_baselineSettings;
    return result;
}

int CTQSInterface::getSystemInventoryDocument(CKIntent& record, QString& etag, bool force) {
    // a failed read after an earlier load would hand out a stale copy as good
    const int result = loadNamespace(NS_SYSTEM_INVENTORY, etag, force);
    // On this path record is left untouched, unlike in the other document getters. A load that
    // says 0 while the flag is not set is turned into 1.
    if (result != 0 || !m_systemInventoryLoaded) {
        return result != 0 ? result : 1;
    }
    record = m_systemInventory;
    ORQ_LOG(LogLevel::Info, QStringLiteral("Reading from the System Inventory TQS"));
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->flushAuditLog();
    }
    return 0;
}

int CTQSInterface::getQHTaskSettingsDocument(CKIntent& record, QString& etag) {
    // With an adapter this load gives 0 whether or not QH manages the server, so 0 says nothing
    // about the content of the copy.
    const int result = loadNamespace(NS_QH_TASK_SETTINGS, etag, false);
    record = m_qhTaskSettings;
    return result;
}

int CTQSInterface::getTaskSettingsDocument(CKIntent& record, QString& etag) {
    const int result = loadNamespace(NS_TASK_SETTINGS, etag, false);
    record = m_taskSettings;
    return result;
}

// Puts record into the cache, lets put() send it, then settles what the cache should hold from the
// read-back and the result. When the caller passes an exchange it is used, so its ifMatch goes out
// with the write and the caller sees the read-back afterwards.
template <class Put>
int CTQSInterface::putDocument(const QString& namespaceId, const CKIntent& record,
                               CTQSAdapter::WriteExchange* exchange, Put put) {
    if (m_adapter == nullptr) {
        return 1;
    }
    CTQSAdapter::WriteExchange own;
    CTQSAdapter::WriteExchange& used = exchange != nullptr ? *exchange : own;
    // The pointer is not tested, so namespaceId must be one that cachedDocument() knows.
    CKIntent& cached = *cachedDocument(namespaceId);
    const CKIntent previous = cached;
    // This must come before put(): the callers' lambdas send the cached member, not record, and
    // would otherwise write the old content. previous keeps that content for a write that fails.
    cached = record;
    const int result = put(used);
    // the cache is what the controller holds: the read-back, else as before
    // a write it did not take (an unchanged typed write would send nothing)
    if (adoptReadBack(cached, used)) {
        // The read-back is considered before the result, so it is adopted even when the write
        // failed. The key is the address cachedDocument() returns, so a forced load replayed in
        // this round hands out this newer etag.
        m_cachedEtags.insert(&cached, used.readBackEtag);
    } else if (result != 0) {
        // The etag and the round's answer were not touched, and they fit the restored content
        // again.
        cached = previous;
    } else {
        // The write succeeded but its new version is unknown. Dropping the old etag keeps it from
        // being paired with the new content, and a forced load in this round asks the controller.
        forgetRead(namespaceId);
    }
    return result;
}

int CTQSInterface::putToolsDocument(const CKIntent& record, QString& etag,
                                    CTQSAdapter::WriteExchange* exchange) {
    return putDocument(TOOL_NAMESPACE, record, exchange, [&](CTQSAdapter::WriteExchange& used) {
        // m_tools already holds record at this point, because putDocument() copies it before
        // calling this. The lambda runs only with an adapter present.
        return m_adapter->putToolsNamespace(m_tools, etag, &used);
    });
}

int CTQSInterface::putSettingsDocument(const CKIntent& record, QString& etag,
                                       CTQSAdapter::WriteExchange* exchange) {
    return putDocument(NS_SETTINGS, record, exchange, [&](CTQSAdapter::WriteExchange& used) {
        return m_adapter->putToolsSettings(m_toolsSettings, etag, &used);
    });
}

int CTQSInterface::putSystemInventoryDocument(const CKIntent& record, QString& etag) {
    // Unlike putDocument(), this keeps record in the cache even when the write fails or there is
    // no adapter. The result is the only sign that the controller may hold something else.
    m_systemInventory = record;
    forgetRead(NS_SYSTEM_INVENTORY);
    return m_adapter == nullptr ? 1 : m_adapter->putSystemInventory(m_systemInventory, etag);
}

int CTQSInterface::putTaskSettingsDocument(const CKIntent& record, QString& etag) {
    // The cache takes record before the write, but m_taskSettingsLoaded is not set: if nothing was
    // loaded yet, the next unforced load still goes to the controller.
    m_taskSettings = record;
    forgetRead(NS_TASK_SETTINGS);
    return m_adapter == nullptr ? 1 : m_adapter->putTaskSettings(m_taskSettings, etag);
}

int CTQSInterface::patchQHTaskSettingsDocument(const CKIntent& record, QString& etag) {
    // The cached document is replaced whole by record although the adapter call is a patch, so
    // members missing from record are gone from the cache before the call.
    m_qhTaskSettings = record;
    forgetRead(NS_QH_TASK_SETTINGS);
    return m_adapter == nullptr ? 1 : m_adapter->patchQHTaskSettings(m_qhTaskSettings, etag);
}

// ---- small members and controller facts --------------------------------------------

int CTQSInterface::getOperationMode(QString& mode, QString& etag) {
    // The result speaks only for the load. mode is taken from the cached settings in any case, so
    // it can be filled when the load failed, and empty with a result of 0 when the member is
    // absent.
    const int result = loadNamespace(NS_SETTINGS, etag, false);
    bool ok = false;
    mode = m_toolsSettings.getString(QStringLiteral("OperationMode"), &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("operationMode is empty"));
        mode.clear();
    }
    return result;
}

int CTQSInterface::getKXORQProviderType(QString& type, QString& etag) {
    // The etag may come back empty after a successful load: a write without a read-back removes it
    // from m_cachedEtags, and the loaded flag still answers 0.
    const int result = loadNamespace(TOOL_NAMESPACE, etag, false);
    if (result == 0) {
        // also when the copy was read before: the version it belongs to
        etag = m_cachedEtags.value(&m_tools);
    }
    const bool redfish = m_adapter != nullptr && m_adapter->isRedfish();
    // The type sits under a different member name with and without Redfish. With no adapter the
    // plain name is used on the cached copy.
    type = m_tools.getString(redfish ? KEY_ODATA_TYPE : QStringLiteral("Type"), nullptr);
    return result;
}

QString CTQSInterface::getScheduleStatusText() const {
    return ScheduleState::statusText(m_scheduleState);
}

bool CTQSInterface::isQueuedUpdateActive() const {
    // This relies on the numeric order of the queue states. Both ends count, so an update that has
    // reached kQueueCompleted is still active here, which also affects compareInstallState().
    return m_queuedUpdateStatus >= kQueuePending && m_queuedUpdateStatus <= kQueueCompleted;
}

int CTQSInterface::getBMXFirmwareVersion(int& generation, float& version, QString& etag,
                                         bool overChannel) {
    // etag is neither read nor filled. Without an adapter generation and version stay as the
    // caller set them, so check the result first.
    Q_UNUSED(etag);
    return m_adapter == nullptr
               ? 1
               : m_adapter->getBMXFirmwareVersion(generation, version, overChannel);
}

bool CTQSInterface::isManagedByVTC() {
    // Uses the cached service root if there is one. A change of manager shows after something
    // refreshes it, such as a load of the server settings that really asks the controller.
    return isManagedBy(true, false);
}

bool CTQSInterface::isManagedByQH() {
    return isManagedBy(false, false);
}

QString CTQSInterface::getBMXDateTime(QString& etag) {
    // An empty text is the sign of failure, and a missing adapter gives the same, so it too goes
    // through all tries and pauses before the empty result.
    for (int attempt = 1; attempt <= kDateTimeTries; ++attempt) {
        const QString now = m_adapter == nullptr ? QString() : m_adapter->getBMXDateTime(etag);
        if (!now.isEmpty()) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Successfully retrieved the BMX DateTime, Current BMX "
                                   "DateTime = %1.")
                        .arg(now));
            return now;
        }
        // The pause comes only between tries: three tries, for example, would mean two pauses. The
        // caller is held up for all of them.
        if (attempt < kDateTimeTries) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Try # %1 was unsuccessful to get the current BMX DateTime, "
                                   "will retry after %2 seconds again.")
                        .arg(attempt)
                        .arg(kDateTimeRetryPauseMs / 1000));
            CGlobal::sleepMilliseconds(kDateTimeRetryPauseMs);
        } else {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Try # %1 was unsuccessful to get the current BMX DateTime, "
                                   "unable get the current BMX DateTime after %2 attempts.")
                        .arg(attempt)
                        .arg(kDateTimeTries));
        }
    }
    return QString();
}

bool CTQSInterface::hasForceOptionMembers() {
    QString etag;
    // Both members are required, and the second is looked up only when the first is there. By then
    // the namespace is normally loaded, so the second question costs no further request.
    if (hasMember(NS_SERVER_SETTINGS, QStringLiteral("Downgrade"), etag) &&
        hasMember(NS_SERVER_SETTINGS, QStringLiteral("Rewrite"), etag)) {
        return true;
    }
    ORQ_LOG(LogLevel::Debug,
            QStringLiteral("Downgrade or Rewrite or both parameters are not members of QH"));
    return false;
}

// ---- used by the writes and the synchronisation --------------------------------------

int CTQSInterface::refreshTaskSettingsFromQH() {
    CQHTaskSettingsNS copy;
    QString etag;
    // The copy is validated even when this load failed, since the getter fills it from the cache
    // in any case.
    const int read = getQHTaskSettingsDocument(copy, etag);
    if (!copy.validate()) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Invalid data found in kxserversetting/tasksettings"));
        // Nothing is written here, so a 0 from this method can mean that the read went well but
        // the task list was not copied.
        return read;
    }
    bool ok = false;
    const KIntentList tasks = copy.getIntentList(QStringLiteral("TaskSettings"), &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Unable to read TaskSettings from kxserversetting/tasksettings"));
        return read;
    }
    // A new document receives the list, so members that m_taskSettings holds beside it are not
    // carried over by this method.
    CTaskSettingsNS taskSettings;
    taskSettings.setIntentList(QStringLiteral("TaskSettings"), tasks, true);
    return putTaskSettingsDocument(taskSettings, etag);
}

// Both lambdas share one exchange: put() fills it, and when a fresh document is wanted the
// read-back of that same write is used first, which saves a GET. read() is the fallback, and
// takes() lets the caller turn the fresh document down.
int CTQSInterface::writeAtVersion(
    CKIntent body, const QString& etag, const CDocumentChanges& changes,
    const std::function<int(const CKIntent&, CTQSAdapter::WriteExchange&)>& put,
    const std::function<int(CKIntent&, QString&)>& read,
    const std::function<bool(const CKIntent&)>& takes) {
    // no lock spans the read and the write: the version read is what holds
    CTQSAdapter::WriteExchange exchange;
    return changes.writeInRounds(
        body, etag,
        [&](const CKIntent& sent, const QString& ifMatch) {
            // Reset for each write, so a read-back left from an earlier round cannot pass for the
            // answer to this one.
            exchange = CTQSAdapter::WriteExchange();
            exchange.ifMatch = ifMatch;
            return put(sent, exchange);
        },
        [&](CKIntent& fresh, QString& freshEtag) {
            if (adoptReadBack(fresh, exchange)) {
                freshEtag = exchange.readBackEtag;
            } else if (read(fresh, freshEtag) != 0) {
                // Reports that there is no fresh document to go on with.
                return false;
            }
            // takes is optional. It is tested first because calling an empty std::function throws;
            // without one every fresh document is accepted.
            return !takes || takes(fresh);
        });
}

// Works on the resource path directly: neither the cached documents nor m_cachedEtags change here,
// and the etag after the write is dropped.
int CTQSInterface::putResourceAtVersion(const QString& path, const CKIntent& body,
                                        const QString& etag, const CDocumentChanges& changes,
                                        const std::function<bool(const CKIntent&)>& takes) {
    return writeAtVersion(
        body, etag, changes,
        [&](const CKIntent& sent, CTQSAdapter::WriteExchange& exchange) {
            QString written;
            return m_adapter->putResource(sent, path, written, &exchange);
        },
        [&](CKIntent& fresh, QString& freshEtag) {
            KSharedPtr read;
            const int result = m_adapter->getResource(path, read, freshEtag);
            // fresh is replaced only on success, so a failed GET leaves it alone and read is not
            // dereferenced.
            if (result == 0) {
                fresh = *read;
            }
            return result;
        },
        takes);
}

// Clears the ids in the agent's settings first, then, if asked to and if the requestor is one of
// the external ones, also in the InstallState of the baseline document.
int CTQSInterface::clearAdditionalMessageIds(bool alsoExternal) {
    if (m_adapter == nullptr) {
        return 1;
    }
    QString etag;
    // a document whose GET failed is stale or empty: it is never put back
    forgetRead(NS_SETTINGS);
    // Reads past loadNamespace(), because a loaded flag could answer with an old copy and no etag.
    // The etag from this GET is the version the write below is tied to.
    int result = m_adapter->getToolsSettings(m_toolsSettings, etag);
    if (result != 0) {
        return result;
    }
    CKXToolsSettingsNS settings(m_toolsSettings);
    // Only the copy loses the member. m_toolsSettings still has it at this point, so between() can
    // tell the removal from everything that stays.
    settings.removeAttribute(kAdditionalMessageIds);
    // the entries read go; one another writer added meanwhile stays
    result = writeAtVersion(
        settings, etag, CDocumentChanges::between(m_toolsSettings, settings),
        [&](const CKIntent& sent, CTQSAdapter::WriteExchange& exchange) {
            QString written;
            // Going through putSettingsDocument() keeps the cached settings in step with each
            // write, while exchange carries the version to match.
            return putSettingsDocument(sent, written, &exchange);
        },
        [&](CKIntent& fresh, QString& freshEtag) {
            // A local document takes the re-read, so m_toolsSettings changes only through the
            // write.
            CKXToolsSettingsNS read;
            const int got = m_adapter->getToolsSettings(read, freshEtag);
            if (got == 0) {
                fresh = read;
            }
            return got;
        });

    bool present = false;
    // Taken from the cached tools document without loading it. If the member is absent, the
    // external part is skipped.
    const QString requestor = m_tools.getString(orqdata::MEMBER_OPERATION_REQUESTOR, &present);
    if (!alsoExternal || !present || !AsciiCase::listContains(kExternalRequestors, requestor)) {
        return result;
    }
    const QString path =
        m_adapter->namespacePath(NS_SERVER_SETTINGS.toLower(), NS_BASELINE_SETTINGS, true);
    KSharedPtr baseline;
    const int read = m_adapter->getResource(path, baseline, etag);
    // A failed settings write has not stopped this part. From here on the result is that of the
    // baseline document, except when it has no InstallState.
    if (read != 0) {
        return read;
    }
    CKIntent cleared(*baseline);
    const KSharedPtr installState = cleared.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
    if (installState.isNull()) {
        // the manager holds no InstallState yet: nothing of ours to clear
        return result;
    }
    installState->removeAttribute(kAdditionalMessageIds);
    cleared.setChild(qhdata::MEMBER_INSTALL_STATE, installState, true);
    // The write goes by path, so m_baselineSettings keeps its copy with the ids until the
    // namespace is loaded again.
    return putResourceAtVersion(path, cleared, etag, CDocumentChanges::between(*baseline, cleared));
}

bool CTQSInterface::shouldUpdateQHInstallState(const CKIntent& record,
                                               const CKIntent& cachedBaseline) const {
    // A record without an InstallState, or whose state cannot be read, gives false. Pending
    // depends on the cached baseline, Uninitialized gives false, and any other state gives true.
    const KSharedPtr installState = record.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
    bool ok = false;
    const QString state = installState.isNull() ? QString() : installState->getString(kState, &ok);
    ORQ_LOG(LogLevel::Info, QStringLiteral("stateStr=%1\n").arg(state));
    if (!ok) {
        return false;
    }
    if (AsciiCase::equal(state, kPending)) {
        const KSharedPtr cached = cachedBaseline.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
        const QString oldState = cached.isNull() ? QString() : cached->getString(kState, nullptr);
        ORQ_LOG(LogLevel::Info, QStringLiteral("oldStateStr=%1\n").arg(oldState));
        // Pending is passed on only over Pending: with a cached state of Uninitialized, or none at
        // all, the answer is false.
        return AsciiCase::equal(oldState, kPending);
    }
    return !AsciiCase::equal(state, kUninitialized);
}

int CTQSInterface::compareInstallState(const CKIntent& a, const CKIntent& b) const {
    // While a queued update is active the two count as equal, whatever they hold, so a caller sees
    // no difference to act on.
    if (isQueuedUpdateActive()) {
        return 0;
    }
    const KSharedPtr stateA = a.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
    const KSharedPtr stateB = b.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
    bool ok = false;
    const QString textA = stateA.isNull() ? QString() : stateA->getString(kState, &ok);
    // The answer -1 also covers states that cannot be compared, even when both records lack an
    // InstallState. Swapping the arguments therefore need not flip the sign.
    if (!ok || stateB.isNull()) {
        return -1;
    }
    // Both sides are put in upper case, so "Pending" and "PENDING" give 0. Otherwise the sign is
    // the order of the texts and says nothing about which state is further along.
    return AsciiCase::upper(textA).compare(AsciiCase::upper(stateB->getString(kState, nullptr)));
}

// Keeps the order of the records and any duplicates, and skips null records and empty ids: ids
// "A", "" and "A" give a list of two.
QStringList CTQSInterface::collectMessageIds(const KIntentList& records) {
    QStringList ids;
    for (const KSharedPtr& record : records) {
        const QString id =
            record.isNull() ? QString() : record->getString(QStringLiteral("MessageID"), nullptr);
        if (!id.isEmpty()) {
            ids.append(id);
        }
    }
    return ids;
}
