#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <memory>

#include "CLogSession.h"
#include "COrqTest.h"
#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/CQHTaskSettingsNS.h"
#include "adapter/documents/CTaskSettingsNS.h"

namespace {

// a document of class D holding the members of the JSON text
template <class D>
D document(const QString& json) {
    const KSharedPtr parsed = CKIntent::fromJson(json);
    D made;
    if (!parsed.isNull()) {
        made = *parsed;
    }
    return made;
}

const QString kValidRoot = QStringLiteral(
    R"({"PollingIntervalInMinutes": 5, "StagingDirectory": "/opt/orq/tmp/stagingdirectory",
        "Mode": "AutoStage", "OperationRequestor": "OS Administrator"})");

const QString kValidSettings = QStringLiteral(
    R"({"UriBaseline": "None", "AdditionalBaseline": "None", "RequestStatus": "Idle",
        "OperationMode": "Online", "RebootAllowed": false,
        "RebootOptions": {"DelaySeconds": 60, "RebootMessage": "Rebooting", "Action": "IfNeeded"}})");

// the valid document with one member replaced by a JSON value (or dropped
// when the value is empty)
QString with(const QString& valid, const QString& member, const QString& value) {
    QJsonObject object = QJsonDocument::fromJson(valid.toUtf8()).object();
    if (value.isEmpty()) {
        object.remove(member);
    } else {
        object[member] = QJsonDocument::fromJson("[" + value.toUtf8() + "]").array().at(0);
    }
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

QString withReboot(const QString& member, const QString& value) {
    QJsonObject object = QJsonDocument::fromJson(kValidSettings.toUtf8()).object();
    QJsonObject reboot = object["RebootOptions"].toObject();
    if (value.isEmpty()) {
        reboot.remove(member);
    } else {
        reboot[member] = QJsonDocument::fromJson("[" + value.toUtf8() + "]").array().at(0);
    }
    object["RebootOptions"] = reboot;
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// the number of log records in a log text
int records(const QString& text) {
    static const QRegularExpression record(QStringLiteral("^\\[(INFO|WARN|ERROR|DEBUG)\\] :: "),
                                           QRegularExpression::MultilineOption);
    return text.count(record);
}

struct Case {
    QString json;
    bool valid;
    QStringList logged;  // messages that must be logged
};

class NamespaceValidationTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_log = std::make_unique<CLogSession>();
    }
    void TearDown() override {
        m_log.reset();
        COrqTest::TearDown();
    }
    template <class D>
    void check(const QList<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.json.toStdString());
            const QString before = m_log->text();
            const D made = document<D>(c.json);
            testing::internal::CaptureStdout();
            EXPECT_EQ(made.validate(), c.valid);
            testing::internal::GetCapturedStdout();
            const QString added = m_log->text().mid(before.size());
            for (const QString& message : c.logged) {
                EXPECT_TRUE(CLogSession::mentions(added, message)) << message.toStdString() << "\n"
                                                                   << added.toStdString();
            }
            if (c.valid) {
                EXPECT_EQ(records(added), 0) << added.toStdString();
            }
        }
    }
    std::unique_ptr<CLogSession> m_log;
};

}  // namespace

TEST_F(NamespaceValidationTest, RootNamespaceBoundariesAndCase) {
    check<CKXToolsNS>({
        {kValidRoot, true, {}},
        {with(kValidRoot, "PollingIntervalInMinutes", "2"), true, {}},
        {with(kValidRoot, "PollingIntervalInMinutes", "1440"), true, {}},
        {with(kValidRoot, "PollingIntervalInMinutes", "1"),
         false,
         {"PollingIntervalInMinutes value 1 is invalid"}},
        {with(kValidRoot, "PollingIntervalInMinutes", "1441"),
         false,
         {"PollingIntervalInMinutes value 1441 is invalid"}},
        {with(kValidRoot, "Mode", quoted("aUtOdEpLoY")), true, {}},
        {with(kValidRoot, "Mode", quoted("sometimes")),
         false,
         {"Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or "
          "AutoDeployReboot",
          "Mode value sometimes is invalid"}},
        {with(kValidRoot, "StagingDirectory", quoted("")),
         false,
         {"Invalid options: Staging directory path cannot be empty",
          "Staging directory value  is invalid"}},
        {with(kValidRoot, "OperationRequestor", quoted("os administrator")), true, {}},
        {with(kValidRoot, "OperationRequestor", quoted("KXHELMORA")), true, {}},
        {with(kValidRoot, "OperationRequestor", quoted("bmx lumen pack")), true, {}},
        {with(kValidRoot, "OperationRequestor", quoted("Someone")),
         false,
         {"[ERROR]", "OperationRequestor value Someone is invalid"}},
        {QStringLiteral(R"({"Other": 1})"),
         false,
         {"Unable to find polling interval in orq settings namespace",
          "Unable to find Staging directory in orq settings namespace",
          "Unable to find mode in orq namespace",
          "Unable to find OperationRequestor in kxorq namespace"}},
    });
}

TEST_F(NamespaceValidationTest, AFailingStepDoesNotStopTheOthers) {
    // only the mode is wrong: the option check's text and the rule's own
    // message, nothing else
    const CKXToolsNS made = document<CKXToolsNS>(with(kValidRoot, "Mode", quoted("weekly")));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(made.validate());
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(printed, QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, "
                                      "AutoDeploy or AutoDeployReboot\n"));
    EXPECT_EQ(records(m_log->text()), 2) << m_log->text().toStdString();
    EXPECT_TRUE(m_log->logged("Mode value weekly is invalid"));
    // the clone judges alike
    const std::unique_ptr<CKIntent> cloned(made.clone());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dynamic_cast<CKXToolsNS&>(*cloned).validate());
    testing::internal::GetCapturedStdout();
}

// The first member that failed is told with its value as the document
// holds it; a member of another type is a value, only an absent one is
// missing. The rule's log lines show the controller's texts escaped.
TEST_F(NamespaceValidationTest, TheRootRuleTellsItsFirstFailure) {
    const struct {
        const char* name;
        QString json;
        QString member;
        QString value;
        bool missing;
    } rows[] = {
        {"valid", kValidRoot, QString(), QString(), false},
        {"out of range", with(kValidRoot, "PollingIntervalInMinutes", "1441"),
         "PollingIntervalInMinutes", "1441", false},
        {"of another type", with(kValidRoot, "PollingIntervalInMinutes", quoted("often")),
         "PollingIntervalInMinutes", "often", false},
        {"absent", with(kValidRoot, "PollingIntervalInMinutes", ""), "PollingIntervalInMinutes",
         QString(), true},
        {"two failing: the first",
         with(with(kValidRoot, "Mode", quoted("weekly")), "StagingDirectory", quoted("")),
         "StagingDirectory", "", false},
        {"the last member", with(kValidRoot, "OperationRequestor", quoted("Someone")),
         "OperationRequestor", "Someone", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CKXToolsNS made = document<CKXToolsNS>(row.json);
        CKXToolsNS::Fault fault;
        testing::internal::CaptureStdout();
        EXPECT_EQ(made.validate(&fault), row.member.isEmpty());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fault.member, row.member);
        EXPECT_EQ(fault.value, row.value);
        EXPECT_EQ(fault.missing, row.missing);
    }

    const CKXToolsNS forged =
        document<CKXToolsNS>(with(with(kValidRoot, "Mode", quoted("x\\n[ERROR] :: forged mode")),
                                  "OperationRequestor", quoted("y\\n[ERROR] :: forged requestor")));
    const QString before = m_log->text();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(forged.validate());
    testing::internal::GetCapturedStdout();
    const QString added = m_log->text().mid(before.size());
    EXPECT_TRUE(CLogSession::mentions(added, "Mode value x\\x0a[ERROR] :: forged mode is invalid"))
        << added.toStdString();
    EXPECT_FALSE(added.contains(QStringLiteral("\n[ERROR] :: forged")));
}

TEST_F(NamespaceValidationTest, SettingsNamespaceBoundariesAndCase) {
    const QString long256 = quoted(QString(256, QLatin1Char('m')));
    const QString long257 = quoted(QString(257, QLatin1Char('m')));
    check<CKXToolsSettingsNS>({
        {kValidSettings, true, {}},
        {withReboot("DelaySeconds", "60"), true, {}},
        {withReboot("DelaySeconds", "3600"), true, {}},
        {withReboot("DelaySeconds", "59"), false, {"Reboot delay value 59 is invalid"}},
        {withReboot("DelaySeconds", "3601"), false, {"Reboot delay value 3601 is invalid"}},
        {withReboot("RebootMessage", long256), true, {}},
        {withReboot("RebootMessage", long257),
         false,
         {"Invalid options: Maximum allowed length for rebootmessage is 256 characters"}},
        // control characters are the set's and the import's to refuse
        {withReboot("RebootMessage", quoted("a\\u001b[2Jb\\n\\t")), true, {}},
        {withReboot("Action", quoted("yes")), true, {}},
        {withReboot("Action", quoted("sometimes")),
         false,
         {"Reboot action value sometimes is invalid"}},
        {withReboot("Action", ""),
         false,
         {"Unable to find reboot action in orq settings namespace"}},
        {with(kValidSettings, "RequestStatus", quoted("idle")), true, {}},
        {with(kValidSettings, "RequestStatus", quoted("installfailed")), true, {}},
        {with(kValidSettings, "RequestStatus", quoted("Done")),
         false,
         {"Request Status value Done is invalid"}},
        {with(kValidSettings, "OperationMode", quoted("ONLINE")), true, {}},
        {with(kValidSettings, "OperationMode", quoted("Sideways")),
         false,
         {"Operation Mode value Sideways is invalid"}},
        {with(kValidSettings, "UriBaseline", quoted("none")), true, {}},
        {with(kValidSettings, "UriBaseline", quoted("HTTPS://HOST/BASE.ISO")), true, {}},
        {with(kValidSettings, "AdditionalBaseline", quoted("ftp://host/base.iso")),
         false,
         {"Additional Baseline uri value ftp://host/base.iso is invalid"}},
        {with(kValidSettings, "RebootAllowed", ""),
         false,
         {"Unable to find reboot allowed flag in orq settings namespace"}},
        {with(kValidSettings, "RebootAllowed", "true"), true, {}},
    });
}

TEST_F(NamespaceValidationTest, BaselineCredentialsNeverReachTheLog) {
    const CKXToolsSettingsNS made = document<CKXToolsSettingsNS>(
        with(kValidSettings, "UriBaseline", quoted("https://admin:s3cret@host/base.img")));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(made.validate());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(m_log->text().contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(m_log->mentions("Baseline uri value https://<********>host/base.img is invalid"));
    // the document keeps its own value
    bool ok = false;
    EXPECT_EQ(made.getString("UriBaseline", &ok),
              QStringLiteral("https://admin:s3cret@host/base.img"));
}

// the controller's text is shown escaped: a line feed in it forges no record
TEST_F(NamespaceValidationTest, ARefusedValueIsLoggedEscaped) {
    const QString forged = QStringLiteral("\\n[ERROR] :: forged");
    const QString long257(257, QLatin1Char('m'));
    const struct {
        QString document;
        QString logged;
    } rows[] = {
        {withReboot("RebootMessage", quoted(long257 + forged)),
         QStringLiteral("Reboot message value %1\\x0a[ERROR] :: forged is invalid").arg(long257)},
        {withReboot("Action", quoted("x" + forged)),
         QStringLiteral("Reboot action value x\\x0a[ERROR] :: forged is invalid")},
        {with(kValidSettings, "RequestStatus", quoted("x" + forged)),
         QStringLiteral("Request Status value x\\x0a[ERROR] :: forged is invalid")},
        {with(kValidSettings, "OperationMode", quoted("x" + forged)),
         QStringLiteral("Operation Mode value x\\x0a[ERROR] :: forged is invalid")},
        {with(kValidSettings, "UriBaseline", quoted("x" + forged)),
         QStringLiteral("Baseline uri value x\\x0a[ERROR] :: forged is invalid")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.logged.toStdString());
        const int before = m_log->text().size();
        const CKXToolsSettingsNS made = document<CKXToolsSettingsNS>(row.document);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(made.validate());
        testing::internal::GetCapturedStdout();
        const QString added = m_log->text().mid(before);
        EXPECT_TRUE(CLogSession::mentions(added, row.logged)) << added.toStdString();
        // no record of its own
        EXPECT_FALSE(added.contains(QStringLiteral("\n[ERROR] :: forged")));
        EXPECT_FALSE(added.startsWith(QStringLiteral("[ERROR] :: forged")));
    }
}

TEST_F(NamespaceValidationTest, MissingRebootOptionsIsReportedOnce) {
    const CKXToolsSettingsNS made =
        document<CKXToolsSettingsNS>(with(kValidSettings, "RebootOptions", ""));
    EXPECT_FALSE(made.validate());
    EXPECT_TRUE(m_log->logged("Unable to find reboot options in orq settings namespace"));
    EXPECT_EQ(records(m_log->text()), 1) << m_log->text().toStdString();
}

namespace {

QString task(const QString& type, const QString& program, const QString& order,
             const QString& state) {
    QStringList baseline;
    if (!type.isNull())
        baseline << QStringLiteral("\"Type\": ") + quoted(type);
    if (!program.isNull())
        baseline << QStringLiteral("\"ProgramName\": ") + quoted(program);
    if (!order.isNull())
        baseline << QStringLiteral("\"Order\": ") + order;
    const QString results =
        state.isNull()
            ? QString()
            : QStringLiteral(", \"TaskResults\": {\"TaskState\": %1}").arg(quoted(state));
    return QStringLiteral(R"({"Properties": {"BaselineSettings": {%1}%2}})")
        .arg(baseline.join(QStringLiteral(", ")), results);
}

QString tasks(const QStringList& entries) {
    return QStringLiteral(R"({"TaskSettings": [%1]})").arg(entries.join(QStringLiteral(", ")));
}

}  // namespace

TEST_F(NamespaceValidationTest, ExternalManagerTaskList) {
    const QString none;
    check<CQHTaskSettingsNS>({
        {tasks({task("BIOS", "setup", "1", "Pending")}), true, {}},
        {tasks({task("firmware", none, none, "Idle")}), true, {}},
        {tasks({task("firmware", none, none, "pending")}),
         false,
         {"TaskSate value pending read from kxserversettings/tasksettings namespace is invalid"}},
        {tasks({task("BIOS", "", "3", "Pending")}),
         false,
         {"Error in ProgramName value  read from kxserversettings/tasksettings namespace is "
          "invalid"}},
        {tasks({task("storage", "raid", none, "Pending")}),
         false,
         {"Error in Order value -3276890 read from kxserversettings/tasksettings namespace is "
          "invalid"}},
        {tasks({task("storage", "raid", "2", none)}),
         false,
         {"Unable to read TaskResults from kxserversettings/tasksettings namespace"}},
        {tasks({task(none, "raid", "2", "Pending")}), false, {}},
        {tasks({QStringLiteral(R"({"Other": 1})")}),
         false,
         {"Unable to read Properties from kxserversettings/tasksettings namespace"}},
        {tasks({QStringLiteral(R"({"Properties": {"Other": 1}})")}),
         false,
         {"Unable to read BaselineSettings from kxserversettings/tasksettings namespace"}},
        {tasks({QStringLiteral(R"({"Properties": {"BaselineSettings": {"Type": "x"},
                                  "TaskResults": {"Other": 1}}})")}),
         false,
         {"Unable to read TaskSate from kxserversettings/tasksettings namespace"}},
        // the first entry fails, the last passes, and both are examined
        {tasks({task("BIOS", "", "1", "Pending"), task("firmware", none, none, "Bogus")}),
         false,
         {"Error in ProgramName value", "TaskSate value Bogus read from"}},
        {tasks({}), true, {}},
        {QStringLiteral(R"({"Other": 1})"),
         false,
         {"Unable to read TaskSettings from kxserversettings/tasksettings namespace"}},
    });
}

TEST_F(NamespaceValidationTest, OwnTaskSettingsAcceptEverything) {
    EXPECT_TRUE(CTaskSettingsNS().validate());
    EXPECT_TRUE(document<CTaskSettingsNS>(QStringLiteral(R"({"TaskSettings": 5})")).validate());
    EXPECT_EQ(records(m_log->text()), 0);
}
