#ifndef ORQ_CFERROWSTATUSCOMMANDEXECUTOR_H
#define ORQ_CFERROWSTATUSCOMMANDEXECUTOR_H

#include <QMap>
#include <QString>
#include <QStringList>

#include "executor/CCommandExecutor.h"

// STATUS while queued updates are active: the status summary, then an
// inventory report of the controller's update task queue joined with its
// component repository, both read expanded straight from the controller.
// It changes no state and always ends with 0.
class CFerrowStatusCommandExecutor : public CCommandExecutor {
public:
    CFerrowStatusCommandExecutor(bool autoMode, bool silent,
                                 CORQMetadataInterface* metadataInterface, bool offlineEnvironment,
                                 bool serverSettings);
    ~CFerrowStatusCommandExecutor() override;

    int execute() override;
    // the report runs in every deploy state
    bool isCommandAllowed() override;

    // the controller reads; one that fails counts as an empty collection
    void getExpandedUpdateTask();
    void getExpandedComponentInfo();
    void printInventoryReport();

    // What the two reads take from a reply: the "ApplyUpdate" items of the
    // queue, then what the repository says of the files they name. The
    // queue's items are changed in place ("UpdatableBy" becomes a list).
    void readUpdateTasks(const CKIntent& queue);
    void readComponentInfo(const CKIntent& repository);
    // the report's lines, without their line breaks
    QStringList inventoryReportLines() const;

    bool offlineEnvironment() const { return m_offlineEnvironment; }
    bool serverSettings() const { return m_serverSettings; }

private:
    CORQMetadataInterface* m_metadataInterface;
    bool m_offlineEnvironment;
    // stored only: the queue report has no server-settings form
    bool m_serverSettings;
    qint32 m_queuedComponentCount = 0;
    qint32 m_orqUpdatableCount = 0;
    qint32 m_bmxUpdatableCount = 0;
    qint32 m_uefiUpdatableCount = 0;
    qint32 m_rebootRequiredAfterDeploy = 0;
    // one record per file name; a later item of the same name replaces it
    QMap<QString, KSharedPtr> m_queuedComponents;
    // in queue order, duplicates kept
    QStringList m_queuedFileNames;
};

#endif  // ORQ_CFERROWSTATUSCOMMANDEXECUTOR_H
