// "orq -deregister" against the controller, then the commands that follow
// it: the agent stays off the controller and its service stays down until
// the administrator registers, starts or sets a mode again.
#include "ControllerProgramTest.h"

namespace {

const QString kMark = QStringLiteral("/opt/orq/vital/deregistered.mark");
const QString kPidFile = QStringLiteral("/var/run/vmware/daemon-orq-orq.pid");
constexpr const char* kProviders = "/redfish/v1/Providers/";
const QString kNotRegistered = QStringLiteral(
    "ORQ is not registered: it was deregistered. Use orq -register to register it again.\n");

class DeregisteredProgramTest : public ControllerProgramTest {
protected:
    void SetUp() override {
        ControllerProgramTest::SetUp();
        // the defaults files a registration starts from lie beside the program
        installProgram();
        makeDir(QStringLiteral("/var/run/vmware"));
        writeFile(QStringLiteral("/opt/orq/bin/orqd.sh"), "");
        startController();
        ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
        ASSERT_EQ(run({"-status"}).status, 0) << logText().toStdString();
    }
    void TearDown() override {
        // a stand-in service a run started ends with its pid file
        QFile::remove(rooted(kPidFile));
        ControllerProgramTest::TearDown();
    }
    void deregister() {
        const Run r = run({"-deregister"});
        ASSERT_EQ(r.status, 0) << r.output.toStdString();
        ASSERT_TRUE(r.output.contains(QStringLiteral("Successfully removed ORQ TQS Provider")))
            << r.output.toStdString();
        ASSERT_TRUE(exists(kMark));
        ASSERT_TRUE(resource(kToolsPath).isNull());
    }
    size_t registrations(size_t from) const {
        size_t found = 0;
        const std::vector<Json::Value> all = requests("POST", kProviders);
        for (const Json::Value& request : all) {
            found += request["n"].asUInt64() > from ? 1 : 0;
        }
        return found;
    }
    size_t journalMark() const { return journal("request").size(); }
    int serviceStarts() const {
        return int(fakeCalls(QStringLiteral("esxcli"))
                       .count(QStringList{"daemon", "control", "start", "-s", "orq"}));
    }
};

}  // namespace

// A status after the deregistration used to register the agent again with
// the defaults and start its service in an automatic mode.
TEST_F(DeregisteredProgramTest, NothingRegistersOrStartsByItselfAfterADeregistration) {
    deregister();
    const size_t from = journalMark();
    const int starts = serviceStarts();
    for (const QStringList& command :
         {QStringList{"-status"}, QStringList{"-exportconfig"}, QStringList{"-clearstaging"}}) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        const Run r = run(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output.toStdString(), kNotRegistered.toStdString());
    }
    EXPECT_EQ(registrations(from), 0u);
    EXPECT_TRUE(resource(kToolsPath).isNull());
    EXPECT_EQ(serviceStarts(), starts);
    EXPECT_FALSE(exists(kPidFile));
    // a second deregistration goes on, and the mark stays
    const Run again = run({"-deregister"});
    EXPECT_EQ(again.status, 0) << again.output.toStdString();
    EXPECT_EQ(registrations(from), 0u);
    EXPECT_TRUE(exists(kMark));
}

// each of the administrator's ways back registers the agent again
TEST_F(DeregisteredProgramTest, RegisterStartOrAModeChangeRegistersAgain) {
    const QStringList ways[] = {{"-register"}, {"-start"}, {"-set", "mode=ondemand"}};
    for (const QStringList& way : ways) {
        SCOPED_TRACE(way.join(QLatin1Char(' ')).toStdString());
        deregister();
        const size_t from = journalMark();
        const Run r = run(way);
        EXPECT_EQ(r.status, 0) << r.output.toStdString() << logText().toStdString();
        EXPECT_GT(registrations(from), 0u);
        EXPECT_FALSE(resource(kToolsPath).isNull());
        EXPECT_FALSE(exists(kMark));
        const Run status = run({"-status"});
        EXPECT_EQ(status.status, 0) << status.output.toStdString();
        EXPECT_TRUE(status.output.contains(QStringLiteral("Staging Directory")));
        QFile::remove(rooted(kPidFile));
    }
}
