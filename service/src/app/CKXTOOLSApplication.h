#ifndef ORQ_CKXTOOLSAPPLICATION_H
#define ORQ_CKXTOOLSAPPLICATION_H

#include <QCoreApplication>
#include <QStringList>

#include <atomic>

#include "adapter/CTQSAdapter.h"
#include "kintent/CKIntent.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

// The program's application object: one per process, on main's frame. It
// owns the namespace adapter and the three state interfaces for the life of
// the process (built in this order, destroyed in reverse) and keeps the
// start-up flags and the argument vector.
class CKXTOOLSApplication : public QCoreApplication {
    Q_OBJECT

public:
    // argc and argv must outlive the object (Qt keeps both)
    CKXTOOLSApplication(int& argc, char** argv, bool talvarMode, bool supportedPlatform,
                        bool miniIsoMode);
    ~CKXTOOLSApplication() override;
    CKXTOOLSApplication(const CKXTOOLSApplication&) = delete;
    CKXTOOLSApplication& operator=(const CKXTOOLSApplication&) = delete;

    // Processes pending events, then sleeps, until ms have passed; every
    // pause goes through the clock so tests run it in virtual time.
    static void msleep(int ms);
    // ends the command run's controller session (its result is of no use)
    void releaseControllerSession();

    // ---- the command run (CKXTOOLSApplicationCommand.cpp) -----------------------
    // the whole of command mode: parse, preconditions, executor; its result
    // (0 or 34 success) becomes the exit status
    int runCommand();

    // The objects and flags the start-up operations work with: the
    // application's own, or a caller's (the operations below are
    // class-level so that executors and tests can run them without the
    // one application object).
    struct Context {
        CORQMetadataInterface* metadata;
        CTQSAdapter* adapter;
        CTQSInterface* tqs;
        CJsonInterface* json;
        bool talvarMode;
        bool supportedPlatform;
    };
    Context context();

    // ---- automatic mode, on-demand start, recovery (CKXTOOLSApplicationAuto.cpp) --
    static int runAutoMode(const Context& context);
    static int recoverInitialisation(const Context& context);
    static bool isOnDemandStartRequested(CORQMetadataInterface* metadata);
    // DEPLOY or DEPLOYREBOOT over the controller's queue in the automatic
    // modes; 0 for "autostage", 1 when nothing may run, else the executor's
    int runAutoMode();
    // DEPLOYFINISH after an interrupted installation; 1 without an executor
    int recoverInitialisation();
    // a start without arguments that a stored "ondemand" mode makes a command run
    bool isOnDemandStartRequested();
    void getArguments(QStringList& arguments) const;
    // 0 with the file's JSON record assigned to record, 1 (record untouched) otherwise
    static int readRecordFromFile(const QString& path, CKIntent& record);
    // a major version below 2, or 2 with a minor below 5
    static bool isVersionBelow250(const QString& version);

    // ---- commands the application builds itself (CKXTOOLSApplicationSynthesised.cpp)
    // SET "mode=autostage" through the factory; its result is not used
    static void setModeToAutoStage(CORQMetadataInterface* metadata, CTQSAdapter* adapter,
                                   CTQSInterface* tqs, bool talvarMode, bool queuedUpdateMode);
    // IMPORTCONFIG of a backup file; 1 without an executor, else its result
    static int importSettingsFromBackup(bool quiet, CORQMetadataInterface* metadata,
                                        CTQSAdapter* adapter, CTQSInterface* tqs, bool talvarMode,
                                        const QString& backupFile, bool importEverything);
    // the internal queued-update command; 1 without an executor, else its result
    static int runBMXQueuedUpdate(bool queuedUpdateMode, CORQMetadataInterface* metadata,
                                  CTQSAdapter* adapter, CTQSInterface* tqs, bool talvarMode,
                                  const QString& returnCode);
    // the settings carried across an installation, imported when the
    // controller lost the agent's namespace; 1 when nothing was imported
    static int importInstallingBackup(bool quiet, CORQMetadataInterface* metadata,
                                      CTQSAdapter* adapter, CTQSInterface* tqs, bool talvarMode);
    // the installation backup beside the program
    static QString installingBackupPath();

    // ---- default records and provider migration (CKXTOOLSApplicationRecords.cpp) --
    // the three local records from the shipped defaults, each only when missing
    void initialiseDatabase();
    static void initialiseDatabase(const Context& context);
    static int migrateProvider(const Context& context, bool service);
    // Replaces an older version's provider registration on the controller
    // and restores the settings from a backup; 1 when nothing was migrated,
    // else the import's result or the removal's failure.
    int migrateProvider(bool service);
    // the running version ("6.2.1") and its provider-type form ("6_2_1")
    static QString toolVersion();
    static QString toolVersionMarker();

    // ---- command-line credentials and system details (CKXTOOLSApplicationStartup.cpp)
    // takes the credential parameters out of the list, prompts for what is
    // missing and hands them to the adapter; SET proves and stores them
    // first. False when a SET's user name and password were not stored, or
    // when a value given is not used (a blank user name, a password without
    // one, a certificate file that is not there): each such key is named.
    bool handleBMXCredentials(int commandIndex, KIntentList& parameters);
    static bool handleBMXCredentials(const Context& context, int commandIndex,
                                     KIntentList& parameters);
    // the controller and OS framed table in the log
    void printSystemDetails();
    static void printSystemDetails(CTQSAdapter* adapter);
    // the table's text (empty when neither pair of rows could be read)
    static QString systemDetailsText(bool bmxRead, int generation, float firmwareVersion,
                                     bool osRead, const QString& osName, const QString& osVersion);

    // ---- the service poll and cycle (CKXTOOLSApplicationService.cpp) ------------
    // One turn of the service loop: the credential hand-shake, the default
    // records, the self-update wait and, on the first poll and whenever the
    // polling interval has passed, the service cycle.
    static void pollOnce(const Context& context);
    void pollOnce();
    static void runServiceCycle(const Context& context);
    // the namespace write's result when the state changed, else 0
    static int setServiceState(const Context& context, const QString& state);
    int setServiceState(const QString& state);
    static bool isSelfUpdateInProgress(const Context& context);
    // both assigned when the query's output could be read, else untouched
    static void readFirewallStatus(bool& loaded, bool& enabled);
    // after a completed queued update: a reboot action other than
    // "IfNeeded" and "No" becomes "IfNeeded", 60 s, the default message
    static void rewriteRebootOptions(CORQMetadataInterface* metadata);

    // The poll's state for the process's life; monotonic milliseconds of
    // the clock. The reading is the poll stopwatch's at the end of the last
    // poll plus 1 (0 until a poll has ended).
    static qint64 s_pollElapsedMs;
    static bool s_waitingForSelfUpdate;
    static qint64 s_pollStopwatchStartMs;
    static qint64 s_selfUpdateStopwatchStartMs;
    // back to a service that has not polled yet (a new service run)
    static void resetPollState();

    // ---- the service loop and stop signal (CKXTOOLSApplicationLoop.cpp) ---------
    // inside a catch: logs the exception being handled, a standard one at
    // ERROR with its text, any other at INFO
    static void logCurrentException();
    static bool installSignalHandlers();
    static bool isStopRequested();
    // one wait of the loop: PollingIntervalInMinutes x 60 milliseconds
    static void waitForPollingInterval(CORQMetadataInterface* metadata);
    // 5 s slices until limit milliseconds have passed or a stop was asked for
    static void waitSeconds(qint64 limit);
    // the loop of startOnLinuxAsService over the context, with its poll
    // (pollOnce; tests give their own): its result
    static int runService(const Context& context, void (*poll)(const Context&));
    // set by the stop signals only, never cleared (tests clear it)
    static std::atomic<bool> s_stopRequested;

    CTQSAdapter& adapter() { return m_adapter; }
    CORQMetadataInterface& metadata() { return m_metadata; }

private:
    // declaration order is construction order: the metadata interface only
    // stores pointers to the two members built after it
    CTQSAdapter m_adapter;
    CORQMetadataInterface m_metadata;
    CTQSInterface m_tqs;
    CJsonInterface m_json;
    bool m_talvarMode;
    bool m_supportedPlatform;
    bool m_miniIsoMode;
    int m_argc;
    char** m_argv;
};

// the SIGTERM and SIGUSR1 handler: sets the stop flag and nothing else
extern "C" void killSignalHandler(int signalNumber);

// The background service on the application object of the process: the
// pid file, the polls until a stop signal, the orderly stop. 0 after the
// orderly stop; 1 for every other end (no application object, no pid file,
// an exception), which main makes its exit status.
int startOnLinuxAsService();

#endif  // ORQ_CKXTOOLSAPPLICATION_H
