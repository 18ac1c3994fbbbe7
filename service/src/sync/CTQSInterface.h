#ifndef ORQ_CTQSINTERFACE_H
#define ORQ_CTQSINTERFACE_H

#include <QHash>
#include <QString>

#include "kintent/CKIntent.h"

class CTQSAdapter;

// The live controller view of the agent's namespaces, over the namespace
// adapter. This is its least form: it holds its settings and gathers the
// offline logs only when the adapter reaches a controller, which the least
// adapter never does.
class CTQSInterface {
public:
    // the adapter is not owned
    CTQSInterface(CTQSAdapter* adapter, int offlineFlag, bool miniIsoMode);
    ~CTQSInterface();
    CTQSInterface(const CTQSInterface&) = delete;
    CTQSInterface& operator=(const CTQSInterface&) = delete;

    // 0 when the update manager's logs went into the controller's blob
    // store, 1 otherwise
    int gatherOfflineLogs(const QString& stagingPath, const QString& status);

    // The text of a member of a namespace, loading the namespace from the
    // controller first; an empty text when the namespace cannot be loaded,
    // which is always so for the least adapter (message is left as it was).
    QString readString(const QString& namespaceId, const QString& member, QString& message);
    // The integer of a member of a namespace, as readString loads it: 0 when
    // the namespace cannot be loaded; a member the loaded document lacks (or
    // holds as no integer) throws std::runtime_error "Unable to read <member>
    // from <namespace> name space". Least form: only a document set by hand
    // is loaded.
    int readInteger(const QString& namespaceId, const QString& member, QString& message);

    // the process's namespace adapter (not owned)
    CTQSAdapter* adapter() const { return m_adapter; }
    int scheduleState() const { return m_scheduleState; }
    int queuedUpdateStatus() const { return m_queuedUpdateStatus; }
    // least form: the holder the queued-update refresh fills; set by hand
    // until the refresh over the controller's task queue is built
    void setQueuedUpdateStatus(int code) { m_queuedUpdateStatus = code; }
    // the queued-update code is 86 to 89: the controller's queue holds work
    bool isQueuedUpdateActive() const;
    // Sets the member in the loaded document of the namespace and sends the
    // change to the controller; 0 when written. Least form: nothing reaches
    // the controller yet, so it gives 1 (message is left as it was) and a
    // document not loaded is not loaded for it.
    int writeString(const QString& namespaceId, const QString& member, const QString& value,
                    QString& message);
    // Removes "AdditionalMessageIDs" from the agent's "Settings" namespace on
    // the controller (alsoExternal: from the external manager's too, when it
    // asked for the operation); 0 when removed. Least form: no controller is
    // reached, so nothing is removed and the result is 1.
    int clearAdditionalMessageIds(bool alsoExternal);
    // Reports the agent's deploy state to the external manager's namespace;
    // 0 reported or nothing to report, 17 when the manager's request changed
    // meanwhile. Least form: the result set with setExternalManagerReport,
    // 1 (nothing reached) until then.
    int syncToExternalManager(QString& etag, bool messageIdOnly, bool replaceDocument);
    // least form: the holder of what the report above answers
    void setExternalManagerReport(int result) { m_externalManagerReport = result; }
    // The external manager's baseline namespace has both "Downgrade" and
    // "Rewrite"; false (logged) while that namespace cannot be loaded.
    bool hasForceOptionMembers() const;
    // The records of a member of a namespace, loading the namespace first;
    // an empty list when the namespace cannot be loaded or lacks the member.
    KIntentList readRecordList(const QString& namespaceId, const QString& member,
                               QString& message) const;
    // least form: the holder of the namespace documents loaded from the
    // controller (once per process); set by hand until the load is built
    void setLoadedDocument(const QString& namespaceId, const KSharedPtr& document);

    // Registers the offline log upload with the helpers, which may not call
    // into this layer themselves; the program does so once at start-up.
    static void registerOfflineLogUploader();

private:
    CTQSAdapter* m_adapter;
    int m_offlineFlag;
    bool m_miniIsoMode;
    int m_scheduleState = 1;
    int m_queuedUpdateStatus = 85;
    // namespace id -> the document as loaded
    QHash<QString, KSharedPtr> m_loadedDocuments;
    int m_externalManagerReport = 1;

    // the loaded document of a namespace; null when it cannot be loaded
    KSharedPtr loadedDocument(const QString& namespaceId) const;
};

#endif  // ORQ_CTQSINTERFACE_H
