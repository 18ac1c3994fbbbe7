// "orq -stage" from end to end against the controller: the baseline image
// through the emulator's virtual media (its files laid down where the host
// mounts it), the update manager copied and checked, the fake update
// manager's inventory and the state the stage ends in.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "BundleImage.h"
#include "ControllerProgramTest.h"
#include "global/CGlobal.h"

namespace {

QJsonObject inventoryComponent(const char* fileName) {
    return QJsonObject{{"filename", fileName},
                       {"name", fileName},
                       {"version", "1.0"},
                       {"typeofcomponent", "Firmware"},
                       {"reboot_required", "No"}};
}

class StageInventoryProgramTest : public ControllerProgramTest {
protected:
    void SetUp() override {
        ControllerProgramTest::SetUp();
        installProgram();
        startTheController();
        setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 7.0.3 build-19193900\n");
        writeFile(QStringLiteral("/var/lib/fake-mount/table"), "/dev/sda1 on / type ext4 (rw)\n");
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"), QFile::encodeName(rooted("/scenario.json")));
    }

    // the newest controller, over its virtual NIC with the credentials set
    virtual void startTheController() {
        startController(R"("virtualMedia": {"connections": 2, "hostDrive": "sr0"})");
        ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    }
    QString image() const {
        return rooted(m_offline ? QStringLiteral("/mnt/boot") : CGlobal::VIRTUAL_MEDIA_MOUNT_POINT);
    }
    // a fresh image (with the manager's log-gathering script, when given),
    // inventory and request before each stage
    void prepare(const QJsonObject& combinedReport, const char* mode, const char* allowed,
                 const QByteArray& gatherLogsScript = QByteArray()) {
        QDir(image()).removeRecursively();
        BundleImage::write(image(), rooted("/keys"), rooted("/opt/orq/data"), gatherLogsScript);
        writeFile(QStringLiteral("/scenario.json"),
                  QJsonDocument(QJsonObject{{"combinedReport", combinedReport}}).toJson());
        Json::Value tools(Json::objectValue);
        tools["Mode"] = mode;
        amendResource(kToolsPath, tools);
        Json::Value settings(Json::objectValue);
        settings["RequestStatus"] = "Pending";
        settings["OperationMode"] = m_offline ? "Offline" : "Online";
        settings["UriBaseline"] = "https://admin:hunter2@10.0.0.5/images/bp.iso";
        settings["UpdateSubOperationAllowed"] = allowed;
        settings["SaveLogs"] = false;
        amendResource(kSettingsPath, settings);
    }
    QString staging() const { return rooted("/opt/orq/staging"); }
    // the image road: the offline environment's own mount point (TALVAR),
    // else the controller's virtual media
    void runTable();
    bool m_offline = false;
    // what the results record says of the controller
    std::string m_bmxVersion;
};

void StageInventoryProgramTest::runTable() {
    const QJsonArray twoOfThree{inventoryComponent("comp-a.rpm"), inventoryComponent("comp-b.rpm")};
    const QStringList twoStaged = {"comp-a.rpm", "comp-a.vexmark", "comp-a_conf",
                                   "comp-b.rpm", "comp-b.vexmark", "comp-b_conf"};
    struct Case {
        const char* name;
        QJsonObject report;
        const char* mode;
        const char* allowed;
        const char* state;
        const char* messageKey;
        QStringList staged;
        const char* shown;
        bool recorded;  // the stage results in SystemInventory
    } cases[] = {
        {"two of three applicable", QJsonObject{{"needsInstall", twoOfThree}}, "ondemand", "Stage",
         "Staged", "Success", twoStaged, "Staged 2 components to [", true},
        {"nothing applicable",
         QJsonObject{{"needsInstall", QJsonArray()}},
         "ondemand",
         "Stage",
         "Activated",
         "Success",
         {},
         "No applicable components found",
         true},
        {"signature failures reported",
         QJsonObject{{"needsInstall", twoOfThree},
                     {"hasFailedDependencies", "true"},
                     {"failedDependencies",
                      QJsonArray{QJsonObject{{"filename", "comp-c.rpm"},
                                             {"name", "C"},
                                             {"reason", ZAM_SIGNATURE_FAILURE_TEXT}}}}},
         "ondemand",
         "Stage",
         "StageFailed",
         "CompSecurityVerficationFailed",
         {},
         "Signature verification of components failed; Staging Failed",
         false},
        {"autostage with a deploy asked for", QJsonObject{{"needsInstall", twoOfThree}},
         "autostage", "StageAndDeploy", "Staged", "HigherORQModeIsNeeded", twoStaged,
         "Staged 2 components to [", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.report, c.mode, c.allowed);
        const Run stage = run({"-stage"});
        EXPECT_TRUE(stage.output.contains(QLatin1String(c.shown))) << stage.output.toStdString();
        const QJsonObject settings = record(QStringLiteral("CORQSettingsData"));
        EXPECT_EQ(settings.value("RequestStatus").toString(), QLatin1String(c.state));
        EXPECT_TRUE(settings.value("MessageID").toString().endsWith(QLatin1String(c.messageKey)))
            << settings.value("MessageID").toString().toStdString();
        EXPECT_EQ(BundleImage::componentEntries(staging()), c.staged);
        const Json::Value inventory = resource("/redfish/v1/Systems/1/kxorq/systeminventory");
        for (const char* member : {"TotalStageTimeInSecs", "StageStartTime", "StageEndTime",
                                   "BundleVersion", "BMXVersion", "OSVersion"}) {
            EXPECT_EQ(inventory.isMember(member), c.recorded) << member;
        }
        if (c.recorded) {
            EXPECT_EQ(inventory["BMXVersion"].asString(), m_bmxVersion);
            EXPECT_EQ(inventory["OSVersion"].asString(), "VMware ESXi 7.0.3");
            EXPECT_EQ(inventory["BundleVersion"].asString(), "2024.03.0 A");
            const QString format = QStringLiteral("yyyyMMddhhmmss");
            const QDateTime start = QDateTime::fromString(
                QString::fromStdString(inventory["StageStartTime"].asString()), format);
            const QDateTime end = QDateTime::fromString(
                QString::fromStdString(inventory["StageEndTime"].asString()), format);
            ASSERT_TRUE(start.isValid() && end.isValid());
            EXPECT_NEAR(double(inventory["TotalStageTimeInSecs"].asInt64()),
                        double(start.secsTo(end)), 1.0);
        }
        // the image was ejected again, and the URI's password never shown
        EXPECT_FALSE(stage.output.contains(QStringLiteral("hunter2")));
        EXPECT_FALSE(logText().contains(QStringLiteral("hunter2")));
        // offline nothing is mounted; else the image is ejected again
        EXPECT_EQ(logText().contains(QStringLiteral("Mounting Baseline URI")), !m_offline);
        EXPECT_FALSE(emulator()
                         .model()
                         .redfish()
                         .find("/redfish/v1/Managers/1/VirtualMedia/2")
                         ->body["Inserted"]
                         .asBool());
    }
}

// the newest controller's version is not read: the record names none
TEST_F(StageInventoryProgramTest, TheStageThroughTheVirtualMedia) {
    runTable();
}

// A direct deploy stages the install set the settings name, with no
// inventory of the update manager's: only that package, and the stage ends
// "Staged" with it.
TEST_F(StageInventoryProgramTest, ADirectDeployStagesTheInstallSetWithoutAnInventory) {
    // an inventory would name two others
    prepare(QJsonObject{{"needsInstall", QJsonArray{inventoryComponent("comp-a.rpm"),
                                                    inventoryComponent("comp-c.rpm")}}},
            "ondemand", "Stage");
    Json::Value settings(Json::objectValue);
    settings["DirectDeploy"] = true;
    settings["InstallSet"][0]["InstallComponent"] = "comp-b.rpm";
    amendResource(kSettingsPath, settings);
    const Run stage = run({"-stage"});
    EXPECT_EQ(stage.status, 0) << stage.output.toStdString();
    EXPECT_TRUE(stage.output.contains(QStringLiteral("Staged 1 components to [")))
        << stage.output.toStdString();
    // every configuration directory of the image travels with it
    EXPECT_EQ(
        BundleImage::componentEntries(staging()),
        QStringList({"comp-a_conf", "comp-b.rpm", "comp-b.vexmark", "comp-b_conf", "comp-c_conf"}));
    const QJsonObject local = record(QStringLiteral("CORQSettingsData"));
    EXPECT_EQ(local.value("RequestStatus").toString(), QStringLiteral("Staged"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("ISSELFUPDATE=0 ORQCOMPNAME=")));
    EXPECT_FALSE(log.contains(QStringLiteral("selfupdateflag=")));
}

// The image's log-gathering script runs (SaveLogs on) once the stage has
// verified the manager it came with, and never when the manager's copy failed
// before its verification: here the version-8 road without "x64/rest", where
// the script was already copied.
TEST_F(StageInventoryProgramTest, TheImagesLogGatheringRunsOnlyOnceVerified) {
    const QJsonArray twoOfThree{inventoryComponent("comp-a.rpm"), inventoryComponent("comp-b.rpm")};
    for (const bool restTool : {true, false}) {
        SCOPED_TRACE(restTool ? "a complete image" : "without x64/rest");
        prepare(QJsonObject{{"needsInstall", twoOfThree}}, "ondemand", "Stage",
                "#!/bin/sh\ntouch \"$ORQ_ROOT/image-script-ran\"\n");
        if (!restTool) {
            ASSERT_TRUE(QDir(image() + QStringLiteral("/packages/x64/rest")).removeRecursively());
        }
        Json::Value settings(Json::objectValue);
        settings["SaveLogs"] = true;
        amendResource(kSettingsPath, settings);
        QFile::remove(rooted(QStringLiteral("/image-script-ran")));
        const Run stage = run({"-stage"});
        EXPECT_EQ(record(QStringLiteral("CORQSettingsData")).value("RequestStatus").toString(),
                  restTool ? QStringLiteral("Staged") : QStringLiteral("StageFailed"))
            << stage.output.toStdString();
        EXPECT_EQ(stage.output.contains(QStringLiteral(
                      "bmxrest files could not be copied to staging directory; Staging Failed")),
                  !restTool);
        EXPECT_TRUE(exists(QStringLiteral("/opt/orq/staging/") + ZAM_GATHER_LOGS_SCRIPT));
        EXPECT_EQ(exists(QStringLiteral("/image-script-ran")), restTool);
    }
}

// After "-deregister" the local records are made again from the classes'
// defaults and the agent registered anew from them; a stage then records
// its results beside the components, and a controller that lost the
// provider is given the inventory back whole from the local record: no
// request carries the framework's missing values, and the stage's results
// stay on both sides.
TEST_F(StageInventoryProgramTest, AfterADeregistrationTheInventoryIsSentAsItIsHeld) {
    const Run deregister = run({"-deregister"});
    ASSERT_EQ(deregister.status, 0) << deregister.output.toStdString();
    ASSERT_TRUE(
        deregister.output.contains(QStringLiteral("Successfully removed ORQ TQS Provider")));
    // a mode change registers the agent again, from the records it makes
    const Run registered = run({"-set", "mode=ondemand"});
    ASSERT_EQ(registered.status, 0) << registered.output.toStdString();
    ASSERT_TRUE(resource("/redfish/v1/Providers/1").isObject());

    prepare(QJsonObject{{"needsInstall", QJsonArray{inventoryComponent("comp-a.rpm")}}}, "ondemand",
            "Stage");
    const Run stage = run({"-stage"});
    ASSERT_EQ(stage.status, 0) << stage.output.toStdString();
    const QStringList results = {"TotalStageTimeInSecs", "StageStartTime", "StageEndTime",
                                 "BundleVersion",        "BMXVersion",     "OSVersion"};
    const QJsonObject staged = record(QStringLiteral("CSystemInventory"));
    for (const QString& member : results) {
        ASSERT_TRUE(staged.contains(member)) << member.toStdString();
    }

    // the controller loses the provider, and its pages with it
    emulator().model().redfish().remove("/redfish/v1/Providers/1");
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    const QJsonObject inventory =
        QJsonDocument::fromJson(QByteArray::fromStdString(bmxemu::jsonText(
                                    resource("/redfish/v1/systems/1/kxorq/systeminventory"))))
            .object();
    EXPECT_EQ(inventory.value("ComponentInventory").toArray().size(), 1);
    const QJsonObject kept = record(QStringLiteral("CSystemInventory"));
    const auto text = [](const QJsonValue& value) {
        return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
    };
    for (const QString& member : results) {
        SCOPED_TRACE(member.toStdString());
        EXPECT_EQ(text(inventory.value(member)), text(staged.value(member)));
        EXPECT_EQ(text(kept.value(member)), text(staged.value(member)));
    }
    // the registrations' PUTs of the inventory above all
    EXPECT_EQ(requestsHoldingMissingValues(journal()), std::vector<std::string>());
}

// A channel controller in the offline environment, whose generation and
// version the results record names ("BMX5 2.78").
class StageInventoryOfflineProgramTest : public StageInventoryProgramTest {
protected:
    void startTheController() override {
        startChannelController(3);
        emulator().apply(bmxemu::parseScenarioText(
            R"({"controller": {"generation": 5, "securityState": 3, "firmwareMajor": 2,
                               "firmwareMinor": 78}})"));
        // the set writes the agent's whole namespace, as on the newest controller
        ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    }
};

TEST_F(StageInventoryOfflineProgramTest, TheStageInTheOfflineEnvironment) {
    m_bmxVersion = "BMX5 2.78";
    m_offline = true;
    setEnv(QStringLiteral("TALVAR"), "1");
    runTable();
}

}  // namespace
