#include <gtest/gtest.h>

#include "RedfishLibFixture.h"
#include "constants/Constants.h"
#include "core/ResultCodes.h"
#include "plnk/PlnkSecurity.h"

// Detection and the login roads of the controller client.
class CRedfishLibLoginTest : public RedfishLibFixture {
protected:
    static constexpr int kLoginPacket = 0x0078;
    static constexpr int kKeyAgreementPacket = 0x0141;

    static constexpr const char* kChannelBusy =
        R"({"on": "write", "command": "0x011C", "answer": "busy", "times": 0})";
    static constexpr const char* kUnauthorized =
        R"({"on": "request", "path": "/redfish/v1/Systems/1", "answer": "status", "status": 401})";

    // one GET under the fault rule: its code, the requests that reached the
    // path, and whether the client logged in again (a new channel login)
    void expectReLogin(int state, bool credentials, const char* rule, int code, size_t requests,
                       bool newLogin) {
        startChannel(state);
        make(credentials ? QString::fromLatin1(kUser) : QString(),
             credentials ? QString::fromLatin1(kPassword) : QString());
        const size_t loginsBefore = logText().count("In CRedfishLib(), retCode of login is");
        fault(std::string("[") + rule + "]");
        EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), code);
        EXPECT_EQ(sent("GET", "/redfish/v1/Systems/1").size(), requests);
        EXPECT_EQ(logText().count("In CRedfishLib(), retCode of login is") > loginsBefore,
                  newLogin);
    }

    // a GET, the session's idle time run out, the same GET: refused, then
    // taken after one new login
    void expectExpiredSessionRenewed(bool credentials) {
        shareClock();
        make(credentials ? QString::fromLatin1(kUser) : QString(),
             credentials ? QString::fromLatin1(kPassword) : QString());
        ASSERT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
        const size_t before = logins();
        const size_t from = journal("request").size();
        clock().advance(61000);
        EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
        const std::vector<Json::Value> after = sent("GET", "/redfish/v1/Systems/1", from);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0]["status"].asInt(), 401);
        EXPECT_EQ(after[1]["status"].asInt(), 200);
        EXPECT_EQ(logins(), before + 1);
    }

    // the Redfish requests over the channel carried the channel's session
    bool channelRequestsEncrypted() const {
        bool any = false;
        for (const Json::Value& entry : journal("write")) {
            if (entry.isMember("secure") && entry["command"].asInt() == 0x011C) {
                any = true;
                if (entry["secure"].asString() != "encrypted") {
                    return false;
                }
            }
        }
        return any;
    }
};

TEST_F(CRedfishLibLoginTest, AFailedDetectionIsTriedOnceMoreAfterTenSeconds) {
    // the listing names a channel controller, and the channel has no device
    start(std::string(), 5);
    emulator().apply(bmxemu::parseScenarioText(R"({"channel": {"devices": 0}})"));
    setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
    const qint64 before = clock().sleptMs();
    make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    EXPECT_FALSE(lib().recheckBMXDetection(false));
    EXPECT_GE(clock().sleptMs() - before, qint64(CRedfishLib::kDetectionRetryPauseMs));
    EXPECT_EQ(logText().count("Detection of BMX failed. Will retry again after 10 seconds."), 1);
    EXPECT_EQ(logText().count("Error value from DetectBMX is : -1"), 2);
    EXPECT_TRUE(logText().contains(" Invalid bmx type detected. Login not performed"));
    EXPECT_TRUE(
        logText().contains("Error value from login is : -1 and error name is: General failure."));
    // every request then fails at once, without a transport
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1")), 131);
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("fw.bin"), rooted("/fw.bin")), 1);
    EXPECT_TRUE(logText().contains("Invalid bmX type detected."));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CRedfishLibLoginTest, TheVirtualNicTakesTheApplicationTokenWithTheInstallationsSalt) {
    startVnic();
    registerAppAccount();
    make();
    EXPECT_TRUE(lib().isAppAccountLogin());
    EXPECT_TRUE(lib().checkAppAccountExists(false));
    ASSERT_EQ(logins(), 1u);
    ASSERT_FALSE(sent("POST").empty());
    const Json::Value body = [&] {
        Json::Value parsed;
        Json::Reader().parse(sent("POST").front()["body"].asString(), parsed);
        return parsed;
    }();
    EXPECT_EQ(body["AppToken"].asString(), kToken);
    EXPECT_EQ(body["HostAppId"].asString(), kAppId);
    EXPECT_EQ(body["HostAppName"].asString(), "Integrated Orq Tools");
    EXPECT_TRUE(logText().contains("login with Appid returned success"));
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);

    // the salt is this installation's own, and it is never logged
    kxsrv::TextBuffer salt;
    ASSERT_EQ(VNIC::GetApplicationSalt(salt), KXSRV_RC_Success);
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/vital/AppSalt.dat")));
    EXPECT_FALSE(logText().contains(QString::fromLatin1(salt.data, int(salt.length))));
    EXPECT_FALSE(logText().contains(QString::fromLatin1(kToken)));
}

TEST_F(CRedfishLibLoginTest, TheVirtualNicFallsBackToTheUserName) {
    startVnic();
    struct {
        const char* what;
        bool account;
        QString user;
        int loggedIn;
        size_t logins;
    } const rows[] = {
        {"no account, no user", false, QString(), -1, 0},
        {"no account, user", false, QString::fromLatin1(kUser), 0, 1},
        // a token the controller does not take: then the user name
        {"refused token, user", true, QString::fromLatin1(kUser), 0, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.account) {
            registerAppAccount();
            emulator().apply(bmxemu::parseScenarioText(R"({"appAccounts": []})"));
        }
        const size_t before = logins();
        make(row.user, row.user.isEmpty() ? QString() : QString::fromLatin1(kPassword));
        EXPECT_EQ(logins() - before, row.logins);
        EXPECT_EQ(logText().contains("Login with credentials successful."), row.loggedIn == 0);
    }
    EXPECT_TRUE(logMentions("Invalid credentials. Login not performed."));
    EXPECT_FALSE(logText().contains(QString::fromLatin1(kPassword)));
}

TEST_F(CRedfishLibLoginTest, TheFirstChannelLoginOnAHighSecurityControllerAgreesAKey) {
    startChannel(4);
    make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    ASSERT_TRUE(lib().recheckBMXDetection(false));
    EXPECT_EQ(lib().bmxType(), 5u);
    EXPECT_FALSE(PlnkIsSecurityDisabled());
    EXPECT_GE(packets(kKeyAgreementPacket), 1u);
    EXPECT_GE(packets(kLoginPacket), 1u);
    EXPECT_TRUE(logText().contains("Passing available BMX credentials to login"));
    EXPECT_TRUE(logText().contains("In CRedfishLib(), retCode of login is 0"));
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
    EXPECT_TRUE(channelRequestsEncrypted());
    QString state;
    EXPECT_EQ(lib().getSecurityState(state), 0);
    EXPECT_EQ(state, QStringLiteral("High Security"));
}

TEST_F(CRedfishLibLoginTest, ACertificateLoginOnAHighSecurityControllerAgreesAKey) {
    // no second channel follows this login: the first one must be secured
    QString certificate;
    QString key;
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=agent", certificate, key));
    startChannel(4,
                 R"("security": {"clientCertificates": [")" + certificate.toStdString() + R"("]})");
    make(QString(), QString(), certificate, key);
    EXPECT_TRUE(logText().contains("Passing available BMX certificate to login"));
    EXPECT_TRUE(logText().contains("In CRedfishLib(), retCode of login is 0"));
    EXPECT_GE(packets(kKeyAgreementPacket), 1u);
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
    EXPECT_TRUE(channelRequestsEncrypted());
}

TEST_F(CRedfishLibLoginTest, ProductionSendsBlankCredentialsInTheClear) {
    startChannel(3);
    make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    EXPECT_TRUE(PlnkIsSecurityDisabled());
    EXPECT_TRUE(logText().contains("BMX is in production mode, passing default credentials"));
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
    for (const Json::Value& request : sent()) {
        EXPECT_EQ(request["body"].asString().find(kUser), std::string::npos);
    }
    // the client's channel never agreed a key: its packets go in clear
    for (const Json::Value& entry : journal("write")) {
        EXPECT_NE(entry["secure"].asString(), "encrypted");
    }
    int generation = 0;
    float version = 0;
    EXPECT_EQ(lib().getFirmwareVersion(generation, version), 0);
    EXPECT_EQ(generation, 5);
    EXPECT_FLOAT_EQ(version, 1.4f);
    EXPECT_EQ(CRedfishLib::getFirmwareVersionStatic(generation, version), 0);
}

// The channel library keeps its facts and credentials for the process: one
// case per test.
// The virtual NIC keeps why its last login failed: the library's result,
// the controller's HTTP status and whether the user name and password went.
// A login that succeeds clears it, and the new login after a 401 keeps its
// own outcome while the request still ends with the 401's code.
TEST_F(CRedfishLibLoginTest, TheVirtualNicKeepsWhyItsLastLoginFailed) {
    startVnic();
    const struct {
        const char* what;
        bool account;
        const char* password;  // with the administrator's user name; none when null
        const char* scenario;
        int result;
        int status;
        bool withPassword;
    } rows[] = {
        {"nothing to log in with", false, nullptr, "{}", KXSRV_RC_GeneralFailure, 0, false},
        {"a refused token", true, nullptr, "{}", KXSRV_RC_AccessDenied, 401, false},
        {"a refused pair", false, "wrong", "{}", KXSRV_RC_AccessDenied, 401, true},
        {"a refused token, then a refused pair", true, "wrong", "{}", KXSRV_RC_AccessDenied, 401,
         true},
        {"no free session", false, kPassword, R"({"sessions": {"limit": 0}})",
         KXSRV_RC_HttpErrorStatus, 503, true},
        {"taken", false, kPassword, "{}", KXSRV_RC_Success, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        emulator().apply(bmxemu::parseScenarioText(R"({"sessions": {}})"));
        if (row.account) {
            // a token of the store's that the controller no longer knows
            registerAppAccount();
            emulator().apply(bmxemu::parseScenarioText(R"({"appAccounts": []})"));
        }
        emulator().apply(bmxemu::parseScenarioText(row.scenario));
        make(row.password != nullptr ? QString::fromLatin1(kUser) : QString(),
             row.password != nullptr ? QString::fromLatin1(row.password) : QString());
        const CRedfishLib::LoginFailure failure = lib().lastLoginFailure();
        EXPECT_EQ(failure.result, row.result);
        EXPECT_EQ(failure.httpStatus, row.status);
        EXPECT_EQ(failure.withPassword, row.withPassword);
        VNIC::RemoveAppTokenTPM(kAppId);
    }

    // taken, then the session ends and the controller has no room for a new one
    shareClock();
    emulator().apply(bmxemu::parseScenarioText(R"({"sessions": {"timeout": 60}})"));
    make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    ASSERT_EQ(lib().lastLoginFailure().result, KXSRV_RC_Success);
    clock().advance(61000);
    emulator().apply(bmxemu::parseScenarioText(R"({"sessions": {"limit": 0, "timeout": 60}})"));
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")),
              CRedfishLib::kCodeUnauthorized);
    EXPECT_EQ(lib().lastLoginFailure().httpStatus, 503);
    EXPECT_TRUE(lib().lastLoginFailure().withPassword);
}

// A request that got no whole answer tells apart from one the controller
// answered with a status the agent has no code of its own for: both give 32.
TEST_F(CRedfishLibLoginTest, ARequestWithoutAWholeAnswerIsToldApart) {
    startVnic();
    make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    const std::string get =
        R"("on": "request", "method": "GET", "path": "/redfish/v1/Systems/1", "times": 0)";
    const struct {
        const char* what;
        std::string rule;
        bool unanswered;
    } rows[] = {
        {"cut short", "{" + get + R"(, "answer": "short", "bytes": 3})", true},
        {"dropped", "{" + get + R"(, "answer": "drop"})", true},
        {"answered 503", "{" + get + R"(, "answer": "status", "status": 503, "body": {}})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fault("[" + row.rule + "]");
        EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")),
                  CRedfishLib::kCodeOtherStatus);
        EXPECT_EQ(lib().lastRequestUnanswered(), row.unanswered);
    }
}

TEST_F(CRedfishLibLoginTest, InProductionAChannelFailureIsReturnedWithoutANewLogin) {
    expectReLogin(3, false, kChannelBusy, 128, 0, false);
}
TEST_F(CRedfishLibLoginTest, AboveProductionAChannelFailureLogsInAgain) {
    expectReLogin(4, true, kChannelBusy, 128, 0, true);
}
TEST_F(CRedfishLibLoginTest, A401WithNothingToLogInWithIsReturned) {
    expectReLogin(4, false, kUnauthorized, 125, 1, false);
}
// in "Production" the blank login is always at hand
TEST_F(CRedfishLibLoginTest, InProductionA401LogsInAgainWithBlankCredentials) {
    expectReLogin(3, false, kUnauthorized, 0, 2, true);
}
// A session the controller ended after its idle time: the next request
// logs in again and is repeated once, on either road.
TEST_F(CRedfishLibLoginTest, AnExpiredChannelSessionInProductionIsOpenedAgain) {
    startChannel(3, R"("sessions": {"timeout": 60})");
    expectExpiredSessionRenewed(false);
}
TEST_F(CRedfishLibLoginTest, AnExpiredVirtualNicSessionIsOpenedAgain) {
    startVnic(R"("sessions": {"timeout": 60})");
    expectExpiredSessionRenewed(true);
}

// New credentials are proven by a login of their own, on the road of the
// detected type, and the client's own session and the channel's stored
// credentials stay as they were.
TEST_F(CRedfishLibLoginTest, NewCredentialsAreProvenOnAChannelOfTheirOwn) {
    QString certificate;
    QString key;
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=stranger", certificate, key));
    startChannel(4);
    make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    const size_t before = packets(kLoginPacket);
    EXPECT_EQ(lib().proveCredentials(QString::fromLatin1(kUser), QStringLiteral("wrong")),
              LoginProof::Refused);
    EXPECT_EQ(lib().proveCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)),
              LoginProof::Accepted);
    EXPECT_EQ(lib().proveCertificate(certificate, key, QString()), LoginProof::Refused);
    EXPECT_GE(packets(kLoginPacket), before + 2);
    EXPECT_GE(packets(0x014A), 1u);
    // the client's next channel logs in with the pair it holds
    fault(R"([{"on": "write", "command": "0x011C", "answer": "busy", "times": 1}])");
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0)
        << logText().toStdString();
}

TEST_F(CRedfishLibLoginTest, NewCredentialsAreProvenOnAVirtualNicSessionOfTheirOwn) {
    startVnic();
    make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    ASSERT_EQ(emulator().model().sessions().all().size(), 1u);
    EXPECT_EQ(lib().proveCredentials(QString::fromLatin1(kUser), QStringLiteral("wrong")),
              LoginProof::Refused);
    EXPECT_EQ(lib().proveCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)),
              LoginProof::Accepted);
    // the proof's session ended with it; the client's own is still in use
    EXPECT_EQ(emulator().model().sessions().all().size(), 1u);
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
    EXPECT_EQ(lib().proveCertificate(QStringLiteral("/x.pem"), QStringLiteral("/x.key"), QString()),
              LoginProof::NotSent);
}

TEST_F(CRedfishLibLoginTest, ProductionNeverSendsNewCredentials) {
    startChannel(3);
    make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    const size_t before = packets(kLoginPacket) + logins();
    EXPECT_EQ(lib().proveCredentials(QString::fromLatin1(kUser), QStringLiteral("wrong")),
              LoginProof::NotSent);
    EXPECT_EQ(lib().proveCertificate(QStringLiteral("/x.pem"), QStringLiteral("/x.key"), QString()),
              LoginProof::NotSent);
    EXPECT_EQ(packets(kLoginPacket) + logins(), before);
}

TEST_F(CRedfishLibLoginTest, FactsOfTheControllerAndThePlatform) {
    struct {
        const char* text;
        bool read;
        int generation;
        float version;
    } const rows[] = {
        {"BMX 5 version 2.30 (01/02/2020)", true, 5, 2.3f},
        {"BMX 7 version 10.05", true, 7, 10.05f},
        {"BMX 3 version 1.88", false, 0, 0},
        {"bmx 5 version 2.30", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& row : rows) {
        int generation = 0;
        float version = 0;
        EXPECT_EQ(
            CRedfishLib::readFirmwareVersion(QString::fromLatin1(row.text), generation, version),
            row.read)
            << row.text;
        EXPECT_EQ(generation, row.generation);
        EXPECT_FLOAT_EQ(version, row.version);
    }
    // without the maker's OEM record the TPM module counts as absent
    EXPECT_TRUE(CRedfishLib::isTpmModuleAbsent());

    startChannel(3);
    make();
    for (int state : {4, 5, 6, 3}) {
        emulator().apply(
            bmxemu::parseScenarioText(R"({"controller": {"generation": 5, "securityState": )" +
                                      std::to_string(state) + "}}"));
        QString text;
        EXPECT_EQ(lib().getSecurityState(text), 0);
        EXPECT_EQ(text, QStringList({"Production", "High Security", "FIPS", "CNSA"})[state - 3]);
    }
    lib().setAppAccountRemoved(false);
    EXPECT_TRUE(lib().checkAppAccountExists(false));
    lib().setAppAccountRemoved(true);
    EXPECT_FALSE(lib().checkAppAccountExists(false));
}
