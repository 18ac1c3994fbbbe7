#include <unistd.h>

#include <QFile>

#include "ReportTest.h"

namespace {

const QString kNone = QStringLiteral("None");
const QString kT2 = QStringLiteral(
    "If the mode is one of the auto modes, wait for the service to start the operation / If the "
    "mode is onDemand, execute any command to update the status");
const QString kT3 = QStringLiteral(
    "To perform firmware update, in Helmora,  import the server, create, and apply a server "
    "profile with baseline. In Vantor Cloud, connect the server to Vtc and trigger an Update "
    "Firmware action. In BMX Lumen Pack, import the server and perform Firmware Update.");
const QString kT1 = QStringLiteral(
    "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
    "\"deployreboot\" commands are not allowed.");
const QString kT4 = QStringLiteral(
    "Currently ORQ Service is not running, ORQ service must be running at the scheduled time for "
    "deployment to happen.");
const QString kT5 = QStringLiteral(
    "Current mode is not supported for schedule, please make sure that mode is changed to "
    "AutoDeployReboot before schedule time.");
const QString kT6 = QStringLiteral(
    "Current mode is not supported for schedule, please make sure that mode is changed to "
    "AutoDeploy/AutoDeployReboot before schedule time.");
const QString kT7 = QStringLiteral(
    "An instance of ZAM is found to be running. Stage/Deploy operation cannot be performed when "
    "ZAM is running.");
const QString kT8 = QStringLiteral(
    "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the "
    "components");
const QString kT9 = QStringLiteral(
    "The update state is waiting for a user triggered action. Provide further instructions from "
    "Management Appliance to allow the update to proceed.");
const QString kT10 =
    QStringLiteral("Staging is in progress and will take several minutes to complete");
const QString kT11 = QStringLiteral(
    "The current mode of ORQ is not sufficient to proceed with update. Upgrade the ORQ mode to "
    "proceed.");
const QString kT12 =
    QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components");
const QString kT13 =
    QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete");
const QString kT14 = QStringLiteral(
    "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the "
    "components");
const QString kT15 = QStringLiteral(
    "Verification is automatic, user needs to wait until the state moves to Activated");
const QString kT16 = QStringLiteral("Execute verify command after the system gets rebooted");
const QString kT17 =
    QStringLiteral("None. Activation is complete and node is updated with the current baseline");

// the update manager's instance-running note as the agent records it
// (unsupported-platform prefix, as the fixture runs)
const QString kRunningId = QStringLiteral("KXORQ.6.2.1.ZamRunningInstanceFound");
const QByteArray kServiceProcess = "root 100 1 0 10:00 ? 00:00:01 orq /svc\n";

}  // namespace

class ReportSummaryTest : public ReportTest {};

// every summary line, in order, for a plain staged server
TEST_F(ReportSummaryTest, SummaryLinesInOrder) {
    m_settings.insert("UriBaseline", "https://admin:secret@host/b.iso");
    m_settings.insert("UriBaselineVersion", "");
    m_settings.insert("InstallationOptions", QJsonObject{{"Rewrite", true}, {"Downgrade", false}});
    m_settings.insert("OptionalComponents",
                      QJsonObject{{"VBX", true}, {"SNMP", false}, {"WBEM", true}});
    const QString output = consoleReport();
    const QStringList expected = {
        labelLine("System Update Manager", "OS Administrator"),
        labelLine("Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Staged"),
        labelLine("Staging Directory", rooted(kStaging)),
        labelLine("Baseline URI", "https://<********>host/b.iso"),
        labelLine("Baseline Version", "Waiting for staging"),
        labelLine("Mode of Operation", "ondemand"),
        labelLine("Polling Interval In Minutes", "30"),
        labelLine("Force Deploy", "Yes"),
        labelLine("Optional Components", "VBX,WBEM"),
        labelLine("EnableBMXQueuedUpdates", "false"),
        labelLine("User Action Needed", kT12),
        labelLine("BMX Security Mode", ""),
    };
    // the staged state goes on with the inventory report; the summary comes first
    EXPECT_EQ(lines(output).mid(0, expected.size()), expected);
    EXPECT_FALSE(output.contains("secret"));
    // 17 characters of label, 23 dots, ": ", the value filling 40
    EXPECT_TRUE(
        output.contains(QStringLiteral("Mode of Operation.......................: ondemand") +
                        QString(32, ' ') + '\n'));
}

TEST_F(ReportSummaryTest, LabelLinesArePaddedNeverCut) {
    m_settings.insert("OptionalComponents",
                      QJsonObject{{"VBX", false}, {"SNMP", false}, {"WBEM", false}});
    m_data.insert("Mode", QString(55, 'm'));
    CGlobal::s_isSupportedPlatform = true;
    const QString output = consoleReport();
    for (const QString& line : lines(output)) {
        if (line.contains(QStringLiteral(": "))) {
            EXPECT_GE(line.size(), 82) << line.toStdString();
        }
    }
    EXPECT_EQ(valueOf(output, "Optional Components"), "None");
    EXPECT_TRUE(output.contains(labelPrefix("Mode of Operation") + QString(55, 'm') + '\n'));
    // an empty value: the dots, ": " and 40 blanks
    EXPECT_TRUE(output.contains(labelPrefix("BMX Security Mode") + QString(40, ' ') + '\n'));
    // the supported platform adds the smart-card lines, empty while the
    // controller cannot be asked
    EXPECT_EQ(valueOf(output, "BMX CAC Smartcard Authentication"), "");
    EXPECT_EQ(valueOf(output, "BMX CAC Strict Mode"), "");
}

// the fix: the appliance's address is masked like the baseline's, on the
// console and in the results file
TEST_F(ReportSummaryTest, ExternalManagerAddressesAreMasked) {
    m_data.insert("OperationRequestor", "KXHelmora");
    m_settings.insert("UriBaseline", "https://user:secret@host/baseline.iso");
    writeRecord("CQHData", QJsonObject{{"ApplianceUri", "https://user:secret@appliance/x"},
                                       {"InstallType", "Full"}});
    const QString console = consoleReport();
    EXPECT_EQ(valueOf(console, "System Update Manager"), "KDX Helmora");
    EXPECT_EQ(valueOf(console, "Update Manager URL"), "https://<********>appliance/x");
    EXPECT_EQ(valueOf(console, "Deploy Type"), "Full");
    EXPECT_EQ(valueOf(console, "Baseline URI"), "https://<********>host/baseline.iso");
    EXPECT_FALSE(console.contains("secret"));

    const QString results = rooted("/opt/orq/tmp/orq_deploy_results.txt");
    {
        CReport report(m_metadata.get(), results, true);
        report.writeReport(false);
    }
    const QString written = QString::fromUtf8(readFile("/opt/orq/tmp/orq_deploy_results.txt"));
    EXPECT_EQ(written, console);
    EXPECT_FALSE(written.contains("secret"));

    // an empty appliance address still prints its line
    writeRecord("CQHData", QJsonObject{{"InstallType", "Full"}});
    EXPECT_EQ(valueOf(consoleReport(), "Update Manager URL"), "");
}

TEST_F(ReportSummaryTest, UnopenableFileDropsTheLines) {
    const QString path = rooted("/no/such/dir/orq_deploy_results.txt");
    writeRecords();
    testing::internal::CaptureStdout();
    {
        CReport report(m_metadata.get(), path, true);
        report.writeReport(false);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(m_log->logged(QStringLiteral("Failed to open %1 for writing").arg(path)));
}

TEST(ReportScheduleTest, ScheduledStatusByControllerTime) {
    const QString at = QStringLiteral("2026-12-26T12:00:00Z");
    const QString passed = QStringLiteral(
        " minutes have passed since the scheduled time, schedule will be executed in "
        "next polling interval)");
    const QString missed = QStringLiteral(
        "Missed (More than 15 minutes have passed since the scheduled time, schedule could not be "
        "honored)");
    struct Case {
        const char* status;
        const char* now;
        QString expected;
    };
    const Case cases[] = {
        {"Waiting", "2026-12-26T11:59:30Z", "Waiting (0" + passed},
        {"Waiting", "2026-12-26T11:49:10Z", "Waiting (10 minutes remaining until deployment)"},
        {"waiting", "2026-12-26T12:15:00Z", "waiting (15" + passed},
        {"Waiting", "2026-12-26T12:15:59Z", "Waiting (15" + passed},
        {"Waiting", "2026-12-26T12:16:00Z", missed},
        {"Waiting", "", "Waiting (0" + passed},
        {"Completed", "2026-12-26T13:00:00Z", "Completed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CReport::scheduledStatusText(c.status, at, c.now), c.expected) << c.now;
    }
}

// the least form reaches no controller clock: three tries, then the
// controller-time line is left out
TEST_F(ReportSummaryTest, UnreadableControllerClock) {
    // what a report without a schedule waits (the other controller queries),
    // once the first report has made the controller client
    consoleReport();
    int sleeps = clock().sleepCount();
    qint64 slept = clock().sleptMs();
    consoleReport();
    const int otherSleeps = clock().sleepCount() - sleeps;
    const qint64 otherSlept = clock().sleptMs() - slept;

    m_settings.insert("Schedule", QJsonObject{{"DateTime", "2026-12-26T12:00:00Z"},
                                              {"ScheduleStatus", "Waiting"}});
    sleeps = clock().sleepCount();
    slept = clock().sleptMs();
    const QString output = consoleReport();
    EXPECT_EQ(clock().sleepCount() - sleeps - otherSleeps, 2);
    EXPECT_EQ(clock().sleptMs() - slept - otherSlept, 20000);
    EXPECT_TRUE(m_log->logged("Unable to query current BMX time from DB"));
    EXPECT_EQ(valueOf(output, "Scheduled Time in UTC"),
              "2026-12-26T12:00:00Z(+15 minutes window to execute the schedule)");
    EXPECT_TRUE(valueOf(output, "Scheduled Status").startsWith("Waiting (0 minutes have passed"));
    EXPECT_FALSE(hasLine(output, "Current BMX Time in UTC"));

    // a schedule without a time prints no schedule lines at all
    m_settings.insert("Schedule", QJsonObject{{"DateTime", ""}, {"ScheduleStatus", "Idle"}});
    const QString without = consoleReport();
    EXPECT_FALSE(hasLine(without, "Scheduled Status"));
    EXPECT_FALSE(hasLine(without, "Scheduled Time in UTC"));
}

TEST_F(ReportSummaryTest, UserActionByState) {
    struct Case {
        const char* state;
        const char* mode;
        const char* requestor;
        const char* sub;
        bool waiting;         // a waiting schedule
        bool serviceRunning;  // the agent's service process
        bool updateManagerRunning;
        const char* opMode;
        bool talvar;
        QString expected;
    };
    const Case cases[] = {
        {"Staged", "ondemand", "OS Administrator", "", false, false, false, "offline", false, kT1},
        {"Idle", "ondemand", "OS Administrator", "", false, false, false, "Offline", true, kT3},
        {"Idle", "ondemand", "kxhelmora", "", false, false, false, "Online", false, kT2},
        {"Idle", "ondemand", "BMX Lumen Pack", "", false, false, false, "Online", false, kT2},
        {"Pending", "autodeploy", "OS Administrator", "", true, false, false, "Online", false, kT4},
        {"Scheduled", "AutoDeploy", "OS Administrator", "", true, true, true, "Online", false, kT7},
        {"Scheduled", "autodeployreboot", "x", "", true, true, false, "Online", false, kNone},
        {"Pending", "autostage", "KXHelmora", "", true, true, false, "Online", false, kT5},
        {"Pending", "ondemand", "OS Administrator", "", true, true, false, "Online", false, kT6},
        {"Pending", "OnDemand", "OS Administrator", "stage", false, false, true, "Online", false,
         kT8},
        {"Pending", "autostage", "x", "IgnoreAll", false, false, true, "Online", false, kT7},
        {"Pending", "autostage", "x", "Deploy", false, false, false, "Online", false, kT9},
        {"Staging", "ondemand", "x", "", false, false, false, "Online", false, kT10},
        {"Staged", "autostage", "x", "StageDeploy", false, false, false, "Online", false, kT11},
        {"Staged", "ondemand", "x", "StageDeploy", false, false, false, "Online", false, kT12},
        {"Staged", "autodeploy", "x", "deploy", false, false, true, "Online", false, kT7},
        {"Staged", "autodeploy", "x", "Stage", false, false, false, "Online", false, kT9},
        {"staged", "ondemand", "x", "", false, false, false, "Online", false, ""},
        {"Installing", "ondemand", "x", "", false, false, false, "Online", false, kT13},
        {"InstalledPendingReboot", "autodeploy", "x", "Reboot", false, false, false, "Online",
         false, kT11},
        {"InstalledPendingReboot", "ondemand", "x", "Reboot", false, false, false, "Online", false,
         kT14},
        {"InstalledPendingReboot", "autodeployreboot", "x", "", false, false, false, "Online",
         false, kT9},
        {"InstalledPendingReboot", "autodeployreboot", "x", "ignore", false, false, false, "Online",
         false, kNone},
        {"Activating", "ondemand", "x", "", false, false, false, "Online", false, kT15},
        {"Activated", "autodeploy", "x", "", false, false, false, "Online", false, kT17},
        {"Unknown", "ondemand", "x", "", false, false, false, "Online", false, ""},
    };
    for (const Case& c : cases) {
        m_settings.insert("RequestStatus", c.state);
        m_data.insert("Mode", c.mode);
        m_data.insert("OperationRequestor", c.requestor);
        m_settings.insert("UpdateSubOperationAllowed", c.sub);
        m_settings.insert("OperationMode", c.opMode);
        m_settings.insert("AdditionalMessageIDs", c.updateManagerRunning
                                                      ? messageIds({{kRunningId.toLower(), {}}})
                                                      : messageIds({{"KXORQ.6.2.1.Success", {}}}));
        if (c.waiting) {
            m_settings.insert("Schedule", QJsonObject{{"DateTime", "2026-12-26T12:00:00Z"},
                                                      {"ScheduleStatus", "Waiting"}});
        } else {
            m_settings.remove("Schedule");
        }
        setFakeStdout("ps", c.serviceRunning ? kServiceProcess : QByteArray());
        EXPECT_EQ(valueOf(consoleReport(c.talvar), "User Action Needed"), c.expected)
            << c.state << " " << c.mode << " " << c.sub;
    }
    // the verify setting of an activating on-demand run is compared exactly
    m_settings.insert("RequestStatus", "Activating");
    m_data.insert("Mode", "ondemand");
    m_data.insert("Verify", "autoverify");
    EXPECT_EQ(valueOf(consoleReport(), "User Action Needed"), kT16);
}

TEST_F(ReportSummaryTest, FailureMessageLookup) {
    writeOwnRegistry({{"StagingTimeOutOccurred", {"Staging timed out.", "Stage again."}},
                      {"InsufficientDiskSpace", {"No space %1.", "None"}}});
    writeUpdateManagerRegistry({{"X7", {"Manager failed on %1 and %2.", " Check it."}}});
    struct Case {
        const char* state;
        QJsonArray ids;
        const char* messageId;
        QString expected;
    };
    const Case cases[] = {
        // the last usable id wins; success and failed-dependency notes are skipped
        {"StageFailed",
         messageIds({{"KXORQ.6.2.1.InsufficientDiskSpace", {"on /var"}},
                     {"ZAM.1.0.X7", {"a", "b"}},
                     {"KXORQ.6.2.1.FailedDependencyComponent", {"libz"}}}),
         "", "Manager failed on a and b. Check it."},
        {"InstallFailed", messageIds({{"orq.6.2.1.InsufficientDiskSpace", {"on /var"}}}), "",
         "No space on /var."},
        // nothing usable: the settings' own key, resolution only
        {"ActivateFailed",
         messageIds({{"KXORQ.6.2.1.Success", {}}, {"KXORQ.6.2.1.FailedDependencyComponent", {}}}),
         "StagingTimeOutOccurred", "Stage again."},
        {"ScheduleFailed", QJsonArray(), "StagingTimeOutOccurred", "Stage again."},
        // a key no registry holds prints empty, never the key
        {"StageFailed", messageIds({{"ZAM.1.0.Unknown", {}}}), "StagingTimeOutOccurred", ""},
        {"StageFailed", QJsonArray(), "NoSuchKey", ""},
    };
    for (const Case& c : cases) {
        m_settings.insert("RequestStatus", c.state);
        m_settings.insert("AdditionalMessageIDs", c.ids);
        m_settings.insert("MessageID", c.messageId);
        const QString output = consoleReport();
        EXPECT_EQ(valueOf(output, "User Action Needed"), c.expected) << c.state;
        EXPECT_FALSE(output.contains("NoSuchKey"));
    }
}

// The manager's registry is read only from a staging directory the policy
// admits now: one of another user, holding the registry or a link to one,
// gives an empty text.
TEST_F(ReportSummaryTest, TheManagersRegistryIsNeverReadFromARefusedDirectory) {
    writeUpdateManagerRegistry({{"X7", {"Manager failed.", "None"}}});
    const QString elsewhere = writeFile(QStringLiteral("/data/registry.json"),
                                        readFile(kStaging + QStringLiteral("/ZAMRegistryEN.json")));
    const QString theirs = makeDir(QStringLiteral("/data/theirs"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(elsewhere).constData(),
                  QFile::encodeName(theirs + QStringLiteral("/ZAMRegistryEN.json")).constData()),
        0);
    const QString linked = makeDir(QStringLiteral("/data/linked"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(elsewhere).constData(),
                  QFile::encodeName(linked + QStringLiteral("/ZAMRegistryEN.json")).constData()),
        0);
    adoptStagingDirectory(linked);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    m_settings.insert("RequestStatus", "StageFailed");
    m_settings.insert("AdditionalMessageIDs", messageIds({{"ZAM.1.0.X7", {}}}));
    EXPECT_EQ(valueOf(consoleReport(), "User Action Needed"), "Manager failed.");
    for (const QString& directory : {theirs, linked, rooted(QStringLiteral("/etc"))}) {
        SCOPED_TRACE(directory.toStdString());
        m_data.insert("StagingDirectory", directory);
        EXPECT_EQ(valueOf(consoleReport(), "User Action Needed"), "");
        EXPECT_TRUE(
            m_log->mentions(QStringLiteral("Reading Contents from file %1/ZAMRegistryEN.json "
                                           "failed")
                                .arg(directory)));
    }
}

// a queued-update code replaces the state's text, even when idle
TEST_F(ReportSummaryTest, QueuedUpdateCodesTakeTheirResolution) {
    writeOwnRegistry({{"BmxQueuedUpdatePending", {"Pending.", "Wait for the service."}},
                      {"BmxQueuedUpdateRebootRequired", {"Done.", "Reboot."}},
                      {"BmxQueuedUpdateInProgress", {"Busy.", "Wait."}},
                      {"BmxQueuedUpdateCompleted", {"Done.", "None"}},
                      {"LegacyAndBmxQueuedUpdatesRequested", {"Both.", "Pick one."}},
                      {"BmxQueuedUpdateDisabled", {"Off.", "Turn it on."}}});
    m_settings.insert("RequestStatus", "Idle");
    const QList<QPair<int, QString>> cases = {{86, "Wait for the service."},
                                              {87, "Reboot."},
                                              {88, "Wait."},
                                              {89, "None"},
                                              {90, "Pick one."},
                                              {91, "Turn it on."}};
    for (const auto& c : cases) {
        m_tqs->setQueuedUpdateStatus(c.first);
        const QString output = consoleReport();
        EXPECT_EQ(valueOf(output, "User Action Needed"), c.second) << c.first;
        // while queued updates are active the baseline lines are left out
        EXPECT_EQ(hasLine(output, "Baseline URI"), c.first >= 90) << c.first;
    }
}

TEST_F(ReportSummaryTest, CurrentOperationStatus) {
    writeOwnRegistry({{"K1", {"Failed %1.", "Retry."}}, {"Success", {"Fine.", "None"}}});
    writeUpdateManagerRegistry(
        {{"ComponentDeploymentInProgress", {"Deploying %1 (%2 of %3).", "None"}}});
    struct Case {
        const char* state;
        QJsonArray ids;
        bool queued;
        bool talvar;
        QString expected;  // null: no line
    };
    const Case cases[] = {
        {"Installing", messageIds({{"KXORQ.6.2.1.K1", {"a"}}}), false, false, "Failed a.Retry."},
        {"Staging",
         messageIds({{"ZAM.2.ComponentDeploymentInProgress", {"x", "y", "fw.bin", "2", "5"}}}),
         false, false, "Deploying fw.bin (2 of 5)."},
        {"Activating", messageIds({{"KXORQ.6.2.1.Missing", {"a"}}}), false, false, ""},
        {"Installing", messageIds({{"ORQ.6.2.1.Success", {}}}), false, false, QString()},
        {"Installing", messageIds({{"KXORQ.6.2.1.K1", {"a"}}}), true, false, QString()},
        {"Installing", messageIds({{"KXORQ.6.2.1.K1", {"a"}}}), false, true, QString()},
        {"installing", messageIds({{"KXORQ.6.2.1.K1", {"a"}}}), false, false, QString()},
        {"Installing", messageIds({{"", {"a"}}}), false, false, QString()},
    };
    for (const Case& c : cases) {
        m_settings.insert("RequestStatus", c.state);
        m_settings.insert("AdditionalMessageIDs", c.ids);
        m_settings.insert("EnableBMXQueuedUpdates", c.queued);
        EXPECT_EQ(valueOf(consoleReport(c.talvar), "Current Operation Status"), c.expected)
            << c.state;
    }
}
