#ifndef ORQ_CTQSINTERFACE_H
#define ORQ_CTQSINTERFACE_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

#include "adapter/CTQSAdapter.h"
#include "adapter/documents/CBMXTaskQueueNS.h"
#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "adapter/documents/COperatingSystemSettingsNS.h"
#include "adapter/documents/CQHTaskSettingsNS.h"
#include "adapter/documents/CTaskSettingsNS.h"
#include "constants/MessageCode.h"
#include "controller/BlobCommand.h"
#include "kintent/CKIntent.h"

class CDocumentChanges;

// The live view of the controller's namespaces, over the namespace adapter:
// one cached document per namespace, each read once per process unless
// forced or invalidated (the task queue at every access), typed reads and
// writes of single members, whole documents and a few controller facts.
//
// Every operation that reaches the controller fills etag with the answer's
// ETag; results are the adapter's codes (0 success, 20 the namespace does
// not exist, 72 the provider registration is lost).
class CTQSInterface {
public:
    // the update-mode codes (86 to 89: the controller's queue is followed),
    // the one enumeration of them; they are logged and passed on as numbers
    enum UpdateMode : int {
        kQueueUnreadable = 1,
        kQueueNotInUse = 84,
        kQueueNotDetermined = 85,
        kQueuePending = MessageCode::BmxQueuedUpdatePending,
        kQueueRebootRequired = MessageCode::BmxQueuedUpdateRebootRequired,
        kQueueInProgress = MessageCode::BmxQueuedUpdateInProgress,
        kQueueCompleted = MessageCode::BmxQueuedUpdateCompleted,
    };
    // the controller's clock is asked this often, this far apart
    static constexpr int kDateTimeTries = 3;
    static constexpr int kDateTimeRetryPauseMs = 10000;

    // the adapter is not owned and outlives the view
    CTQSInterface(CTQSAdapter* adapter, bool offlineMode, bool miniIsoMode);
    // virtual for the test doubles that stand in for the controller
    virtual ~CTQSInterface();
    CTQSInterface(const CTQSInterface&) = delete;
    CTQSInterface& operator=(const CTQSInterface&) = delete;

    // ---- loading ---------------------------------------------------------------
    int loadNamespace(const QString& namespaceId, QString& etag, bool force);
    void invalidateNamespace(const QString& namespaceId);

    // One synchronisation with the controller, for as long as the object
    // lives: a forced load of a namespace already read from the controller
    // within it is answered from the cached copy, with that read's result
    // and ETag, so one synchronisation reads each namespace once. A
    // registration of the provider rewrites the namespaces: it forgets the
    // reads (forgetRoundReads) and the next forced load reads again.
    class SyncRound {
    public:
        explicit SyncRound(CTQSInterface& view);
        ~SyncRound();
        SyncRound(const SyncRound&) = delete;
        SyncRound& operator=(const SyncRound&) = delete;

    private:
        CTQSInterface& m_view;
    };
    void forgetRoundReads();
    // a copy of the cached document as it stands, without loading
    CKIntent getCachedDocument(const QString& namespaceId) const;

    // ---- typed reads of one member --------------------------------------------
    // The scalar readers give their default (0, empty, 0.0, false) when the
    // namespace cannot be loaded, and throw std::runtime_error for a member
    // that is missing or of another type in a loaded document.
    int readInteger(const QString& namespaceId, const QString& member, QString& etag);
    QString readString(const QString& namespaceId, const QString& member, QString& etag);
    double readDouble(const QString& namespaceId, const QString& member, QString& etag);
    bool readBool(const QString& namespaceId, const QString& member, QString& etag);
    // null, empty lists and false when unreadable; never throw
    KSharedPtr readRecord(const QString& namespaceId, const QString& member, QString& etag);
    KIntentList readRecordList(const QString& namespaceId, const QString& member, QString& etag);
    QStringList readStringList(const QString& namespaceId, const QString& member, QString& etag);
    bool hasMember(const QString& namespaceId, const QString& member, QString& etag);
    // throws for an empty name, an absent member or another type id
    static void checkMemberType(const CKIntent& record, const QString& member, int typeId);

    // ---- whole documents -------------------------------------------------------
    int getToolsDocument(CKIntent& record, QString& etag, bool force);
    int getSettingsDocument(CKIntent& record, QString& etag, bool force);
    int getBaselineSettingsDocument(CKIntent& record, QString& etag, bool force);
    // the forced read's result; the record is copied only after a good read
    int getSystemInventoryDocument(CKIntent& record, QString& etag, bool force);
    int getQHTaskSettingsDocument(CKIntent& record, QString& etag);
    int getTaskSettingsDocument(CKIntent& record, QString& etag);
    // The two whole-document PUTs (an exchange for If-Match and the
    // read-back); the cache becomes the read-back, or stays as it was when
    // the write failed without one.
    int putToolsDocument(const CKIntent& record, QString& etag,
                         CTQSAdapter::WriteExchange* exchange = nullptr);
    int putSettingsDocument(const CKIntent& record, QString& etag,
                            CTQSAdapter::WriteExchange* exchange = nullptr);
    int putSystemInventoryDocument(const CKIntent& record, QString& etag);
    int putTaskSettingsDocument(const CKIntent& record, QString& etag);
    int patchQHTaskSettingsDocument(const CKIntent& record, QString& etag);

    // ---- small members and controller facts -------------------------------------
    int getOperationMode(QString& mode, QString& etag);
    int getKXORQProviderType(QString& type, QString& etag);
    int getScheduleState() const { return m_scheduleState; }
    QString getScheduleStatusText() const;
    int getQueuedUpdateStatus() const { return m_queuedUpdateStatus; }
    bool hasTaskQueueEntries() const { return m_taskQueueCount > 0; }
    // the queued-update code is 86 to 89: the controller's queue is followed
    bool isQueuedUpdateActive() const;
    int getBMXFirmwareVersion(int& generation, float& version, QString& etag, bool overChannel);
    bool isManagedByVTC();
    bool isManagedByQH();
    // empty after kDateTimeTries failed tries
    QString getBMXDateTime(QString& etag);
    // The external manager's baseline settings have both "Downgrade" and
    // "Rewrite"; an unreadable namespace counts as lacking them.
    bool hasForceOptionMembers();

    // ---- used by the writes and the synchronisation -----------------------------
    int refreshTaskSettingsFromQH();
    // Removes "AdditionalMessageIDs" from "Settings" (alsoExternal: also from
    // the external manager's InstallState when it asked for the operation).
    // A document is put back only after its GET succeeded (otherwise the
    // GET's code is the result), and at the version it read (writeAtVersion).
    int clearAdditionalMessageIds(bool alsoExternal);
    bool shouldUpdateQHInstallState(const CKIntent& record, const CKIntent& cachedBaseline) const;
    int compareInstallState(const CKIntent& a, const CKIntent& b) const;
    static QStringList collectMessageIds(const KIntentList& records);

    // ---- typed writes ------------------------------------------------------------
    // The member is changed in the cached document and sent at once. An
    // unchanged scalar sends nothing (a NaN always counts as a change); an id
    // no writer takes gives 0 and sends nothing. After a failed request the
    // cached member is as before, so the same write is sent again.
    int writeString(const QString& namespaceId, const QString& member, const QString& value,
                    QString& etag);
    int writeInteger(const QString& namespaceId, const QString& member, int value, QString& etag);
    int writeDouble(const QString& namespaceId, const QString& member, double value, QString& etag);
    int writeBool(const QString& namespaceId, const QString& member, bool value, QString& etag);
    int writeRecord(const QString& namespaceId, const QString& member, const KSharedPtr& value,
                    QString& etag);
    int writeRecordList(const QString& namespaceId, const QString& member, const KIntentList& value,
                        QString& etag);

    // ---- composite writes ----------------------------------------------------------
    int setLastOperationTime(QString& etag);
    // nothing is written while the controller's time cannot be read
    void setBMXLastOperationTime(QString& etag);
    int setScheduleState(int code, QString& etag);
    // all five writes run; the first failure is the result
    int resetRequest(QString& etag);
    int setAdditionalMessage(const QString& messageId, const QString& arguments,
                             bool splitArguments);
    int clearSystemInventory();

    // ---- update mode -----------------------------------------------------------------
    // 0 (no entries or queue unreadable), 1 (the expanded queue could not be
    // read), 86, 88 or 89; the entry count is kept
    int readTaskQueueState();
    // the new queued-update code, kept as well
    int refreshQueuedUpdateState();

    // ---- baseline settings (CTQSInterfaceBaseline.cpp) ------------------------------
    // 0 when every member of the cached baseline settings is understood, 1 at
    // the first that is not (the rest are not looked at); sends nothing
    int validateBaselineSettings();
    // the target's four flags from the install type and force options; 0
    int copyInstallationOptions(const CKIntent& source, CKIntent& target);

    // ---- external manager (CTQSInterfaceExternal.cpp) ----------------------------------
    // Takes the manager's request into "Settings" from the cached baseline
    // settings. 1 when they were not read or hold no InstallState; otherwise
    // every write runs and the first failing write's code is the result.
    int syncFromExternalManager(QString& etag, bool followAllStates);
    // the import gets past its first check (the manager's document read,
    // with an InstallState), so its schedule step runs
    bool hasImportableRequest() const;
    // sets the schedule state from the manager's schedule and fills target
    // with the schedule record for "Settings"
    void syncScheduleFromQH(const QString& state, const CKIntent& document, CKIntent& target,
                            QString& etag);
    // Reports the agent's deploy state to the external manager's namespace;
    // 0 reported or nothing to report, 1 the manager's document unreadable,
    // 17 when the manager's request changed meanwhile, or the failed
    // RequestStatus write's code (virtual so that a test can fix its answer)
    virtual int syncToExternalManager(QString& etag, bool messageIdOnly, bool replaceDocument);
    int mirrorMessageIdToQH(const CKIntent& fresh);
    // with replaceDocument the manager's document is read and put back whole;
    // one whose read failed is never sent (the read's code is the result)
    int mirrorDeployStateToQH(const CKIntent& fresh, bool skipStateCheck, bool replaceDocument);
    // Re-reads the chosen namespaces (a failed load is returned at once),
    // then the task queue, whose read's result is the result, then the
    // requestor and the operation times when asked (their results only logged).
    int refreshFromController(bool toolsAndSettings, bool serverSettings, bool taskQueue,
                              bool requestor, QString& etag);
    // the OperationRequestor write's code, 0 when nothing is written
    int updateOperationRequestor(QString& etag);
    bool isBaselineSettingsRead();
    int copyTaskSettingsToQH(int index);

    // ---- offline log upload (CTQSInterfaceOfflineLogs.cpp) -----------------------------
    // the archive's chunk size in the blob store, and the upload's results
    static constexpr int kLogChunkBytes = 15280;
    static constexpr int kLogsArchiveEmpty = 61;
    static constexpr int kLogsCountFileFailed = 62;
    static constexpr int kLogsChunkFailed = 63;
    // Gathers the update manager's logs for a work directory into one
    // archive (its path through archivePath); false when none was made. The
    // update layer installs its gathering at start-up; without one the
    // upload fails.
    using LogGatherer = bool (*)(const QString& status, const QString& workDir,
                                 QString& archivePath);
    static void setLogGatherer(LogGatherer gatherer);
    // 0 uploaded; 1 not gathered or the count not stored; 61 empty archive;
    // 62 no count file; 63 a chunk not stored (the stored count is then 0)
    int gatherOfflineLogs(const QString& stagingPath, const QString& status);
    // 0 when every chunk was stored; the count goes back to 0 otherwise
    int writeLogChunks(int chunks, const QString& stagingPath, const QString& archive,
                       const QStringList& keys);
    void revertChunkCount();
    // Registers the offline log upload with the helpers, which may not call
    // into this layer themselves; the program does so once at start-up.
    static void registerOfflineLogUploader();

    // ---- test holders (until the tests that use them run against the emulator) ----
    void setTaskQueueCount(int count) { m_taskQueueCount = count; }

    // the process's namespace adapter (not owned)
    CTQSAdapter* adapter() const { return m_adapter; }
    bool isOfflineMode() const { return m_isOfflineMode; }
    const QString& toolDir() const { return m_toolDir; }
    const QString& settingsDefaultsFile() const { return m_settingsDefaultsFile; }

protected:
    // What a controller read leaves behind, for the test doubles that stand
    // in for the controller: a copy of document as the id's cached document,
    // counted as loaded, and the update-mode code of a queue read.
    void takeLoadedDocument(const QString& namespaceId, const KSharedPtr& document);
    void takeQueuedUpdateStatus(int code) { m_queuedUpdateStatus = code; }

private:
    bool m_isOfflineMode;
    bool m_isMiniIsoMode;
    QString m_toolDir;
    QString m_settingsDefaultsFile;
    COperatingSystemSettingsNS m_baselineSettings;
    CKXToolsSettingsNS m_toolsSettings;
    CKXToolsSystemInventoryNS m_systemInventory;
    CKXToolsNS m_tools;
    CQHTaskSettingsNS m_qhTaskSettings;
    CTaskSettingsNS m_taskSettings;
    CBMXTaskQueueNS m_taskQueue;
    CTQSAdapter* m_adapter;
    int m_taskQueueCount = 0;
    bool m_toolsLoaded = false;
    bool m_settingsLoaded = false;
    bool m_systemInventoryLoaded = false;
    bool m_baselineSettingsLoaded = false;
    bool m_baselineSettingsRead = false;
    bool m_isQHManaged = false;
    bool m_taskSettingsLoaded = false;
    int m_scheduleState = 1;
    int m_queuedUpdateStatus = kQueueNotDetermined;
    // the ETag of each cached document (by the document's address): the
    // one its read or a write's read-back came with; empty when unknown
    QHash<const CKIntent*, QString> m_cachedEtags;
    // the synchronisation rounds open, and the namespaces read in them with
    // their reads' results
    int m_roundDepth = 0;
    QHash<QString, int> m_roundReads;
    // the service root as last read (its managers say who manages the
    // server); null when never read or its read failed
    KSharedPtr m_serviceRoot;

    // a read of the namespace from the controller that a forced load in
    // the same round need not repeat
    void noteRead(const QString& namespaceId, int result, const QString& etag);
    // the cached document changed without a read-back: its ETag is unknown
    void forgetRead(const QString& namespaceId);
    // whether the cloud service (or else the appliance) manages the server;
    // the service root is read again with refresh, or when never read
    bool isManagedBy(bool cloud, bool refresh);

    // the cached document of an id, null for an id without one
    CKIntent* cachedDocument(const QString& namespaceId);
    // loads one of the agent's own namespaces, creating it on 20
    int loadOwnNamespace(const QString& namespaceId, QString& etag);
    // the content a namespace created anew starts from: the local record
    // without its sync markers or, without one, the defaults file
    void seedDocument(CKIntent& document, const QString& recordClass, const QString& defaultsFile);
    // the change, sent with the request of the id's table row
    int sendMember(const QString& namespaceId, CKIntent& document, const QString& member, int kind,
                   QString& etag, CTQSAdapter::WriteExchange* exchange);
    // a write's read-back in place of the cached document; false (the
    // document untouched) when it failed or holds no JSON object
    static bool adoptReadBack(CKIntent& document, const CTQSAdapter::WriteExchange& exchange);
    // A whole document read at etag and changed by this writer, put back
    // with If-Match at that version: when another writer changed it
    // meanwhile, the changes are laid over the controller's copy (the
    // read-back, else read anew) and it goes again while takes (when given)
    // accepts that copy, at most CDocumentChanges::kWholeWriteRounds PUTs.
    // The last PUT's result.
    int writeAtVersion(CKIntent body, const QString& etag, const CDocumentChanges& changes,
                       const std::function<int(const CKIntent&, CTQSAdapter::WriteExchange&)>& put,
                       const std::function<int(CKIntent&, QString&)>& read,
                       const std::function<bool(const CKIntent&)>& takes = {});
    // writeAtVersion of the resource at path, a document of the external
    // manager's
    int putResourceAtVersion(const QString& path, const CKIntent& body, const QString& etag,
                             const CDocumentChanges& changes,
                             const std::function<bool(const CKIntent&)>& takes = {});
    // steps shared by the six writers; setValue changes the cached member
    // the import's gates: whether the request is taken (steps before its writes)
    bool shouldTakeRequest(const QString& state, const QString& requestStatus, bool followAllStates,
                           int& firstFailure);
    // the import's writes; the first failing write's code
    int takeRequest(const CKIntent& installState, const QString& state, bool followAllStates,
                    QString& etag);
    // the schedule table
    int nextScheduleState(const QString& state, const QString& via, const QStringList& ids,
                          const QString& dateTime, const QString& options, QString& etag);
    // one blob-store command of the namespace "tmp" through the adapter, its
    // values apart (a path may hold blanks); listing gets the answer
    int blobCommand(BlobOperation operation, const QString& key = QString(),
                    const QString& file = QString(), QByteArray* listing = nullptr);
    // the write of a file's bytes under that key
    int blobWrite(const QString& key, const QString& file);
    template <class Put>
    int putDocument(const QString& namespaceId, const CKIntent& record,
                    CTQSAdapter::WriteExchange* exchange,
                    Put put);
    template <class Compare, class Set>
    int writeMember(const QString& namespaceId, const QString& member, int kind, Compare unchanged,
                    Set setValue, QString& etag);
};

#endif  // ORQ_CTQSINTERFACE_H
