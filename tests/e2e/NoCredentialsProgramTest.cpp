// The real orq with no credentials stored, against controllers that ask for
// a session: a channel controller in "Production" takes the blank channel
// login, one in a higher security state and the newest controller without
// the agent's application account refuse, and then nothing is written.
#include "ServiceProgramTest.h"

namespace {

const char* const kVirtualNicText =
    "BMX has been configured in one of the high security modes. ORQ application uses virtual NIC "
    "(VNIC) to communicate with BMX. Virtual NIC requires app account or BMX credentials to "
    "communicate to BMX. Use orq appaccount create -u <username> -p <password> to create app "
    "account. Use orq -set bmxusername=<username> bmxpassword=<password> to set the BMX "
    "credentials. If BMX is in CAC mode, then use orq -addcertificate "
    "<path_to_certificate_file> to set the certificate details";
const char* const kHigherSecurityText =
    "BMX is in a higher security mode. ORQ needs credentials to communicate with BMX. Use orq "
    "-set bmxusername=<username> bmxpassword=<password> to set the BMX credentials. If BMX is in "
    "CAC mode, then use orq -addcertificate <path_to_certificate_file> to set the certificate "
    "details";
const char* const kServiceNotRunningText =
    "ORQ service is not running. Execute '/etc/init.d/orq restart' and retry the command.";

class NoCredentialsProgramTest : public ControllerProgramTest {
protected:
    // the commands that need the controller, and what each leaves on it
    const std::vector<QStringList> m_commands{{"-status"}, {"-set", "pollingintervalinminutes=30"}};

    // every command ends with the text and status 1; the controller kept
    // what it had and the agent wrote no record of its own
    void expectRefused(const char* text) {
        const Json::Value tools = resource(kToolsPath);
        for (const QStringList& command : m_commands) {
            SCOPED_TRACE(command.join(' ').toStdString());
            const Run refused = run(command);
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.output.trimmed(), QString::fromLatin1(text));
        }
        for (const Json::Value& request : journal("request")) {
            const std::string path = request["path"].asString();
            // what the agent may read without a session, and nothing else
            EXPECT_TRUE(request["status"].asInt() == 401 || bmxemu::keyOf(path) == "/redfish/v1")
                << request;
            EXPECT_EQ(request["method"].asString(), "GET") << request;
        }
        EXPECT_EQ(resource(kToolsPath), tools);
        for (const char* name : {"CORQData", "CORQSettingsData", "CSystemInventory"}) {
            EXPECT_FALSE(exists(QStringLiteral("/opt/orq/vital/") + name + ".json")) << name;
        }
    }
};

TEST_F(NoCredentialsProgramTest, ATypeSevenControllerWithoutTheApplicationAccountRefuses) {
    startController();
    expectRefused(kVirtualNicText);
}

TEST_F(NoCredentialsProgramTest, AHighSecurityChannelControllerRefuses) {
    startChannelController(4);
    // the hint names what is missing only while the service runs
    expectRefused(kServiceNotRunningText);
    writeFile(QString::fromLatin1(kPidFile), "1\n");
    expectRefused(kHigherSecurityText);
}

TEST_F(NoCredentialsProgramTest, AProductionChannelControllerTakesTheBlankLogin) {
    startChannelController(3);
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString() << logText().toStdString();
    EXPECT_TRUE(
        status.output.contains(QStringLiteral("BMX Security Mode.......................: "
                                              "Production")))
        << status.output.toStdString();
    const Run set = run({"-set", "pollingintervalinminutes=30"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_EQ(resource(kToolsPath)["PollingIntervalInMinutes"].asInt(), 30);
    // each run opened its session with blank credentials and ended it
    const std::vector<Json::Value> logins = requests("POST", "/redfish/v1/SessionService/Sessions");
    ASSERT_EQ(logins.size(), 2u);
    for (const Json::Value& login : logins) {
        EXPECT_EQ(login["face"].asString(), "channel");
        EXPECT_EQ(login["status"].asInt(), 201);
        EXPECT_EQ(login["body"].asString(), R"({"UserName":"","Password":""})");
    }
    EXPECT_EQ(requests("DELETE", "/redfish/v1/SessionService/Sessions/").size(), 2u);
    EXPECT_TRUE(emulator().model().sessions().all().empty());
    for (const Json::Value& request : journal("request")) {
        EXPECT_NE(request["status"].asInt(), 401) << request;
    }
}

}  // namespace
