#include <QFile>

#include "ReportTest.h"
#include "constants/MessageCode.h"

namespace {

const QString kStagingRule = QString(71, '-');
const QString kDeployRule = QString(20, '-');
const QStringList kStagingHeading = {
    "", kStagingRule, "[ INVENTORY REPORT ] <The report is based on the staging results alone>",
    kStagingRule, ""};
const QStringList kDeployHeading = {"", kDeployRule, "[ INVENTORY REPORT ]", kDeployRule, ""};
const QString kReasonHeader =
    QStringLiteral("Following components or libraries are not installed on the system");

QJsonObject component(const char* file, const char* type, const QJsonObject& more = {}) {
    QJsonObject record{{"ComponentFileName", file},
                       {"ComponentName", QString(file).section('.', 0, 0) + " component"},
                       {"ComponentType", type}};
    for (auto it = more.begin(); it != more.end(); ++it) {
        record.insert(it.key(), it.value());
    }
    return record;
}

}  // namespace

class ReportInventoryTest : public ReportTest {
protected:
    // the lines after the status summary (which ends with the security line
    // on an unsupported platform)
    QStringList inventoryLines(const QString& output) {
        const QStringList all = lines(output);
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i).startsWith(labelPrefix("BMX Security Mode"))) {
                return all.mid(i + 1);
            }
        }
        ADD_FAILURE() << "no summary";
        return {};
    }
    void checkLabelLines(const QStringList& report) {
        for (const QString& line : report) {
            if (line.contains(QStringLiteral(": "))) {
                EXPECT_GE(line.size(), 82) << line.toStdString();
            }
        }
    }
};

// staging results: no installer result yet; the stored counts choose the
// sections, components of another type are left out
TEST_F(ReportInventoryTest, StagingResults) {
    writeRecord(
        "CSystemInventory",
        QJsonObject{{"HasFailedDependencies", false},
                    {"HasOmittedComponents", false},
                    {"RebootRequiredAfterDeploy", true},
                    {"ComponentCount", 3},
                    {"SoftwareAndDriverComponentCount", 1},
                    {"FirmwareComponentCount", 1},
                    {"ComponentInventory",
                     QJsonArray{component("nic.zip", "DrIvEr",
                                          {{"InstalledVersion", "1.0"},
                                           {"VersionInBaseline", "1.2"},
                                           {"DeploymentResult", "Pending"}}),
                                component("bios.fwpkg", "firmware", {{"VersionInBaseline", ""}}),
                                component("tool.rpm", "application")}}});
    const QStringList report = inventoryLines(consoleReport());
    const QStringList expected =
        kStagingHeading + QStringList{labelLine("ComponentCount", "3"),
                                      labelLine("HasFailedDependencies", "No"),
                                      labelLine("HasOmittedComponents", "No"),
                                      labelLine("RebootRequiredAfterDeploy", "Yes"),
                                      labelLine("SoftwareAndDriverComponentCount", "1"),
                                      labelLine("FirmwareComponentCount", "1"),
                                      "",
                                      "SOFTWARE AND DRIVER COMPONENTS",
                                      "",
                                      "Component 1)",
                                      "",
                                      labelLine("ComponentFileName", "nic.zip"),
                                      labelLine("ComponentName", "nic component"),
                                      labelLine("InstalledVersion", "1.0"),
                                      labelLine("VersionInBaseline", "1.2"),
                                      labelLine("RebootRequired", ""),
                                      "",
                                      "FIRMWARE COMPONENTS",
                                      "",
                                      "Component 1)",
                                      "",
                                      labelLine("ComponentFileName", "bios.fwpkg"),
                                      labelLine("ComponentName", "bios component"),
                                      labelLine("InstalledVersion", ""),
                                      labelLine("RebootRequired", "")};
    EXPECT_EQ(report, expected);
    checkLabelLines(report);
    EXPECT_TRUE(m_log->logged("Component tool.rpm is not Software or Driver or Firmware"));
}

// after a deploy: the installer's result and the deploy-only fields; a kind
// whose stored count is 0 gets no section whatever the list holds
TEST_F(ReportInventoryTest, DeployResults) {
    m_settings.insert("RequestStatus", "Activated");
    writeRecord("CSystemInventory",
                QJsonObject{{"IsInstallerSuccess", true},
                            {"NodeStatus", "Success"},
                            {"HasFailedDependencies", false},
                            {"HasOmittedComponents", true},
                            {"RebootRequiredAfterDeploy", false},
                            {"ComponentCount", 2},
                            {"SoftwareAndDriverComponentCount", 1},
                            {"FirmwareComponentCount", 0},
                            {"ComponentInventory",
                             QJsonArray{component("agent.rpm", "Software",
                                                  {{"DeploymentResult", "Success"},
                                                   {"InstalledVersion", "2.0"},
                                                   {"PreviousInstalledVersion", "1.9"},
                                                   {"VersionInBaseline", "2.0"},
                                                   {"RebootRequired", "No"}}),
                                        component("bmc.fwpkg", "Firmware")}}});
    const QStringList report = inventoryLines(consoleReport());
    const QStringList expected =
        kDeployHeading + QStringList{labelLine("ComponentCount", "2"),
                                     labelLine("HasFailedDependencies", "No"),
                                     labelLine("HasOmittedComponents", "Yes"),
                                     labelLine("IsInstallerSuccess", "Yes"),
                                     labelLine("NodeStatus", "Success"),
                                     labelLine("RebootRequiredAfterDeploy", "No"),
                                     labelLine("SoftwareAndDriverComponentCount", "1"),
                                     labelLine("FirmwareComponentCount", "0"),
                                     "",
                                     "SOFTWARE AND DRIVER COMPONENTS",
                                     "",
                                     "Component 1)",
                                     "",
                                     labelLine("ComponentFileName", "agent.rpm"),
                                     labelLine("ComponentName", "agent component"),
                                     labelLine("DeploymentResult", "Success"),
                                     labelLine("InstalledVersion", "2.0"),
                                     labelLine("PreviousInstalledVersion", "1.9"),
                                     labelLine("VersionInBaseline", "2.0"),
                                     labelLine("RebootRequired", "No")};
    EXPECT_EQ(report, expected);
    checkLabelLines(report);
}

// direct deploy lists the inventory once, as stored; failed dependencies
// follow with one continuation line per missing part
TEST_F(ReportInventoryTest, DirectDeployWithFailedDependencies) {
    m_settings.insert("RequestStatus", "InstallFailed");
    m_settings.insert("DirectDeploy", true);
    writeRecord(
        "CSystemInventory",
        QJsonObject{
            {"IsInstallerSuccess", false},
            {"NodeStatus", "Failed"},
            {"HasFailedDependencies", true},
            {"ComponentCount", 2},
            {"SoftwareAndDriverComponentCount", 2},
            {"ComponentInventory",
             QJsonArray{QJsonObject{{"ComponentFileName", "a.rpm"}, {"DeploymentResult", "Failed"}},
                        QJsonObject{{"ComponentFileName", "b.zip"}, {"ComponentType", "odd"}}}},
            {"FailedDependencyComponents",
             QJsonArray{
                 QJsonObject{{"ComponentFileName", "a.rpm"},
                             {"ComponentName", "a component"},
                             {"VersionInBaseline", "3.1"},
                             {"ReasonForFailedDependency", "libA.so,,libB.so"}},
                 QJsonObject{{"ComponentFileName", "c.rpm"}, {"ReasonForFailedDependency", ""}}}}});
    const QString blankLabel(30, ' ');
    const QStringList report = inventoryLines(consoleReport());
    const QStringList expected =
        kDeployHeading + QStringList{labelLine("ComponentCount", "2"),
                                     labelLine("HasFailedDependencies", "Yes"),
                                     labelLine("IsInstallerSuccess", "No"),
                                     labelLine("NodeStatus", "Failed"),
                                     "",
                                     "Components",
                                     "",
                                     "Component 1)",
                                     "",
                                     labelLine("ComponentFileName", "a.rpm"),
                                     labelLine("DeploymentResult", "Failed"),
                                     "",
                                     "Component 2)",
                                     "",
                                     labelLine("ComponentFileName", "b.zip"),
                                     "",
                                     "FAILED DEPENDENCY COMPONENTS",
                                     "",
                                     "Component 1)",
                                     "",
                                     labelLine("ComponentFileName", "a.rpm"),
                                     labelLine("ComponentName", "a component"),
                                     labelLine("VersionInBaseline", "3.1"),
                                     labelLine("ReasonForFailedDependency", kReasonHeader),
                                     labelLine(blankLabel, "libA.so"),
                                     labelLine(blankLabel, ""),
                                     labelLine(blankLabel, "libB.so"),
                                     "Component 2)",
                                     "",
                                     labelLine("ComponentFileName", "c.rpm"),
                                     labelLine("ReasonForFailedDependency", kReasonHeader),
                                     labelLine(blankLabel, "")};
    EXPECT_EQ(report, expected);
    checkLabelLines(report);
    // the continuation label is 30 blanks dot-padded to 40
    EXPECT_TRUE(report.contains(blankLabel + QString(10, '.') + ": libA.so" + QString(33, ' ')));
}

// which inventory report follows the summary, by deploy state
TEST_F(ReportInventoryTest, ReportFlowByState) {
    writeRecord("CSystemInventory",
                QJsonObject{{"IsInstallerSuccess", true}, {"ComponentCount", 0}});
    const QString retry = QStringLiteral("KXORQ.6.2.1.RetryStageAtScheduleTime");
    enum Kind { None, Staging, Deploy };
    struct Case {
        const char* state;
        QJsonArray ids;
        Kind kind;
    };
    const Case cases[] = {
        {"Staged", {}, Staging},
        {"staged", {}, Staging},
        {"Installing", {}, Staging},
        {"Scheduled", {}, Staging},
        {"Scheduled", messageIds({{retry.toLower(), {}}}), None},
        {"Idle", {}, None},
        {"Pending", {}, None},
        {"Staging", {}, None},
        {"StageFailed", {}, None},
        {"ScheduleFailed", {}, None},
        {"InstalledPendingReboot", {}, Deploy},
        {"InstallFailed", {}, Deploy},
        {"Activated", {}, Deploy},
    };
    for (const Case& c : cases) {
        m_settings.insert("RequestStatus", c.state);
        m_settings.insert("AdditionalMessageIDs", c.ids);
        const QStringList report = inventoryLines(consoleReport());
        // the heading follows the stored installer result, not the state
        QStringList expected;
        if (c.kind != None) {
            expected = kDeployHeading + QStringList{labelLine("ComponentCount", "0")};
            if (c.kind == Deploy) {
                expected << labelLine("IsInstallerSuccess", "Yes");
            }
        }
        EXPECT_EQ(report, expected) << c.state;
    }

    // queued updates active: the summary alone
    m_settings.insert("RequestStatus", "Staged");
    m_tqs->setQueuedUpdateStatus(88);
    EXPECT_EQ(inventoryLines(consoleReport()), QStringList());
    EXPECT_TRUE(m_log->logged("Ferrow Mode : Fetch BMX task queue directly"));

    // no inventory member at all: no report
    m_tqs->setQueuedUpdateStatus(85);
    writeRecord("CSystemInventory", QJsonObject{{"Other", 1}});
    EXPECT_EQ(inventoryLines(consoleReport()), QStringList());
}

TEST(ReportRegistryTest, LookupAndPlaceholders) {
    struct Fill {
        const char* text;
        QStringList arguments;
        const char* expected;
    };
    const Fill fills[] = {
        {"Failed %1.Retry.", {"a"}, "Failed a.Retry."},
        {"%2 before %1, %2 again", {"x", "y"}, "y before x, y again"},
        // an argument holding a placeholder is not filled again
        {"%1 and %2", {"%2", "b"}, "%2 and b"},
        {"only %1", {"a", "b"}, "only a"},
        {"%1 and %3", {"a"}, "a and %3"},
        {"%10 and %3", {"a", "b"}, "b and a"},
        {"100% sure %", {"a"}, "100% sure %"},
    };
    for (const Fill& f : fills) {
        EXPECT_EQ(CReport::fillPlaceholders(f.text, f.arguments), f.expected) << f.text;
    }
}

TEST_F(ReportInventoryTest, RegistryLookupFailsEmpty) {
    const QString path = writeFile("/reg.json", R"({"Messages": {
        "K1": {"Message": "Failed %1.", "Resolution": "Retry."},
        "K2": {"Message": "Done.", "Resolution": "nOnE"}}})");
    EXPECT_EQ(CReport::lookupRegistryMessage(path, "K1", true), "Failed %1.Retry.");
    EXPECT_EQ(CReport::lookupRegistryMessage(path, "K1", false), "Retry.");
    EXPECT_EQ(CReport::lookupRegistryMessage(path, "K2", true), "Done.");
    EXPECT_EQ(CReport::lookupRegistryMessage(path, "K2", false), "nOnE");
    EXPECT_EQ(CReport::lookupRegistryMessage(path, "k1", true), "");
    EXPECT_TRUE(m_log->logged(QStringLiteral("File %1 does not contain k1 code").arg(path)));

    struct Bad {
        const char* content;
        QString logged;
    };
    const QString bad = rooted("/bad.json");
    const Bad cases[] = {
        {nullptr, "Reading Contents from file %1 failed"},
        {"{\"Messages\": ", "Could not convert JSON content from %1 to KIntent"},
        {"{\"K1\": {\"Message\": \"m\"}}", "File %1 does not contain 'Messages' section"},
        {"{\"Messages\": {\"K1\": \"flat\"}}", "File %1 does not contain K1 code"},
    };
    for (const Bad& c : cases) {
        QFile::remove(bad);
        if (c.content != nullptr) {
            writeFile("/bad.json", c.content);
        }
        EXPECT_EQ(CReport::lookupRegistryMessage(bad, "K1", true), "") << c.content;
        EXPECT_TRUE(m_log->logged(c.logged.arg(bad))) << c.content;
    }
}

// the shipped registry has a message and a resolution for every message key
TEST(ReportRegistryTest, ShippedRegistryCoversEveryKey) {
    QFile file(orqSourceDir() + QStringLiteral("/data/ORQRegistryEN_Redfish.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject messages =
        QJsonDocument::fromJson(file.readAll()).object().value("Messages").toObject();
    int keys = 0;
    for (int code = 7; code <= 130; ++code) {
        const QString key = getMessageIdKey(code);
        if (key.isEmpty()) {
            continue;
        }
        ++keys;
        const QJsonObject entry = messages.value(key).toObject();
        EXPECT_FALSE(entry.value("Message").toString().isEmpty()) << key.toStdString();
        EXPECT_FALSE(entry.value("Resolution").toString().isEmpty()) << key.toStdString();
    }
    EXPECT_EQ(messages.size(), keys);
}
