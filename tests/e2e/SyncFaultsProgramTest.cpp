// The synchronisation under faults through the real program: a record file
// damaged while the service runs, a controller that refuses the agent's
// values, and "orq -set" commands started together, with and without the
// service cycling beside them.
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "HostCommand.h"
#include "ServiceProgramTest.h"

namespace {

constexpr const char* kProvidersPath = "/redfish/v1/Providers";
constexpr const char* kInventoryPath = "/redfish/v1/systems/1/kxorq/systeminventory/";

class SyncFaultsProgramTest : public ServiceProgramTest {
protected:
    // The controller with the agent's root and a whole settings page of its
    // own values (none of them the shipped defaults), the journal without
    // bodies for the long runs, the credentials stored.
    void startWithNamespaces() {
        startController(R"("journal": {"bodies": false})");
        Json::Value tools(Json::objectValue);
        tools["Mode"] = "autostage";
        tools["PollingIntervalInMinutes"] = 2;
        tools["OperationRequestor"] = "OS Administrator";
        amendResource(kToolsPath, tools);
        QFile defaults(QFileInfo(QStringLiteral(ORQ_PROGRAM))
                           .dir()
                           .filePath(QStringLiteral("../data/ORQSettings_Wex10.json")));
        ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
        Json::Value settings;
        ASSERT_TRUE(bmxemu::parseJson(defaults.readAll().toStdString(), settings));
        settings["StageRetryCount"] = 7;
        settings["OperationMode"] = "Online";
        settings["RebootOptions"]["DelaySeconds"] = 321;
        amendResource(kSettingsPath, settings);
        ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    }
    void faults(const std::string& rules) {
        emulator().apply(bmxemu::parseScenarioText(R"({"faults": )" + rules + "}"));
    }
    static std::string refusal(const char* method, const char* path) {
        return std::string(R"({"on": "request", "method": ")") + method + R"(", "path": ")" + path +
               R"(", "answer": "status", "status": 400, "times": 0,
               "body": {"error": {"code": "Base.1.8.PropertyValueNotInList",
                                  "message": "The value is not one the service takes."}}})";
    }
    size_t requestCount() const { return journal("request").size(); }
    // the requests from a mark on, of one method to a path prefix
    size_t countFrom(size_t from, const std::string& method, const std::string& prefix) const {
        const std::vector<Json::Value> all = journal("request");
        size_t found = 0;
        for (size_t i = from; i < all.size(); ++i) {
            const std::string path = all[i]["path"].asString();
            found +=
                all[i]["method"].asString() == method && path.compare(0, prefix.size(), prefix) == 0
                    ? 1
                    : 0;
        }
        return found;
    }
    // two of the service's synchronisations ended after the mark, so one
    // began after it (the inventory is each one's last read)
    bool waitForTwoSyncs(size_t from) {
        return waitFor([&] { return countFrom(from, "GET", kInventoryPath) >= 2; });
    }
    // Damages a record file that the service may be saving just then: a save
    // landing after the damage replaces it whole, so the damage is laid
    // again until the service has met it and set it aside.
    bool damage(const QString& file, const QByteArray& text) {
        const QString aside = file + QStringLiteral(".damaged");
        return waitFor([&] {
            if (exists(aside)) {
                return true;
            }
            if (readFile(file) != text) {
                writeFile(file, text);
            }
            return false;
        });
    }
    int damagedLines() const {
        return QString(logText()).remove(QLatin1Char('\n')).count(QStringLiteral(".json.damaged"));
    }
};

// A record file damaged while the service runs: the controller's values stay
// and come back into a record made anew, nothing of the defaults reaches the
// controller, and the next cycles do it no more.
TEST_F(SyncFaultsProgramTest, ARecordDamagedWhileTheServiceRunsIsMadeFromTheController) {
    startWithNamespaces();
    startService();
    // the service has used the records (their first use is behind it)
    ASSERT_TRUE(waitForFirstCycle()) << logText().toStdString();
    ASSERT_TRUE(waitForTwoSyncs(requestCount())) << logText().toStdString();
    ASSERT_EQ(record(QStringLiteral("CORQSettingsData")).value("StageRetryCount").toInt(), 7);
    const size_t from = requestCount();
    ASSERT_TRUE(damage(QStringLiteral("/opt/orq/vital/CORQData.json"), R"({"Mode": "autos)"))
        << logText().toStdString();
    ASSERT_TRUE(damage(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                       R"({"StageRetryCount": )"))
        << logText().toStdString();
    ASSERT_TRUE(waitForTwoSyncs(from)) << logText().toStdString();
    ASSERT_TRUE(waitForTwoSyncs(requestCount())) << logText().toStdString();
    stopService();

    EXPECT_EQ(resource(kToolsPath)["PollingIntervalInMinutes"].asInt(), 2);
    EXPECT_EQ(resource(kToolsPath)["Mode"].asString(), "autostage");
    EXPECT_EQ(resource(kSettingsPath)["StageRetryCount"].asInt(), 7);
    EXPECT_EQ(resource(kSettingsPath)["RebootOptions"]["DelaySeconds"].asInt(), 321);
    EXPECT_EQ(countFrom(from, "PUT", kToolsPath), 0u);
    EXPECT_EQ(countFrom(from, "POST", kProvidersPath), 0u);
    EXPECT_EQ(tools().value("PollingIntervalInMinutes").toInt(), 2);
    EXPECT_EQ(record(QStringLiteral("CORQSettingsData")).value("StageRetryCount").toInt(), 7);
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/vital/CORQData.json.damaged")));
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/vital/CORQSettingsData.json.damaged")));
    // each file set aside once, not once a cycle
    EXPECT_EQ(damagedLines(), 2) << logText().toStdString();
}

// A controller that refuses every write of the agent's root: the command
// says so, the record keeps the controller's value, and the service cycles
// without ever taking the agent's provider off the controller.
TEST_F(SyncFaultsProgramTest, RefusedRootWritesNeverUnpublishTheAgent) {
    startWithNamespaces();
    faults("[" + refusal("PATCH", kToolsPath) + ", " + refusal("PUT", kToolsPath) + "]");
    const Run set = run({"-set", "pollingintervalinminutes=45"});
    EXPECT_EQ(set.status, 1) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(QStringLiteral("Failed to write into ORQ namespace")))
        << set.output.toStdString();
    EXPECT_EQ(tools().value("PollingIntervalInMinutes").toInt(), 2);
    EXPECT_TRUE(tools().value("isWriteSynced").toBool());
    EXPECT_TRUE(QString(logText())
                    .remove(QLatin1Char('\n'))
                    .contains(QStringLiteral("The value is not one the service takes.")));

    const size_t from = requestCount();
    startService();
    ASSERT_TRUE(waitForTwoSyncs(from)) << logText().toStdString();
    stopService();
    EXPECT_EQ(countFrom(0, "DELETE", kProvidersPath), 0u);
    EXPECT_EQ(countFrom(from, "POST", kProvidersPath), 0u);
    // no registration: its page writes would be the root's PUTs
    EXPECT_EQ(countFrom(from, "PUT", kToolsPath), 0u);
    EXPECT_FALSE(resource("/redfish/v1/Providers/1").isNull());
    EXPECT_EQ(resource(kToolsPath)["PollingIntervalInMinutes"].asInt(), 2);
    EXPECT_TRUE(tools().value("isWriteSynced").toBool());
}

// ---- "orq -set" commands started together ------------------------------------------

// one member of the settings page that a command sets, and how it reads back
struct RacedMember {
    const char* key;
    const char* child;  // null: a member of the page itself
    const char* member;
    // a value different from the current one, as the command line gives it
    std::function<QString(const Json::Value& current, QRandomGenerator& random)> next;
};

const std::vector<RacedMember>& racedMembers() {
    static const std::vector<RacedMember> members = {
        {"stageretrycount", nullptr, "StageRetryCount",
         [](const Json::Value& current, QRandomGenerator& random) {
             int value = 0;
             do {
                 value = int(random.bounded(11));
             } while (value == current.asInt());
             return QString::number(value);
         }},
        {"rebootdelay", "RebootOptions", "DelaySeconds",
         [](const Json::Value& current, QRandomGenerator& random) {
             int value = 0;
             do {
                 value = 60 + int(random.bounded(3541));
             } while (value == current.asInt());
             return QString::number(value);
         }},
        {"rebootmessage", "RebootOptions", "RebootMessage",
         [](const Json::Value&, QRandomGenerator& random) {
             return QStringLiteral("Reboot-%1").arg(random.generate());
         }},
        {"savelogs", nullptr, "SaveLogs",
         [](const Json::Value& current, QRandomGenerator&) {
             return current.asBool() ? QStringLiteral("false") : QStringLiteral("true");
         }},
        {"tpmbypassflag", nullptr, "TpmByPassFlag",
         [](const Json::Value& current, QRandomGenerator&) {
             return current.asBool() ? QStringLiteral("false") : QStringLiteral("true");
         }},
    };
    return members;
}

// the rounds of one race, and its seed: printed, and chosen by
// ORQ_RACE_SEED to repeat a run
constexpr int kRaceRounds = 40;

class SetRaceProgramTest : public SyncFaultsProgramTest {
protected:
    static Json::Value valueIn(const Json::Value& page, const RacedMember& member) {
        return member.child == nullptr ? page[member.member] : page[member.child][member.member];
    }
    static QJsonValue valueIn(const QJsonObject& record, const RacedMember& member) {
        return member.child == nullptr ? record.value(member.member)
                                       : record.value(member.child).toObject().value(member.member);
    }
    static bool same(const QJsonValue& local, const QString& value) {
        return local.isBool()
                   ? (local.toBool() ? QStringLiteral("true") : QStringLiteral("false")) == value
               : local.isDouble() ? QString::number(local.toInt()) == value
                                  : local.toString() == value;
    }
    static bool same(const Json::Value& held, const QString& value) {
        return held.isBool()
                   ? (held.asBool() ? QStringLiteral("true") : QStringLiteral("false")) == value
               : held.isNumeric() ? QString::number(held.asInt()) == value
                                  : QString::fromStdString(held.asString()) == value;
    }

    void race(bool withService) {
        quint32 seed = QRandomGenerator::global()->generate();
        const QByteArray chosen = qgetenv("ORQ_RACE_SEED");
        if (!chosen.isEmpty()) {
            seed = chosen.toUInt();
        }
        std::printf("race seed %u (ORQ_RACE_SEED=%u repeats it)\n", seed, seed);
        std::fflush(stdout);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        QRandomGenerator random(seed);
        startWithNamespaces();
        // the records as a first command leaves them
        ASSERT_EQ(run({"-status"}).status, 0) << logText().toStdString();
        if (withService) {
            startService();
            ASSERT_TRUE(waitForFirstCycle()) << logText().toStdString();
        }
        for (int round = 1; round <= kRaceRounds; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            // two or three commands, each on another member of the page
            std::vector<int> chosenMembers;
            const int commands = 2 + int(random.bounded(2));
            while (int(chosenMembers.size()) < commands) {
                const int index = int(random.bounded(int(racedMembers().size())));
                if (std::find(chosenMembers.begin(), chosenMembers.end(), index) ==
                    chosenMembers.end()) {
                    chosenMembers.push_back(index);
                }
            }
            const Json::Value page = resource(kSettingsPath);
            QStringList values;
            std::vector<std::unique_ptr<QProcess>> running;
            for (const int index : chosenMembers) {
                const RacedMember& member = racedMembers()[size_t(index)];
                values << member.next(valueIn(page, member), random);
                auto orq = std::make_unique<QProcess>();
                orq->setProcessChannelMode(QProcess::MergedChannels);
                orq->start(m_program,
                           {"-set", QString::fromLatin1(member.key) + "=" + values.last()});
                running.push_back(std::move(orq));
            }
            std::vector<bool> succeeded;
            for (size_t i = 0; i < running.size(); ++i) {
                QProcess& orq = *running[i];
                EXPECT_TRUE(commandEnded(orq, 120000));
                succeeded.push_back(orq.exitStatus() == QProcess::NormalExit &&
                                    orq.exitCode() == 0);
                if (!succeeded.back()) {
                    // allowed, as long as it says so; a value it reports set must be there
                    std::printf("round %d: %s=%s exited %d\n", round,
                                racedMembers()[size_t(chosenMembers[i])].key,
                                values[int(i)].toUtf8().constData(), orq.exitCode());
                }
            }
            // both sides at once: no synchronisation (the service's, or a
            // command's at its start) stores a copy it read before a command
            // wrote the value that command reported
            const Json::Value held = resource(kSettingsPath);
            const QJsonObject local = record(QStringLiteral("CORQSettingsData"));
            for (size_t i = 0; i < chosenMembers.size(); ++i) {
                if (!succeeded[i]) {
                    continue;
                }
                const RacedMember& member = racedMembers()[size_t(chosenMembers[i])];
                SCOPED_TRACE(member.key);
                EXPECT_TRUE(same(valueIn(held, member), values[int(i)]))
                    << "controller: " << valueIn(held, member)
                    << " set: " << values[int(i)].toStdString();
                EXPECT_TRUE(same(valueIn(local, member), values[int(i)]))
                    << "local record set: " << values[int(i)].toStdString();
            }
            if (HasFailure()) {
                break;
            }
        }
        if (withService) {
            stopService();
        }
    }
};

TEST_F(SetRaceProgramTest, CommandsStartedTogetherKeepEveryValue) {
    race(false);
}

TEST_F(SetRaceProgramTest, CommandsStartedTogetherBesideTheServiceKeepEveryValue) {
    race(true);
}

}  // namespace
