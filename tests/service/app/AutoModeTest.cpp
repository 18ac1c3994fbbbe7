// The automatic mode's decision, the on-demand start, the version test, the
// record read and the commands the application builds itself, over local
// records and the least executors of the commands they run.
#include <gtest/gtest.h>

#include "ApplicationFixture.h"
#include "records/CORQData.h"
#include "sync/CDeregistrationMark.h"

namespace {

class AutoModeTest : public ApplicationFixture {};

// For the requestor KXHelmora the request state decides: InstalledPendingReboot deploys only under
// autodeployreboot, "scheduled" deploys under autodeploy, and "Pending" is refused. For the OS
// Administrator the two deploying rows pass with "Pending" and with an empty state alike. Modes
// and requestors match in any case, as the AUTODEPLOY row shows.
TEST_F(AutoModeTest, TheModeRequestorAndRequestStateDecideWhetherToDeploy) {
    const QString refusal = QStringLiteral(
        "Operation Requestor is %1 and Request state is %2, not starting deployment");
    struct Row {
        const char* mode;
        const char* requestor;
        const char* status;
        bool deploys;
        // Not starting is no failure in itself: AutoStage gives 0 because nothing had to be done,
        // while a refusal, an unknown mode and a mode that is not automatic give 1.
        int result;  // when it does not deploy
        QString line;
    };
    const Row rows[] = {
        {"autodeploy", "KXHelmora", "InstalledPendingReboot", false, 1,
         refusal.arg("KXHelmora", "InstalledPendingReboot")},
        {"autodeployreboot", "KXHelmora", "InstalledPendingReboot", true, 0, QString()},
        {"AutoStage", "KXHelmora", "Staged", false, 0,
         QStringLiteral("auto mode is AutoStage : nothing to be done")},
        {"autodeploy", "OS Administrator", "Pending", true, 0, QString()},
        {"AUTODEPLOY", "os administrator", "", true, 0, QString()},
        {"autodeploy", "KXHelmora", "scheduled", true, 0, QString()},
        {"autodeployreboot", "KXHelmora", "Pending", false, 1, refusal.arg("KXHelmora", "Pending")},
        {"autoweird", "OS Administrator", "Staged", false, 1,
         QStringLiteral("Unknown Auto mode : autoweird")},
        {"ondemand", "OS Administrator", "Staged", false, 1,
         QStringLiteral("Mode is not auto mode, exiting")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.requestor + " " + row.status);
        // The decision draws on two records, the mode and requestor from this one and the request
        // state from the settings record. Both are rewritten for each row, so nothing carries
        // over.
        writeRecord(QStringLiteral("CORQData"),
                    QJsonObject{{"Mode", row.mode}, {"OperationRequestor", row.requestor}});
        writeRecord(QStringLiteral("CORQSettingsData"), QJsonObject{{"RequestStatus", row.status}});
        // The log keeps the lines of earlier rows. Only an increase across the call shows that
        // this row began a deployment.
        const int before = logText().count(QStringLiteral("Performing deployment"));
        const int result = CKXTOOLSApplication::runAutoMode(context());
        const bool deployed = logText().count(QStringLiteral("Performing deployment")) > before;
        EXPECT_EQ(deployed, row.deploys);
        // Once a deployment has started, its result depends on the deployment and not on the
        // decision tested here, so it is not compared.
        if (!row.deploys) {
            EXPECT_EQ(result, row.result);
            EXPECT_TRUE(logMentions(row.line)) << row.line.toStdString();
        }
    }
    EXPECT_TRUE(logMentions(QStringLiteral(
        "Execute deploy or deployreboot command to deploy the components in the task queue or "
        "change the auto mode to autodeploy or autodeployreboot.")));
}

// Covers a missing record first, which counts as autostage, and then the stored modes together
// with the self-update flag.
TEST_F(AutoModeTest, OnlyAStoredOnDemandModeMakesABareStartACommandRun) {
    EXPECT_FALSE(CKXTOOLSApplication::isOnDemandStartRequested(metadata()));
    EXPECT_TRUE(logMentions(
        QStringLiteral("Mode value could not be retrieved. Setting the value to autostage.")));
    // Falling back to autostage is for this answer only; the question must not write a record.
    EXPECT_FALSE(recordFileExists(QStringLiteral("CORQData")));

    struct Row {
        const char* mode;
        bool selfUpdate;
        const char* providerType;
        bool commandRun;
    };
    // Without a self-update the mode alone decides. With one, ondemand also needs a suitable
    // provider type: v6_2_1 with underscores is accepted, while v6.2.1 with dots, v6_1_0 and an
    // empty type are not.
    const Row rows[] = {
        {"OnDemand", false, "", true},
        {"autostage", false, "", false},
        {"ondemand", true, "#ORQ.v6_2_1.ORQ", true},
        {"ondemand", true, "#ORQ.v6.2.1.ORQ", false},
        {"ondemand", true, "#ORQ.v6_1_0.ORQ", false},
        {"ondemand", true, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.providerType);
        writeRecord(QStringLiteral("CORQData"),
                    QJsonObject{{"Mode", row.mode}, {"IsSelfUpdate", row.selfUpdate}});
        loadProviderType(QString::fromLatin1(row.providerType));
        EXPECT_EQ(CKXTOOLSApplication::isOnDemandStartRequested(metadata()), row.commandRun);
    }
}

// The parts are compared as numbers: 2.4.9-12 is old because 4 is less than 5, and 10.1.0 is not,
// although as text "10" sorts before "2". An empty version or a minor part that is no number
// counts as old.
TEST_F(AutoModeTest, VersionsBelowTwoFiveAreOld) {
    const std::pair<const char*, bool> rows[] = {
        {"2.4.9-12", true}, {"2.5.0", false}, {"1.0", true},
        {"10.1.0", false},  {"", true},       {"2.x.1", true},
    };
    for (const auto& [version, old] : rows) {
        EXPECT_EQ(CKXTOOLSApplication::isVersionBelow250(QString::fromLatin1(version)), old)
            << version;
    }
    // The third part is read as 9, so the "-12" behind it is dropped before the number is taken.
    EXPECT_TRUE(logMentions(QStringLiteral("major = 2 minor=4 submajor=9 ")));
}

TEST_F(AutoModeTest, ARecordIsReadFromAFileOnlyWhenItHoldsJson) {
    CORQData record;
    // Set beforehand so that the check after the two failed reads can show the record was left as
    // it was.
    record.setString(QStringLiteral("Mode"), QStringLiteral("autostage"));
    writeFile(QStringLiteral("/text.json"), "not json");
    EXPECT_EQ(CKXTOOLSApplication::readRecordFromFile(rooted("/missing.json"), record), 1);
    EXPECT_EQ(CKXTOOLSApplication::readRecordFromFile(rooted("/text.json"), record), 1);
    EXPECT_EQ(record.getString(QStringLiteral("Mode"), nullptr), QStringLiteral("autostage"));

    writeFile(QStringLiteral("/record.json"),
              R"({"Mode": "ondemand", "PollingIntervalInMinutes": 7})");
    EXPECT_EQ(CKXTOOLSApplication::readRecordFromFile(rooted("/record.json"), record), 0);
    EXPECT_EQ(record.getString(QStringLiteral("Mode"), nullptr), QStringLiteral("ondemand"));
    EXPECT_EQ(record.getInt(QStringLiteral("PollingIntervalInMinutes"), nullptr), 7);
}

// Runs the commands the application puts together itself and recognises by the log how far each
// one came. The first fails when its executor is to be created, the second when its backup file is
// missing, and the third finds its work already done.
TEST_F(AutoModeTest, TheSynthesisedCommandsRunThroughTheFactory) {
    const CKXTOOLSApplication::Context c = context();
    EXPECT_EQ(CKXTOOLSApplication::runBMXQueuedUpdate(false, c.metadata, c.adapter, c.tqs, false,
                                                      QStringLiteral("0")),
              1);
    EXPECT_TRUE(
        logMentions(QStringLiteral("bmxqueuedupdate command executor object creation failed")));

    // a backup that is not there fails, and says so
    EXPECT_EQ(CKXTOOLSApplication::importSettingsFromBackup(true, c.metadata, c.adapter, c.tqs,
                                                            false, rooted("/backup.dat"), false),
              1);
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to import settings from backup")));

    writeRecord(QStringLiteral("CORQData"), QJsonObject{{"Mode", "autostage"}});
    // The outcome is judged by the log alone. The stored mode is autostage already, so the command
    // is created and then finds nothing to change.
    CKXTOOLSApplication::setModeToAutoStage(c.metadata, c.adapter, c.tqs, false, false);
    EXPECT_TRUE(logMentions(QStringLiteral("command object is created successfully")));
    // the stored mode already is the one asked for
    EXPECT_TRUE(logMentions(QStringLiteral("Mode already set to autostage")));
}

// The switch to "autostage" starts the service: after the administrator's
// deregistration it waits for the administrator (the runner's start-up work
// and the finish of an installation both make it).
TEST_F(AutoModeTest, AfterADeregistrationTheSwitchToAutoStageIsNotMadeByItself) {
    const CKXTOOLSApplication::Context c = context();
    // The marked state comes first, and the second pass clears the mark. The same call must then
    // create the command, which shows that the mark alone held it back.
    for (const bool deregistered : {true, false}) {
        SCOPED_TRACE(deregistered);
        // Written anew in each pass, so both begin with the ondemand mode and a disabled service.
        writeRecord(QStringLiteral("CORQData"),
                    QJsonObject{{"Mode", "ondemand"}, {"ServiceState", "Disabled"}});
        if (deregistered) {
            ASSERT_TRUE(CDeregistrationMark::set());
        } else {
            ASSERT_TRUE(CDeregistrationMark::clear());
        }
        // Counted before the call, so that the check compares only what this pass added to the
        // log.
        const int before =
            logText().count(QStringLiteral("command object is created successfully"));
        CKXTOOLSApplication::setModeToAutoStage(c.metadata, c.adapter, c.tqs, false, false);
        EXPECT_EQ(
            logText().count(QStringLiteral("command object is created successfully")) > before,
            !deregistered);
    }
    EXPECT_TRUE(logMentions(QStringLiteral(
        "ORQ was deregistered by the administrator: the mode stays as it is and no service is "
        "started")));
}

}  // namespace
