#ifndef ORQ_CJSONINTERFACE_H
#define ORQ_CJSONINTERFACE_H

// The agent's view of its local record store: the records of its own three
// namespaces and of the external manager's server settings, one JSON record
// file each in the vital directory ("CORQData", "CORQSettingsData",
// "CSystemInventory", "CQHData"). Nothing of a record is held between calls:
// every change reads the file, changes it and writes it back, under an
// exclusive lock on the record's own lock file ("<class name>.lock" beside
// it), so the service, a command-line run and the update manager's progress
// thread never lose each other's changes. Reads take no lock (a save
// replaces the file whole); every read goes through loadRecord, which keeps
// each record as last read while its file is unchanged (readRecordFile).
//
// CJsonInterface.cpp: first use of the record files, single members.
// CJsonInterfaceStore.cpp: whole records and documents, the inventory.
// CJsonInterfaceRequest.cpp: the deploy request and the operation requestor.
// CJsonInterfaceSchedule.cpp: the schedule state and the operation time.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "kintent/CKIntent.h"
#include "sync/CDocumentChanges.h"

class CTQSAdapter;
class CKXToolsNS;
class CKXToolsSettingsNS;
class CKXToolsSystemInventoryNS;
class COperatingSystemSettingsNS;

class CJsonInterface {
public:
    // The etag of a whole-record write: absent (std::nullopt) never meets the
    // write guard; present, even empty, is refused while the record is not
    // write-synced. Only a non-empty etag is stored.
    using Etag = std::optional<QString>;

    // results of the writes
    static constexpr int kWritten = 0;
    static constexpr int kNotWritten = 1;
    static constexpr int kRefusedByWriteGuard = 127;

    // none of the arguments is kept
    CJsonInterface(bool offline, bool isRedfish, CTQSAdapter& adapter);
    ~CJsonInterface();
    CJsonInterface(const CJsonInterface&) = delete;
    CJsonInterface& operator=(const CJsonInterface&) = delete;

    // The one read of a record file: null when it cannot be read. A file
    // that exists but cannot be read is set aside as at first use
    // ("<file>.damaged", an error logged once), so the record counts as gone.
    static KSharedPtr loadRecord(const QString& className);
    // The record in a record file as CKIntent::loadFromJsonFile reads it (a
    // copy of its own; a damaged file is left where it is), read again only
    // when the file changed: another inode, size or modification or change
    // time, as every save that replaces the file whole makes them. A file
    // changed less than kSettleMs before it is read is not kept, since a
    // second change within one tick of the file system's clock could leave
    // its times as they were.
    static KSharedPtr readRecordFile(const QString& className, bool* ok = nullptr);
    static constexpr qint64 kSettleMs = 100;
    // test holders: how often readRecordFile read the file of that class
    // (one that is there), and another settle time, both until the
    // process's state is reset
    static int recordFileReads(const QString& className);
    static void setRecordSettleMs(qint64 settleMs);

    // ---- first use of the record files -----------------------------------------
    // Each writes the class's default record unless a record can be read from
    // its file. A file that exists but cannot be read is moved aside first
    // ("<file>.damaged", an error logged); when that fails the defaults are
    // not written, so nothing is lost.
    void initToolsDataStore();
    void initToolsSettingsStore();
    void initSystemInventoryStore();
    void initQHDataStore();
    // the creation above once per process and record class (until
    // resetRecord); names of live namespaces only set their flag; always 0
    int ensureRecordFile(const QString& className);
    bool isServerSettingsOpened() const { return m_serverSettingsOpened; }

    // ---- single members --------------------------------------------------------
    // 0 written, 1 no record read or the file could not be saved. A setter the
    // record refuses (a member of another kind) changes nothing, and the
    // record is still rewritten with the markers: markWriteSynced sets
    // "isWriteSynced" true, a non-empty etag replaces "etag".
    int setString(const QString& className, const QString& member, const QString& value,
                  const QString& etag, bool markWriteSynced);
    int setInteger(const QString& className, const QString& member, int value, const QString& etag,
                   bool markWriteSynced);
    int setBool(const QString& className, const QString& member, bool value, const QString& etag,
                bool markWriteSynced);
    // stores a clone; on "CORQSettingsData" the four child records are merged
    // member by member instead, and other members are not touched
    int setRecord(const QString& className, const QString& member, const KSharedPtr& child,
                  const QString& etag, bool markWriteSynced);
    int setRecordList(const QString& className, const QString& member, const KIntentList& list,
                      const QString& etag, bool markWriteSynced);
    // reads never create a file
    bool recordExists(const QString& className) const;
    bool hasMember(const QString& className, const QString& member) const;
    // 0 without a record, -3276890 without the member
    int getInteger(const QString& className, const QString& member) const;
    QString getString(const QString& className, const QString& member) const;
    bool getBool(const QString& className, const QString& member) const;

    // ---- whole records and documents ----------------------------------------------
    // the document becomes a copy of the record; unchanged (an error logged)
    // when the file cannot be read
    void getToolsData(CKXToolsNS& document) const;
    void getToolsSettings(CKXToolsSettingsNS& document) const;
    void getServerSettings(COperatingSystemSettingsNS& document) const;
    // the stored child (for "CORQSettingsData" a typed copy of its usable
    // members, an empty record of the member's name otherwise); null when the
    // file cannot be read
    KSharedPtr getRecord(const QString& className, const QString& member) const;
    QStringList getStringList(const QString& className, const QString& member) const;
    KIntentList getRecordList(const QString& className, const QString& member) const;
    // The identity of a record file as last saved (inode, change times and
    // size; all zero while it is absent). A save replaces the file whole, so
    // an equal version means that nothing wrote the record in between.
    struct RecordVersion {
        qint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        qint64 size = 0;
        bool operator==(const RecordVersion& other) const;
        bool operator!=(const RecordVersion& other) const { return !(*this == other); }
    };
    // the record's version (a damaged file is set aside first), taken
    // before its controller's copy is read
    RecordVersion readVersion(const QString& className);
    // a store of the controller's copy refused: the record was written after
    // the copy was read, so it may hold newer values than the copy
    static constexpr int kChangedMeanwhile = 2;

    // 0 written, 1 not written (invalid document, a damaged file that could
    // not be set aside, failed save), 127 refused by the write guard, 2 when
    // readAt is given and the record changed since (untouched). A record that
    // is gone is made anew from the class's defaults and the document: the
    // guard keeps nothing for it. A member the agent's own two documents do
    // not hold as a value of its kind keeps the record's (the manager's
    // document drops it); a non-empty etag is stored only when the record
    // then agrees with the document.
    int setToolsData(const CKXToolsNS& document, const Etag& etag,
                     const std::optional<RecordVersion>& readAt = std::nullopt);
    int setToolsSettings(const CKXToolsSettingsNS& document, const Etag& etag,
                         const std::optional<RecordVersion>& readAt = std::nullopt);
    int setServerSettings(const COperatingSystemSettingsNS& document, const Etag& etag,
                          const std::optional<RecordVersion>& readAt = std::nullopt);
    // 0 copied, 1 not (no record, or no "ComponentInventory")
    int getSystemInventory(CKXToolsSystemInventoryNS& document);
    // replaces the inventory file with the document's members; 0, or 1 when
    // it could not be saved
    int setSystemInventory(const CKIntent& document);
    bool resetSystemInventory();
    // clears the record's first-use flags and deletes its file (under its lock)
    void resetRecord(const QString& className);

    // ---- one writer's changes of a whole record ------------------------------------------
    // Under the record's lock the changes laid over the stored record, which
    // must exist; 0, or 1 without a record or when the save failed.
    int applyChanges(const QString& className, const CDocumentChanges& changes);
    // Under the record's lock: the changes laid over the stored record,
    // "isWriteSynced" set, and the etag stored only when the record then
    // agrees with the controller's document on every member both hold, so
    // that a stored etag always vouches for the values beside it (a later
    // whole-document write carries them past If-Match). The kept changes
    // (below) of the members changed go, or, when sent is given, those
    // equal to sent's; while others remain the record stays not
    // write-synced. 0, or 1 without a record or when a save failed.
    int settleRecord(const QString& className, const CDocumentChanges& changes,
                     const CKIntent& controllerDocument, const QString& etag,
                     const CDocumentChanges* sent = nullptr);

    // ---- changes the controller did not get ------------------------------------------
    // The changes of a record's writes that did not reach the controller
    // are kept beside the record ("<class name>.pending", their JSON form)
    // until a synchronisation lays them over the controller's copy; the
    // record is not write-synced while any are kept. Only the writes change
    // the file, under the record's lock.
    static QString pendingChangesPath(const QString& className);
    static bool hasPendingChanges(const QString& className);
    // nullopt when none are kept, or when the file cannot be read (an
    // error logged; the record then goes back whole, as one from before
    // changes were kept)
    static std::optional<CDocumentChanges> pendingChanges(const QString& className);
    // Under the record's lock: the changes kept after those kept before, and
    // the record marked not write-synced (also when the file could not be
    // saved: then the record goes back whole). 0, or 1 without a record or
    // when a save failed.
    int keepChanges(const QString& className, const CDocumentChanges& changes);
    // Under the record's lock: the kept changes go and the record is
    // write-synced (the controller got the record whole). 0, or 1 when the
    // lock, the removal or the save failed.
    int dropPendingChanges(const QString& className);

    // ---- the deploy request --------------------------------------------------------
    // derives "OperationRequestor" of "CORQData" from the external manager's
    // install state; a non-empty etag is then stored with isWriteSynced =
    // writeSynced. 0, 1 (no external-manager record, or a failed save), or
    // the result of the requestor write
    int updateOperationRequestor(const QString& etag, bool writeSynced);
    // "AdditionalMessageIDs" of the settings becomes one record whose
    // "MessageID" is the message id, whatever the member held before
    void setAdditionalMessageIds(const QString& messageId, bool argumentsAreList);
    // back to no request; every write runs, the first failure is the result
    int resetRequest();

    // ---- the schedule and the operation time ------------------------------------
    int getScheduleState() const { return m_scheduleState; }
    bool isSchedulePending() const;
    QString getScheduleStatusText() const;
    void setScheduleState(int code);
    // null when the settings cannot be read
    QString getScheduledDateTime() const;
    QString getScheduleOptions() const;
    void setLastOperationTime();
    // the time in UTC as yyyy-MM-ddTHH:mm:ssZ
    static QString operationTimeText(const QDateTime& time);

private:
    // Under the record's lock: loads the record (null when it cannot be
    // read) and hands it to change, which may also put another in its place;
    // the record is saved when change returns 0, and the result is change's,
    // or 1 when the lock or the save failed.
    int withRecord(const QString& className, const std::function<int(KSharedPtr&)>& change);
    // loadRecord under the record's lock, taken here unless lockHeld
    static KSharedPtr loadRecord(const QString& className, bool lockHeld);
    static RecordVersion versionOf(const QString& className);
    // the first-use check, and the version a store expects after it: readAt,
    // or the version the check itself made when nothing else wrote since
    std::optional<RecordVersion> firstUseAt(const QString& className,
                                            const std::optional<RecordVersion>& readAt);
    // under the record's lock: false (logged) when readAt is given and the
    // record is no longer at that version
    static bool unchangedSince(const QString& className,
                               const std::optional<RecordVersion>& readAt);
    // the per-member write: first use, then the change and the markers
    int writeMember(const QString& className, const QString& etag, bool markWriteSynced,
                    const std::function<void(CKIntent&)>& change);
    void initStore(const QString& className, const QString& existsMessage,
                   const std::function<KSharedPtr()>& makeDefault);
    // the record's lock file beside it in the vital directory
    static QString lockPath(const QString& className);
    // the kept changes replaced (the file removed when there are none);
    // the caller holds the record's lock
    static bool savePendingChanges(const QString& className, const CDocumentChanges& changes);

    bool m_toolsDataChecked = false;
    bool m_toolsSettingsChecked = false;
    bool m_systemInventoryChecked = false;
    bool m_serverSettingsChecked = false;
    bool m_serverSettingsOpened = false;
    bool m_qhTaskSettingsChecked = false;
    bool m_taskSettingsChecked = false;
    int m_scheduleState = 1;
};

#endif  // ORQ_CJSONINTERFACE_H
