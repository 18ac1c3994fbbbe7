#ifndef ORQ_CCONFIGURECOMMANDEXECUTOR_H
#define ORQ_CCONFIGURECOMMANDEXECUTOR_H

#include <QString>
#include <QStringList>

#include "executor/CCommandExecutor.h"

class CTQSInterface;
class CTQSAdapter;

// CONFIGURE: applies the BIOS and local-storage configuration tasks that the
// external manager queues in its task settings, in the offline (TALVAR) mode
// only. With "stage" it brings the payloads' signature files from the
// manager's floppy image into the signature folder; otherwise it runs the
// pending tasks of the requested kinds in their order and writes each task's
// state back to the controller.
class CConfigureCommandExecutor : public CCommandExecutor {
public:
    // task-state codes of updateTaskResult
    static constexpr int kStateActivated = 0;
    static constexpr int kStateRunning = 1;
    static constexpr int kStateFailed = 2;
    // the floppy image is tried this often, this far apart
    static constexpr int kMountAttempts = 3;
    static constexpr int kMountRetryPauseMs = 60000;
    // the host's time to let go of a stale image
    static constexpr int kStaleEjectSettleMs = 15000;
    // a configuration script's time to end (75 minutes)
    static constexpr int kScriptWaitMs = 4500000;

    CConfigureCommandExecutor(bool autoMode, bool silent, const KIntentList& parameters,
                              CORQMetadataInterface* metadataInterface, CTQSInterface* tqsInterface,
                              CTQSAdapter* tqsAdapter, bool talvarMode, bool serverSettings);
    ~CConfigureCommandExecutor() override;

    // 0 success, 1 refused or failed
    int execute() override;
    // sets the request flags; false outside the TALVAR mode or without any
    bool isCommandAllowed() override;

    const KIntentList& parameters() const { return m_parameters; }
    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    bool talvarMode() const { return m_talvarMode; }
    bool serverSettings() const { return m_serverSettings; }
    bool configureBios() const { return m_configureBios; }
    bool configureLocalStorage() const { return m_configureLocalStorage; }
    bool stageOnly() const { return m_stageOnly; }

    // the result word of a script's exit code: the BIOS table for type BIOS
    // (in any case), the local-storage table otherwise;
    // "IncorrectExitCodeForConfigure" for a code the table lacks
    static QString exitCodeName(int exitCode, const QString& type);
    // what a script's exit code writes into its task: "Success" for 0, and
    // for 16 of a STORAGE task; otherwise exitCodeName
    static QString scriptResultWord(int exitCode, const QString& type);
    // the blob keys of a blob-store listing (plain text, any layout) that
    // name chunks of the type's program (STORAGE, else BIOS), in listing order
    static QStringList chunkKeys(const QString& listing, const QString& type);

private:
    // ---- configuration phase ------------------------------------------------------
    int runConfigurationPhase();
    // 0 passed over or run well; 1 unreadable task or failed run
    int processTask(int index);
    // the task's result and state in m_taskSettings, then the whole list to
    // the controller; the writes' results are not looked at
    void updateTaskResult(int index, const QString& messageId, int stateCode);
    // runs one pending task's configuration script and writes its final
    // state (CConfigureCommandExecutorTask.cpp); 0 success, 1 failure
    int runConfigureTask(const KSharedPtr& properties, int index);
    // the blob's local copy in directory; empty for an empty key, or when
    // the read failed or left no regular file there
    QString copyFromBlob(const QString& key, const QString& directory);
    // the chunks joined in text order into the type's program name (one
    // chunk keeps its own name); 0 when one ready file exists, 1 otherwise
    int joinChunks(const QString& type, const QString& directory, const QStringList& chunks);
    // 0 when a signer on the host's list (CConfigureSigners), among the
    // signature folder's keys, vouches for directory + name
    int verifySignature(const QString& directory, const QString& name);

    // ---- staging phase (CConfigureCommandExecutorStaging.cpp) ------------------------
    int runStagingPhase();
    // the first non-empty SourceUri of the task list; empty when none
    QString getFloppySourceUri();
    // 0 attached, else the last attempt's result (1 for a refused URI)
    int mountFloppyImage();
    // where the attached image shows its signature files; empty on failure
    QString mountAndLocateFloppy();
    // 0 detached
    int dismountFloppy();
    bool copySignatureFiles(const QString& path);

    QString taskSettingsNamespace() const;
    // the signature folder of the payloads, under the host's root
    static QString signatureFolder();

    KIntentList m_parameters;
    CTQSInterface* m_tqsInterface;
    CTQSAdapter* m_tqsAdapter;
    bool m_talvarMode;
    bool m_serverSettings;
    bool m_configureBios = false;
    bool m_configureLocalStorage = false;
    bool m_stageOnly = false;
    KIntentList m_taskSettings;
};

#endif  // ORQ_CCONFIGURECOMMANDEXECUTOR_H
