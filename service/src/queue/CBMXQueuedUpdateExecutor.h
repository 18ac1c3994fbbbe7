#ifndef ORQ_CBMXQUEUEDUPDATEEXECUTOR_H
#define ORQ_CBMXQUEUEDUPDATEEXECUTOR_H

#include <QSharedPointer>
#include <QString>

#include "executor/CCommandExecutor.h"
#include "kintent/CKIntent.h"

class CTQSAdapter;
class CSecurityUtility;

// Works through the controller's update task queue. Only its constructor,
// the reboot question and the writing of a component's configuration file
// are here so far; the run itself comes with the queue's own issue, and
// until then it fails closed.
class CBMXQueuedUpdateExecutor : public CCommandExecutor {
public:
    // rebootAllowed: the starting value of the reboot permission;
    // skipOfflineCheck: the TALVAR flag; returnCode: the update manager's
    // return-code text of a deploy finish
    CBMXQueuedUpdateExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                             CTQSAdapter* tqsAdapter,
                             const CCommandExecutorSharedPtr& clearStagingExecutor,
                             const CCommandExecutorSharedPtr& rebootExecutor,
                             const QSharedPointer<CSecurityUtility>& securityUtility,
                             bool rebootAllowed, bool skipOfflineCheck, const QString& returnCode);
    ~CBMXQueuedUpdateExecutor() override;

    // 1: not available yet
    int execute() override;
    // Whether the queue waits for a reboot that has not happened yet. Until
    // the queue can be read this is never so (logged), and no reboot is
    // claimed pending.
    bool isQueuedRebootRequired() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const CCommandExecutorSharedPtr& clearStagingExecutor() const { return m_clearStagingExecutor; }
    const CCommandExecutorSharedPtr& rebootExecutor() const { return m_rebootExecutor; }
    const QSharedPointer<CSecurityUtility>& securityUtility() const { return m_securityUtility; }
    bool rebootAllowed() const { return m_rebootAllowed; }
    bool skipOfflineCheck() const { return m_skipOfflineCheck; }
    const QString& returnCode() const { return m_returnCode; }

    // Writes the record's "Content" at the path its "FileName" names (that
    // is the feature: both come from the controller), creating missing
    // directories. The file is replaced whole or not at all; false for a
    // null record and on any failure.
    static bool writeComponentConfigurationFile(const KSharedPtr& configuration);

private:
    CTQSAdapter* m_tqsAdapter;
    CCommandExecutorSharedPtr m_clearStagingExecutor;
    CCommandExecutorSharedPtr m_rebootExecutor;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    bool m_rebootAllowed;
    bool m_skipOfflineCheck;
    QString m_returnCode;
};

#endif  // ORQ_CBMXQUEUEDUPDATEEXECUTOR_H
