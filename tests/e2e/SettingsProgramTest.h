#ifndef ORQ_TESTS_E2E_SETTINGSPROGRAMTEST_H
#define ORQ_TESTS_E2E_SETTINGSPROGRAMTEST_H

#include <QJsonDocument>
#include <QJsonObject>

#include "AdoptedStaging.h"
#include "ControllerProgramTest.h"
#include "OrqProgramTest.h"

// The settings commands through the real program. Until the controller view
// reaches the controller's namespaces the command runner lets them through
// only in the offline (TALVAR) mode, so these runs change the local records
// and the backup.
class SettingsProgramTest : public OrqProgramTest {
protected:
    void SetUp() override {
        OrqProgramTest::SetUp();
        setEnv(QStringLiteral("TALVAR"), "1");
        writeState(QStringLiteral("Idle"));
    }

    // extra members replace those of the default state
    void writeState(const QString& requestStatus, const QJsonObject& moreTools = {},
                    const QJsonObject& moreSettings = {}) {
        // the agent's own, as a first run leaves it
        const QString staging = adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")));
        QJsonObject tools{{"Mode", "ondemand"},          {"PollingIntervalInMinutes", 60},
                          {"StagingDirectory", staging}, {"OperationRequestor", "OS Administrator"},
                          {"IsSelfUpdate", false},       {"ServiceState", "Disabled"},
                          {"Verify", "autoVerify"}};
        QJsonObject settings{
            {"RequestStatus", requestStatus},
            {"UriBaseline", "None"},
            {"AdditionalBaseline", "None"},
            {"OperationMode", "Offline"},
            {"StageRetryCount", 1},
            {"RebootAllowed", true},
            {"InstallationOptions", QJsonObject{{"Downgrade", true},
                                                {"Rewrite", false},
                                                {"FirmwareOnly", false},
                                                {"SoftwareOnly", false}}},
            {"OptionalComponents", QJsonObject{{"VBX", false}, {"SNMP", false}, {"WBEM", false}}},
            {"RebootOptions", QJsonObject{{"Action", "IfNeeded"},
                                          {"RebootMessage", "Rebooting for updates"},
                                          {"DelaySeconds", 60}}}};
        for (auto it = moreTools.begin(); it != moreTools.end(); ++it) {
            tools.insert(it.key(), it.value());
        }
        for (auto it = moreSettings.begin(); it != moreSettings.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(tools).toJson());
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                  QJsonDocument(settings).toJson());
    }
    QJsonObject record(const QString& className) const {
        return QJsonDocument::fromJson(readFile(QStringLiteral("/opt/orq/vital/") + className +
                                                QStringLiteral(".json")))
            .object();
    }
    QString backup() const {
        return QString::fromUtf8(readFile(QStringLiteral("/opt/orq/vital/backup_cfg.dat")));
    }
};

// The settings commands against the controller, which holds the records'
// copy they write through: the administrator's credentials stored first.
class SettingsControllerProgramTest : public ControllerProgramTest {
protected:
    void SetUp() override {
        ControllerProgramTest::SetUp();
        startController();
        ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    }
    // the controller's settings with members laid over them
    void settingsOnController(const Json::Value& members) { amendResource(kSettingsPath, members); }
    QString backup() const {
        return QString::fromUtf8(readFile(QStringLiteral("/opt/orq/vital/backup_cfg.dat")));
    }
};

#endif  // ORQ_TESTS_E2E_SETTINGSPROGRAMTEST_H
