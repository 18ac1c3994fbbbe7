// The real orq's commands that put in and take out what the controller is
// reached with: SET with a user name and password, ADDCERTIFICATE,
// CLEARCERTIFICATE, CLEARBMXCREDS and the app account, against the
// emulator's controllers as strict as real ones.
#include <QFile>

#include "ControllerProgramTest.h"
#include "HostCommand.h"
#include "Swtpm.h"

namespace {

const char* const kRefusedText = "BMX cannot be accessed with the username and password supplied.";
const char* const kSavedText =
    "Successfully saved BMX credentials. Use the command orq -clearbmxcreds to clear stored BMX "
    "credentials.";
const char* const kCertificateRefusedText =
    "BMX connection was unsuccessful. Try again or verify BMX is in CAC mode and that this "
    "certificate has been imported";
const char* const kCertificateStoredText =
    "Successfully connected to BMX. Use the command orq -clearcertificate to clear stored BMX "
    "certificate.";
// the channel's packets
constexpr int kLoginPacket = 0x0078;
constexpr int kCertificateLoginPacket = 0x014A;

class CredentialsProgramTest : public ControllerProgramTest {
protected:
    // generation 5 at firmware 2.10 on the channel, in that security state
    // (4 "High Security": nothing passes before a login), knowing these
    // client certificates
    void startCertificateController(int securityState, const QStringList& known) {
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
        startController(
            certificatesPart(known),
            R"({"generation": 5, "firmwareMajor": 2, "firmwareMinor": 10, "securityState": )" +
                std::to_string(securityState) + "}");
        // the client's channel, the proof's own and the detection's
        emulator().apply(bmxemu::parseScenarioText(R"({"channel": {"devices": 4}})"));
    }
    static std::string certificatesPart(const QStringList& known) {
        std::string list;
        for (const QString& path : known) {
            list += (list.empty() ? "\"" : ", \"") + path.toStdString() + "\"";
        }
        return R"("security": {"clientCertificates": [)" + list + "]}";
    }
    // a client certificate of the test's own with its key, by name
    void makeCertificate(const QString& name, QString& certificate, QString& key) {
        QString made;
        QString madeKey;
        ASSERT_TRUE(makeClientCertificate("/O=orq/CN=" + name, made, madeKey));
        certificate = rooted("/" + name + ".pem");
        key = rooted("/" + name + "-key.pem");
        ASSERT_TRUE(QFile::rename(made, certificate));
        ASSERT_TRUE(QFile::rename(madeKey, key));
    }

    // a run whose terminal answers are given up front, on standard input
    Run runAnswering(const QStringList& arguments, const QByteArray& answers) {
        QProcess orq;
        orq.setProcessChannelMode(QProcess::SeparateChannels);
        orq.start(m_program, arguments);
        orq.write(answers);
        orq.closeWriteChannel();
        EXPECT_TRUE(commandEnded(orq, 90000));
        return {orq.exitCode(), QString::fromUtf8(orq.readAllStandardOutput())};
    }
    // ADDCERTIFICATE with its key, which has no password
    Run addCertificate(const QString& certificate, const QString& key) {
        return runAnswering({"-addcertificate", certificate}, QFile::encodeName(key) + "\nno\n");
    }

    size_t mark() const { return journal().size(); }
    // the journal since a mark, of one event
    std::vector<Json::Value> since(size_t from, const std::string& event) const {
        std::vector<Json::Value> found;
        const std::vector<Json::Value> all = journal();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i]["event"].asString() == event) {
                found.push_back(all[i]);
            }
        }
        return found;
    }
    // the channel packets of one command since a mark, and how many the
    // controller refused (a non-zero status word in the reply)
    size_t packets(size_t from, int command) const {
        size_t count = 0;
        for (const Json::Value& write : since(from, "write")) {
            count += write["command"].asInt() == command ? 1 : 0;
        }
        return count;
    }
    // every request but a login went out with a session the controller took
    void expectNoRequestWithoutASession(size_t from) const {
        for (const Json::Value& request : since(from, "request")) {
            const bool login = request["method"].asString() == "POST" &&
                               bmxemu::keyOf(request["path"].asString()) ==
                                   bmxemu::keyOf("/redfish/v1/SessionService/Sessions");
            EXPECT_TRUE(login || request["status"].asInt() != 401) << request;
        }
    }
    void expectARefusedPairKeepsTheOldOne(bool channel) {
        const Run first = setCredentials();
        ASSERT_EQ(first.status, 0) << first.output.toStdString() << logText().toStdString();
        EXPECT_EQ(first.output.trimmed(), QString::fromLatin1(kSavedText));
        // the run went on with a session of the pair it proved
        expectNoRequestWithoutASession(0);
        const QJsonObject details = record(QStringLiteral("CORQBMXDetails"));
        const QString user = QStringLiteral("bmxusername=") + QString::fromLatin1(kUser);

        size_t from = mark();
        const Run refused = run({"-set", user, "bmxpassword=wrong-0ne"});
        EXPECT_EQ(refused.status, 1) << refused.output.toStdString();
        EXPECT_EQ(refused.output.trimmed(), QString::fromLatin1(kRefusedText));
        EXPECT_EQ(record(QStringLiteral("CORQBMXDetails")), details);
        expectNoRequestWithoutASession(from);
        if (channel) {
            // the stored pair's channel login, and the new pair's own
            EXPECT_GE(packets(from, kLoginPacket), 2u);
        }

        from = mark();
        const Run withSetting =
            run({"-set", user, "bmxpassword=wrong-0ne", "pollingintervalinminutes=30"});
        EXPECT_EQ(withSetting.status, 1) << withSetting.output.toStdString();
        EXPECT_TRUE(withSetting.output.contains(QString::fromLatin1(kRefusedText)));
        EXPECT_EQ(resource(kToolsPath)["PollingIntervalInMinutes"].asInt(), 30)
            << logText().toStdString();
        EXPECT_EQ(record(QStringLiteral("CORQBMXDetails")), details);
        expectNoRequestWithoutASession(from);

        const Run status = run({"-status"});
        EXPECT_EQ(status.status, 0) << status.output.toStdString();
    }
    QString stored(const char* member) const {
        return record(QStringLiteral("CORQBMXDetails")).value(QLatin1String(member)).toString();
    }
};

// A pair the controller refuses is stored nowhere and fails the command; the
// pair stored before still works, and the command's other settings still go.
TEST_F(CredentialsProgramTest, ASetWithAPairTheVirtualNicRefusesFailsAndKeepsTheOldOne) {
    startController();
    expectARefusedPairKeepsTheOldOne(false);
}

TEST_F(CredentialsProgramTest, ASetWithAPairTheChannelRefusesFailsAndKeepsTheOldOne) {
    startChannelController(4);
    expectARefusedPairKeepsTheOldOne(true);
}

// A "Production" channel controller logs in with blank credentials and is
// never sent the pair: the controller answering is what the check sees.
TEST_F(CredentialsProgramTest, ASetOnAProductionChannelControllerNeverSendsThePair) {
    startChannelController(3);
    const Run set = run({"-set", "bmxusername=someone", "bmxpassword=pw-s0me"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString() << logText().toStdString();
    EXPECT_EQ(set.output.trimmed(), QString::fromLatin1(kSavedText));
    EXPECT_EQ(stored("username"), QStringLiteral("someone"));
    for (const Json::Value& login : requests("POST", "/redfish/v1/SessionService/Sessions")) {
        EXPECT_EQ(login["body"].asString().find("someone"), std::string::npos) << login;
    }
    EXPECT_EQ(packets(0, kLoginPacket), 0u);
}

TEST_F(CredentialsProgramTest, ASetWithTheControllerGoneFails) {
    startController();
    ASSERT_EQ(setCredentials().status, 0);
    const QJsonObject details = record(QStringLiteral("CORQBMXDetails"));
    stopEmulator();
    const Run set = run({"-set", "bmxusername=other", "bmxpassword=pw-0ther"});
    EXPECT_EQ(set.status, 1) << set.output.toStdString();
    EXPECT_EQ(set.output.trimmed(), QString::fromLatin1(kRefusedText));
    EXPECT_EQ(record(QStringLiteral("CORQBMXDetails")), details);
}

// A credential value the run does not use fails the command with a line
// naming its key: SET still applies its other settings, any other command
// does not run; nothing stored changes.
TEST_F(CredentialsProgramTest, AValueNotTakenEndsWithOneAndALineNamingIt) {
    startController();
    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    const QJsonObject details = record(QStringLiteral("CORQBMXDetails"));
    const QString missing = QStringLiteral("bmxcertificate=") + rooted("/missing.pem");
    const QString certificateLine = QStringLiteral("Value given for BMXCERTIFICATE was not taken");
    const QString userLine = QStringLiteral("Value given for BMXUSERNAME was not taken");
    const QString passwordLine = QStringLiteral("Value given for BMXPASSWORD was not taken");
    const struct {
        const char* name;
        QStringList arguments;
        QStringList lines;
        int pollingInterval;
    } rows[] = {
        {"a set with a missing certificate", {"-set", missing}, {certificateLine}, 60},
        {"a status with a missing certificate", {"-status", missing}, {certificateLine}, 60},
        {"a set with a blank pair",
         {"-set", "bmxusername=", "bmxpassword="},
         {userLine, passwordLine},
         60},
        {"a set with a password alone", {"-set", "bmxpassword=pw-0ther"}, {passwordLine}, 60},
        {"a set with a blank pair and a setting",
         {"-set", "bmxusername=", "bmxpassword=", "pollingintervalinminutes=30"},
         {userLine, passwordLine},
         30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Run done = run(row.arguments);
        EXPECT_EQ(done.status, 1) << done.output.toStdString();
        for (const QString& line : row.lines) {
            EXPECT_TRUE(done.output.contains(line + QLatin1Char('\n')))
                << done.output.toStdString();
        }
        EXPECT_EQ(resource(kToolsPath)["PollingIntervalInMinutes"].asInt(), row.pollingInterval);
        EXPECT_EQ(record(QStringLiteral("CORQBMXDetails")), details);
    }
    // the status ran not at all
    EXPECT_FALSE(run({"-status", missing}).output.contains(QStringLiteral("Staging Directory")));
    EXPECT_EQ(run({"-status"}).status, 0);
}

// The certificate proves itself by a certificate login of its own: the
// session the run opened with the stored password proves nothing of it.
TEST_F(CredentialsProgramTest, ACertificateIsProvenByItsOwnLogin) {
    QString known;
    QString knownKey;
    QString stranger;
    QString strangerKey;
    makeCertificate(QStringLiteral("agent"), known, knownKey);
    makeCertificate(QStringLiteral("stranger"), stranger, strangerKey);
    startCertificateController(4, {known});
    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();

    size_t from = mark();
    const Run refused = addCertificate(stranger, strangerKey);
    EXPECT_EQ(refused.status, 1) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains(QString::fromLatin1(kCertificateRefusedText)))
        << refused.output.toStdString();
    EXPECT_EQ(stored("certificatepath"), QString());
    EXPECT_EQ(packets(from, kCertificateLoginPacket), 1u);
    // the stored password still works
    EXPECT_EQ(run({"-status"}).status, 0);

    from = mark();
    const Run accepted = addCertificate(known, knownKey);
    EXPECT_EQ(accepted.status, 0) << accepted.output.toStdString() << logText().toStdString();
    EXPECT_TRUE(accepted.output.contains(QString::fromLatin1(kCertificateStoredText)))
        << accepted.output.toStdString();
    EXPECT_EQ(stored("certificatepath"), known);
    EXPECT_EQ(stored("privatekeypath"), knownKey);
    EXPECT_GE(packets(from, kCertificateLoginPacket), 1u);
}

// With nothing stored that the controller takes, the three commands that
// change what is stored still run: they are what the agent's hint names.
TEST_F(CredentialsProgramTest, TheCredentialCommandsRunWithNothingTheControllerTakes) {
    QString certificate;
    QString key;
    makeCertificate(QStringLiteral("agent"), certificate, key);
    startCertificateController(4, {certificate});

    // the start-up's default record holds none
    const Run clearCredentials = run({"-clearbmxcreds"});
    EXPECT_EQ(clearCredentials.status, 0);
    EXPECT_EQ(clearCredentials.output.trimmed().toStdString(),
              "Removed BMX credentials from database.");

    const Run added = addCertificate(certificate, key);
    EXPECT_EQ(added.status, 0) << added.output.toStdString() << logText().toStdString();
    EXPECT_TRUE(added.output.contains(QString::fromLatin1(kCertificateStoredText)))
        << added.output.toStdString();
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString() << logText().toStdString();

    // the controller no longer takes it: the stored certificate can still go
    emulator().apply(bmxemu::parseScenarioText("{" + certificatesPart({}) + "}"));
    EXPECT_EQ(run({"-status"}).status, 1);
    const Run cleared = run({"-clearcertificate"});
    EXPECT_EQ(cleared.status, 0) << cleared.output.toStdString() << logText().toStdString();
    EXPECT_EQ(cleared.output.trimmed(),
              QStringLiteral("Removed BMX certificate details from database."));
    EXPECT_EQ(stored("certificatepath"), QString());
}

// The newest controller takes no client certificate: nothing is asked, the
// command fails.
TEST_F(CredentialsProgramTest, ANewestControllerTakesNoCertificate) {
    QString certificate;
    QString key;
    makeCertificate(QStringLiteral("agent"), certificate, key);
    startController();
    const Run added = addCertificate(certificate, key);
    EXPECT_EQ(added.status, 1);
    EXPECT_FALSE(added.output.contains(QStringLiteral("Enter private key path")))
        << added.output.toStdString() << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("Failed to get BMX version")));
    EXPECT_EQ(stored("certificatepath"), QString());
}

// The app account on the newest controller: made with the administrator's
// pair, it alone lets the agent in, and it goes again. The token store's
// key material comes from the host's TPM, here a software TPM on the
// loopback of the test's own network, which the fixture names to the
// program in its environment.
TEST_F(CredentialsProgramTest, TheAppAccountIsCreatedUsedAndDeleted) {
    Swtpm tpm(QFile::encodeName(makeDir(QStringLiteral("/swtpm"))).toStdString());
    ASSERT_TRUE(tpm.ready()) << tpm.why();
    startController();
    const Run created = run({"appaccount", "create", "-u", QString::fromLatin1(kUser), "-p",
                             QString::fromLatin1(kPassword)});
    ASSERT_EQ(created.status, 0) << created.output.toStdString() << logText().toStdString();
    EXPECT_EQ(created.output.trimmed(),
              QStringLiteral("App account successfully created in BMX and stored in TPM. Use the "
                             "command orq appaccount delete to delete the app account from TPM"));
    EXPECT_FALSE(created.output.contains(QString::fromLatin1(kPassword)));
    EXPECT_EQ(emulator().model().sessions().appAccounts().size(), 1u);
    EXPECT_FALSE(readFile(QStringLiteral("/opt/orq/vital/AppToken.dat")).isEmpty());
    EXPECT_EQ(stored("username"), QString());

    // no credentials stored: the application token logs in
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString() << logText().toStdString();

    const Run deleted = run({"appaccount", "delete"});
    EXPECT_EQ(deleted.status, 0) << deleted.output.toStdString();
    EXPECT_EQ(deleted.output.trimmed(),
              QStringLiteral("App account has been deleted Successfully"));
    EXPECT_TRUE(emulator().model().sessions().appAccounts().empty());
}

// Without a TPM on the host the token cannot be kept: the account the
// controller made for it goes again, the reason is printed, and the next
// creation fails for the TPM alone (not for an account left behind).
TEST_F(CredentialsProgramTest, WithoutATpmTheAppAccountIsNotLeftBehind) {
    for (const char* device : {"/dev/tpm0", "/dev/tpmrm0"}) {
        if (QFile::exists(QString::fromLatin1(device))) {
            GTEST_SKIP() << "the host has a TPM: " << device;
        }
    }
    unsetEnv(QString::fromLatin1(Swtpm::kSimulatorVariable));
    startController();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const Run created = run({"appaccount", "create", "-u", QString::fromLatin1(kUser), "-p",
                                 QString::fromLatin1(kPassword)});
        EXPECT_EQ(created.status, 1) << created.output.toStdString();
        EXPECT_TRUE(created.output.startsWith(QStringLiteral(
            "Failed to create the app account\nThe app token could not be stored in TPM: ")))
            << created.output.toStdString();
        EXPECT_FALSE(created.output.contains(QStringLiteral("could not be removed")));
        EXPECT_TRUE(emulator().model().sessions().appAccounts().empty());
        EXPECT_EQ(requests("POST", "/redfish/v1/AccountService/Oem/Kdx/AppAccounts").size(),
                  size_t(attempt + 1));
    }
    EXPECT_FALSE(logText().contains(QStringLiteral("AppId Present in BMX")));

    // the controller keeps the account: that is told too
    emulator().addFault(bmxemu::parseScenarioText(
        R"({"on": "request", "method": "DELETE", "path": "/redfish/v1/AccountService/Oem/Kdx/AppAccounts/*",
            "answer": "status", "status": 500, "body": {}})"));
    const Run kept = run({"appaccount", "create", "-u", QString::fromLatin1(kUser), "-p",
                          QString::fromLatin1(kPassword)});
    EXPECT_EQ(kept.status, 1);
    EXPECT_TRUE(kept.output.contains(
        QStringLiteral("The app account created in BMX could not be removed: ")))
        << kept.output.toStdString();
    EXPECT_EQ(emulator().model().sessions().appAccounts().size(), 1u);
}

// With no token in the local store, the delete removes this host's account
// from the controller (one left behind), logged in with the stored user
// name and password; another application's account stays. With none left,
// or nothing to log in with, the account does not exist.
TEST_F(CredentialsProgramTest, ADeleteWithoutALocalTokenRemovesThisHostsAccountFromTheController) {
    startController(R"("appAccounts": [
        {"Id": "7", "HostAppId": "5c3e91d0-7a2b-4e66-9f14-b8d0c2e7a913",
         "HostAppName": "Integrated Orq Tools"},
        {"Id": "8", "HostAppId": "0b0f3c55-6d4e-4a1f-8c2b-9e7d5a3c1f20", "HostAppName": "other"}])");
    // nothing to log in with: the controller is not asked
    const Run unasked = run({"appaccount", "delete"});
    EXPECT_EQ(unasked.status, 0) << unasked.output.toStdString();
    EXPECT_EQ(unasked.output.trimmed(), QStringLiteral("App account does not exist"));
    EXPECT_EQ(emulator().model().sessions().appAccounts().size(), 2u);

    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    const Run deleted = run({"appaccount", "delete"});
    EXPECT_EQ(deleted.status, 0) << deleted.output.toStdString() << logText().toStdString();
    EXPECT_EQ(deleted.output.trimmed(),
              QStringLiteral("App account has been deleted Successfully"));
    const auto& accounts = emulator().model().sessions().appAccounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts.begin()->first, "8");
    ASSERT_EQ(requests("DELETE", "/redfish/v1/AccountService/Oem/Kdx/AppAccounts").size(), 1u);

    const Run again = run({"appaccount", "delete"});
    EXPECT_EQ(again.status, 0) << again.output.toStdString();
    EXPECT_EQ(again.output.trimmed(), QStringLiteral("App account does not exist"));
    EXPECT_EQ(requests("DELETE", "/redfish/v1/AccountService/Oem/Kdx/AppAccounts").size(), 1u);
    EXPECT_FALSE(logText().contains(QString::fromLatin1(kPassword)));
}

// A creation that fails before any account is made says why: an empty user
// name never reaches the controller, a password it refuses is its refusal.
TEST_F(CredentialsProgramTest, ACreationThatFailsSaysWhy) {
    startController();
    const struct {
        const char* name;
        QString user;
        QString password;
        const char* reason;
        size_t logins;  // the creation's login attempts with the pair given
    } rows[] = {
        {"an empty user name", QString(), QString::fromLatin1(kPassword),
         "The BMX user name or password given is empty", 0},
        {"a password the controller refuses", QString::fromLatin1(kUser),
         QStringLiteral("wrong-0ne"), "BMX refused the login with the user name and password given",
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t from = mark();
        const Run created = run({"appaccount", "create", "-u", row.user, "-p", row.password});
        EXPECT_EQ(created.status, 1) << created.output.toStdString();
        EXPECT_EQ(created.output, QStringLiteral("Failed to create the app account\n") +
                                      QString::fromLatin1(row.reason) + QLatin1Char('\n'))
            << logText().toStdString();
        EXPECT_FALSE(created.output.contains(QString::fromLatin1(kPassword)));
        EXPECT_TRUE(emulator().model().sessions().appAccounts().empty());
        size_t logins = 0;
        for (const Json::Value& request : since(from, "request")) {
            logins += request["method"].asString() == "POST" &&
                              bmxemu::keyOf(request["path"].asString()) ==
                                  bmxemu::keyOf("/redfish/v1/SessionService/Sessions")
                          ? 1
                          : 0;
        }
        EXPECT_EQ(logins, row.logins);
    }
}

}  // namespace
