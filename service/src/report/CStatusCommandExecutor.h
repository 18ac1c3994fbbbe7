#ifndef ORQ_CSTATUSCOMMANDEXECUTOR_H
#define ORQ_CSTATUSCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// The STATUS command. The report form prints the status summary and, where
// the deploy state allows, the component inventory. The server-settings
// form prints the external manager's install request and its BIOS and
// local-storage tasks, and its result tells an offline update whether it
// may proceed (0) or not (1); a controller in a security state other than
// "Production" gets the fixed two-line offline form instead. It changes no
// state.
class CStatusCommandExecutor : public CCommandExecutor {
public:
    CStatusCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                           bool talvarFlag, bool serverSettings);
    ~CStatusCommandExecutor() override;

    // 0 for the report and the offline form; the live server-settings form
    // gives 0 when a task is pending and 1 when none is or the install state
    // cannot be read
    int execute() override;
    // STATUS runs in every deploy state
    bool isCommandAllowed() override;

    // the form the offline update reads its install set for: "Task Status"
    // and "BMX Security Mode" only, the latter left out without a mode
    void printOfflineServerSettingsStatus(const QString& securityMode);
    // the live form; its result is execute's
    int printServerSettingsStatus();

    bool talvarFlag() const { return m_talvarFlag; }
    bool serverSettings() const { return m_serverSettings; }

    // the file on a USB mount point that makes the offline form's deploy "Pending"
    static const QString kInstallSetFile;

private:
    CORQMetadataInterface* m_metadataInterface;
    bool m_talvarFlag;
    bool m_serverSettings;
};

#endif  // ORQ_CSTATUSCOMMANDEXECUTOR_H
