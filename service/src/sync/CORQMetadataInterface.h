#ifndef ORQ_CORQMETADATAINTERFACE_H
#define ORQ_CORQMETADATAINTERFACE_H

#include <QString>
#include <QStringList>

#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/COperatingSystemSettingsNS.h"
#include "kintent/CKIntent.h"

class CTQSInterface;
class CJsonInterface;
class CKXToolsSystemInventoryNS;

// Typed reads and writes of the agent's state, served from the local records
// and the controller's namespaces. This is its least form: typed reads of
// the local record files and single-member writes of the local records; the
// live namespaces read as unavailable and nothing reaches the controller
// until the synchronisation is built.
class CORQMetadataInterface {
public:
    // keeps both pointers (not owned)
    CORQMetadataInterface(CTQSInterface* tqsInterface, CJsonInterface* jsonInterface, bool offline);
    virtual ~CORQMetadataInterface();
    CORQMetadataInterface(const CORQMetadataInterface&) = delete;
    CORQMetadataInterface& operator=(const CORQMetadataInterface&) = delete;

    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    CJsonInterface* jsonInterface() const { return m_jsonInterface; }
    bool isOffline() const { return m_offline; }

    // the local record class of a namespace id; any other id names a record
    // file of its own
    static QString recordClassName(const QString& id);
    // A member of the namespace's record, the record file read afresh each
    // time. A record that cannot be read gives an empty text, 0, false or
    // null; a missing member an empty text, -3276890, false or null.
    QString getString(const QString& id, const QString& member) const;
    int getInteger(const QString& id, const QString& member) const;
    bool getBool(const QString& id, const QString& member) const;
    KSharedPtr getRecord(const QString& id, const QString& member) const;
    // the local record's list; a live namespace's list through the
    // controller view, empty when it cannot be loaded
    KIntentList getRecordList(const QString& id, const QString& member) const;
    // least form: the local record of the namespace has the member
    bool hasLocalMember(const QString& id, const QString& member) const;
    // least form: the non-empty "MessageID" texts of the records, in order
    static QStringList collectMessageIds(const KIntentList& records);
    // least form: the controller view's queued-update code (85 without one)
    int getQueuedUpdateStatus() const;
    // least form: the queued-update code is 86 to 89
    bool isQueuedUpdateActive() const;
    // The controller's update task queue held at least one task at its last
    // read ("Members@odata.count" of "updatetaskqueue" above 0). Least form:
    // the controller view's loaded document, none while nothing loads it.
    bool hasTaskQueueEntries() const;
    // least form: the cloud service is never seen managing the server
    bool isManagedByVTC() const;
    // "Schedule"."DateTime" of the local settings record; empty (an error
    // logged) when there is none
    QString getScheduledDateTime() const;
    // the adapter's minimum-firmware check: 0 when the controller is new
    // enough, else non-zero (too old, or its firmware could not be read)
    int checkControllerMinimumVersion() const;
    // the adapter loads the stored controller credentials again; its result
    int reloadStoredCredentials();
    // the adapter takes the user name and password for this process's
    // controller logins; nothing is stored
    void loginWithCredentials(const QString& userName, const QString& password);
    // the adapter stores new controller credentials; 0 stored (1 without an adapter)
    int importCredentials(const QString& userName, const QString& password);
    // Forgets one namespace on the agent's side: its local record file goes
    // and is made again from the defaults on its next use. Least form: the
    // controller view's cached copy is not dropped yet.
    void resetNamespace(const QString& id);
    // the adapter removes the stored controller user name and password; its
    // result (1 without an adapter)
    int removeStoredCredentials();
    // Registers the agent's provider, schemas and namespaces on the
    // controller; 0 registered. Least form: the registration is not built,
    // so 1.
    int initialiseTQS(bool force);
    // the controller's date and time through the controller view; empty
    // (logged) when it cannot be read
    QString getControllerDateTime() const;

    // least form: the root document from the local record file; an empty
    // document when it cannot be read
    CKXToolsNS getLocalToolsData() const;
    // least form, as getLocalToolsData: the settings document
    CKXToolsSettingsNS getLocalToolsSettings() const;
    // least form: the external manager's server settings from the local
    // record file ("InstallState" when present); an empty document when it
    // cannot be read
    COperatingSystemSettingsNS getLocalServerSettings() const;
    // least form: the document filled from the local inventory record; 0, or
    // 1 without a local store or a usable record
    int getSystemInventory(CKXToolsSystemInventoryNS& document) const;

    // least form: the member written to the namespace's local record through
    // the local store (not marked write-synced: no controller write yet); 0
    // written, 1 not (a live namespace, no local store, a failed save)
    // (the writes are virtual so that a test can watch or fail them)
    virtual int setString(const QString& id, const QString& member, const QString& value);
    virtual int setBool(const QString& id, const QString& member, bool value);
    virtual int setInteger(const QString& id, const QString& member, int value);
    // least form, as setString: a member holding a list of records
    int setRecordList(const QString& id, const QString& member, const KIntentList& list);
    // Whole-record writes of "KXORQ" and "Settings"; "etag" and
    // "isWriteSynced" are taken out of the caller's document. Least form:
    // the local record alone (no controller write yet); 0 written, 1 not
    // (no local store, a document that fails its validation, a failed save).
    virtual int setToolsData(CKXToolsNS& document);
    virtual int setToolsSettings(CKXToolsSettingsNS& document);
    // least form: the inventory document into the local record alone; 0, or
    // 1 without a local store or a failed save
    int setSystemInventory(const CKIntent& document);

    // Copies the controller's "KXORQ" and "Settings" namespaces (and the
    // external manager's server settings) into the local store; 0 copied.
    // Least form: nothing is read from the controller yet, so 1.
    int SyncFromTQSToDB(bool toolsAndSettings, bool serverSettings);

    // Reports the agent's deploy state to the external manager through the
    // controller view (a failed report logged); 0 on success. Least form:
    // the re-read of the settings from the controller is not built, so the
    // result is the report's own.
    int syncToExternalManager(bool messageIdOnly, bool replaceDocument);

    // Records the agent's current additional message (split: the arguments
    // are split at every ","); 0 on success. Least form: no write reaches
    // the controller yet, so it logs the failure and gives 1.
    int setAdditionalMessageIds(const QString& messageId, const QString& arguments, bool split);

    // ---- the command runner's reads of the controller (CORQMetadataInterfaceRemote.cpp)
    // The provider type of the agent's root namespace on the controller;
    // empty when it cannot be read. Least form: through the controller
    // view, which loads nothing yet, so empty (headers left as they were).
    QString getKXORQProviderType(QString& headers) const;
    // least form: "OperationMode" of the local "Settings" record
    QString getOperationMode() const;
    // Copies the controller's namespaces into the local records; 0 done.
    // Least form: nothing is read from the controller, so 1.
    int syncFromTQS(bool toolsAndSettings, bool serverSettings, bool readTaskQueue,
                    bool updateRequestor);
    // least form: the external manager's request is not read yet, so 1
    int syncFromExternalManager(bool force);
    // The update-mode code (1 unreadable, 84 to 89); least form: the
    // controller's queue cannot be read yet, so 1 (logged)
    int refreshQueuedUpdateState();
    // Puts the agent's request back to "Idle" in the local "Settings"
    // record; least form: the controller copy is not written yet
    int resetRequest();
    // least form: the task settings are not read from the controller yet, so 1
    int refreshQHTaskSettings();

    // ---- the staging directory (CORQMetadataInterfaceStaging.cpp) -----------------
    // Whether "StagingDirectory" of the local root record names an existing
    // directory by an absolute, clean path that isSafeStagingDirectory
    // accepts; path is filled only when the path is absolute and clean.
    bool checkStagingDirectory(QString& path) const;
    // The service cycle's check: creates a missing directory, then publishes
    // "IsStagingPathValid" of "KXORQ" and, while the directory is unusable,
    // the key of message 51 in "MessageID" of "Settings".
    void validateStagingDirectory();
    // The one check of every command that creates, moves to, clears or
    // removes a staging directory: false (the reason logged) for a path that
    // is empty or relative, or that is, or resolves to, a system directory
    // ("/", "/etc", ...), the install root or its bin, vital, data or config
    // folder.
    static bool isSafeStagingDirectory(const QString& path);

private:
    CTQSInterface* m_tqsInterface = nullptr;
    CJsonInterface* m_jsonInterface = nullptr;
    bool m_offline = false;
};

#endif  // ORQ_CORQMETADATAINTERFACE_H
