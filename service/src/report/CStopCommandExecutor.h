#ifndef ORQ_CSTOPCOMMANDEXECUTOR_H
#define ORQ_CSTOPCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

class CTQSAdapter;

// The STOP command: asks the host's service control, under the
// cross-process controller lock, to stop the agent's background service,
// waits for it to go down within a bounded time and records "ServiceState"
// "Stopped" ("Disabled" in the on-demand mode). Refused while a stage or an
// installation runs, and while the administrator's queued update runs.
class CStopCommandExecutor : public CCommandExecutor {
public:
    // throws std::runtime_error without a service manager; the adapter is
    // not owned
    CStopCommandExecutor(bool autoMode, bool silent, CKXToolsServiceManagerSharedPtr serviceManager,
                         CTQSAdapter* tqsAdapter, CORQMetadataInterface* metadataInterface);
    ~CStopCommandExecutor() override;

    // 0 stopped, not running, or still finishing an operation after the
    // wait; 15 refused; 1 otherwise
    int execute() override;
    // the queued-update and deploy-state rules; true while the controller
    // is not known to be accessible (before execute, or when its check
    // failed) or the agent's namespace cannot be read
    bool isCommandAllowed() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }

    // the first look after the request, then one look every poll until the
    // service is down or the limit has passed
    static constexpr int kStopWaitMs = 20000;
    static constexpr int kStopPollMs = 10000;
    static constexpr qint64 kStopPollLimitMs = 299999;

protected:
    // the adapter's minimum-firmware check, 0 when the controller is
    // accessible (apart, so that tests can choose the controller)
    virtual int checkMinimumBMXVersion();
    // Whether the agent's root namespace can be read from the controller
    // (the adapter's probe; apart, so that tests can choose the answer).
    virtual bool hasToolsNamespace();

private:
    // "ServiceState" for the mode, the log and the audit record; 0
    int finishStopped(const QString& mode);

    CKXToolsServiceManagerSharedPtr m_serviceManager;
    CTQSAdapter* m_tqsAdapter;
    bool m_isBMXAccessible = false;
};

#endif  // ORQ_CSTOPCOMMANDEXECUTOR_H
