// The verify command over local records in the test's root, with the fake
// update manager in the staging directory and the host's boot time chosen
// per case.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "AdoptedStaging.h"
#include "ServiceControlTest.h"
#include "constants/ZamConstants.h"
#include "executor/CountingExecutor.h"
#include "global/CGlobal.h"
#include "report/CVerifyCommandExecutor.h"
#include "update/CKXZAMAdapter.h"

namespace {

const QString kStaging = QStringLiteral("/var/tmp/orq/stagingdirectory");
const QString kScenario = QStringLiteral("/scenario.json");
const QString kRebootText =
    "Requires reboot to activate some of the components. Use -activate command to reboot\n";
// Written as yyyyMMddhhmmss this is 20260304050607, the form in which the records keep it. The
// tests express the current boot time as an offset in seconds from it.
const QDateTime kStoredBoot(QDate(2026, 3, 4), QTime(5, 6, 7));

// the host's boot time as the test says
class CVerify : public CVerifyCommandExecutor {
public:
    using CVerifyCommandExecutor::CVerifyCommandExecutor;
    QDateTime bootTime;
    // Counts attempts, failed ones included, so that a test can show that a path never asks for
    // the boot time.
    int bootReads = 0;

protected:
    bool readBootTime(QDateTime& time) override {
        ++bootReads;
        time = bootTime;
        // An invalid bootTime plays a failed query: the caller gets false, along with a time it
        // cannot use.
        return bootTime.isValid();
    }
};

class VerifyTest : public ServiceControlTest {
protected:
    // Each test starts with an adopted but unfilled staging directory, a manager scenario of
    // version 8.1.0, an external report of 0 and a service that is not installed. That last choice
    // keeps the deregistering of the autoverification service out of tests that are not about it.
    void SetUp() override {
        ServiceControlTest::SetUp();
        CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
        m_staging = adoptStagingDirectory(makeDir(kStaging));
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"), rooted(kScenario).toUtf8());
        scenario(QJsonObject{{"version", "8.1.0"}});
        m_tqs->setExternalManagerReport(0);
        m_next = QSharedPointer<CCountingExecutor>::create();
        m_manager =
            QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceNotInstalled});
    }

    // The object becomes the file's entire content, so a test that changes the exit code or the
    // report has to give the version again.
    void scenario(const QJsonObject& object) const {
        writeFile(kScenario, QJsonDocument(object).toJson());
    }
    // the manager's files (a build of 800 or later, or an older one) and
    // the fake as its executable, recorded as verified by the stage's writer
    void installManager(bool newer) const {
        makeDir(kStaging + QStringLiteral("/x64"));
        // The listed files get placeholder text; only their presence and their match with the
        // verification record matter here. The executable is replaced further down.
        for (const QString& name : (newer ? ZAM_FILE_LIST : ZAM_FILE_LIST_OLD).split(' ')) {
            writeFile(kStaging + '/' + name, "file\n");
        }
        for (const QString& name : {ZAM_REST_TOOL, ZAM_REST_CHANNEL_LIBRARY, ZAM_REST_CONFIG}) {
            writeFile(kStaging + QStringLiteral("/x64/") + ZAM_REST_DIR + '/' + name, "rest\n");
        }
        const QString binary =
            m_staging + QStringLiteral("/x64/") + (newer ? ZAM_BINARY : ZAM_BINARY_OLD);
        // QFile::copy refuses to overwrite, so a placeholder or the executable of an earlier loop
        // pass has to go first.
        QFile::remove(binary);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORQ_FAKE_UPDATE_MANAGER), binary));
        writeFile(kStaging + (newer ? "/zam810_b1.txt" : "/kxzam760_b5.txt"), "b\n");
        // Comes last because the record covers the files as they are now. A test that changes a
        // file afterwards has to record again, as the log gathering test does.
        recordVerified(newer);
    }
    void recordVerified(bool newer) const {
        // The record is made from the same list that installManager writes; passing the other flag
        // would record a set of names that was never installed.
        ASSERT_TRUE(CKXZAMAdapter::writeVerificationRecord(
            m_staging, (newer ? ZAM_FILE_LIST : ZAM_FILE_LIST_OLD).split(' ')));
    }
    // the agent's records: the inventory names the component files, of
    // which those present lie in the staging directory
    void records(const QString& status, const QString& verify = "autoVerify",
                 const QJsonObject& moreData = {}, const QJsonObject& moreSettings = {},
                 const QStringList& components = {"nic.zip"},
                 const QStringList& present = {"nic.zip"}) const {
        // By default the records describe a deploy awaiting verification, with a known boot time
        // and a component name that a completed check has to clear.
        QJsonObject data{{"Verify", verify},
                         {"StagingDirectory", m_staging},
                         {"LastBootUptime", kStoredBoot.toString("yyyyMMddhhmmss")},
                         {"ORQCompName", "orq.vib"}};
        for (auto it = moreData.begin(); it != moreData.end(); ++it) {
            // Inserting under an existing key replaces its value, so moreData can override a
            // default: passing LastBootUptime as None hides the stored boot time.
            data.insert(it.key(), it.value());
        }
        store("ondemand", status, false, data, moreSettings);
        QJsonArray inventory;
        for (const QString& name : components) {
            // Each component starts as needing a reboot, as does the node. A successful
            // verification has to turn both into Success.
            inventory.append(QJsonObject{{"ComponentFileName", name},
                                         {"DeploymentResult", "SuccessRebootRequired"}});
        }
        writeRecord("CSystemInventory",
                    QJsonDocument(QJsonObject{{"NodeStatus", "SuccessRebootRequired"},
                                              {"ComponentInventory", inventory}})
                        .toJson());
        // Files are only added here. A name in components but not in present counts as missing
        // only if no earlier call left that file behind, so a loop has to delete it itself.
        for (const QString& name : present) {
            writeFile(kStaging + '/' + name, "component\n");
        }
    }
    std::unique_ptr<CVerify> executor(bool autoVerify = false, bool force = false) {
        auto verify = std::make_unique<CVerify>(false, false, m_metadata.get(), m_next, m_manager,
                                                autoVerify, force);
        // One hour after the stored boot, so by default the command sees a reboot. Tests of other
        // cases change bootTime before the run.
        verify->bootTime = kStoredBoot.addSecs(3600);
        return verify;
    }
    // Reads the record anew on each call and so sees what the run wrote. A member that is absent
    // or not a string also reads as empty, so comparing with "" does not tell a removed member
    // from a cleared one.
    QString data(const char* member) const { return record("CORQData").value(member).toString(); }
    QString settings(const char* member) const {
        return record("CORQSettingsData").value(member).toString();
    }
    // every argument of the additional messages
    QStringList messageArgs() const {
        // Flattens the arguments of all messages into one list in stored order and drops the empty
        // ones, so a test need not know how many unused places a message has.
        QStringList args;
        for (const QJsonValue& message :
             record("CORQSettingsData").value("AdditionalMessageIDs").toArray()) {
            for (const QJsonValue& arg : message.toObject().value("MessageArgs").toArray()) {
                if (!arg.toString().isEmpty()) {
                    args << arg.toString();
                }
            }
        }
        return args;
    }

    QString m_staging;
    // The executor that the command runs to deregister the autoverification service; it counts its
    // runs and returns a result the test can choose.
    QSharedPointer<CCountingExecutor> m_next;
    QSharedPointer<CScriptedServiceManager> m_manager;
};

}  // namespace

TEST_F(VerifyTest, RefusalsTouchNothing) {
    // The Verify value is matched without regard to case. It is also judged before the deploy
    // status: Activated with Verifying gets the in-progress text, while Staged is refused for its
    // status only because its Verify value raises no objection.
    const struct {
        const char* status;
        const char* verify;
        const char* printed;
    } cases[] = {
        {"InstalledPendingReboot", "noVerify",
         "Verify command is not allowed as verification is already performed\n"},
        {"Activating", "NOVERIFY",
         "Verify command is not allowed as verification is already performed\n"},
        {"InstalledPendingReboot", "verifying",
         "Verify command is not allowed when verification is in progress\n"},
        {"Activated", "Verifying",
         "Verify command is not allowed when verification is in progress\n"},
        {"Staged", "autoVerify",
         "Current deploy status is Staged. Verify command is not allowed\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.printed);
        records(row.status, row.verify);
        auto verify = executor();
        const Run result = run(*verify);
        EXPECT_EQ(result.result, 15);
        EXPECT_EQ(result.printed, row.printed);
        EXPECT_EQ(settings("RequestStatus"), row.status);
        EXPECT_EQ(data("Verify"), row.verify);
        // A completed check clears this name, so finding it intact shows that the refusal came
        // before any record was changed.
        EXPECT_EQ(data("ORQCompName"), "orq.vib");
    }
}

TEST_F(VerifyTest, RebootDetectionByBootTime) {
    installManager(true);
    // Exit code 3 with an empty needsInstall list stands for a manager that finds nothing left to
    // install. The failing component test uses the same exit code, so the list is what decides.
    scenario(QJsonObject{{"version", "8.1.0"},
                         {"exitCode", 3},
                         {"combinedReport", QJsonObject{{"needsInstall", QJsonArray()}}}});
    // One hour after the stored boot, 20260304060607. Only the rows that detect a reboot expect
    // this value to be stored.
    const QString newBoot = kStoredBoot.addSecs(3600).toString("yyyyMMddhhmmss");
    const struct {
        qint64 seconds;  // current boot time minus the stored one
        QStringList present;
        int result;
        const char* status;
        const char* messageId;
        const char* verify;
        QString lastBoot;
        QString printed;
    } cases[] = {
        {4,
         {"nic.zip"},
         1,
         "InstalledPendingReboot",
         "",
         "autoVerify",
         kStoredBoot.toString("yyyyMMddhhmmss"),
         kRebootText},
        {-4,
         {"nic.zip"},
         1,
         "InstalledPendingReboot",
         "",
         "autoVerify",
         kStoredBoot.toString("yyyyMMddhhmmss"),
         kRebootText},
        {-3600,
         {"nic.zip"},
         1,
         "InstalledPendingReboot",
         "RebootDetectionFailed",
         "autoVerify",
         kStoredBoot.toString("yyyyMMddhhmmss"),
         kRebootText},
        {3600,
         {"nic.zip"},
         34,
         "Activated",
         "Success",
         "noVerify",
         newBoot,
         "Verification successful\n"},
        {3600,
         {},
         76,
         "ActivateFailed",
         "ActivationFailedDueToMissingFiles",
         "noVerify",
         newBoot,
         ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.seconds);
        // The rows share one staging directory, and the last one needs the component to be absent;
        // without this removal the file of the row before would still be there.
        QFile::remove(m_staging + "/nic.zip");
        // The empty MessageID wipes what the previous row left, so a row expecting "" really shows
        // that the run set no message.
        records("InstalledPendingReboot", "autoVerify", {}, {{"MessageID", ""}}, {"nic.zip"},
                row.present);
        auto verify = executor();
        // A difference of 4 s either way is the same boot: the reboot text is shown and nothing is
        // stored. A clock 3600 s back also asks for a reboot, but adds the RebootDetectionFailed
        // message. Only 3600 s forward leads on to the verification, which ends with 34, or with
        // 76 when the component file is missing.
        verify->bootTime = kStoredBoot.addSecs(row.seconds);
        const Run result = run(*verify);
        EXPECT_EQ(result.result, row.result);
        EXPECT_EQ(result.printed, row.printed);
        EXPECT_EQ(settings("RequestStatus"), row.status);
        EXPECT_EQ(settings("MessageID"), row.messageId);
        EXPECT_EQ(data("Verify"), row.verify);
        // The new boot time is stored even when activation fails for a missing file, because the
        // reboot itself was detected.
        EXPECT_EQ(data("LastBootUptime"), row.lastBoot);
        EXPECT_EQ(data("ORQCompName"), "");
        // Result 34 is the only one here that also rewrites the inventory, for the node and for
        // its component.
        if (row.result == 34) {
            const QJsonObject inventory = record("CSystemInventory");
            EXPECT_EQ(inventory.value("NodeStatus").toString(), "Success");
            EXPECT_EQ(inventory.value("ComponentInventory")[0]["DeploymentResult"].toString(),
                      "Success");
        }
    }
}

TEST_F(VerifyTest, UnknownBootTimesShowNoReboot) {
    installManager(true);
    // The first pass has a readable boot time but None in the record, the second a stored time but
    // a failed query. With either side unknown the command cannot show a reboot, so it keeps the
    // pending state and asks for one.
    for (const bool storedKnown : {false, true}) {
        records("InstalledPendingReboot", "autoVerify",
                storedKnown ? QJsonObject{} : QJsonObject{{"LastBootUptime", "None"}});
        auto verify = executor();
        if (storedKnown) {
            verify->bootTime = QDateTime();  // the uptime query failed
        }
        const Run result = run(*verify);
        EXPECT_EQ(result.result, 1);
        EXPECT_EQ(result.printed, kRebootText);
        EXPECT_EQ(settings("RequestStatus"), "InstalledPendingReboot");
        EXPECT_EQ(data("Verify"), "autoVerify");
    }
}

TEST_F(VerifyTest, ComponentNotInEffectFailsWithItsFileName) {
    installManager(true);
    scenario(QJsonObject{
        {"version", "8.1.0"},
        {"exitCode", 3},
        {"combinedReport",
         QJsonObject{{"needsInstall", QJsonArray{QJsonObject{{"filename", "nic.zip"},
                                                             {"name", "NIC"},
                                                             {"version", "2.0"},
                                                             {"installedversion", "1.0"},
                                                             {"typeofcomponent", "Driver"}}}}}}});
    records("InstalledPendingReboot");
    auto verify = executor();
    const Run result = run(*verify);
    EXPECT_EQ(result.result, 74);
    EXPECT_EQ(result.printed, "Verification failed\n");
    EXPECT_EQ(settings("RequestStatus"), "ActivateFailed");
    EXPECT_EQ(settings("MessageID"), "ActivationFailed");
    // The message carries the file name alone; the component's display name and versions from the
    // report do not appear in it.
    EXPECT_EQ(messageArgs(), QStringList{"nic.zip"});
    // A failed verification is final as well: with noVerify stored, another verify command would
    // be refused as already performed.
    EXPECT_EQ(data("Verify"), "noVerify");
}

TEST_F(VerifyTest, DeployChainChecksWithoutRebootDetection) {
    // an older manager runs no verification; a completed self-update may
    // leave the agent's own package out of the staging directory
    installManager(false);
    scenario(QJsonObject{{"version", "7.6.0"}});
    // The inventory names orq.vib but the file is absent. In the reboot test a missing component
    // gave 76; here the completed self-update excuses the agent's own package and the result is
    // 34.
    records("InstalledPendingReboot", "autoVerify", {{"SelfUpdateStatus", "completed"}}, {},
            {"nic.zip", "orq.vib"}, {"nic.zip"});
    // The first flag marks a run from the deploy chain, which goes straight to the check. The boot
    // time one hour ahead that executor sets is therefore never asked for.
    auto verify = executor(true, false);
    const Run result = run(*verify);
    EXPECT_EQ(result.result, 34);
    EXPECT_EQ(verify->bootReads, 0);
    EXPECT_EQ(settings("RequestStatus"), "Activated");
    EXPECT_EQ(data("Verify"), "noVerify");
    // no boot time was read, so the stored one stays
    EXPECT_EQ(data("LastBootUptime"), kStoredBoot.toString("yyyyMMddhhmmss"));
    EXPECT_EQ(data("ORQCompName"), "");
    // The fake writes its calls to this journal. A verification run would show up as a line with
    // -inputfileenc, so no line may contain it.
    const QStringList runs =
        QString::fromUtf8(readFile("/fake-update-manager.journal")).split('\n');
    for (const QString& line : runs) {
        EXPECT_FALSE(line.contains("-inputfileenc")) << line.toStdString();
    }
}

TEST_F(VerifyTest, ForcedActivation) {
    // The fixture's report of 0 gives success and 1 gives failure. No manager is installed in the
    // staging directory, so the forced path has to manage without one.
    for (const int report : {0, 1}) {
        SCOPED_TRACE(report);
        m_tqs->setExternalManagerReport(report);
        records("InstalledPendingReboot");
        auto verify = executor(false, true);
        const Run result = run(*verify);
        EXPECT_EQ(result.result, report == 0 ? 34 : 74);
        EXPECT_EQ(result.printed,
                  report == 0 ? "Force Verification successful\n" : "Verification failed\n");
        EXPECT_EQ(verify->bootReads, 0);
        // The stored status is Activated in both passes. Only the result code and the printed text
        // follow the external report.
        EXPECT_EQ(settings("RequestStatus"), "Activated");
        EXPECT_EQ(data("Verify"), "noVerify");
        EXPECT_EQ(data("ORQCompName"), "");
    }
}

TEST_F(VerifyTest, AutoverificationServiceIsStopped) {
    // The service is deregistered only in on-demand mode, whatever the case of its spelling, and
    // only when it is installed; whether it is running makes no difference. Activated leaves
    // nothing to verify, so those rows show the deregister result 7 itself, or 0 when it did not
    // run.
    const struct {
        const char* mode;
        int serviceState;
        const char* status;
        int result;
        int runs;
    } cases[] = {
        {"ondemand", ServiceRunning, "Activated", 7, 1},
        {"onDemand", ServiceNotRunning, "Activated", 7, 1},
        {"ondemand", ServiceNotInstalled, "Activated", 0, 0},
        {"autodeploy", ServiceRunning, "Activated", 0, 0},
        // the deregister result gives way to the verification's own
        {"ondemand", ServiceRunning, "InstalledPendingReboot", 1, 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.mode);
        // The Mode in the data replaces the on-demand default of records, which is how the
        // autodeploy row gets its mode.
        records(row.status, "autoVerify", {{"Mode", row.mode}});
        // Has to come before executor(), which hands m_manager to the command as it stands at that
        // moment.
        m_manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{row.serviceState});
        m_next->runs = 0;
        // A value that no other path in this test returns, so a 7 can only have come from the
        // deregistering executor.
        m_next->result = 7;
        auto verify = executor();
        // An equal boot time means no reboot, so the last row ends with the verification's own
        // result 1, although the deregistering ran and returned 7.
        verify->bootTime = kStoredBoot;
        const Run result = run(*verify);
        EXPECT_EQ(result.result, row.result);
        EXPECT_EQ(m_next->runs, row.runs);
        EXPECT_EQ(result.printed.contains(
                      "Stopping and deregistering the service used for autoverification\n"),
                  row.runs == 1);
        EXPECT_EQ(settings("RequestStatus"), row.status);
    }
}

TEST_F(VerifyTest, BootTimesWithinTheWindowAreOneBoot) {
    using R = CVerifyCommandExecutor::Reboot;
    // The window includes its edges: 5 s either way is still the same boot, while 6 s forward is a
    // reboot and 6 s back is a clock that went backwards.
    const struct {
        qint64 seconds;
        R reboot;
    } cases[] = {{5, R::NotDetected},
                 {6, R::Detected},
                 {-5, R::NotDetected},
                 {-6, R::WentBackwards},
                 {0, R::NotDetected}};
    for (const auto& row : cases) {
        EXPECT_EQ(
            CVerifyCommandExecutor::compareBootTimes(kStoredBoot, kStoredBoot.addSecs(row.seconds)),
            row.reboot)
            << row.seconds;
    }
    // An invalid stored time is not treated as very old: nothing is detected, which matches the
    // None record in the test of unknown boot times.
    EXPECT_EQ(CVerifyCommandExecutor::compareBootTimes(QDateTime(), kStoredBoot), R::NotDetected);
}

TEST_F(VerifyTest, HostBootTimeFromTheUptimeQuery) {
    installManager(true);
    scenario(QJsonObject{{"version", "8.1.0"},
                         {"exitCode", 3},
                         {"combinedReport", QJsonObject{{"needsInstall", QJsonArray()}}}});
    // up for one hour, and the stored boot three hours back: a reboot
    setFakeStdout("esxcli-system-stats-uptime-get", "3600000000\n");
    // The boot time the command should work out, now minus one hour. The stored one lies 7200 s
    // before it, far outside the 5 s window, so a reboot is detected.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-3600);
    records("InstalledPendingReboot", "autoVerify",
            {{"LastBootUptime", before.addSecs(-7200).toString("yyyyMMddhhmmss")}},
            {{"SaveLogs", true}});
    // The command's own class instead of CVerify, so that the boot time really comes from the
    // esxcli query.
    CVerifyCommandExecutor verify(false, false, m_metadata.get(), m_next, m_manager, false, false);
    const Run result = run(verify);
    EXPECT_EQ(result.result, 34);
    EXPECT_EQ(result.printed, "Verification successful\n");
    const QDateTime stored =
        QDateTime::fromString(data("LastBootUptime"), CVerifyCommandExecutor::kBootTimeFormat);
    // The test and the command read the current time at different moments and the stored form
    // drops fractions of a second, so a difference of up to 2 s is accepted.
    EXPECT_LE(qAbs(stored.secsTo(before)), 2) << data("LastBootUptime").toStdString();
    EXPECT_EQ(fakeCalls("esxcli").value(0), (QStringList{"system", "stats", "uptime", "get"}));
    // the log gathering looked for the manager's script in the staging directory
    EXPECT_TRUE(m_log->logged("Error while running gatherlogs process") ||
                m_log->logged("Error while locating logs file \n"));
}

// The verify's log gathering runs the staged script only as the stage
// verified it; without the record the agent's own runs in its place.
TEST_F(VerifyTest, TheLogGatheringRunsTheStagedScriptOnlyAsVerified) {
    // Each script leaves a marker file of its own under the root, which tells afterwards which of
    // the two ran.
    const QString own = writeFile(QStringLiteral("/opt/orq/bin/") + ZAM_GATHER_LOGS_SCRIPT,
                                  "#!/bin/sh\ntouch \"$ORQ_ROOT/own\"\n");
    // Qt's permission flags are hexadecimal digits, not octal mode bits: 0x7000 is read, write and
    // execute for the owner and 0x0700 the same for the current user. Without the execute bits the
    // script could not be started.
    QFile::setPermissions(own, QFileDevice::Permissions(0x7700));
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "recorded" : "not recorded");
        installManager(true);
        // Written after installManager made its record, so the recorded pass has to record again
        // to cover this content.
        const QString staged = writeFile(kStaging + '/' + ZAM_GATHER_LOGS_SCRIPT,
                                         "#!/bin/sh\ntouch \"$ORQ_ROOT/gathered\"\n");
        QFile::setPermissions(staged, QFileDevice::Permissions(0x7700));
        if (recorded) {
            recordVerified(true);
        } else {
            // installManager has just written a record, so it must be removed to get the second
            // case; the staged script itself stays in place and executable.
            ASSERT_TRUE(QFile::remove(m_staging + '/' + ZAM_VERIFICATION_RECORD));
        }
        // Both markers go before each run; otherwise the one from the first pass would make the
        // second look as if both scripts had run.
        QFile::remove(rooted(QStringLiteral("/gathered")));
        QFile::remove(rooted(QStringLiteral("/own")));
        scenario(QJsonObject{{"version", "8.1.0"},
                             {"exitCode", 3},
                             {"combinedReport", QJsonObject{{"needsInstall", QJsonArray()}}}});
        records("InstalledPendingReboot", "autoVerify", {}, {{"SaveLogs", true}});
        auto verify = executor();
        const Run result = run(*verify);
        EXPECT_EQ(result.result, 34) << result.printed.toStdString();
        // Exactly one script runs in each pass, and the verification succeeds with 34 either way,
        // so the choice of script does not affect the result.
        EXPECT_EQ(exists(QStringLiteral("/gathered")), recorded);
        EXPECT_EQ(exists(QStringLiteral("/own")), !recorded);
    }
}

// Nothing is read or run from a staging directory of another user: not the
// manager, not its log gathering.
TEST_F(VerifyTest, AStagingDirectoryOfAnotherUserRunsNothing) {
    installManager(true);
    writeFile(kStaging + '/' + ZAM_GATHER_LOGS_SCRIPT, "#!/bin/sh\ntouch \"$ORQ_ROOT/gathered\"\n");
    QFile::setPermissions(rooted(kStaging + '/' + ZAM_GATHER_LOGS_SCRIPT),
                          QFileDevice::Permissions(0x7700));
    // verified while the directory was the agent's: the refusal alone stops it
    recordVerified(true);
    records("Activating", "autoVerify", {}, {{"SaveLogs", true}});
    // Done after all files and the record are in place, so ownership is the only thing that
    // differs from a good directory. Giving a directory to another user needs root rights; without
    // them the test stops here.
    ASSERT_EQ(::chown(QFile::encodeName(m_staging).constData(), 65534, 65534), 0);
    auto verify = executor(true, false);
    const Run result = run(*verify);
    // The same result and message as for missing files: a refused directory counts as one that has
    // nothing to offer.
    EXPECT_EQ(result.result, 76);
    EXPECT_EQ(settings("RequestStatus"), "ActivateFailed");
    EXPECT_EQ(settings("MessageID"), "ActivationFailedDueToMissingFiles");
    EXPECT_FALSE(exists(QStringLiteral("/gathered")));
    // The manager's version is logged once it has been asked, so the absence of this line shows
    // that the executable was not started.
    EXPECT_FALSE(m_log->mentions(QStringLiteral("ZAM version :")));
    // The manager and the log gathering both depend on the directory, yet the refusal is to be
    // logged once, not once for each.
    EXPECT_EQ(m_log->mentionCount(
                  QStringLiteral("Staging directory %1 is refused: it belongs to another user")
                      .arg(m_staging)),
              1);
}

TEST_F(VerifyTest, MissingStagingDirectoryFailsActivation) {
    // The path is never created. The component file that records writes lies in the usual staging
    // directory, and it must not be picked up from there.
    records("Activating", "autoVerify", {{"StagingDirectory", rooted("/var/tmp/orq/gone")}});
    // Run as part of the deploy chain, so the failure comes from the directory and not from the
    // reboot detection.
    auto verify = executor(true, false);
    const Run result = run(*verify);
    EXPECT_EQ(result.result, 76);
    EXPECT_EQ(settings("RequestStatus"), "ActivateFailed");
    EXPECT_EQ(settings("MessageID"), "ActivationFailedDueToMissingFiles");
    EXPECT_EQ(data("Verify"), "noVerify");
}
