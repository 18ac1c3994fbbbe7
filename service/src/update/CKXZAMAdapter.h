#ifndef ORQ_CKXZAMADAPTER_H
#define ORQ_CKXZAMADAPTER_H

#include <QString>
#include <QStringList>

#include "kintent/CKIntent.h"

class CORQMetadataInterface;

// The agent's way of having a baseline staged, deployed or verified by the
// update manager: one adapter per command run. Each operation writes the
// manager's input file encrypted, runs the manager under a time limit with
// the wrapped key on its standard input, and maps its exit code to a run
// result (2 to 7 for the manager's outcomes, 1 for a failure without a
// closer reason).
class CKXZAMAdapter {
public:
    // run results
    static constexpr int kRunFailed = 1;
    static constexpr int kRunSuccess = 2;
    static constexpr int kRunSuccessRebootRequired = 3;
    static constexpr int kRunUpToDate = 4;
    static constexpr int kRunGeneralFailure = 5;
    static constexpr int kRunBadParameter = 6;
    static constexpr int kRunFailedToRunComponent = 7;
    // a verify whose report still lists components to install
    static constexpr int kVerifyActivationFailed = 74;

    // run limits
    static constexpr int kDeployRunLimitMs = 21600000;
    static constexpr int kShortDeployRunLimitMs = 3600000;
    static constexpr int kVerifyRunLimitMs = 3600000;
    // what the progress watcher is given to end after the manager has
    static constexpr int kWatcherGraceMs = 30000;
    // managers from this version on take the controller credentials
    static constexpr double kCredentialBlockMinVersion = 8.1;

    // the metadata interface is not owned; newFileNames: a manager of build
    // 800 or later
    CKXZAMAdapter(const QString& zamDirectory, const QString& sourcePath,
                  CORQMetadataInterface* metadata, bool shortTimeout, bool newFileNames);
    ~CKXZAMAdapter();
    CKXZAMAdapter(const CKXZAMAdapter&) = delete;
    CKXZAMAdapter& operator=(const CKXZAMAdapter&) = delete;

    // ---- operations -----------------------------------------------------------
    int install();
    // the run result, or 5 when the combined report was unusable
    int stage(KIntentList& needsInstall, bool& ownPackageFound, QString& ownPackageFile,
              int runLimitMs);
    // the run result when it is not 0, 2, 3 or 4; else 5, 0 or 74 from the
    // combined report; the list is replaced by what the report named
    int verify(KIntentList& needsInstall);

    int runKXZAM(const QStringList& arguments, int runLimitMs, const QString& standardInput,
                 const QString& rootValue);
    void buildArguments(QStringList& arguments, const QString& inputFile, const QString& operation);
    int validateCommandResponse(int exitCode);
    QString convertToTQSNodeStatus(int nodeReturnCode);
    bool hasFailedDependencies() const { return m_hasFailedDependencies; }
    KIntentList getFailedDependencyComponents() const { return m_failedDependencyList; }
    bool isKXZAMRunning();

    // ---- what the manager leaves on disk (CKXZAMAdapterLogs.cpp) -------------
    // the log-gathering script's limit, and the archives kept in the log
    // directory
    static constexpr int kGatherLogsLimitMs = 300000;
    static constexpr int kKeptLogArchives = 6;
    // the error code of the newest execution-details file: the start-up
    // error's, else the last "localhost" node's; empty when there is none
    static QString readExecutionDetails();
    // 0 when every execution-details file is gone, 1 when one stayed
    static int removeExecutionDetailsFiles();
    // Runs the manager's log-gathering script and renames its archive
    // "<prefix>_<name>" (archivePath receives its path); with moveToLogDir
    // the ".tar.gz" archives go into the log directory's "logs", where the
    // six newest stay. preferStaged takes the staging directory's script
    // only when the verification record vouches for it as it is now; else
    // the agent's own runs. False when no script ran to its end, its output
    // named no archive or the rename failed.
    static bool gatherlogs(const QString& prefix, bool preferStaged, bool moveToLogDir,
                           const QString& stagingDir, QString& archivePath, bool orqLogs,
                           bool debugLogDir);
    // Writes ZAM_VERIFICATION_RECORD into the staging directory: the digest
    // of each of the files (relative to it) as they are now. The stage calls
    // it once the manager's files passed their verification. False, with
    // nothing written, when a file cannot be hashed or the directory is
    // refused.
    static bool writeVerificationRecord(const QString& stagingDir, const QStringList& files);
    // Whether the record holds the plain file name with the digest the file
    // of the staging directory has now (opened without following a link).
    static bool isVerifiedStagedFile(const QString& stagingDir, const QString& name);
    // the offline upload's gathering (installed into the controller view at
    // start-up): the manager's archive for the work directory, not copied
    static bool gatherOfflineArchive(const QString& status, const QString& workDir,
                                     QString& archivePath);

    // ---- the input file ------------------------------------------------------
    // The lines from DEBUGLOGDIR on. Empty when a value to be written holds a
    // line break or a NUL, which could add lines of its own (logged).
    QString prepareInputFileContents(const QString& operation);
    void addTpmBypassOption(QStringList& arguments, QString& inputText);
    // 0, or the failing step's result
    int encryptInputFile(const QString& inputText, const QString& path, QString& wrappedKey);

    // ---- version gate, file checks and the combined report ---------------------
    // gate results
    static constexpr int kGateVersionMismatch = 49;
    static constexpr int kGateHighSecurityMismatch = 108;
    static constexpr int kGateExecutionError = 101;
    static constexpr int kGateExecutionErrorOld = 46;
    // a component failed its signature validation
    static constexpr int kInventorySignatureFailed = 80;
    // how long the manager may take to tell its version
    static constexpr int kVersionRunLimitMs = 300000;
    // managers of a controller outside "Production" must be this recent
    static constexpr double kSecurityModeMinVersion = 8.1;

    // 0, 49, 108, 101 or 46; fills the manager version
    int checkZAMVersion();
    bool isZAMVersionAllowedInSecurityMode();
    // a build file of build 800 or later in the directory
    static bool isZAMVersion8OrLater(const QString& directory);
    bool isZAMVersionAbove81(const QString& version);
    bool getZAMDatabaseDirectory(bool ignored, QString& directory);
    // the last removal's result; false with nothing to remove or an untrusted directory
    static bool removeDatabaseJournalFiles(const QString& directory);
    static QString getZAMLogDirectory(bool newFileNames);
    static QString getInstallDetailsFilePath(bool newFileNames);
    // true when the deletion failed
    static bool removeInstallDetailsFile(bool newFileNames);
    static bool findBundleXmlFile(const QString& directory, QString& path);
    // 0 when the image holds a bundle description file, 1 otherwise
    static int checkBundleXml(const QString& directory);
    static int getBundleVersion(const QString& directory, QString& version);
    // 0 when the manager's copy holds every file of its list, 1 otherwise
    int compareKXZAMFiles();

    // true when no usable report was read
    bool parseCombinedReport(KIntentList& needsInstall, bool& ownPackageFound,
                             QString& ownPackageFile, bool& needsInstallEmpty, bool verify);
    void skipOwnComponentDowngrade(KIntentList& components);
    int collectNeedsInstallNames(bool& needsInstallEmpty);
    bool buildInventoryComponents(KIntentList components, KIntentList& inventory,
                                  int& softwareAndDriverCount, int& firmwareCount,
                                  bool& rebootRequired);
    // 0, or 80 when a component failed its signature validation
    int getInventoryResults(CKIntent& inventory);
    // the file names a verify reading left pending
    const QStringList& needsInstallNames() const { return m_needsInstallNames; }

    // ---- install details and deploy results --------------------------------------
    // The record is a SystemInventory document the caller filled and writes
    // back. The report's node return code mapped as an exit code; 1 when the
    // report is missing or unreadable, the record then unchanged.
    int updateDeployResults(CKIntent& inventory);
    // the report's results into the staged components; 1 without them
    int mergeComponentResults(const KIntentList& results, CKIntent& inventory);
    // the report's results as the whole component list
    void buildComponentResults(const KIntentList& results, CKIntent& inventory);
    // 0 when every inventoried component not skipped (any case) is in the
    // manager directory, 1 otherwise
    int compareComponents(const CKIntent& inventory, const QStringList& skip);
    // 0 when the caller should write the record back
    int updateActivationResults(CKIntent& inventory, bool force);

    // the manager's major and minor version, as the version gate found it;
    // the setter stands in for the gate where a test runs no manager for it
    const QString& zamVersion() const { return m_zamVersion; }
    void setZAMVersion(const QString& version) { m_zamVersion = version; }
    const QStringList& zamFiles() const { return m_zamFiles; }

private:
    // input text, encrypted file, arguments and run, after the TPM step
    int prepareAndRun(const QString& operation, QStringList& arguments, QString& inputText,
                      const QString& inputFile, int runLimitMs, const QString& rootValue);
    QString zamFilePath(const QString& name) const;
    void removeOldCombinedReports();

    QString m_sourcePath;
    QString m_zamDirectory;
    QString m_zamVersion;
    QStringList m_needsInstallNames;
    CORQMetadataInterface* m_metadata;
    KIntentList m_needsInstallList;
    KIntentList m_failedDependencyList;
    KIntentList m_signatureFailureList;
    bool m_hasFailedDependencies = false;
    bool m_hasOmittedComponents = false;
    bool m_shortTimeout;
    bool m_newFileNames;
    QStringList m_zamFiles;
};

#endif  // ORQ_CKXZAMADAPTER_H
