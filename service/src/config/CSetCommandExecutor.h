#ifndef ORQ_CSETCOMMANDEXECUTOR_H
#define ORQ_CSETCOMMANDEXECUTOR_H

#include <QString>
#include <QStringList>

#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "executor/CCommandExecutor.h"

// SET: applies one setter per option key to the in-memory "KXORQ" and
// "Settings" documents, writes the changed documents back (Settings first,
// then KXORQ), registers or deregisters the service where a mode change asks
// for it, and ends a successful run with the settings backup. The import
// commands run the same executor over the keys of a settings file.
class CSetCommandExecutor : public CCommandExecutor {
public:
    // results beside 0 and the writes' own codes
    static constexpr int kResultRefused = 15;
    static constexpr int kResultInvalidValue = 16;
    // a setter that failed while the writes succeeded
    static constexpr int kResultSetterFailed = 1;
    // the reboot-options setter's "no delay given"
    static constexpr int kNoRebootDelay = -1;

    // importFlag: built for an import command; administratorFile: that
    // import reads a file the administrator named (not a bundle image's, not
    // a backup), so like SET itself it may adopt an empty staging directory
    // it names; programPath is kept for the factory and read by no operation
    CSetCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                        const KIntentList& parameters,
                        const CCommandExecutorSharedPtr& registerExecutor,
                        const CCommandExecutorSharedPtr& deregisterExecutor,
                        const CCommandExecutorSharedPtr& backupExecutor, const QString& programPath,
                        bool importFlag, bool administratorFile);
    ~CSetCommandExecutor() override;

    // 0; 15 a refused option and nothing written; 16 an invalid value and
    // nothing written; 1 a setter failed; else a failed write's or the
    // service action's code
    int execute() override;
    // replaces the parameter records (nothing else); the imports call it
    void setParameters(const KIntentList& parameters) override;

    // The per-option state and requestor rule over the stored values; prints
    // its own refusal message, if any.
    bool isOptionAllowed(int optionId, const QString& value);
    // the form check of BASELINEURI; true for every other id
    bool isValueValid(int optionId, const QString& value) const;
    // The rule for a change of the current mode (this command's, which starts
    // from the stored one) in the stored deploy state; a refusal is shown as a
    // warning.
    bool isModeChangeAllowed(const QString& requested);

    // ---- the setters that follow the state (CSetCommandExecutorState.cpp) -----
    // Stores the mode and asks for the service action it brings; false when
    // the mode is the current one already (nothing changes) or the store
    // failed.
    bool setMode(const QString& mode, CKIntent& tools, QString& messages, bool* registerRequested,
                 bool* deregisterRequested);
    // forced: the clearing after the queued updates were switched on, which
    // takes no pending step
    bool setBaselineUri(const QString& uri, CKIntent& settings, QString& messages,
                        bool* baselinePending, bool forced);
    bool setEnableBMXQueuedUpdates(const QString& value, CKIntent& settings, QString& messages);
    // moves the staging directory from previous to next, the staged content
    // with it while a staged result waits; the administrator naming a
    // directory (SET, or an import of their file) has an empty one adopted,
    // the stored one too
    bool setStagingDirectory(const QString& previous, const QString& next, CKIntent& tools,
                             QString& messages, bool* deletePreviousStaging);

    // ---- the plain setters: each changes the in-memory document only -----------
    bool setPollingInterval(int minutes, CKIntent& tools, QString& messages);
    bool setStageRetryCount(int count, CKIntent& settings, QString& messages);
    bool setSaveLogs(const QString& value, CKIntent& settings, QString& messages);
    bool setTpmByPassFlag(const QString& value, CKIntent& settings, QString& messages);
    bool setIgnoreWarnings(const QString& value, CKIntent& settings, QString& messages);
    // empty action or text and a negative delay leave their members alone
    bool setRebootOptions(const QString& action, const QString& text, int delay, CKIntent& settings,
                          QString& messages);
    bool setForceOptions(const QString& words, CKIntent& settings, QString& messages);
    bool setOptionalComponents(const QString& words, CKIntent& settings, QString& messages);
    bool setRebootAllowed(const QString& value, CKIntent& settings, QString& messages);
    // internal keys, no console text
    bool setOperationRequestor(const QString& value, CKIntent& tools);
    bool setIsSelfUpdate(const QString& value, CKIntent& tools);
    bool setSelfUpdateStatus(const QString& value, CKIntent& tools);
    bool setORQCompName(const QString& value, CKIntent& tools);
    bool setKXZAMPID(const QString& value, CKIntent& tools);
    bool setRequestStatus(const QString& value, CKIntent& settings);
    bool setUriBaselineVersion(const QString& value, CKIntent& settings);
    bool setInstallOrStageOccurredViaMode(const QString& value, CKIntent& settings);
    bool setVerify(const QString& value, CKIntent& tools);
    bool setDirectDeploy(const QString& value, CKIntent& settings);
    bool setUpdateSubOperationAllowed(const QString& value, CKIntent& settings);

    const KIntentList& parameters() const { return m_parameters; }
    const CCommandExecutorSharedPtr& registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr& deregisterExecutor() const { return m_deregisterExecutor; }
    const CCommandExecutorSharedPtr& backupExecutor() const { return m_backupExecutor; }
    const QString& programPath() const { return m_programPath; }
    bool importFlag() const { return m_importFlag; }
    bool administratorFile() const { return m_administratorFile; }
    bool selfUpdateFlag() const { return m_selfUpdateFlag; }

private:
    // what one execute collects on its way
    struct Run {
        CKXToolsNS tools;
        CKXToolsSettingsNS settings;
        // the two as read from the local records
        CKXToolsNS toolsRead;
        CKXToolsSettingsNS settingsRead;
        QString infoMessages;
        QString toolMessages;
        bool toolsChanged = false;
        bool settingsChanged = false;
        bool modeHandled = false;
        bool baselinePending = false;
        bool registerRequested = false;
        bool deregisterRequested = false;
        bool deletePreviousStaging = false;
        // the directories this command moved away from, in order
        QStringList previousStagingDirectories;
        bool setterFailed = false;
        int result = 0;
    };

    // one option through its setter
    void dispatch(int optionId, const QString& value, Run& run);
    // the options whose setters follow the state
    void dispatchMode(const QString& value, Run& run);
    void dispatchStagingDirectory(const QString& value, Run& run);
    void dispatchBaselineUri(const QString& value, Run& run);
    void dispatchQueuedUpdates(const QString& value, Run& run);
    // this run's value of the root member the controller holds refused, when
    // the run names it, is a change of its own
    void keepRefusedMemberAsChange(Run& run) const;
    // the writes after the walk, in their fixed order; the result
    int writeDocuments(Run& run);
    // after a failed write of the id's namespace: says so when its change is
    // kept for the next synchronisation
    void showKept(const QString& id, int result);
    void writePendingState();
    void removePreviousStaging(const Run& run);
    // the mode as this command has set it so far, the stored one before
    QString currentMode() const;
    // the Redfish resource set is in use (the queued updates need it)
    bool isRedfish() const;
    void writeRequestor();
    // "UpdateSubOperationAllowed" = "Ignore", which some options bring along
    static bool setSubOperationIgnored(CKIntent& settings);
    // a setter's outcome: the document counts as changed when it succeeded
    static void applied(bool ok, bool& changed, Run& run);
    // the deploy state the force and optional-component texts name
    QString storedRequestStatus() const;
    // the force and optional-component setters: bools of a child set by word
    struct WordOptions;
    bool setWordOptions(const QString& words, const WordOptions& options, CKIntent& settings,
                        QString& messages);

    KIntentList m_parameters;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_deregisterExecutor;
    CCommandExecutorSharedPtr m_backupExecutor;
    QString m_programPath;
    bool m_importFlag;
    bool m_administratorFile;
    // once an ISSELFUPDATE=true was met, for the rest of the object's life
    bool m_selfUpdateFlag = false;
    // the KXORQ document of the execute under way, while its options are
    // walked: a later mode of the same command is weighed against an earlier
    const CKIntent* m_runTools = nullptr;
    // previous staging directories the policy refused in this execute (the
    // refusal logged once): neither copied from nor removed
    QStringList m_refusedStagingDirectories;
};

#endif  // ORQ_CSETCOMMANDEXECUTOR_H
