// The end of a deploy over the local records (the metadata interface's least
// form): the install details as the update manager leaves them, the
// controller's copy of the namespaces set by hand, and stand-ins for the
// verify, register and reboot executors that only say they ran.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <functional>

#include "CommandTestSupport.h"
#include "LocalOnlyMetadata.h"
#include "StandInExecutor.h"
#include "StateWrites.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "deploy/CInstallCommandExecutor.h"
#include "global/CRebootDetection.h"
#include "records/CSystemInventory.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"

namespace {

const QString kSettings = QStringLiteral("CORQSettingsData");
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kStaging = QStringLiteral("/staging");
const QString kDetails = QStringLiteral("/var/log/zam/localhost/ZAM_InstallDetails.xml");
const QString kDetailsOld = QStringLiteral("/var/kx/log/localhost/KXZAM_InstallDetails.xml");
const QString kExecutionDetails = QStringLiteral("/var/log/zam/ZAM_Execution_Details.xml");
// The fake answers in microseconds, 3600000000 here, which is beyond 32 bits; hence the 64-bit
// type.
constexpr qint64 kUptimeSeconds = 3600;

// One deploy's end. Defaults: an online on-demand run of a version-8
// manager whose node answered 0, with both components installed.
struct Row {
    const char* name = "";
    QString node = "0";            // NodeReturnCode; null: no install details at all
    bool failedComponent = false;  // b.zip failed
    bool offline = false;
    bool newManager = true;
    // Together with subOperation this decides whether a reboot may follow; the rows vary the two
    // against each other.
    QString mode = "ondemand";
    QString subOperation = "Ignore";
    QString verifySetting = "noVerify";  // KXORQ.Verify on the controller
    bool rebootAfterDeploy = false;
    int verifyResult = 34;
    int rebootResult = 34;
    int report = 0;        // the external manager's answer to every state write
    QString managerError;  // the newest execution details' error code
    // What completeDeployment returns, which for a failed verify differs from the verify's own
    // result.
    int result = 34;
    QStringList writes;      // "state/message key", in order
    QStringList additional;  // "id" or "id(args)" of AdditionalMessageIDs
    QStringList ran;         // the stand-ins that ran, in order
    bool waited = false;     // the client wait (of 42 s)
    bool bootSaved = false;  // LastBootUptime rewritten
};

QString key(int code) {
    return getMessageIdKey(code);
}

// Starts from the defaults, so a row spells out only what sets it apart. The name is kept as a
// bare pointer and therefore has to be a string literal.
Row with(const char* name, const std::function<void(Row&)>& change) {
    Row row;
    row.name = name;
    change(row);
    return row;
}

// Owns the controller's double and the metadata interface built over it, and turns a Row into the
// files and records that the completion reads.
class CompletionTest : public LocalStoreTest {
protected:
    // The base class comes first, because the double and the metadata interface are built from its
    // adapter and store. The metadata interface receives a bare pointer to the double, so the
    // double has to exist before it.
    void SetUp() override {
        LocalStoreTest::SetUp();
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        makeDir(QStringLiteral("/opt/orq/tmp/logs"));
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        m_tqs->setExternalManagerReport(0);
        makeDir(kStaging);
        setFakeAnswer("esxcli-system-stats-uptime-get", "STDOUT",
                      QByteArray::number(kUptimeSeconds * 1000000));
        // The import hook is static and outlives a test, so it is cleared both before and after
        // each one.
        CInstallCommandExecutor::setInstallingBackupImport(nullptr);
    }
    void TearDown() override {
        CInstallCommandExecutor::setInstallingBackupImport(nullptr);
        // Goes before the double it points to, and both go before the base class takes down the
        // adapter and the store.
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }

    // the records, the controller's copy and the manager's files of a row
    void store(const Row& row) {
        // "None" as the last boot time is the mark that later shows whether the run rewrote it.
        writeRecord("CORQData", QJsonDocument(QJsonObject{{"Mode", row.mode},
                                                          {"OperationRequestor", "Administrator"},
                                                          {"LastBootUptime", "None"},
                                                          {"StagingDirectory", rooted(kStaging)}})
                                    .toJson());
        // Written anew for each row, so additional messages recorded for an earlier row do not
        // show up in the next.
        writeRecord(kSettings,
                    QJsonDocument(QJsonObject{{"RequestStatus", "Installing"},
                                              {"MessageID", "untouched"},
                                              {"UpdateSubOperationAllowed", row.subOperation}})
                        .toJson());
        // The start is the present virtual time, so the deploy takes zero seconds unless a test
        // moves the clock.
        storeInventory(CRebootDetection::format(CClock::currentDateTime()));
        // The two kinds of manager differ here in two ways: this build file in the staging
        // directory, and the path of the install details.
        if (row.newManager) {
            writeFile(kStaging + "/zam800_b12.txt", "build");
        }
        // Null is not the same as empty: only a null code leaves the details file out altogether.
        if (!row.node.isNull()) {
            writeFile(row.newManager ? kDetails : kDetailsOld, details(row));
        }
        if (!row.managerError.isEmpty()) {
            writeFile(kExecutionDetails,
                      ("<executiondetails><startuperror>true</startuperror><errorreport>"
                       "<errorcode>" +
                       row.managerError + "</errorcode></errorreport></executiondetails>")
                          .toUtf8());
        }
        // Verify and the wait time go into the controller's copy and not into the local records,
        // since the completion reads them from the controller.
        KSharedPtr tools(new CKIntent);
        tools->setString(QStringLiteral("Verify"), row.verifySetting);
        m_tqs->setLoadedDocument(QStringLiteral("KXORQ"), tools);
        KSharedPtr settings(new CKIntent);
        settings->setLongLong(QStringLiteral("WaitTimeInSeconds"), 42);
        m_tqs->setLoadedDocument(QStringLiteral("Settings"), settings);
        // Set for every row, because the double is shared: the 1 of the row whose state write
        // fails would otherwise fail the rows after it.
        m_tqs->setExternalManagerReport(row.report);
    }
    // the inventory a stage left: two staged components
    void storeInventory(const QString& deployStart) const {
        // A new object replaces the stored inventory, so the DeployEndTime of an earlier row is
        // gone; the row without install details relies on that.
        KSharedPtr inventory(new CSystemInventory);
        KIntentList components;
        for (const char* file : {"a.zip", "b.zip"}) {
            KSharedPtr component(new CKIntent);
            component->setString(QStringLiteral("ComponentFileName"), QLatin1String(file));
            // Both components start as pending.
            component->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Pending"));
            components.append(component);
        }
        inventory->removeAttribute(QStringLiteral("ComponentInventory"));
        inventory->setIntentList(QStringLiteral("ComponentInventory"), components, true);
        inventory->setString(QStringLiteral("DeployStartTime"), deployStart);
        bool ok = false;
        CKIntent::saveToJsonFile(inventory, kInventory, &ok);
        ASSERT_TRUE(ok);
    }
    // The node's code and the component results are set independently, so a failed node can be
    // paired with two successful components. Only b.zip can be made to fail; a.zip succeeds in
    // every row.
    static QByteArray details(const Row& row) {
        const QString component = QStringLiteral(
            "<Component><ComponentName>%1</ComponentName><IsComponentSuccess>%2"
            "</IsComponentSuccess><ComponentReturnCode>%3</ComponentReturnCode></Component>");
        return (QStringLiteral("<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>"
                               "<NodeReturnCode>") +
                row.node + QStringLiteral("</NodeReturnCode><ComponentResults>") +
                component.arg("a.zip", "true", "Success") +
                component.arg("b.zip", row.failedComponent ? "false" : "true",
                              row.failedComponent ? "Failed" : "Success") +
                QStringLiteral("</ComponentResults></InstallDetails>"))
            .toUtf8();
    }

    int complete(const Row& row, QStringList& ran) {
        StandIn executor(m_metadata.get(), QStringLiteral("deploy"), 0, &ran);
        const auto standIn = [&](const char* name, int result) {
            return CCommandExecutorSharedPtr(
                new StandIn(m_metadata.get(), QLatin1String(name), result, &ran));
        };
        return CInstallCommandExecutor::completeDeployment(
            executor, m_metadata.get(), m_adapter.get(), m_tqs.get(), row.offline, false,
            row.rebootAfterDeploy, standIn("register", 0), standIn("reboot", row.rebootResult),
            standIn("verify", row.verifyResult));
    }

    // the deploy-state writes logged after the mark, "state/message" each
    QStringList stateWrites(int mark) const { return loggedStateWrites(m_log->text().mid(mark)); }
    // Read from the settings record and not from the log, so this shows what was really stored.
    QStringList additionalMessages() const { return recordedAdditionalMessages(record(kSettings)); }

    // Declared ahead of the metadata interface, so it is also destroyed after it, as members go in
    // reverse order.
    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

}  // namespace

// The rc in a row's name is the outcome, not the NodeReturnCode: node 0 is rc 2, node 1 is rc 3,
// node 3 is rc 4, node 253 is rc 7 and node 255 is rc 5. The environment and the settings then
// decide which states are written and what runs next.
TEST_F(CompletionTest, ResultCodeEnvironmentAndSettingsDecideTheState) {
    const QString success = "/" + key(MessageCode::Success);
    const QString failed = "/" + key(MessageCode::ZAMDeploymentFailed);
    const QList<Row> rows = {
        with("rc 2 online, verified",
             [&](Row& r) {
                 // Online, the state moves in two steps with the verify between them: Activating
                 // is written before it and Activated only once it has succeeded.
                 r.writes = QStringList{"Activating" + success, "Activated" + success};
                 r.ran = QStringList{"verify"};
             }),
        with("rc 4 online, the verify fails",
             [&](Row& r) {
                 // The verify's specific code goes into the state's message, while the caller gets
                 // the general ActivationFailed.
                 r.node = "3";
                 r.verifyResult = MessageCode::ActivationFailedDueToMissingFiles;
                 r.result = MessageCode::ActivationFailed;
                 r.writes = QStringList{
                     "Activating" + success,
                     "ActivateFailed/" + key(MessageCode::ActivationFailedDueToMissingFiles)};
                 r.ran = QStringList{"verify"};
             }),
        with("rc 2 offline",
             [&](Row& r) {
                 // Offline there is no verify and no Activating step. The result is 0, and the
                 // client is given time to read the state.
                 r.offline = true;
                 r.result = 0;
                 r.writes = QStringList{"Activated" + success};
                 r.waited = true;
             }),
        with("rc 3 autodeploy, reboot allowed: a higher mode is needed",
             [&](Row& r) {
                 r.node = "1";
                 r.mode = "autodeploy";
                 r.subOperation = "StageDeployReboot";
                 r.result = 34;
                 r.writes = QStringList{"InstalledPendingReboot/" +
                                        key(MessageCode::HigherORQModeIsNeeded)};
                 r.bootSaved = true;
             }),
        with("rc 3 autodeployreboot, reboot allowed and asked",
             [&](Row& r) {
                 // Mode, setting and request all agree, so the reboot runs and its own result, 56,
                 // is returned.
                 r.node = "1";
                 r.mode = "autodeployreboot";
                 r.subOperation = "reboot";
                 r.rebootAfterDeploy = true;
                 r.rebootResult = 56;
                 r.result = 56;
                 r.writes = QStringList{"InstalledPendingReboot" + success};
                 r.ran = QStringList{"reboot"};
                 r.bootSaved = true;
             }),
        with("rc 3 on demand with autoVerify registers the service",
             [&](Row& r) {
                 // The setting is compared without regard to case, as the capitals show.
                 // Registration leaves the verify to a later time, so no verify runs here.
                 r.node = "1";
                 r.verifySetting = "AUTOVERIFY";
                 r.writes = QStringList{"InstalledPendingReboot" + success};
                 r.ran = QStringList{"register"};
                 r.bootSaved = true;
             }),
        with("rc 3 autodeploy with autoVerify does not register",
             [&](Row& r) {
                 // The same setting in autodeploy mode has no effect. With the default
                 // sub-operation the message is plain success, unlike the autodeploy row above
                 // that allows a reboot.
                 r.node = "1";
                 r.mode = "autodeploy";
                 r.verifySetting = "autoVerify";
                 r.writes = QStringList{"InstalledPendingReboot" + success};
                 r.bootSaved = true;
             }),
        with("rc 3 offline: activated, rebooted, waited",
             [&](Row& r) {
                 // Offline, the state is Activated even though a reboot is still due, and the
                 // request alone is enough for the reboot; the on-demand mode does not hold it
                 // back.
                 r.node = "1";
                 r.offline = true;
                 r.rebootAfterDeploy = true;
                 r.writes = QStringList{"Activated" + success};
                 r.ran = QStringList{"reboot"};
                 r.waited = true;
                 r.bootSaved = true;
             }),
        with("rc 3, the state write fails: no reboot",
             [&](Row& r) {
                 // The write is attempted and logged, but its failure ends the run with the result
                 // 1 before the requested reboot. The boot time is saved all the same.
                 r.node = "1";
                 r.rebootAfterDeploy = true;
                 r.report = 1;
                 r.result = 1;
                 r.writes = QStringList{"InstalledPendingReboot" + success};
                 r.bootSaved = true;
             }),
        with("rc 7 names the failed components",
             [&](Row& r) {
                 // Only the failed component is named in the message's argument; a.zip succeeded
                 // and is left out.
                 r.node = "253";
                 r.failedComponent = true;
                 r.result = MessageCode::ZAMDeploymentFailed;
                 r.writes = QStringList{"InstallFailed" + failed};
                 r.additional =
                     QStringList{fullMessageId(MessageCode::ComponentFailedToDeploy) + "(b.zip)"};
             }),
        with("rc 7 without failed components: no argument",
             [&](Row& r) {
                 // The node failed but both components report success, so the message stands
                 // without an argument instead of with an empty one.
                 r.node = "253";
                 r.result = MessageCode::ZAMDeploymentFailed;
                 r.writes = QStringList{"InstallFailed" + failed};
                 r.additional = QStringList{fullMessageId(MessageCode::ComponentFailedToDeploy)};
             }),
        with("rc 5 of an old manager offline: its error code",
             [&](Row& r) {
                 // For the old manager the failure has its own message code, and the error code
                 // from the execution details is passed on as the additional message. The client
                 // wait applies to an offline failure too.
                 r.node = "255";
                 r.offline = true;
                 r.newManager = false;
                 r.managerError = "S-17";
                 r.result = MessageCode::KXZAMDeploymentFailed;
                 r.writes = QStringList{"InstallFailed/" + key(MessageCode::KXZAMDeploymentFailed)};
                 r.additional = QStringList{"S-17"};
                 r.waited = true;
             }),
        with("no install details",
             [&](Row& r) {
                 // Missing details count as a failed deploy, not as nothing to report, and no
                 // additional message is recorded.
                 r.node = QString();
                 r.result = MessageCode::ZAMDeploymentFailed;
                 r.writes = QStringList{"InstallFailed" + failed};
             }),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The log runs on over all rows, so a row looks only at the text after this mark.
        const int mark = m_log->text().size();
        const auto logged = [&](const QString& phrase) {
            return CLogSession::mentions(m_log->text().mid(mark), phrase);
        };
        store(row);
        QStringList ran;
        EXPECT_EQ(complete(row, ran), row.result);
        EXPECT_EQ(stateWrites(mark), row.writes);
        EXPECT_EQ(additionalMessages(), row.additional);
        EXPECT_EQ(ran, row.ran);
        EXPECT_EQ(logged("Waiting for 42 seconds for the client"), row.waited);
        // Compared by boot and not by text: the saved value has to denote the boot that the faked
        // uptime of 3600 seconds implies.
        const QString lastBoot = record("CORQData").value("LastBootUptime").toString();
        EXPECT_EQ(lastBoot != "None", row.bootSaved);
        if (row.bootSaved) {
            EXPECT_EQ(CRebootDetection::compare(lastBoot, CRebootDetection::hostBootTime()),
                      CRebootDetection::Outcome::SameBoot);
        }
        // The end time is recorded only if the install details could be read; otherwise the log
        // has the failure line instead.
        const bool recorded = record(kInventory).contains("DeployEndTime");
        EXPECT_EQ(recorded, !row.node.isNull());
        EXPECT_EQ(logged("Failed to update deploy results"), row.node.isNull());
        // The names of failed components go into the message's argument and are not kept in the
        // inventory record.
        EXPECT_FALSE(record(kInventory).contains("FailedComponents"));
        // Both possible places are cleared, since the next row may use the other manager or none:
        // the last row passes only if no details are left.
        QFile::remove(rooted(kDetails));
        QFile::remove(rooted(kDetailsOld));
        QFile::remove(rooted(kExecutionDetails));
        QFile::remove(rooted(kStaging + "/zam800_b12.txt"));
    }
}

// Covers the time record and the report over two deploys in one process.
TEST_F(CompletionTest, DeployTimeIsMeasuredFromEachDeploysOwnStart) {
    Row row;
    store(row);
    const QDateTime start =
        CRebootDetection::parse(record(kInventory).value("DeployStartTime").toString());
    // An hour, two minutes and five seconds, all of it virtual time.
    clock().advance(3725 * 1000);
    QStringList ran;
    EXPECT_EQ(complete(row, ran), MessageCode::Success);
    QJsonObject inventory = record(kInventory);
    EXPECT_EQ(inventory.value("TotalDeployTimeInSecs").toInt(), 3725);
    // The end is derived from the stored start, so start plus 3725 seconds has to match to the
    // second in the record's own format.
    EXPECT_EQ(inventory.value("DeployEndTime").toString(),
              start.addSecs(3725).toString(CInstallCommandExecutor::kDeployTimeFormat));
    EXPECT_EQ(inventory.value("NodeStatus").toString(), "Success");
    // the results file, and the hint that points to it
    const QString report = CInstallCommandExecutor::deployReportPath();
    EXPECT_EQ(report, rooted("/opt/orq/tmp/logs/orq_deploy_results.txt"));
    EXPECT_TRUE(QFileInfo(report).size() > 0);
    EXPECT_TRUE(m_log->mentions("For more details use orq -status command or review " + report));

    // the next deploy starts anew
    storeInventory(CRebootDetection::format(CClock::currentDateTime()));
    // If the first deploy's start were still in use, the total would come to at least 3725 + 61 =
    // 3786 seconds and not 61.
    clock().advance(61 * 1000);
    EXPECT_EQ(complete(row, ran), MessageCode::Success);
    EXPECT_EQ(record(kInventory).value("TotalDeployTimeInSecs").toInt(), 61);

    // without its folder the report is not written, and the hint is short
    QDir(rooted("/opt/orq/tmp/logs")).removeRecursively();
    QString message;
    // The hint is handed back through the message argument; without a written report it must not
    // point to a file.
    CInstallCommandExecutor::writeDeployReport(m_metadata.get(), message);
    EXPECT_EQ(message, "For more details use orq -status command");
}

// The import has to come before the deploy results are read and recorded, so the hook notes what
// the inventory holds when it is called.
TEST_F(CompletionTest, TheInstallingBackupIsImportedFirst) {
    // Static, so that the lambda can reach it without a capture; it is cleared because it would
    // otherwise keep its entries if the test were repeated in one process.
    static QStringList s_seen;
    s_seen.clear();
    CInstallCommandExecutor::setInstallingBackupImport(
        [](bool quiet, CORQMetadataInterface* metadata, CTQSAdapter*, CTQSInterface*,
           bool offline) {
            // the results are not read yet
            s_seen << QStringLiteral("import quiet=%1 offline=%2 results=%3")
                          .arg(int(quiet))
                          .arg(int(offline))
                          .arg(metadata->getString(NS_SYSTEM_INVENTORY, "DeployEndTime"));
            return 0;
        });
    Row row;
    row.offline = true;
    store(row);
    QStringList ran;
    EXPECT_EQ(complete(row, ran), 0);
    // One entry means one call, and nothing after "results=" means that DeployEndTime was not yet
    // written.
    EXPECT_EQ(s_seen, QStringList{"import quiet=0 offline=1 results="});
}

TEST_F(CompletionTest, AMemberMissingOnTheControllerReadsAsNotSet) {
    // offline rc 3 with a reboot asked: the wait reads WaitTimeInSeconds,
    // the registration Verify; neither may end the run
    Row row;
    row.node = "1";
    row.offline = true;
    row.rebootAfterDeploy = true;
    store(row);
    // Replaces the documents that store has just loaded, so this has to come after it. The
    // documents exist but lack the member, which is a different case from a document that is not
    // there.
    m_tqs->setLoadedDocument(QStringLiteral("Settings"), KSharedPtr(new CKIntent));
    m_tqs->setLoadedDocument(QStringLiteral("KXORQ"), KSharedPtr(new CKIntent));
    QStringList ran;
    EXPECT_EQ(complete(row, ran), MessageCode::Success);
    // A missing Verify reads as no automatic verify, so the registration is skipped and the reboot
    // still runs.
    EXPECT_EQ(ran, QStringList{"reboot"});
    EXPECT_TRUE(m_log->mentions(
        "Field WaitTimeInSeconds is missing while reading from BMX; taking it as not set"));
    // A missing number counts as zero, so the wait is announced but takes no time.
    EXPECT_TRUE(m_log->mentions("Waiting for 0 seconds for the client to read"));
}

// Zero and negative settings do not sleep. The largest row guards the conversion: 3000000 seconds
// are 3000000000 ms, more than a signed 32-bit number holds, so the product has to be formed in 64
// bits.
TEST_F(CompletionTest, ClientWaitFollowsTheControllersSetting) {
    const struct {
        qint64 seconds;
        qint64 sleptMs;
    } rows[] = {{0, 0}, {-5, 0}, {7, 7000}, {3000000, 3000000000LL}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        KSharedPtr settings(new CKIntent);
        settings->setLongLong(QStringLiteral("WaitTimeInSeconds"), row.seconds);
        m_tqs->setLoadedDocument(QStringLiteral("Settings"), settings);
        // The clock adds up all sleeps of the test, so only the difference belongs to this row.
        const qint64 slept = clock().sleptMs();
        CInstallCommandExecutor::waitForClientRead(m_tqs.get());
        EXPECT_EQ(clock().sleptMs() - slept, row.sleptMs);
    }
}

// The manager's kind comes in as an argument here. The stored row has the files of a new manager
// both times, yet the code follows the argument.
TEST_F(CompletionTest, TimeoutFailsTheDeployWithTheManagersCode) {
    for (const bool newManager : {true, false}) {
        SCOPED_TRACE(newManager);
        const int mark = m_log->text().size();
        Row row;
        store(row);
        QStringList ran;
        StandIn executor(m_metadata.get(), QStringLiteral("finish"), 0, &ran);
        const int code =
            newManager ? MessageCode::ZAMDeploymentFailed : MessageCode::KXZAMDeploymentFailed;
        EXPECT_EQ(CInstallCommandExecutor::reportDeploymentTimeout(executor, newManager), code);
        // The failure is also written as the deploy state, with the same code that is returned.
        EXPECT_EQ(stateWrites(mark), QStringList{"InstallFailed/" + key(code)});
        EXPECT_TRUE(m_log->mentions("ZAM process is still running after 6 hour; timeout happened"));
        EXPECT_TRUE(m_log->mentions("Deployment Failed"));
    }
}
