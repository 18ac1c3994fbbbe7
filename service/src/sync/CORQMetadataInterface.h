#ifndef ORQ_CORQMETADATAINTERFACE_H
#define ORQ_CORQMETADATAINTERFACE_H

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "adapter/documents/COperatingSystemSettingsNS.h"
#include "controller/CRedfishLib.h"
#include "kintent/CKIntent.h"
#include "sync/CDocumentChanges.h"

class CTQSInterface;
class CJsonInterface;

// Typed reads and writes of the agent's state. The agent's own namespaces
// and the external manager's server settings are read from the local record
// files; the task queue and the two task-settings namespaces live through
// the controller view. A write of one member goes to the controller first,
// then to the local record, which remembers ("isWriteSynced") whether the
// controller took it; a whole-record write goes the other way round.
//
// CORQMetadataInterface.cpp: routing, reads, writes, local documents.
// CORQMetadataInterfaceSync.cpp: registration and synchronisation.
// CORQMetadataInterfaceSchedule.cpp: schedule state and forwards.
// CORQMetadataInterfaceStaging.cpp: the staging directory.
//
// Copies are member-wise and share the two views (neither is owned). Without
// a controller view (tests of the local side) the controller part of a write
// is skipped and the local record is not marked write-synced.
class CORQMetadataInterface {
public:
    // the constructor only keeps the pointers: the application builds the
    // views after the interface
    CORQMetadataInterface(CTQSInterface* tqsInterface, CJsonInterface* jsonInterface, bool offline);
    virtual ~CORQMetadataInterface();
    CORQMetadataInterface(const CORQMetadataInterface&) = default;
    CORQMetadataInterface& operator=(const CORQMetadataInterface&) = default;

    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    CJsonInterface* jsonInterface() const { return m_jsonInterface; }
    bool isOffline() const { return m_isOfflineMode; }

    // the local record class of a namespace id; any other id names a record
    // file of its own
    static QString recordClassName(const QString& id);
    // whether the id's typed reads go to the controller
    static bool isLiveNamespace(const QString& id);

    // ---- typed reads ---------------------------------------------------------------
    // Live ids through the controller view (a missing or mistyped scalar
    // throws there); otherwise the local record file read afresh: an
    // unreadable record gives an empty text, 0, false or null; a missing
    // member an empty text, -3276890, false or null.
    QString getString(const QString& id, const QString& member) const;
    int getInteger(const QString& id, const QString& member) const;
    bool getBool(const QString& id, const QString& member) const;
    KSharedPtr getRecord(const QString& id, const QString& member) const;
    KIntentList getRecordList(const QString& id, const QString& member) const;
    // the local record of the id's class has the member (never live)
    bool hasLocalMember(const QString& id, const QString& member) const;
    // the non-empty "MessageID" texts of the records, in order
    static QStringList collectMessageIds(const KIntentList& records);

    // ---- typed writes ------------------------------------------------------------------
    // Controller first (on 72 one re-registration and one repeat), then the
    // local record, write-synced, with the answer's etag when the record
    // agrees with the controller's copy. A write that did not reach the
    // controller still stores the value, marks the record not write-synced,
    // keeps its change (CJsonInterface::keepChanges) for the next
    // synchronisation to lay over the controller's copy, and is the result;
    // one the controller refused (21, 99) leaves the
    // record with the controller's value (write-synced) and is the result;
    // otherwise the result is the local write's (1: no record read).
    // (virtual so that a test can watch or fail them)
    virtual int setString(const QString& id, const QString& member, const QString& value);
    virtual int setInteger(const QString& id, const QString& member, int value);
    virtual int setBool(const QString& id, const QString& member, bool value);
    virtual int setRecord(const QString& id, const QString& member, const KSharedPtr& value);
    virtual int setRecordList(const QString& id, const QString& member, const KIntentList& value);

    // ---- whole records ---------------------------------------------------------------
    // The writes of a command: readAs is the document as the caller read it
    // from the local record, document as the caller changed it ("etag" and
    // "isWriteSynced" are taken out of it). The members that differ are the
    // writer's changes: they go into the local record, then the namespace is
    // PUT with If-Match at the etag readAs carries. When another writer
    // changed the namespace meanwhile (412) the changes are laid over the
    // controller's copy and written again, at most kWholeWriteRounds writes
    // in all. A PUT that did not reach the controller marks the record not
    // write-synced and keeps the changes for the next synchronisation; one
    // refused (21, 99, or 412 at every round) gives the record the
    // controller's values of the changed members; either is the result. 0
    // once written, the record write-synced (unless changes of earlier
    // writes are still kept).
    static constexpr int kWholeWriteRounds = CDocumentChanges::kWholeWriteRounds;
    virtual int setToolsData(CKXToolsNS& document, const CKXToolsNS& readAs);
    virtual int setToolsSettings(CKXToolsSettingsNS& document, const CKXToolsSettingsNS& readAs);
    // the local inventory record replaced, then the namespace PUT; the PUT's result
    virtual int setSystemInventory(const CKIntent& document);
    // stores a new etag of the id's namespace after a good controller write
    // ("isWriteSynced" true), when the record agrees with the controller
    // view's copy; nothing for an empty etag or one equal (ignoring case) to
    // the stored one
    void updateLocalEtag(const QString& id, const QString& etag);
    // empties the controller's inventory and deletes the local record
    void clearSystemInventory();
    // whether a write of the id's namespace that ended with result left its
    // changes kept for the next synchronisation (neither written nor refused)
    bool isKeptForNextSynchronisation(const QString& id, int result) const;

    // ---- local documents ---------------------------------------------------------------
    // filled from the local record ("etag" and "isWriteSynced" included); as
    // constructed when the record cannot be read
    CKXToolsNS getLocalToolsData() const;
    CKXToolsSettingsNS getLocalToolsSettings() const;
    COperatingSystemSettingsNS getLocalServerSettings() const;
    // 0 filled, 1 no record or no "ComponentInventory"
    int getLocalSystemInventory(CKXToolsSystemInventoryNS& document) const;

    // ---- the deploy request ------------------------------------------------------------
    // the controller's "Settings" request back to idle, then the local one
    // (a failure on the controller keeps the reset's changes for the next
    // synchronisation); the local result
    int resetRequest();
    // the one additional message on both sides (split: the arguments are a
    // ","-separated list); the controller's result
    virtual int setAdditionalMessageIds(const QString& messageId, const QString& arguments,
                                        bool split);

    // ---- registration and synchronisation (CORQMetadataInterfaceSync.cpp) ------------
    // Registers the agent from the local records. Without a local root
    // record the controller's namespaces are the truth while it holds them:
    // the registration carries them and the local records are made from
    // them; the defaults files serve only a namespace neither side holds.
    // When the controller's copy cannot be read (or fails its check)
    // nothing is written on either side. Then the controller's namespaces
    // are copied back. The registration's result; 1 when a defaults file
    // or the controller's copy cannot be read.
    int initialiseTQS(bool force);
    // the controller view's refresh, then SyncFromTQSToDB when either of the
    // first two flags is set; the last step's result
    virtual int syncFromTQS(bool toolsAndSettings, bool serverSettings, bool readTaskQueue,
                            bool updateRequestor);
    // Copies the controller's namespaces into the local records: a record
    // that is write-synced takes the controller's values, one that is not
    // makes the agent re-register from the local records. A namespace whose
    // read failed leaves its local record as it was. The inventory read's
    // result.
    virtual int SyncFromTQSToDB(bool toolsAndSettings, bool serverSettings);
    // the external manager's request into "Settings", then the local records
    // and the schedule state refreshed, also after a failed import; the
    // import's failure, else the re-read of "Settings"
    int syncFromExternalManager(bool followAllStates);
    // the agent's state reported to the external manager (a failure logged),
    // then the local records refreshed; the re-read of "Settings"
    virtual int syncToExternalManager(bool messageIdOnly, bool replaceDocument);
    // the provider type of the agent's root namespace; empty when none
    QString getKXORQProviderType(QString& etag);
    // the local record goes (made again from defaults on its next use) and
    // the controller view reads the namespace afresh on its next use
    void resetNamespace(const QString& id);
    // 0 when the file parsed as one record, which then replaces target
    static int readRecordFromJsonFile(const QString& path, CKIntent& target);

    // ---- schedule and queued-update state (CORQMetadataInterfaceSchedule.cpp) --------
    static QString scheduleStateName(int code);
    // the code and its display text on both sides; the controller's new etag stored
    void setScheduleStatus(int code);
    int getScheduleState() const;
    bool isSchedulePending() const;
    QString getScheduleStatusText() const;
    QString getScheduleOptions() const;
    // "Schedule"."DateTime" of the local settings record; empty (logged) when none
    QString getScheduledDateTime() const;
    // the controller's date and time; empty (logged) when it cannot be read
    QString getControllerDateTime() const;
    // the update-mode code (1 unreadable, 84 to 89); virtual so that a test
    // can choose it
    virtual int refreshQueuedUpdateState();
    int getQueuedUpdateStatus() const;
    bool isQueuedUpdateActive() const;
    bool hasTaskQueueEntries() const;
    // "OperationMode" of the controller's "Settings"; empty when none
    virtual QString getOperationMode() const;
    int refreshQHTaskSettings();
    int validateBaselineSettings();
    int gatherOfflineLogs(const QString& workDirectory, const QString& status);
    int getControllerFirmwareVersion(int& generation, float& version, bool overChannel);
    bool isManagedByVTC() const;
    // 0 recent enough, 25 too old, else the version read's code
    int checkControllerMinimumVersion() const;
    // the adapter takes the credentials for this process's logins (its result dropped)
    void loginWithCredentials(const QString& userName, const QString& password);
    int importCredentials(const QString& userName, const QString& password);
    int reloadStoredCredentials();
    int removeStoredCredentials();

    // ---- the staging directory (CORQMetadataInterfaceStaging.cpp) -----------------
    // Whether "StagingDirectory" of the local root record names a usable
    // directory by an absolute, clean path; path is filled only when the
    // path is absolute and clean.
    bool checkStagingDirectory(QString& path) const;
    // The service cycle's check: creates a missing directory (through the
    // staging-directory policy, CStagingDirectoryPolicy.h), then
    // publishes "IsStagingPathValid" of "KXORQ" and, while the directory is
    // unusable, the key of message 51 in "MessageID" of "Settings".
    void validateStagingDirectory();

private:
    bool m_isOfflineMode = false;
    CTQSInterface* m_tqsInterface = nullptr;
    CJsonInterface* m_jsonInterface = nullptr;

    // one controller request, once more after a re-registration on 72
    template <class Request>
    int withReregistration(Request request);
    // steps shared by the five typed writes; change gives the write's change
    // of the record, kept when the controller does not get it
    template <class Remote, class Local>
    int writeMember(const QString& id, const QString& member, const char* what, Remote remote,
                    Local local, const std::function<CDocumentChanges()>& change);
    // what one whole-document write in rounds ended with
    struct Sent {
        int result = 1;
        QString etag;
        QString readBackEtag;
    };
    // body PUT with If-Match at ifMatch; on 412 the changes laid over the
    // controller's newer copy, in CDocumentChanges::writeInRounds's rounds;
    // read is the forced read of the namespace
    template <class Document, class Put, class Read>
    Sent putInRounds(const QString& id, const CDocumentChanges& changes, Document& body,
                     const QString& ifMatch, Put put, Read read);
    // steps shared by the two whole-record writes
    template <class Document, class Put, class Read>
    int writeWholeRecord(Document& document, const Document& readAs, const QString& id,
                         const QString& failure, Put put, Read read);
    // The changes kept for the id's record (the writes the controller did
    // not get) laid over copy, the controller's copy read at etag, and
    // written in rounds. Written or refused, the record settles (refused:
    // to the controller's values) and the changes go; otherwise (three
    // 412s, no answer) they stay. nullopt when none are kept or they cannot
    // be read: the record then goes back whole, as before changes were
    // kept.
    std::optional<int> replayPendingChanges(const QString& id, const CKIntent& copy,
                                            const QString& etag);
    template <class Document, class Put, class Read>
    int replayPending(const QString& id, const CDocumentChanges& pending, const Document& copy,
                      const QString& etag, Put put, Read read);
};

template <class Request>
int CORQMetadataInterface::withReregistration(Request request) {
    int result = request();
    if (result == CRedfishLib::kCodeNotFound) {
        initialiseTQS(true);
        result = request();
    }
    return result;
}

#endif  // ORQ_CORQMETADATAINTERFACE_H
