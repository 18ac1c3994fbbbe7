#ifndef ORQ_CSTAGECOMMANDEXECUTOR_H
#define ORQ_CSTAGECOMMANDEXECUTOR_H

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "executor/CCommandExecutor.h"
#include "kintent/CKIntent.h"

class CTQSAdapter;
class CSecurityUtility;
class CISOMounter;
class CKXZAMAdapter;

// STAGE: mounts the baseline image named by "UriBaseline", copies its update
// manager and the applicable components into the staging directory, verifies
// them and records the outcome as the deploy state and the stage results.
// It also stands first in the deploy chains that stage before they install.
class CStageCommandExecutor : public CCommandExecutor {
public:
    // the additional-message id that stands for none
    static constexpr int NO_ADDITIONAL_MESSAGE = 112;
    // the media type the image is connected as
    static inline const QString MEDIA_TYPE = QStringLiteral("DVD");
    // where the offline environment finds the image already mounted
    static inline const QString OFFLINE_MOUNT_POINT = QStringLiteral("/mnt/boot");
    // what the reboot options become when their action is not understood
    static inline const QString DEFAULT_REBOOT_ACTION = QStringLiteral("IfNeeded");
    static constexpr int kDefaultRebootDelaySeconds = 60;
    static inline const QString DEFAULT_REBOOT_MESSAGE = QStringLiteral("Rebooting this server");

    // The working values of one run, handed from step to step.
    struct StageRun {
        QString uri;        // raw: only the mounter ever sees it
        QString maskedUri;  // the only form shown, logged or recorded
        QStringList mountPoints;
        QString packageDirectory;
        QString stagingDirectory;
        QString componentSource;
        bool zamVersion8 = false;
        bool managerReady = false;
        // the component source and the self-discovery list (the baseline
        // database's packages the manager must run to discover the hardware)
        QStringList selfDiscoveryList;
        bool inventoryFromImage = false;  // only the applicable ones are copied after it
        bool selfDiscovery = false;       // the list was read
        // what the inventory (or the install set of a direct deploy) gave
        KIntentList components;
        bool selfUpdate = false;
        QString ownPackage;
        bool toolPackageFound = true;
        bool mounted = false;  // the image was mounted (or the offline one taken)
        QString bundleVersion;
        QDateTime startTime;
        int result = 0;
        std::unique_ptr<CISOMounter> mounter;
        std::unique_ptr<CKXZAMAdapter> zam;

        StageRun();
        ~StageRun();
    };

    CStageCommandExecutor(bool autoMode, bool silent, CTQSAdapter* tqsAdapter,
                          CORQMetadataInterface* metadataInterface,
                          const CCommandExecutorSharedPtr& clearStagingExecutor,
                          const QSharedPointer<CSecurityUtility>& securityUtility,
                          bool offlineEnvironment, bool queuedUpdatesEnabled);
    ~CStageCommandExecutor() override;

    // the stage run: the message code of its outcome (34 staged or nothing
    // to apply), 1 in the queued-update mode, 15 or 50 when refused
    int execute() override;
    // true: the stage may start; false: the refusal was shown or recorded
    bool isCommandAllowed() override;
    // Records the deploy state that ends a stage or one of its steps; the
    // state may become "Scheduled" while a scheduled deploy waits (the
    // caller reads it back). The message code when the state was set (the
    // message then shown), else the failing write's result.
    int setStageState(QString& state, const QString& message, int messageCode, bool flag,
                      int additionalMessageId, const QStringList& additionalArguments,
                      const QString& text);

    // "http://" or "https://" ... ".iso", in any case
    static bool isAcceptedBaselineUri(const QString& uri);
    // the URI as it may be shown, logged or recorded: every user and
    // password part masked, whatever the scheme
    static QString maskedBaselineUri(const QString& uri);
    // the image's component directory: below the first mount point, in
    // order, that holds "packages" or else "kx/swpackages"
    static QString findPackageDirectory(const QStringList& mountPoints);

    // ---- the update manager's copy (CStageCommandExecutorManager.cpp) ---------
    // the manager files at the top and in x64, its signature files, the REST
    // tool's tree (version 8 and later) and the message catalogue: 0 done; 1
    // the manager files failed, nothing reported; else the REST tool failed
    // and "StageFailed" was set (the state wrapper's result)
    int copyZAMToStagingDirectory(const QString& packageDirectory, const QString& stagingDirectory,
                                  bool isZAMVersion8OrLater, const QStringList& managerFiles,
                                  const QStringList& restToolFiles);
    // the remaining files and the channel driver's tree (version 8 and
    // later), once the copied manager passed its checks: results as above
    int copyRemainingZAMFiles(const QString& packageDirectory, const QString& stagingDirectory,
                              bool isZAMVersion8OrLater, const QStringList& remainingFiles);

    // ---- room in the staging directory (CStageCommandExecutorDiskSpace.cpp) ----
    // Each check: 1 when the file system of the staging directory has room
    // (or its free space cannot be read: a full disk then shows as a failed
    // copy), 0 when it has not, with the bytes needed in requiredBytes.
    // the update manager: its files matching the filters anywhere below the
    // package directory, twice, plus a fixed margin
    static int checkDiskSpaceForZAM(const QString& packageDirectory, const QStringList& nameFilters,
                                    const QString& stagingDirectory, quint64& requiredBytes);
    // the named files of the package directory, twice (a missing one adds 0)
    static int checkDiskSpaceForComponents(const QString& packageDirectory,
                                           const QStringList& fileNames,
                                           const QString& stagingDirectory, quint64& requiredBytes);
    // the same for the records' "filename" members
    static int checkDiskSpaceForComponentRecords(const QString& packageDirectory,
                                                 const KIntentList& components,
                                                 const QString& stagingDirectory);
    // what the update manager's copy needs beyond twice its files
    static constexpr quint64 ZAM_DISK_MARGIN_BYTES = 1000000000;

    // ---- the applicable components (CStageCommandExecutorSelfDiscovery.cpp) ---
    // The package names of the package directory to stage: those the baseline
    // database names as self-discovery or device-class components, then those
    // it does not know. 0 when read; 1 when the database could not be asked
    // (the list is then to be ignored). Every call opens its own connection on
    // the file it is given.
    static int readSelfDiscoveryComponents(QStringList& applicable, const QString& databasePath,
                                           const QString& packageDirectory);
    // removes the staged packages, signature files and configuration trees
    // that no reported component covers: 0, or 1 when a removal failed
    static int deleteInapplicableComponents(const QString& stagingDirectory,
                                            const KIntentList& components);

    // ---- the tool's own package (CStageCommandExecutorSelfUpdate.cpp) ---------
    // fileName (lower-cased in place) names the tool's package and it is
    // newer than the running tool; isToolPackage set when it names the tool's
    static bool isHigherOrqComponent(const QString& directory, QString& fileName,
                                     bool& isToolPackage);
    // the first record naming the tool's package sets toolPackage; whether
    // that package is newer
    static bool findOrqComponent(const KIntentList& components, const QString& directory,
                                 QString& toolPackage);
    // 1: a newer tool package is staged; 0: the self-update is dropped, the
    // staged package deleted and its record removed from components
    int checkSelfUpdateComponent(bool& selfUpdate, QString& toolPackage, KIntentList& components,
                                 const QString& stagingDirectory, bool& toolPackageFound);

    // ---- the component copy (CStageCommandExecutorCopy.cpp) -------------------
    // the inventory is not started with this much or less of the budget left
    static constexpr qint64 kInventoryMinimumRemainingMs = 300000;

    // what stands in for the update manager's own list of self-extracting
    // packages when no names are given (older managers only)
    static inline const QStringList FALLBACK_SELF_EXTRACTING_FILTERS = {QStringLiteral("*.zpexe")};
    // how long the component copy waits before the bundle description
    static constexpr int kBundleCopyPauseMs = 10000;
    // Copies the packages named by componentFileNames (or the install set with
    // directDeploy, or the fallback filters), the bundle description and every
    // configuration tree: 34, or the recorded state's code (34 "Activated"
    // with noComponents when nothing is there; 38, 45 or 55 "StageFailed").
    int copyComponents(const QString& packageDirectory, const QString& stagingDirectory,
                       KIntentList& installSet, const QStringList& componentFileNames,
                       bool directDeploy, bool isZAMVersion8OrLater, bool& noComponents);
    // Copies the reported components one by one with their signature files
    // and configuration trees, then the bundle description: 0, 1 when the
    // disk is too small, 45 when a copy failed. Records of a tool package
    // that is not newer are dropped from components.
    int copyApplicableComponents(KIntentList& components, const QString& stagingDirectory,
                                 const QString& packageDirectory, const QString& toolPackage,
                                 bool& selfUpdate, bool& toolPackageFound);
    // the packages' signature files: 1 copied or none there, 0 failed
    static int copyVexmarkFiles(const QString& packageDirectory, const QString& stagingDirectory,
                                const QStringList& packageFileNames);

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const CCommandExecutorSharedPtr& clearStagingExecutor() const { return m_clearStagingExecutor; }
    const QSharedPointer<CSecurityUtility>& securityUtility() const { return m_securityUtility; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    bool queuedUpdatesEnabled() const { return m_queuedUpdatesEnabled; }
    bool hasFailedDependencies() const { return m_hasFailedDependencies; }
    void setFailedDependencies(bool has, const KIntentList& components) {
        m_hasFailedDependencies = has;
        m_failedDependencyComponents = components;
    }

protected:
    // the update manager's copy and checks (CStageCommandExecutorManager.cpp):
    // 0 to go on, else the run's result
    int stageUpdateManager(StageRun& run);
    // the staging directory as the policy admits it for staging now (a
    // missing one created private): 0, else the run's failed result
    int admitStagingDirectory(StageRun& run);

    // ---- the phases other steps fill in ------------------------------------------
    // the path the update manager takes its inventory from, and the
    // self-discovery list when the baseline's database names one
    // (CStageCommandExecutorSource.cpp)
    void chooseComponentSource(StageRun& run);
    // the components and the inventory (CStageCommandExecutorComponents.cpp):
    // the run's result
    int stageComponents(StageRun& run);

private:
    // a failed copy of the update manager: a time-out once the staging
    // budget is spent, else a copy error; nothing of it may run any more
    int failManagerCopy(StageRun& run);
    // fails the stage with a message and a code (and a detail message)
    int failStage(const QString& message, int messageCode,
                  int additionalMessageId = NO_ADDITIONAL_MESSAGE,
                  const QStringList& additionalArguments = QStringList());
    void show(const QString& message, int kind = MessageInformation);
    // the ERROR line of a spent staging budget
    static void logStageTimeOut(qint64 elapsedMs);
    // after failed component signatures: the message shown, the staging
    // directory cleared and the outcome logged
    void clearStagingAfterSignatureFailure();

    // ---- the run's own steps (CStageCommandExecutorRun.cpp) -------------------
    // steps 3 to 10 before the state "Staging"; 0, or a recorded failure's code
    int prepareStage();
    void normaliseRebootOptions();
    // false when the manager's working directory could not be removed
    bool removeManagerLeftovers();
    // the results record; the inventory report's result (80: failed signatures)
    int recordStageResults(StageRun& run);
    // offline log collection, unmount, release
    void closeStage(StageRun& run);
    void gatherStageLogs(const StageRun& run);

    // ---- the baseline image (CStageCommandExecutorImage.cpp) ------------------
    // URI check, mount with retries, package directory: 0 or the failure
    int acquireImage(StageRun& run);
    int mountWithRetries(StageRun& run);
    // the bundle description and the update-manager program on the image
    int checkImageContent(StageRun& run);

    // ---- the components and the inventory (CStageCommandExecutorComponents.cpp)
    // the copy before the inventory: 0 to go on, else the run's result
    int copyBeforeInventory(StageRun& run, bool directDeploy);
    // takes the self-discovery packages out of the staging directory again
    void removeSelfDiscoveryPackages(const StageRun& run);
    // "StageFailed" with 80 after failed package signatures, the staging
    // directory cleared: 80, or the failed write's result
    int failComponentVerification(StageRun& run);
    // the inventory within the remaining budget: the update manager's result
    // (2, 3 or 4 when it completed), 55 when too little time was left
    int runInventory(StageRun& run, bool directDeploy);
    // the end states once the inventory completed: the run's result
    int finishStaged(StageRun& run);
    int finishNothingApplicable(StageRun& run);

    CTQSAdapter* m_tqsAdapter;
    CCommandExecutorSharedPtr m_clearStagingExecutor;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    bool m_offlineEnvironment;
    bool m_queuedUpdatesEnabled;
    bool m_hasFailedDependencies = false;
    KIntentList m_failedDependencyComponents;
};

#endif  // ORQ_CSTAGECOMMANDEXECUTOR_H
