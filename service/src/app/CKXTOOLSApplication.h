#ifndef ORQ_CKXTOOLSAPPLICATION_H
#define ORQ_CKXTOOLSAPPLICATION_H

#include <QCoreApplication>
#include <QStringList>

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

    // ---- start-up work the command run shares (CKXTOOLSApplicationStartup.cpp) ---
    void getArguments(QStringList& arguments) const;
    bool isOnDemandStartRequested();
    int recoverInitialisation();
    void handleBMXCredentials(int commandIndex, KIntentList& parameters);
    void printSystemDetails();
    int migrateProvider(bool force);
    static int importInstallingBackup(bool force, CORQMetadataInterface* metadata,
                                      CTQSAdapter* adapter, CTQSInterface* tqs, bool talvarMode);
    static int setModeToAutoStage(CORQMetadataInterface* metadata, CTQSAdapter* adapter,
                                  CTQSInterface* tqs, bool talvarMode, bool queuedUpdateMode);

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

#endif  // ORQ_CKXTOOLSAPPLICATION_H
