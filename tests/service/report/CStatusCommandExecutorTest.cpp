// The status command over the report fixture's local records: the report
// form, the live server-settings form (task states from the controller
// view's loaded task settings) and, against the emulator's security state,
// the offline form.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <memory>
#include <optional>

#include "CBmxEmulator.h"
#include "ReportTest.h"
#include "constants/Constants.h"
#include "model/CBmxScenario.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkSecurity.h"
#include "report/CStatusCommandExecutor.h"
#include "sync/CTQSInterfaceDouble.h"

namespace {

class StatusCommandTest : public ReportTest {
protected:
    void TearDown() override {
        stopController();
        ReportTest::TearDown();
    }

    // a controller over the channel in the given security state (3 "Production", 4 "High Security")
    void startController(int securityState) {
        m_emulator = std::make_unique<bmxemu::CBmxEmulator>(root().toStdString());
        m_emulator->start(bmxemu::parseScenarioText(
            R"({"channel": {"devices": 2}, "controller": {"generation": 5, "securityState": )" +
            std::to_string(securityState) + "}}"));
        // the client finds a channel controller; its own channel holds one device
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
        // the status reply travels in the clear, as on a controller that
        // does not secure the channel
        PlnkInitialize(nullptr);
        PlnkDisableSecurity();
    }
    void stopController() {
        if (m_emulator) {
            PlnkEnableSecurity();
            PlnkTerminate();
        }
        m_emulator.reset();
    }
    // the adapter of a Redfish or a legacy controller
    void useRedfish(bool redfish) {
        m_metadata.reset();
        m_tqs.reset();
        m_adapter =
            std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, redfish);
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_store = std::make_unique<CJsonInterface>(false, true, *m_adapter);
        m_metadata = std::make_unique<CORQMetadataInterface>(m_tqs.get(), m_store.get(), false);
    }
    // the external manager's task settings as the controller view loaded them
    void loadTasks(const QJsonArray& tasks) {
        m_tqs->setLoadedDocument(NS_QH_TASK_SETTINGS, record(QJsonObject{{"TaskSettings", tasks}}));
    }
    void loadBaselineSettings(bool withForceMembers) {
        QJsonObject baseline{{"BaselineUri", ""}};
        if (withForceMembers) {
            baseline.insert("Downgrade", false);
            baseline.insert("Rewrite", false);
        }
        m_tqs->setLoadedDocument(NS_SERVER_SETTINGS, record(baseline));
    }
    static KSharedPtr record(const QJsonObject& object) {
        return CKIntent::fromJson(QString::fromUtf8(QJsonDocument(object).toJson()));
    }
    static QJsonObject task(const QString& type, const QString& state) {
        return QJsonObject{
            {"Order", 1},
            {"Properties", QJsonObject{{"BaselineSettings", QJsonObject{{"Type", type}}},
                                       {"TaskResults", QJsonObject{{"TaskState", state}}}}}};
    }

    struct Run {
        int result;
        QString output;
    };
    Run run(bool serverSettings, bool autoMode = false) {
        writeRecords();
        testing::internal::CaptureStdout();
        CStatusCommandExecutor executor(autoMode, false, m_metadata.get(), false, serverSettings);
        const int result = executor.execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }

    std::unique_ptr<bmxemu::CBmxEmulator> m_emulator;
};

TEST_F(StatusCommandTest, TheReportFormPrintsTheReportInEveryDeployState) {
    for (const char* state : {"Pending", "Staged", "InstallFailed", "Activated"}) {
        SCOPED_TRACE(state);
        m_settings.insert("RequestStatus", state);
        const QString report = consoleReport();
        const Run status = run(false);
        EXPECT_EQ(status.result, 0);
        EXPECT_EQ(status.output, report);
        EXPECT_TRUE(hasLine(status.output, "Task Status"));
    }
}

TEST_F(StatusCommandTest, TheLiveFormAnswersWhetherAnOfflineUpdateMayProceed) {
    struct Case {
        const char* name;
        const char* deployState;
        QJsonArray tasks;
        bool redfish;
        const char* taskStatus;
        int result;
    } cases[] = {
        {"no tasks, deploy pending",
         "Pending",
         {},
         true,
         "Bios:N/A; LocalStorage:N/A; Deploy:Pending",
         0},
        {"no tasks, nothing pending",
         "Activated",
         {},
         true,
         "Bios:N/A; LocalStorage:N/A; Deploy:Activated",
         1},
        {"BIOS pending",
         "Activated",
         {task("STORAGE", "Running"), task("BIOS", "Pending")},
         true,
         "Bios:Pending; LocalStorage:Running; Deploy:Activated",
         0},
        {"storage pending, types in any case",
         "Activated",
         {task("bios", "Completed"), task("Storage", "pending")},
         true,
         "Bios:Completed; LocalStorage:pending; Deploy:Activated",
         0},
        {"the later BIOS task wins",
         "Activated",
         {task("BIOS", "Pending"), task("BIOS", "Failed")},
         true,
         "Bios:Failed; LocalStorage:N/A; Deploy:Activated",
         1},
        {"staged on Redfish waits for the update",
         "Staged",
         {},
         true,
         "Bios:N/A; LocalStorage:N/A; Deploy:Pending",
         0},
        {"installing on Redfish too",
         "installing",
         {},
         true,
         "Bios:N/A; LocalStorage:N/A; Deploy:Pending",
         0},
        {"staged on a legacy controller stays staged",
         "Staged",
         {},
         false,
         "Bios:N/A; LocalStorage:N/A; Deploy:Staged",
         1},
        {"a task without its results or type is skipped",
         "Activated",
         {QJsonObject{
              {"Properties", QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "BIOS"}}}}}},
          QJsonObject{
              {"Properties", QJsonObject{{"TaskResults", QJsonObject{{"TaskState", "Pending"}}}}}}},
         true,
         "Bios:N/A; LocalStorage:N/A; Deploy:Activated",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRedfish(c.redfish);
        loadTasks(c.tasks);
        writeRecord("CQHData",
                    QJsonObject{{"ApplianceUri", "https://appliance/x"},
                                {"InstallType", "Full"},
                                {"BaselineUri", "https://host/b.iso"},
                                {"InstallState", QJsonObject{{"State", c.deployState}}}});
        const Run status = run(true);
        EXPECT_EQ(status.result, c.result);
        EXPECT_EQ(
            lines(status.output),
            (QStringList{labelLine("Update Manager URL", "https://appliance/x"),
                         labelLine("Deploy Type", "Full"), labelLine("Task Status", c.taskStatus),
                         labelLine("Baseline URI", "https://host/b.iso"),
                         labelLine("Force Deploy", "No"),
                         labelLine("BMX Security Mode", "Production")}));
    }
}

TEST_F(StatusCommandTest, TheUpdateManagersUrlIsShownWithoutItsPassword) {
    loadTasks({task("BIOS", "Pending")});
    const struct {
        const char* uri;
        const char* shown;
    } rows[] = {
        {"https://admin:hunter2@appliance/x", "https://<********>appliance/x"},
        {"HTTPS://admin:hunter2@appliance/x", "HTTPS://<********>appliance/x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        writeRecord("CQHData", QJsonObject{{"ApplianceUri", row.uri},
                                           {"InstallState", QJsonObject{{"State", "Pending"}}}});
        const Run status = run(true);
        EXPECT_EQ(status.result, 0);
        EXPECT_EQ(lines(status.output).value(0), labelLine("Update Manager URL", row.shown));
        EXPECT_FALSE(status.output.contains(QStringLiteral("hunter2")));
        EXPECT_FALSE(m_log->mentions(QStringLiteral("hunter2")));
    }
}

TEST_F(StatusCommandTest, ARefusalNamesAllThreeStatesAndNoLabelLineIsLogged) {
    loadTasks({task("STORAGE", "Activated"), task("BIOS", "Failed")});
    writeRecord("CQHData", QJsonObject{{"ApplianceUri", "https://appliance/x"},
                                       {"InstallState", QJsonObject{{"State", "Activated"}}}});
    // the lines go to standard output even when the console is otherwise quiet
    const Run status = run(true, true);
    EXPECT_EQ(status.result, 1);
    EXPECT_TRUE(
        m_log->logged(QStringLiteral("Cannot proceed offline update wit Deploy: Activated, "
                                     "LocalStorage: Activated, Bios: Failed")));
    EXPECT_EQ(lines(status.output).size(), 6);
    for (const QString& label : {"Update Manager URL", "Task Status", "BMX Security Mode"}) {
        EXPECT_FALSE(m_log->mentions(labelPrefix(label))) << label.toStdString();
    }
    EXPECT_FALSE(m_log->mentions(QStringLiteral("https://appliance/x")));
}

TEST_F(StatusCommandTest, WithoutAnInstallStateNothingIsPrintedAndTheUpdateMayNotProceed) {
    loadTasks({task("BIOS", "Pending")});
    for (const bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord);
        if (withRecord) {
            writeRecord("CQHData", QJsonObject{{"ApplianceUri", "https://appliance/x"}});
        } else {
            QFile::remove(rooted(QStringLiteral("/opt/orq/vital/CQHData.json")));
        }
        const Run status = run(true);
        EXPECT_EQ(status.result, 1);
        EXPECT_EQ(status.output, QString());
        EXPECT_TRUE(m_log->logged(
            QStringLiteral("Unable to read InstallState from kxserversettings namespace")));
    }
}

TEST_F(StatusCommandTest, ForceValuesFollowWhetherTheManagerKnowsDowngradeAndRewrite) {
    struct Case {
        const char* name;
        bool forceMembers;
        std::optional<QJsonObject> options;
        bool forceInstall;
        QStringList forceLines;
    } cases[] = {
        {"members, stored values shown",
         true,
         QJsonObject{{"Downgrade", true}, {"Rewrite", false}},
         true,
         {labelLine("Force Deploy", "No"), labelLine("Downgrade", "Yes"),
          labelLine("Rewrite", "No")}},
        {"members, no options, forced install",
         true,
         std::nullopt,
         true,
         {labelLine("Force Deploy", "No")}},
        {"members, no options, no force",
         true,
         std::nullopt,
         false,
         {labelLine("Force Deploy", "No"), labelLine("Downgrade", "No"),
          labelLine("Rewrite", "No")}},
        {"no members, a stored rewrite forces",
         false,
         QJsonObject{{"Downgrade", false}, {"Rewrite", true}},
         false,
         {labelLine("Force Deploy", "Yes")}},
        {"no members, nothing stored, force as read",
         false,
         QJsonObject{{"Downgrade", false}, {"Rewrite", false}},
         true,
         {labelLine("Force Deploy", "Yes")}},
        {"no members, nothing set",
         false,
         QJsonObject{{"Downgrade", false}, {"Rewrite", false}},
         false,
         {labelLine("Force Deploy", "No")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRedfish(true);
        loadBaselineSettings(c.forceMembers);
        m_settings.remove("InstallationOptions");
        if (c.options) {
            m_settings.insert("InstallationOptions", *c.options);
        }
        writeRecord("CQHData", QJsonObject{{"ForceInstall", c.forceInstall},
                                           {"BaselineUri", "https://admin:secret@host/b.iso"},
                                           {"InstallState", QJsonObject{{"State", "Pending"}}}});
        const Run status = run(true);
        EXPECT_EQ(status.result, 0);
        QStringList all = lines(status.output);
        ASSERT_GE(all.size(), 5);
        // the password never reaches the console
        EXPECT_EQ(all.at(3), labelLine("Baseline URI", "https://<********>host/b.iso"));
        EXPECT_EQ(all.mid(4, all.size() - 5), c.forceLines);
        EXPECT_EQ(all.last(), labelLine("BMX Security Mode", "Production"));
    }
}

TEST_F(StatusCommandTest, OutsideProductionOnlyTheTwoOfflineLinesAreShown) {
    startController(4);
    // no task pending and no install state: the offline form does not look
    writeRecord("CQHData", QJsonObject{{"ApplianceUri", "https://appliance/x"}});
    const QString usb = QStringLiteral("/vmfs/volumes/usb0");
    makeDir(usb);
    setFakeStdout(QStringLiteral("mount"),
                  "/dev/sda5 on /bootbank type vfat (rw)\n"
                  "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\n");
    for (const bool withInstallSet : {false, true}) {
        SCOPED_TRACE(withInstallSet);
        if (withInstallSet) {
            writeFile(usb + QStringLiteral("/installset.json"), "{}");
        }
        const Run status = run(true);
        EXPECT_EQ(status.result, 0);
        EXPECT_EQ(lines(status.output),
                  (QStringList{
                      labelLine("Task Status", QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:") +
                                                   (withInstallSet ? "Pending" : "Uninitialized")),
                      labelLine("BMX Security Mode", "High Security")}));
    }
}

TEST_F(StatusCommandTest, InProductionTheLiveFormAnswers) {
    startController(3);
    writeRecord("CQHData", QJsonObject{{"InstallState", QJsonObject{{"State", "Activated"}}}});
    const Run status = run(true);
    EXPECT_EQ(status.result, 1);
    ASSERT_FALSE(lines(status.output).isEmpty());
    EXPECT_EQ(lines(status.output).last(), labelLine("BMX Security Mode", "Production"));
    EXPECT_TRUE(m_log->logged(QStringLiteral("BMX is in Production mode")));
}

}  // namespace
