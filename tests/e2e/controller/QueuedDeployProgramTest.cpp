// "orq -deploy" through the real program while the controller's queued
// updates are active: the agent takes its item, applies the component with
// the fake esxcli and writes the outcome back.
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "AdoptedStaging.h"
#include "CLogSession.h"
#include "QueueProgramTest.h"
#include "ZipBuilder.h"

namespace {

const char* const kItem = "/redfish/v1/UpdateService/UpdateTaskQueue/1";

class QueuedDeployProgramTest : public QueueProgramTest {
protected:
    // the agent asked by an administrator, with a staging directory (the
    // agent's own unless another is named)
    void startController(const std::string& updateService, QString staging = QString()) {
        if (staging.isEmpty()) {
            staging = adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")));
        }
        QueueProgramTest::startController(updateService,
                                          QJsonObject{{"@odata.type", "#ORQ.v6_2_1.ORQ"},
                                                      {"OperationRequestor", "OS Administrator"},
                                                      {"StagingDirectory", staging}});
    }
    // one pending item of the agent's, a depot component in the repository,
    // on a host that applies components (7.0 and later)
    void startWithOwnedComponent() {
        startController(R"({"tasks": [{"Id": "1", "State": "Pending", "Filename": "foo.zip",
            "Component": "/redfish/v1/UpdateService/ComponentRepository/foo"}],
          "components": [{"Id": "foo", "Name": "Foo driver", "Filename": "foo.zip",
            "UpdatableBy": ["RuntimeAgent"], "content": {"base64": ")" +
                        depotZip().toBase64().toStdString() + R"("}}]})");
        setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 7.0.3 build-1\n");
    }
    // a software component esxcli takes as a depot
    QByteArray depotZip() {
        const QString inner = root() + QStringLiteral("/inner.zip");
        const QString outer = root() + QStringLiteral("/depot.zip");
        EXPECT_TRUE(writeZip(inner, {{"metadata.zip", "m"}}));
        QFile innerFile(inner);
        EXPECT_TRUE(innerFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(writeZip(outer, {{"foo_1.0-1.zip", innerFile.readAll()}}));
        QFile outerFile(outer);
        EXPECT_TRUE(outerFile.open(QIODevice::ReadOnly));
        return outerFile.readAll();
    }
};

}  // namespace

TEST_F(QueuedDeployProgramTest, OwnedApplyUpdateIsTakenAppliedAndCompleted) {
    startWithOwnedComponent();
    setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
    setFakeStdout(QStringLiteral("esxcli-software-component-apply"),
                  "Installation Result\n   Message: Operation finished successfully.\n"
                  "   Components Installed: foo_1.0-1\n   Reboot Required: false\n");
    const Run deploy = run({"-deploy"});
    EXPECT_EQ(deploy.status, 0) << deploy.output.toStdString() << logText().toStdString();
    const std::vector<Json::Value> sentBack = patches(kItem);
    ASSERT_EQ(sentBack.size(), 2u) << logText().toStdString();
    Json::Value taken(Json::objectValue);
    taken["State"] = "InProgress";
    taken["ResultLog"] = "!ORQ!";
    EXPECT_EQ(sentBack[0], taken);
    EXPECT_EQ(sentBack[1]["State"].asString(), "Complete");
    EXPECT_EQ(sentBack[1]["Result"]["MessageId"].asString(), "Success");
    const std::string log = sentBack[1]["ResultLog"].asString();
    EXPECT_NE(log.find("Orq Tool Installation Log"), std::string::npos) << sentBack[1];
    EXPECT_NE(log.find("Return Code : 0"), std::string::npos) << sentBack[1];
    const bmxemu::RedfishResource* settings =
        m_emulator->model().redfish().find("/redfish/v1/systems/1/kxorq/settings");
    ASSERT_NE(settings, nullptr);
    const std::string messageId = settings->body["MessageID"].asString();
    EXPECT_EQ(messageId.substr(messageId.size() - std::string("BmxQueuedUpdateCompleted").size()),
              "BmxQueuedUpdateCompleted");
}

// The item's last write-back lost (the connection dropped): the run says so
// and fails, the outcome is kept in the vital directory, and the next run
// sends it, as the deploy had decided it, instead of a failure; once taken
// it is kept no more.
TEST_F(QueuedDeployProgramTest, ALostWriteBackIsKeptAndSentByTheNextRun) {
    startWithOwnedComponent();
    setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
    setFakeStdout(QStringLiteral("esxcli-software-component-apply"),
                  "Installation Result\n   Message: Operation finished successfully.\n"
                  "   Components Installed: foo_1.0-1\n   Reboot Required: false\n");
    const int64_t lost = m_emulator->addFault(
        bmxemu::parseScenarioText(std::string(R"({"on": "request", "method": "PATCH", "path": ")") +
                                  kItem + R"(", "skip": 1, "times": 0, "answer": "drop"})"));
    const Run first = run({"-deploy"});
    EXPECT_EQ(first.status, 1) << first.output.toStdString() << logText().toStdString();
    EXPECT_TRUE(first.output.contains(
        QStringLiteral("The BMX did not take the outcome of the task %1").arg(kItem)))
        << first.output.toStdString();
    EXPECT_EQ(m_emulator->model().redfish().find(kItem)->body["State"].asString(), "InProgress");
    const std::vector<Json::Value> dropped = patches(kItem);
    ASSERT_GE(dropped.size(), 2u) << logText().toStdString();
    const Json::Value decided = dropped.back();
    EXPECT_EQ(decided["State"].asString(), "Complete");
    EXPECT_EQ(decided["Result"]["MessageId"].asString(), "Success");
    EXPECT_NE(decided["ResultLog"].asString().find("Return Code : 0"), std::string::npos);
    // the kept record: the item, its state and result word, the saved log's package
    const QString kept = QStringLiteral("/opt/orq/vital/CQueuedTaskOutcome.json");
    ASSERT_TRUE(exists(kept));
    struct stat mode {};
    ASSERT_EQ(::stat(QFile::encodeName(rooted(kept)).constData(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 07777, 0600u);
    EXPECT_EQ(QJsonDocument::fromJson(readFile(kept)).object(),
              (QJsonObject{{"Item", kItem},
                           {"State", "Complete"},
                           {"MessageId", "Success"},
                           {"ComponentLog", "foo.zip"}}));

    ASSERT_TRUE(m_emulator->model().removeFault(lost));
    const Run second = run({"-deploy"});
    EXPECT_EQ(second.status, 0) << second.output.toStdString() << logText().toStdString();
    const std::vector<Json::Value> sentBack = patches(kItem);
    ASSERT_EQ(sentBack.size(), dropped.size() + 1) << logText().toStdString();
    EXPECT_EQ(sentBack.back(), decided);
    const Json::Value item = m_emulator->model().redfish().find(kItem)->body;
    EXPECT_EQ(item["State"].asString(), "Complete");
    EXPECT_EQ(item["Result"]["MessageId"].asString(), "Success");
    EXPECT_FALSE(exists(kept));
    // installed once: the second run only wrote back
    int applied = 0;
    for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
        applied += call.mid(0, 3) == QStringList({"software", "component", "apply"}) ? 1 : 0;
    }
    EXPECT_EQ(applied, 1);
}

// The controller refuses the take-over of the agent's item: nothing is
// downloaded, installed or kept, the item stays pending, and the run says so
// and fails.
TEST_F(QueuedDeployProgramTest, ARefusedTakeOverIsToldAndFails) {
    startWithOwnedComponent();
    setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
    m_emulator->addFault(
        bmxemu::parseScenarioText(std::string(R"({"on": "request", "method": "PATCH", "path": ")") +
                                  kItem + R"(", "times": 0, "answer": "status", "status": 403})"));
    const Run deploy = run({"-deploy"});
    EXPECT_EQ(deploy.status, 1) << deploy.output.toStdString() << logText().toStdString();
    EXPECT_TRUE(deploy.output.contains(
        QStringLiteral("The BMX did not let ORQ take over the task %1").arg(kItem)))
        << deploy.output.toStdString();
    EXPECT_EQ(m_emulator->model().redfish().find(kItem)->body["State"].asString(), "Pending");
    for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
        EXPECT_NE(call.mid(0, 3), (QStringList{"software", "component", "apply"}));
    }
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/staging/foo.zip")));
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/vital/CQueuedTaskOutcome.json")));
}

TEST_F(QueuedDeployProgramTest, CommandNotCarriedOutEndsInExceptionAndFails) {
    startController(R"({"tasks": [{"Id": "1", "State": "Pending", "Command": "ResetBmc"},
                                   {"Id": "2", "State": "Pending", "Command": "Wait"}]})");
    const Run deploy = run({"-deploy"});
    EXPECT_EQ(deploy.status, 1) << deploy.output.toStdString();
    const std::vector<Json::Value> sentBack = patches(kItem);
    ASSERT_EQ(sentBack.size(), 2u);
    Json::Value failed(Json::objectValue);
    failed["State"] = "Exception";
    failed["ResultLog"] = "!ORQ!";
    failed["Result"]["MessageId"] = "UpdateNotApplicable";
    EXPECT_EQ(sentBack[1], failed);
    EXPECT_TRUE(patches("/redfish/v1/UpdateService/UpdateTaskQueue/2").empty());
    EXPECT_TRUE(
        deploy.output.contains("Command is ResetBmc : command execution is not implemented"))
        << deploy.output.toStdString();
}

// The queued-update run with a staging directory of another user: it is not
// emptied, no item is taken, nothing is downloaded or applied.
TEST_F(QueuedDeployProgramTest, AStagingDirectoryOfAnotherUserTakesNoItem) {
    startWithOwnedComponent();
    const QString staging = rooted(QStringLiteral("/opt/orq/staging"));
    writeFile(QStringLiteral("/opt/orq/staging/theirs.zip"), "theirs");
    ASSERT_EQ(::chown(QFile::encodeName(staging).constData(), 65534, 65534), 0);
    const Run deploy = run({"-deploy"});
    EXPECT_EQ(deploy.status, 1) << deploy.output.toStdString();
    EXPECT_TRUE(patches(kItem).empty());
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/staging/theirs.zip")), QByteArray("theirs"));
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/staging/foo.zip")));
    for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
        EXPECT_NE(call.mid(0, 3), (QStringList{"software", "component", "apply"}));
    }
    EXPECT_TRUE(deploy.output.contains(QStringLiteral("Failed to clear staging directory")))
        << deploy.output.toStdString();
    EXPECT_TRUE(CLogSession::mentions(
        logText(), "Staging directory " + staging + " is refused: it belongs to another user"))
        << logText().toStdString();
}

// Whoever writes the controller's settings names root's ".ssh" as the
// staging directory and queues a component file named "authorized_keys":
// nothing is made below the home, nothing is downloaded, nothing written.
// In the agent's own directory the name alone refuses the item before its
// download.
TEST_F(QueuedDeployProgramTest, AComponentNamedAuthorizedKeysGetsNothingWritten) {
    const struct {
        const char* what;
        const char* staging;
        const char* logged;
    } rows[] = {
        {"root's .ssh", "/root/.ssh", "is refused: it lies in a home directory"},
        {"the agent's own", "/opt/orq/staging", "The component is not a VMWARE component"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        makeDir(QStringLiteral("/root"));
        const QString staging = rooted(QLatin1String(row.staging));
        if (QLatin1String(row.staging) == QLatin1String("/opt/orq/staging")) {
            adoptStagingDirectory(staging);
        }
        startController(
            R"({"tasks": [{"Id": "1", "State": "Pending", "Filename": "authorized_keys",
                "Component": "/redfish/v1/UpdateService/ComponentRepository/keys"}],
              "components": [{"Id": "keys", "Name": "Keys", "Filename": "authorized_keys",
                "UpdatableBy": ["RuntimeAgent"], "content": "ssh-ed25519 AAAA attacker"}]})",
            staging);
        setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 7.0.3 build-1\n");
        const Run deploy = run({"-deploy"});
        EXPECT_FALSE(exists(QStringLiteral("/root/.ssh"))) << deploy.output.toStdString();
        QStringList written;
        for (const QString& path : entriesBelowRoot()) {
            if (path.endsWith(QLatin1String("/authorized_keys"))) {
                written << path;
            }
        }
        EXPECT_EQ(written, QStringList());
        EXPECT_FALSE(
            deploy.output.contains(QStringLiteral("Downloading component authorized_keys")))
            << deploy.output.toStdString();
        EXPECT_TRUE(CLogSession::mentions(logText(), QLatin1String(row.logged)))
            << logText().toStdString();
    }
}
