// The real orq's log lines that also go to the controller's event log (output
// flags 7) and those that stay in the log and the system log (0): each line
// as a run of the program writes it, and whether the controller kept it.
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "CLogSession.h"
#include "ControllerProgramTest.h"

namespace {

class OutputFlagsProgramTest : public ControllerProgramTest {
protected:
    // the log every command run appends to
    QString commandLog() const {
        return QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/orq_1.log")));
    }
    // the texts of the event-log records the controller kept, in order, the
    // chunks of a log record joined again
    QString eventLogText() {
        QString text;
        for (const bmxemu::EventLogRecord& kept : emulator().model().eventLogState().records) {
            const bool logForm = kept.code == 1 || kept.code >= 6;
            const std::string& data = kept.data;
            const size_t sourceAt = logForm ? 2 : 0;
            const size_t textAt = data.find('\0', sourceAt) + 1;
            if (textAt == 0 || textAt >= data.size()) {
                continue;
            }
            text += QString::fromStdString(data.substr(textAt, data.size() - 1 - textAt));
        }
        return text;
    }
};

// One row per line: the run that writes it, and whether it carries flags 7.
TEST_F(OutputFlagsProgramTest, EachLineGoesWhereItsFlagsSay) {
    struct Row {
        const char* line;
        bool eventLog;  // output flags 7
        const char* run;
    };
    const Row rows[] = {
        {"TALVAR flag is enabled", true, "talvar"},
        {"Arguments=-status", false, "talvar"},
        {"OS and BMX details:", true, "status"},
        {"MINISOTALVAR flag is enabled", true, "mini-iso"},
        {"Setting operation mode to offline after command completion in MINI ISO", true,
         "mini-iso"},
        {"ORQ installation is in progress, please retry the command later", true, "installer"},
        {"Self Update flag on TQS is 0", true, "older provider"},
        {"Provider Migration: Removing ORQ external provider", false, "older provider"},
    };
    startController();
    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    // a host whose OS the system details can name
    setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 8.0.2 build-1\n");

    const std::vector<std::pair<const char*, std::function<void()>>> runs = {
        {"talvar",
         [&] {
             setEnv(QStringLiteral("TALVAR"), "1");
             run({"-status"});
             unsetEnv(QStringLiteral("TALVAR"));
         }},
        {"status", [&] { run({"-status"}); }},
        {"mini-iso",
         [&] {
             setEnv(QStringLiteral("MINISOTALVAR"), "1");
             run({"-status"});
             unsetEnv(QStringLiteral("MINISOTALVAR"));
         }},
        {"installer",
         [&] {
             writeInstallerLock(0);
             const Run refused = run({"-status"});
             EXPECT_EQ(refused.status, 1);
             QFile::remove(rooted(QStringLiteral("/tmp/installer.lock")));
         }},
        {"older provider",
         [&] {
             amendResource(kToolsPath, [] {
                 Json::Value members;
                 members["@odata.type"] = "#ORQ.v6_1_0.ORQ";
                 return members;
             }());
             run({"-status"});
         }},
    };
    for (const auto& [name, runIt] : runs) {
        SCOPED_TRACE(name);
        const int logFrom = commandLog().size();
        const int eventFrom = eventLogText().size();
        runIt();
        const QString logged = commandLog().mid(logFrom);
        const QString kept = eventLogText().mid(eventFrom);
        for (const Row& row : rows) {
            if (QString::fromLatin1(row.run) != QLatin1String(name)) {
                continue;
            }
            SCOPED_TRACE(row.line);
            EXPECT_TRUE(CLogSession::mentions(logged, QString::fromLatin1(row.line)))
                << logged.toStdString();
            EXPECT_EQ(CLogSession::mentions(kept, QString::fromLatin1(row.line)), row.eventLog)
                << kept.toStdString();
        }
    }
}

}  // namespace
