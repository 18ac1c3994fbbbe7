#include <gtest/gtest.h>

#include <QFile>
#include <memory>
#include <vector>

#include "AdapterFixture.h"
#include "adapter/documents/CBMXTaskQueueNS.h"
#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/CTaskSettingsNS.h"
#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "kintent/CKIntent.h"

// The adapter's namespace operations, controller facts and preconditions
// against the emulator: a type 7 controller over the virtual NIC unless a
// case says otherwise.
class TQSAdapterNamespacesTest : public AdapterFixture {
protected:
    static constexpr const char* kRoot = "/redfish/v1/systems/1/kxorq/";
    // the agent registered as provider of its root, so its pages are served
    static constexpr const char* kProvider =
        R"("/redfish/v1/Providers/1": {"Resources": [{"href": "/redfish/v1/systems/1/kxorq/"}]})";

    void resources(const std::string& members) {
        emulator().apply(
            bmxemu::parseScenarioText(R"({"redfish": {"resources": {)" + members + "}}}"));
    }
    static KSharedPtr record(const char* json) {
        return CKIntent::fromJson(QString::fromUtf8(json));
    }

    QString m_tag;
};

namespace {

constexpr const char* kValidRoot =
    R"({"PollingIntervalInMinutes": 30, "StagingDirectory": "/opt/orq/tmp/stagingdirectory",
        "Mode": "OnDemand", "OperationRequestor": "OS Administrator"})";

}  // namespace

TEST_F(TQSAdapterNamespacesTest, RootReadRetriesOnceOnNoContent) {
    startVnic();
    adapter();
    // 204 twice: 20 after two GETs and both lines
    fault("[" + answerRule("GET", kRoot, 204, 2) + "]");
    size_t from = journal("request").size();
    CKXToolsNS document;
    document.setString(QStringLiteral("kept"), QStringLiteral("yes"));
    EXPECT_EQ(adapter().getToolsNamespace(document, m_tag), 20);
    EXPECT_EQ(sent("GET", kRoot, from).size(), 2u);
    EXPECT_TRUE(logMentions(QStringLiteral("Failed to get data from orq name space, retrying.")));
    EXPECT_TRUE(logMentions(QStringLiteral("Failed to get data from orq name space.")));
    EXPECT_EQ(document.getString(QStringLiteral("kept"), nullptr), QStringLiteral("yes"));

    // 204 then a valid document: taken on the second read
    resources(std::string(kProvider) + R"(, "/redfish/v1/systems/1/kxorq": )" + kValidRoot);
    fault("[" + answerRule("GET", kRoot, 204, 1) + "]");
    from = journal("request").size();
    EXPECT_EQ(adapter().getToolsNamespace(document, m_tag), 0);
    EXPECT_EQ(sent("GET", kRoot, from).size(), 2u);
    EXPECT_EQ(document.getInt(QStringLiteral("PollingIntervalInMinutes"), nullptr), 30);
    EXPECT_FALSE(document.hasAttribute(QStringLiteral("kept")));
    EXPECT_FALSE(m_tag.isEmpty());
    EXPECT_TRUE(adapter().hasToolsNamespace(m_tag));

    // 204 then a document that fails its checks: 1; a document failing at once: 1, one read
    resources(std::string(kProvider) + R"(, "/redfish/v1/systems/1/kxorq": {"Mode": "x"})");
    fault("[" + answerRule("GET", kRoot, 204, 1) + "]");
    EXPECT_EQ(adapter().getToolsNamespace(document, m_tag), 1);
    fault("[]");
    from = journal("request").size();
    EXPECT_EQ(adapter().getToolsNamespace(document, m_tag), 1);
    EXPECT_EQ(sent("GET", kRoot, from).size(), 1u);
    // 72 for the root is passed up; for the settings page it is 1
    resources(std::string());
    EXPECT_EQ(adapter().getToolsNamespace(document, m_tag), 72);
    CKXToolsSettingsNS settings;
    EXPECT_EQ(adapter().getToolsSettings(settings, m_tag), 1);
    EXPECT_TRUE(logMentions(QStringLiteral("Failed to get data from orq settings name space")));
}

TEST_F(TQSAdapterNamespacesTest, RefusedDocumentsAndMissingMembersSendNothing) {
    startVnic();
    adapter();
    const size_t from = journal("request").size();
    CKXToolsSettingsNS settings;
    settings.setString(QStringLiteral("BaselineUri"), QStringLiteral("ftp://x"));
    EXPECT_EQ(adapter().putToolsSettings(settings, m_tag), 1);
    EXPECT_TRUE(logMentions(QStringLiteral("Failed to put into orq settings name space")));
    CKXToolsNS root;
    EXPECT_EQ(adapter().putToolsNamespace(root, m_tag), 1);
    EXPECT_TRUE(logMentions(QStringLiteral("Failed to put into kxorq name space")));
    const KSharedPtr source = record(R"({"Mode": "AutoStage"})");
    EXPECT_EQ(adapter().patchToolsSettingsMember(*source, QStringLiteral("Missing"), 3, m_tag), 1);
    EXPECT_EQ(adapter().patchBaselineSettingsMember(*source, QString(), 3, m_tag), 1);
    EXPECT_EQ(journal("request").size(), from);
}

TEST_F(TQSAdapterNamespacesTest, WritesGoWholeOrAsOneMemberToTheirPages) {
    startVnic();
    adapter();
    resources(std::string(kProvider) +
              R"(, "/redfish/v1/systems/1/kxorq/settings": {"Mode": "x"})");
    // one member, alone in the body
    const KSharedPtr source = record(R"({"Mode": "AutoStage", "PollingIntervalInMinutes": 5})");
    size_t from = journal("request").size();
    EXPECT_EQ(adapter().patchToolsSettingsMember(*source, QStringLiteral("Mode"), 3, m_tag), 0);
    std::vector<Json::Value> patches = sent("PATCH", "/redfish/v1/systems/1/kxorq/settings/", from);
    ASSERT_EQ(patches.size(), 1u);
    Json::Value expected(Json::objectValue);
    expected["Mode"] = "AutoStage";
    EXPECT_EQ(bodyOf(patches[0]), expected);
    // the external manager's task settings go whole to its "tasksettings" page
    from = journal("request").size();
    adapter().patchQHTaskSettings(*source, m_tag);
    EXPECT_EQ(sent("PATCH", "/redfish/v1/systems/1/kxserversettings/tasksettings/", from).size(),
              3u);

    // the defaults of a new root: the agent's staging directory while no
    // local record exists, the service version always
    CKXToolsNS root(*record(kValidRoot));
    root.setString(QStringLiteral("StagingDirectory"), QStringLiteral("/chosen"));
    from = journal("request").size();
    EXPECT_EQ(adapter().putToolsNamespaceDefaults(root, m_tag), 0);
    std::vector<Json::Value> puts = sent("PUT", kRoot, from);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(bodyOf(puts[0])["StagingDirectory"].asString(),
              rooted(DEFAULT_STAGING_DIRECTORY_PATH).toStdString());
    EXPECT_EQ(bodyOf(puts[0])["ServiceVersion"], "6.2.1.");
    writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), R"({"Mode": "ondemand"})");
    root.setString(QStringLiteral("StagingDirectory"), QStringLiteral("/chosen"));
    from = journal("request").size();
    EXPECT_EQ(adapter().putToolsNamespaceDefaults(root, m_tag), 0);
    puts = sent("PUT", kRoot, from);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(bodyOf(puts[0])["StagingDirectory"], "/chosen");

    // the default task settings come from the data file beside the program
    CTaskSettingsNS taskSettings;
    EXPECT_EQ(adapter().putDefaultTaskSettings(taskSettings), 1);
    EXPECT_TRUE(logMentions(QStringLiteral("Failed to read initial values from %1")
                                .arg(rooted(QStringLiteral("/opt/orq/bin/../data/"
                                                           "ORQTasksettings.json")))));
    makeDir(QStringLiteral("/opt/orq/bin"));
    writeFile(QStringLiteral("/opt/orq/data/ORQTasksettings.json"), R"({"Tasks": []})");
    from = journal("request").size();
    EXPECT_EQ(adapter().putDefaultTaskSettings(taskSettings), 0);
    EXPECT_EQ(sent("PUT", "/redfish/v1/systems/1/kxorq/tasksettings/", from).size(), 1u);
}

TEST_F(TQSAdapterNamespacesTest, PlainResourcesAndTheTaskQueue) {
    startVnic();
    adapter();
    // text before the object is skipped
    fault("[" + answerRule("GET", "/redfish/v1/Systems/1", 200, 1, R"("junk {\"Name\": \"a\"}")") +
          "]");
    KSharedPtr read;
    EXPECT_EQ(adapter().getResource(QStringLiteral("/redfish/v1/Systems/1"), read, m_tag), 0);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read->getString(QStringLiteral("Name"), nullptr), QStringLiteral("a"));
    EXPECT_TRUE(adapter().resourceExists(m_tag));

    resources(R"("/redfish/v1/UpdateService/UpdateTaskQueue/1": {"State": "Pending"})");
    CBMXTaskQueueNS queue;
    EXPECT_EQ(adapter().getTaskQueue(queue, m_tag), 0);
    EXPECT_EQ(queue.getLongLong(QStringLiteral("Members@odata.count"), nullptr), 1);
    KSharedPtr expanded;
    EXPECT_EQ(adapter().getResource(URI_UPDATE_TASK_QUEUE_EXPANDED, expanded, m_tag), 0);
    const KSharedPtr first = expanded->getIntentListAt(QStringLiteral("Members"), 0, nullptr);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->getString(QStringLiteral("State"), nullptr), QStringLiteral("Pending"));
    // the legacy set never reads it
    m_adapter.reset();
    const size_t from = journal("request").size();
    CBMXTaskQueueNS untouched;
    EXPECT_EQ(adapter(false).getTaskQueue(untouched, m_tag), 0);
    EXPECT_FALSE(untouched.hasAttribute(QStringLiteral("Members")));
    EXPECT_TRUE(sent("GET", "/redfish/v1/updateService/updatetaskqueue/", from).empty());
    EXPECT_TRUE(
        logMentions(QStringLiteral("Skip reading BMX Task Queue as system is not a Wex10 system")));
}

TEST_F(TQSAdapterNamespacesTest, EachRunEndsItsSessionWithinTheControllersLimit) {
    startVnic(R"("sessions": {"limit": 3})");
    std::vector<std::unique_ptr<CTQSAdapter>> runs;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // each run's adapter lives on; its session must not
        runs.push_back(
            std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, true));
        runs.back()->setBMXCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        KSharedPtr read;
        EXPECT_EQ(runs.back()->getResource(QStringLiteral("/redfish/v1/Systems/1"), read, m_tag),
                  0);
        EXPECT_EQ(runs.back()->deleteSession(m_tag), 0);
        EXPECT_EQ(runs.back()->redfishLib(), nullptr);
    }
    size_t logouts = 0;
    for (const Json::Value& entry : sent("DELETE")) {
        logouts += entry["path"].asString().rfind("/redfish/v1/SessionService/Sessions/", 0) == 0 &&
                           entry["status"].asInt() < 300
                       ? 1
                       : 0;
    }
    EXPECT_EQ(logouts, 10u);
    // nothing left to end
    EXPECT_EQ(runs.front()->deleteSession(m_tag), 1);
}

TEST_F(TQSAdapterNamespacesTest, FactsOverTheVirtualNic) {
    startVnic();
    adapter();
    resources(R"("/redfish/v1/Managers/1/DateTime": {"DateTime": "2026-12-26T10:00:00Z"},
                 "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication":
                     {"CertificateLoginEnabled": true},
                 "/redfish/v1": {"Oem": {"Kdx": {"Manager": [
                     {"ExternalManager": "managed by vantor cloud services"},
                     {"ExternalManager": "Vantor Cloud"}, {"ManagerType": "BMX"}]}}})");
    EXPECT_EQ(adapter().getBMXDateTime(m_tag), QStringLiteral("2026-12-26T10:00:00Z"));
    EXPECT_TRUE(adapter().isManagedByVTC());
    EXPECT_EQ(logText().count(QStringLiteral("Server Managed by VTC")), 2);
    EXPECT_FALSE(adapter().isManagedByQH());
    bool certificateLogin = false;
    bool strictCac = true;
    EXPECT_EQ(adapter().getCertificateLoginFlags(certificateLogin, strictCac), 0);
    EXPECT_TRUE(certificateLogin);
    EXPECT_FALSE(strictCac);
    EXPECT_TRUE(logMentions(
        QStringLiteral("isCertificateLoginEnabled is - 1 and isStrictCACModeEnabled is - 0")));
    // no clock to read
    fault("[" + answerRule("GET", "/redfish/v1/Managers/1/DateTime/", 500, 0) + "]");
    EXPECT_TRUE(adapter().getBMXDateTime(m_tag).isEmpty());
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to get BMX Time at this moment.")));

    // the security service's words
    fault("[]");
    const struct {
        const char* served;
        const char* state;
    } rows[] = {{"SecureStandard", "SecureStandard"},
                {"FIPS", "FIPS"},
                {"CNSA", "CNSA"},
                {"securestandard", "SecureStandard"},
                {"CNSA or FIPS", "FIPS"},
                {"HighSecurity", ""},
                {"Production", "Production"},
                {"production", "Production"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.served);
        resources(R"("/redfish/v1/Managers/1/SecurityService": {"SecurityState": ")" +
                  std::string(row.served) + R"("})");
        QString state;
        EXPECT_EQ(adapter().getSecurityState(state), 0);
        EXPECT_EQ(state, QString::fromLatin1(row.state));
    }
    EXPECT_TRUE(logMentions(
        QStringLiteral("Bmx type could not be detected. Security State in BMX is unknown")));
    // the log names a state the agent has no word for
    EXPECT_TRUE(logMentions(QStringLiteral("The security state BMX gave is HighSecurity")));
}

TEST_F(TQSAdapterNamespacesTest, SecurityStateOverTheChannel) {
    const struct {
        int state;
        const char* word;
    } rows[] = {{3, "Production"}, {4, "High Security"}, {5, "FIPS"}, {6, "CNSA"}};
    startChannel(3);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        emulator().apply(
            bmxemu::parseScenarioText(R"({"controller": {"generation": 5, "securityState": )" +
                                      std::to_string(row.state) + "}}"));
        QString state;
        EXPECT_EQ(adapter().getSecurityState(state), 0);
        EXPECT_EQ(state, QString::fromLatin1(row.word));
    }
}

TEST_F(TQSAdapterNamespacesTest, NoSecurityStateWithoutADetectedController) {
    startChannel(3);
    emulator().apply(bmxemu::parseScenarioText(R"({"channel": {"devices": 0}})"));
    QString state;
    EXPECT_EQ(adapter().getSecurityState(state), 1);
    EXPECT_TRUE(state.isEmpty());
    EXPECT_TRUE(logMentions(
        QStringLiteral("Bmx version could not be detected. Failed to determine security state.")));
}

namespace {

const QString kCommunication = QStringLiteral(
    "Communication to BMX failed. If BMX is configured in any of the higher security modes, then "
    "use orq -set bmxusername=<username> bmxpassword=<password> to set the BMX credentials. If "
    "BMX is in CAC mode, then use orq -addcertificate <path_to_certificate_file> to set the "
    "certificate details");

}  // namespace

TEST_F(TQSAdapterNamespacesTest, EachPreconditionMessageIsPrintedOnce) {
    enum Road { Vnic, Channel, Undetected };
    const struct {
        const char* name;
        Road road;
        int securityState;
        bool legacy;
        bool driver;
        bool service;
        int generation;  // with firmware 2.29
        QString message;
    } rows[] = {
        {"vnic", Vnic, 3, false, true, true, 7,
         QStringLiteral("BMX has been configured in one of the high security modes. ORQ "
                        "application uses virtual NIC (VNIC)")},
        {"undetected", Undetected, 3, false, true, true, 5, kCommunication},
        {"old firmware", Channel, 3, false, true, true, 4,
         QStringLiteral("Current BMX version is less than v2.30. Upgrade BMX firmware to v2.30 or "
                        "higher")},
        {"no driver", Channel, 3, false, false, true, 5,
         QStringLiteral("BMX Channel Interface Driver is not installed; ORQ cannot function with "
                        "out BMX Channel Interface Driver")},
        {"legacy", Channel, 3, true, true, true, 5,
         QStringLiteral("Unable to read BMX version details. Ensure that BMX version is v2.30 or "
                        "higher")},
        {"no service", Channel, 3, false, true, false, 5,
         QStringLiteral("ORQ service is not running. Execute '/etc/init.d/orq restart' and retry "
                        "the command.")},
        {"production", Channel, 3, false, true, true, 5, kCommunication},
        {"higher security", Channel, 4, false, true, true, 5,
         QStringLiteral("BMX is in a higher security mode. ORQ needs credentials to communicate "
                        "with BMX.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_adapter.reset();
        if (row.road == Vnic) {
            startVnic();
        } else {
            startChannel(row.securityState);
            emulator().apply(bmxemu::parseScenarioText(
                R"({"controller": {"firmwareMajor": 2, "firmwareMinor": 29, "securityState": )" +
                std::to_string(row.securityState) + R"(, "generation": )" +
                std::to_string(row.generation) + "}}"));
        }
        setFakeExit(QStringLiteral("esxcli-software-vib-get"), row.driver ? 0 : 1);
        const QString pidFile = rooted(SERVICE_PID_FILE_PATH);
        QFile::remove(pidFile);
        if (row.service) {
            writeFile(SERVICE_PID_FILE_PATH, "1\n");
        }
        if (row.road == Undetected) {
            // the client is made at once, and finds no controller
            emulator().apply(bmxemu::parseScenarioText(R"({"channel": {"devices": 0}})"));
        }
        if (row.road == Vnic) {
            // nothing to log in with: the case the virtual-NIC message names
            m_adapter =
                std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, true);
        }
        CTQSAdapter& through = adapter(!row.legacy);
        if (row.road != Undetected) {
            KSharedPtr read;
            through.getResource(QStringLiteral("/redfish/v1/"), read, m_tag);
        }
        testing::internal::CaptureStdout();
        through.checkPreconditions(through.lastRequestCode());
        through.checkPreconditions(through.lastRequestCode());
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(printed.startsWith(row.message)) << printed.toStdString();
        EXPECT_TRUE(printed.endsWith(QLatin1Char('\n')));
        EXPECT_EQ(printed.count(QLatin1Char('\n')), 1) << printed.toStdString();
        if (row.road == Undetected) {
            EXPECT_FALSE(through.isBMXTypeDetected(false));
        }
        if (row.securityState == 4) {
            EXPECT_TRUE(logMentions(row.message));
        }
    }
}

// On a type-7 controller the message says what failed: the pair refused,
// no free session, an answer cut short or no JSON (one held past the read
// limit is the end-to-end tests'), or a root namespace value the agent
// refuses, named with its value and what mends it. The virtual-NIC message
// stays for nothing to log in with.
TEST_F(TQSAdapterNamespacesTest, ATypeSevenControllersMessageSaysTheCause) {
    const std::string get =
        R"("on": "request", "method": "GET", "path": "/redfish/v1/systems/1/kxorq/", "times": 0)";
    const QString unanswered = QStringLiteral(
        "BMX did not answer in time, or its answer was damaged. Retry the command later");
    const QString fixPolling =
        QStringLiteral("Use orq -set pollingintervalinminutes=<2-1440> to correct it");
    const struct {
        const char* name;
        const char* password;  // none held when null
        const char* scenario;
        const char* root;  // members laid over the valid root; null takes one out
        std::string rule;
        QString message;
    } rows[] = {
        {"nothing to log in with", nullptr, "{}", "{}", "",
         QStringLiteral("BMX has been configured in one of the high security modes. ORQ "
                        "application uses virtual NIC (VNIC)")},
        {"a refused pair", "wrong", "{}", "{}", "",
         QStringLiteral("BMX refused the BMX username and password. Use orq -set "
                        "bmxusername=<username> bmxpassword=<password> to set credentials that "
                        "BMX accepts")},
        {"no free session", kPassword, R"({"sessions": {"limit": 0}})", "{}", "",
         QStringLiteral("BMX has no free session: as many sessions as it allows are open. Retry "
                        "the command once other sessions have ended or timed out")},
        {"an answer cut short", kPassword, "{}", "{}",
         "{" + get + R"(, "answer": "short", "bytes": 5})", unanswered},
        {"an answer that is no JSON", kPassword, "{}", "{}",
         "{" + get + R"(, "answer": "status", "status": 200, "body": "<html>"})", unanswered},
        {"an answer whose JSON is broken", kPassword, "{}", "{}",
         "{" + get + R"(, "answer": "status", "status": 200, "body": "{\"Mode\": "})", unanswered},
        {"a value out of range", kPassword, "{}", R"({"PollingIntervalInMinutes": 1441})", "",
         QStringLiteral("The kxorq namespace on BMX holds the invalid PollingIntervalInMinutes "
                        "value \"1441\". ") +
             fixPolling},
        {"a value of another type", kPassword, "{}", R"({"PollingIntervalInMinutes": "often"})", "",
         QStringLiteral("The kxorq namespace on BMX holds the invalid PollingIntervalInMinutes "
                        "value \"often\". ") +
             fixPolling},
        {"a missing member", kPassword, "{}", R"({"PollingIntervalInMinutes": null})", "",
         QStringLiteral("The kxorq namespace on BMX holds no PollingIntervalInMinutes. ") +
             fixPolling},
        {"a requestor of no update manager", kPassword, "{}",
         R"({"OperationRequestor": "someone\nelse"})", "",
         QStringLiteral("The kxorq namespace on BMX holds the invalid OperationRequestor value "
                        "\"someone\\x0aelse\". It is no option of orq -set: correct it on BMX "
                        "to KXHelmora, OS Administrator or BMX Lumen Pack")},
    };
    startVnic();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_adapter.reset();
        emulator().apply(bmxemu::parseScenarioText(R"({"sessions": {}, "faults": []})"));
        emulator().apply(bmxemu::parseScenarioText(row.scenario));
        Json::Value root = bmxemu::parseScenarioText(kValidRoot);
        const Json::Value over = bmxemu::parseScenarioText(row.root);
        for (const std::string& name : over.getMemberNames()) {
            if (over[name].isNull()) {
                root.removeMember(name);
            } else {
                root[name] = over[name];
            }
        }
        resources(kProvider);
        emulator().model().redfish().put("/redfish/v1/systems/1/kxorq", root);
        m_adapter =
            std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, true);
        if (row.password != nullptr) {
            m_adapter->setBMXCredentials(QString::fromLatin1(kUser),
                                         QString::fromLatin1(row.password));
        }
        if (!row.rule.empty()) {
            fault("[" + row.rule + "]");
        }
        CKXToolsNS read;
        testing::internal::CaptureStdout();
        EXPECT_NE(m_adapter->getToolsNamespace(read, m_tag), 0);
        m_adapter->checkPreconditions(m_adapter->lastRequestCode());
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(printed.startsWith(row.message)) << printed.toStdString();
        EXPECT_EQ(printed.count(QLatin1Char('\n')), 1) << printed.toStdString();
    }
}
