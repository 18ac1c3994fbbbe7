// The stage executor over the local records (the metadata interface's least
// form): its precondition check, the state wrapper, the queued-update
// shortcut as the factory builds it, and the run's early steps up to the
// baseline image. The image mount against the emulator is in controller/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>

#include "AdoptedStaging.h"
#include "HostCommand.h"
#include "LocalOnlyMetadata.h"
#include "StateWrites.h"
#include "command/CommandIndex.h"
#include "constants/MessageCode.h"
#include "constants/ZamConstants.h"
#include "deploy/CStageCommandExecutor.h"
#include "executor/CountingExecutor.h"
#include "factory/CCommandExecutorFactory.h"
#include "global/CGlobal.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

const QString kSettings = QStringLiteral("CORQSettingsData");
const QString kTools = QStringLiteral("CORQData");
const QString kStaging = QStringLiteral("/opt/orq/staging");

QString key(int code) {
    return getMessageIdKey(code);
}

class StageTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        CGlobal::s_tempDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        m_tqs->setExternalManagerReport(0);
        adoptStagingDirectory(makeDir(kStaging));
        store({}, {});
    }
    void TearDown() override {
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }

    // extra members replace the defaults: an online on-demand stage request
    void store(const QJsonObject& moreSettings, const QJsonObject& moreTools) {
        QJsonObject settings{
            {"RequestStatus", "Pending"},
            {"MessageID", "untouched"},
            {"OperationMode", "Online"},
            {"UriBaseline", "https://user:secret@10.0.0.5/base/bp.iso"},
            {"StageRetryCount", 0},
            {"StageRetryDelay", 600},
            {"RebootOptions",
             QJsonObject{{"Action", "IfNeeded"}, {"DelaySeconds", 5}, {"RebootMessage", "mine"}}}};
        QJsonObject tools{{"Mode", "ondemand"},
                          {"OperationRequestor", "OS Administrator"},
                          {"LastBootUptime", "20260101000000"},
                          {"StagingDirectory", rooted(kStaging)}};
        for (auto it = moreSettings.begin(); it != moreSettings.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        for (auto it = moreTools.begin(); it != moreTools.end(); ++it) {
            tools.insert(it.key(), it.value());
        }
        // the first-use flags go with the old files, then the new ones are written
        m_store->resetRecord(kSettings);
        m_store->resetRecord(kTools);
        writeRecord(kSettings, QJsonDocument(settings).toJson());
        writeRecord(kTools, QJsonDocument(tools).toJson());
    }
    void zamServiceRuns(bool runs) {
        setFakeStdout(QStringLiteral("ps"), runs ? "  42 ?  00:00:01 zam_service_x64\n" : "");
    }

    std::unique_ptr<CStageCommandExecutor> executor(bool offline, int clearResult = 0) {
        m_clear = QSharedPointer<CCountingExecutor>::create();
        m_clear->result = clearResult;
        return std::make_unique<CStageCommandExecutor>(
            false, true, m_adapter.get(), m_metadata.get(), m_clear,
            QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), offline, false);
    }

    QStringList stateWrites(int mark) const { return loggedStateWrites(m_log->text().mid(mark)); }
    // the recorded additional messages, blank-separated
    QString additionalMessages() const {
        return recordedAdditionalMessages(record(kSettings), true).join(QLatin1Char(' '));
    }
    int logged(const QString& message) const {
        return m_log->text().count(QStringLiteral(" :: ") + message);
    }

    // A version-8 manager on the offline image: its files, the REST tool,
    // the bundle description, and a hash list whose signature no certificate
    // of the agent's verifies. Its gatherlogs.sh leaves a trace when it runs.
    void writeUnverifiedManagerImage(const QString& packages) const {
        const QString script = writeFile(packages + QStringLiteral("/gatherlogs.sh"),
                                         "#!/bin/sh\ntouch \"$ORQ_ROOT/image-script-ran\"\n");
        ::chmod(QFile::encodeName(script).constData(), 0755);
        for (const char* name :
             {"zam810_b1.txt", "bp001.xml", "x64/kxoncfg", "x64/zam_bin_x64", "x64/zam_service_x64",
              "x64/zam_drop_table_x64", "x64/libkxoncfg64.so", "x64/zam_migration_x64",
              "x64/rest/bmxrest", "x64/rest/bmxrest.conf", "x64/rest/redfish.conf",
              "x64/rest/lib/bmxrest_plnk.so", "assets/signature/zam_aggr_linux64.vexmark"}) {
            writeFile(packages + QLatin1Char('/') + QLatin1String(name), name);
        }
        QProcess sha512sum;
        sha512sum.setWorkingDirectory(rooted(packages));
        sha512sum.start(QStringLiteral("sha512sum"), ZAM_FILE_LIST.split(QLatin1Char(' ')));
        ASSERT_TRUE(commandEnded(sha512sum, 60000));
        writeFile(packages + QStringLiteral("/assets/signature/zam_aggr_linux64.hash"),
                  sha512sum.readAllStandardOutput());
    }

    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QSharedPointer<CCountingExecutor> m_clear;
};

TEST_F(StageTest, PreconditionsFollowEnvironmentStateAndMode) {
    const QString onlineButOffline = QStringLiteral(
        "Mode is recognised as Online but Environment is Offline. Command will not proceed");
    const QString offlineButOnline = QStringLiteral(
        "Mode is recognised as Offline, but the Environment is Online. Command will not proceed");
    const QString busy =
        QStringLiteral("An instance of ZAM is already running. Staging not allowed");
    struct Case {
        const char* name;
        bool offline;
        const char* operationMode;
        const char* requestStatus;
        const char* mode;
        const char* subOperation;
        bool zamRuns;
        bool allowed;
        QString shown;  // the refusal's text; empty: none
        bool recorded82;
    } cases[] = {
        {"talvar, offline in any case", true, "oFFline", "Pending", "ondemand", "", false, true, "",
         false},
        {"talvar, online", true, "Online", "Pending", "ondemand", "", false, false,
         onlineButOffline, false},
        {"online, OFFLINE before the state", false, "OFFLINE", "Staging", "ondemand", "", false,
         false, offlineButOnline, false},
        {"staging", false, "Online", "Staging", "autostage", "Stage", false, false,
         "Current deploy status is Staging. Staging not allowed", false},
        {"stagefailed", false, "", "StageFailed", "ondemand", "", false, false,
         "Current deploy status is StageFailed. Staging not allowed", false},
        {"activated", false, "", "Activated", "ondemand", "", false, false,
         "Current deploy status is Activated. Staging not allowed", false},
        {"empty state", false, "", "", "ondemand", "", false, false,
         "Current deploy status is . Staging not allowed", false},
        {"scheduled in lower case", false, "", "scheduled", "ondemand", "", false, true, "", false},
        {"staged, manager running", false, "", "Staged", "ondemand", "", true, false, busy, false},
        {"autodeploy asked to deploy", false, "", "Pending", "autodeploy", "Deploy", false, false,
         "", true},
        {"autodeploy asked to stage and deploy", false, "", "Pending", "autodeploy",
         "StageAndDeploy", false, true, "", false},
        {"autostage ignoring", false, "", "Staged", "autostage", "ignore", false, true, "", false},
        {"ondemand never looks at the sub-operation", false, "", "Pending", "ondemand", "Deploy",
         false, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store({{"OperationMode", c.operationMode},
               {"RequestStatus", c.requestStatus},
               {"UpdateSubOperationAllowed", c.subOperation}},
              {{"Mode", c.mode}});
        zamServiceRuns(c.zamRuns);
        const int mark = m_log->text().size();
        EXPECT_EQ(executor(c.offline)->isCommandAllowed(), c.allowed);
        const QString log = m_log->text().mid(mark);
        if (!c.shown.isEmpty()) {
            EXPECT_TRUE(log.contains(c.shown)) << log.toStdString();
        }
        EXPECT_EQ(log.contains(QStringLiteral("Stage Command, Mode is recognised as Offline")),
                  c.offline && c.allowed);
        const QStringList writes = stateWrites(mark);
        if (c.recorded82) {
            // the state stays as it was, only the message tells why
            EXPECT_EQ(writes, QStringList{QString::fromLatin1(c.requestStatus) + "/" +
                                          key(MessageCode::WaitingForUpdateManagerInstruction)});
            // recorded, not shown
            EXPECT_FALSE(log.contains(QStringLiteral("not allowed")));
            EXPECT_FALSE(log.contains(QStringLiteral("will not proceed")));
        } else {
            EXPECT_TRUE(writes.isEmpty()) << writes.join(",").toStdString();
        }
    }
}

TEST_F(StageTest, StageStateFollowsTheScheduleAndTheFailedDependencies) {
    KIntentList failed;
    for (const char* name : {"A", "B"}) {
        KSharedPtr component(new CKIntent);
        component->setString(QStringLiteral("ComponentFileName"), QLatin1String(name));
        failed.append(component);
    }
    struct Case {
        const char* name;
        QString state;
        int schedule;     // the schedule state; 0: none
        QString options;  // ScheduleOptions; empty: the default
        int additional;   // the caller's additional message
        bool failedDeps;
        QString written;  // the state written and read back
        QStringList ids;  // the recorded additional messages
    } cases[] = {
        {"staged while a schedule waits", "Staged", 4, "", 112, false, "Scheduled", {}},
        {"failed, waiting, retry at deploy time, detail 44",
         "StageFailed",
         6,
         "StageImmediatelyAndRetryAtDeployTime",
         44,
         true,
         "Scheduled",
         {fullMessageId(71), fullMessageId(44) + "(x)"}},
        {"failed, waiting, other options",
         "StageFailed",
         2,
         "StageAtDeployTime",
         112,
         false,
         "Scheduled",
         {}},
        {"activated while a schedule waits", "Activated", 4, "", 112, false, "Activated", {}},
        {"in progress is not waiting", "StageFailed", 7, "", 112, false, "StageFailed", {}},
        {"failed, no schedule, A and B",
         "StageFailed",
         0,
         "",
         44,
         true,
         "StageFailed",
         {fullMessageId(111) + "(,A,B)", fullMessageId(44) + "(x)"}},
        {"failed dependencies ignored when staged", "Staged", 0, "", 112, true, "Staged", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject settings;
        if (!c.options.isEmpty()) {
            settings.insert("Schedule", QJsonObject{{"ScheduleOptions", c.options}});
        }
        store(settings, {});
        m_store->setScheduleState(c.schedule);
        auto stage = executor(false);
        stage->setFailedDependencies(c.failedDeps, failed);
        QString state = c.state;
        const int mark = m_log->text().size();
        EXPECT_EQ(stage->setStageState(state, QStringLiteral("the message"), 40, false,
                                       c.additional, {QStringLiteral("x")}, QString()),
                  40);
        EXPECT_EQ(state, c.written);
        EXPECT_EQ(stateWrites(mark).join(' '), c.written + "/" + key(40));
        EXPECT_EQ(additionalMessages(), c.ids.join(QLatin1Char(' ')));
        EXPECT_EQ(m_log->text().mid(mark).count(QStringLiteral(" :: the message")), 1);
    }
    // a state that cannot be set: its result, nothing shown
    m_store->setScheduleState(0);
    m_tqs->setExternalManagerReport(17);
    QString state = QStringLiteral("StageFailed");
    const int mark = m_log->text().size();
    EXPECT_EQ(executor(false)->setStageState(state, QStringLiteral("the message"), 40, false, 112,
                                             {}, QString()),
              17);
    EXPECT_FALSE(m_log->text().mid(mark).contains(QStringLiteral(" :: the message")));
}

TEST_F(StageTest, TheQueuedModeShortcutOnlyClearsTheStaging) {
    // as the service builds it: the fourth flag of its context set
    CCommandExecutorFactory factory(m_metadata.get(), m_adapter.get(), m_tqs.get(), true, false,
                                    true, true);
    CCommandExecutorSharedPtr stage;
    ASSERT_TRUE(factory.createCommandExecutor(CommandIndex::STAGE, {}, stage, false));
    ASSERT_TRUE(stage.dynamicCast<CStageCommandExecutor>());
    EXPECT_TRUE(stage.dynamicCast<CStageCommandExecutor>()->queuedUpdatesEnabled());
    writeFile(kStaging + "/old.zip", "old");
    const QByteArray settings = readFile(recordPath(kSettings));
    const QByteArray tools = readFile(recordPath(kTools));
    const int mark = m_log->text().size();
    EXPECT_EQ(stage->execute(), 1);
    const QString log = m_log->text().mid(mark);
    EXPECT_FALSE(exists(kStaging + "/old.zip"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("BMX queued updates mode is enabled, staging operation is not required")));
    EXPECT_EQ(readFile(recordPath(kSettings)), settings);
    EXPECT_EQ(readFile(recordPath(kTools)), tools);
    EXPECT_TRUE(stateWrites(mark).isEmpty());

    // a failed clear is shown first
    m_clear = QSharedPointer<CCountingExecutor>::create();
    m_clear->result = 1;
    CStageCommandExecutor failing(false, true, m_adapter.get(), m_metadata.get(), m_clear,
                                  QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()),
                                  false, true);
    const int second = m_log->text().size();
    EXPECT_EQ(failing.execute(), 1);
    const QString failed = m_log->text().mid(second);
    const int clearText = failed.indexOf(QStringLiteral("Failed to clear staging directory"));
    EXPECT_GE(clearText, 0);
    EXPECT_GT(failed.indexOf(QStringLiteral("BMX queued updates mode is enabled")), clearText);
    EXPECT_EQ(readFile(recordPath(kSettings)), settings);
}

TEST_F(StageTest, RefusalsEndWith50Or15) {
    store({{"RequestStatus", "Staging"}}, {});
    zamServiceRuns(false);
    EXPECT_EQ(executor(false)->execute(), 15);
    EXPECT_EQ(additionalMessages(), QString());
    store({}, {});
    zamServiceRuns(true);
    EXPECT_EQ(executor(false)->execute(), 50);
    EXPECT_EQ(additionalMessages(), fullMessageId(50));
    EXPECT_EQ(m_clear->runs, 0);
}

TEST_F(StageTest, EarlyFailuresAndTheRebootOptions) {
    zamServiceRuns(false);
    const QString staging = "Staging/" + key(MessageCode::Success);
    struct Case {
        const char* name;
        QString action;
        QString requestor;
        bool unknownBaselineMember;
        int clearResult;
        int result;
        QStringList writes;
        int clears;
        bool rebootRewritten;
    } cases[] = {
        {"Never is rewritten",
         "Never",
         "OS Administrator",
         true,
         0,
         MessageCode::InvalidBaselineUri,
         {staging, "StageFailed/" + key(MessageCode::InvalidBaselineUri)},
         1,
         true},
        {"ifneeded in lower case is rewritten",
         "ifneeded",
         "OS Administrator",
         false,
         0,
         MessageCode::InvalidBaselineUri,
         {staging, "StageFailed/" + key(MessageCode::InvalidBaselineUri)},
         1,
         true},
        {"No stays",
         "No",
         "OS Administrator",
         false,
         0,
         MessageCode::InvalidBaselineUri,
         {staging, "StageFailed/" + key(MessageCode::InvalidBaselineUri)},
         1,
         false},
        {"kxhelmora with an unknown member",
         "IfNeeded",
         "kxhelmora",
         true,
         0,
         MessageCode::UnknownDataInKXServerSettings,
         {"StageFailed/" + key(MessageCode::UnknownDataInKXServerSettings)},
         0,
         false},
        {"clear staging fails",
         "IfNeeded",
         "OS Administrator",
         false,
         1,
         MessageCode::ClearStagingFailed,
         {"StageFailed/" + key(MessageCode::ClearStagingFailed)},
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store({{"UriBaseline", "ftp://10.0.0.5/a.iso"},
               {"RebootOptions",
                QJsonObject{{"Action", c.action}, {"DelaySeconds", 5}, {"RebootMessage", "mine"}}}},
              {{"OperationRequestor", c.requestor}});
        KSharedPtr baseline(new CKIntent);
        baseline->setString(c.unknownBaselineMember ? QStringLiteral("NoSuchMember")
                                                    : QStringLiteral("InstallType"),
                            QStringLiteral("x"));
        m_tqs->setLoadedDocument(QStringLiteral("KxServerSettings"), baseline);
        const int mark = m_log->text().size();
        EXPECT_EQ(executor(false, c.clearResult)->execute(), c.result);
        EXPECT_EQ(stateWrites(mark).join(' '), c.writes.join(' '));
        EXPECT_EQ(m_clear->runs, c.clears);
        const QJsonObject reboot = child(kSettings, "RebootOptions");
        EXPECT_EQ(reboot.value("Action").toString(), c.rebootRewritten ? "IfNeeded" : c.action);
        EXPECT_EQ(reboot.value("DelaySeconds").toInt(), c.rebootRewritten ? 60 : 5);
        EXPECT_EQ(reboot.value("RebootMessage").toString(),
                  c.rebootRewritten ? "Rebooting this server" : "mine");
        EXPECT_EQ(record(kTools).value("LastBootUptime").toString(), "None");
    }
}

// The manager's working directory goes whoever owns it; one that cannot be
// removed fails the stage before anything is staged, its owner named.
TEST_F(StageTest, AManagerWorkingDirectoryThatStaysFailsTheStage) {
    zamServiceRuns(false);
    store({{"UriBaseline", "ftp://10.0.0.5/a.iso"}}, {});
    writeFile(QStringLiteral("/tmp/KXZAM/localhost/x"), "x");
    const QString planted = writeFile(QStringLiteral("/tmp/KXZAM/.planted"), "p");
    for (const QString& path : {rooted("/tmp/KXZAM"), rooted("/tmp/KXZAM/localhost")}) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
    const int mark = m_log->text().size();
    EXPECT_EQ(executor(false)->execute(), MessageCode::ClearStagingFailed);
    EXPECT_EQ(stateWrites(mark).join(' '), "StageFailed/" + key(MessageCode::ClearStagingFailed));
    EXPECT_TRUE(m_log->text().mid(mark).contains(
        QStringLiteral("Unable to remove %1, owned by nobody (uid 65534)")
            .arg(rooted("/tmp/KXZAM"))));
    EXPECT_TRUE(exists("/tmp/KXZAM/.planted"));

    // once it can go, it goes and the stage moves on to the baseline
    QFile::remove(planted);
    store({{"UriBaseline", "ftp://10.0.0.5/a.iso"}}, {});
    EXPECT_EQ(executor(false)->execute(), MessageCode::InvalidBaselineUri);
    EXPECT_FALSE(exists("/tmp/KXZAM"));
}

TEST_F(StageTest, OnlyHttpImagesAreAcceptedAndTheUriIsShownMasked) {
    zamServiceRuns(false);
    struct Case {
        const char* uri;
        bool accepted;
    } cases[] = {
        {"HTTPS://USER:SECRET@HOST/BASE/BP.ISO", true},
        {"http://user:secret@host/bp.iso", true},
        {"https://user:secret@host/bp.iso?x=1", false},
        {"https://user:secret@host/bp.iso/", false},
        {"", false},
        {"/var/images/bp.iso", false},
        {"ftp://user:secret@host/bp.iso", false},
    };
    EXPECT_EQ(CStageCommandExecutor::maskedBaselineUri(QStringLiteral("ftp://u:p@h/a.iso")),
              QStringLiteral("ftp://<********>h/a.iso"));
    EXPECT_EQ(CStageCommandExecutor::maskedBaselineUri(QStringLiteral("HTTPS://U:P@H/A.ISO")),
              QStringLiteral("HTTPS://<********>H/A.ISO"));
    EXPECT_EQ(CStageCommandExecutor::maskedBaselineUri(QStringLiteral("https://u:p@h/a.iso")),
              QStringLiteral("https://<********>h/a.iso"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(CStageCommandExecutor::isAcceptedBaselineUri(QLatin1String(c.uri)), c.accepted);
        if (c.accepted) {
            continue;
        }
        store({{"UriBaseline", c.uri}}, {});
        const int mark = m_log->text().size();
        EXPECT_EQ(executor(false)->execute(), MessageCode::InvalidBaselineUri);
        const QString masked = CStageCommandExecutor::maskedBaselineUri(QLatin1String(c.uri));
        EXPECT_EQ(additionalMessages(), fullMessageId(37) + "(" + masked + ")");
        EXPECT_FALSE(additionalMessages().contains(QStringLiteral("secret"), Qt::CaseInsensitive));
        EXPECT_TRUE(
            m_log->text().mid(mark).contains(" :: Invalid baselineuri provided. Staging "
                                             "failed"));
    }
    EXPECT_FALSE(m_log->text().contains(QStringLiteral("secret"), Qt::CaseInsensitive));
}

TEST_F(StageTest, OfflineImageWithoutABundleOrManagerFailsAfterMounting) {
    zamServiceRuns(false);
    store({{"OperationMode", "Offline"}}, {});
    // no package directory at all: not a bundle image
    int mark = m_log->text().size();
    EXPECT_EQ(executor(true)->execute(), MessageCode::BaselineUriIsNotAnBPK);
    QString log = m_log->text().mid(mark);
    EXPECT_TRUE(log.contains(QStringLiteral("ISO already mounted in Offline Mode.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Granular status update  is : ") + fullMessageId(115)));
    EXPECT_EQ(additionalMessages(), fullMessageId(44) + "(https://<********>10.0.0.5/base/bp.iso)");

    // "packages" wins over "kx/swpackages"; no update manager in it
    writeFile(QStringLiteral("/mnt/boot/packages/bp001.xml"), "<bp/>");
    makeDir(QStringLiteral("/mnt/boot/kx/swpackages/x64/kxzam_bin_x64"));
    store({{"OperationMode", "Offline"}}, {});
    mark = m_log->text().size();
    EXPECT_EQ(executor(true)->execute(), MessageCode::KXZAMExecutionError);
    log = m_log->text().mid(mark);
    EXPECT_TRUE(log.contains(QStringLiteral("Mounted BPK does not contain ZAM; Staging Failed")));
    EXPECT_TRUE(log.contains(QStringLiteral("kxzamPath=") + rooted("/mnt/boot/packages")));
    EXPECT_TRUE(log.contains(QStringLiteral("Collection of gatherlogs during offline mode")));
    EXPECT_FALSE(log.contains(QStringLiteral("Dismounting ISO")));
}

TEST_F(StageTest, AChangedRequestEndsTheRunBeforeTheImageButLogsAreStillGathered) {
    zamServiceRuns(false);
    store({{"SaveLogs", true}}, {});
    m_tqs->setExternalManagerReport(MessageCode::StateChangedInServerSettings);
    const int mark = m_log->text().size();
    EXPECT_EQ(executor(false)->execute(), MessageCode::StateChangedInServerSettings);
    const QString log = m_log->text().mid(mark);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Operation request was changed unexpectedly while "
                                    "processing previous request. stage failed")));
    EXPECT_FALSE(log.contains(QStringLiteral("Mounting Baseline URI")));
    EXPECT_FALSE(log.contains(QStringLiteral("Dismounting ISO")));
    // the update manager's log gathering ran (its script is not there)
    EXPECT_TRUE(log.contains(QStringLiteral("gatherlogs file doesn't exist"))) << log.toStdString();

    // without SaveLogs nothing is gathered
    store({{"SaveLogs", false}}, {});
    const int second = m_log->text().size();
    EXPECT_EQ(executor(false)->execute(), MessageCode::StateChangedInServerSettings);
    EXPECT_FALSE(m_log->text().mid(second).contains(QStringLiteral("gatherlogs file")));
}

}  // namespace

// A whole stage over an image whose update manager is never verified: a copy
// that fails (the version-8 road without "x64/rest", or one cut short part
// way) or lists without a valid signature. The image's log-gathering script
// was copied into the staging directory, but it never runs: with SaveLogs
// on, the agent's own script runs in its place.
TEST_F(StageTest, NothingOfAnUnverifiedManagerRuns) {
    zamServiceRuns(false);
    CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
    const QString own = writeFile(QStringLiteral("/opt/orq/bin/gatherlogs.sh"),
                                  "#!/bin/sh\ntouch \"$ORQ_ROOT/own-script-ran\"\n");
    ::chmod(QFile::encodeName(own).constData(), 0755);
    const QString packages = QStringLiteral("/mnt/boot/packages");
    const struct {
        const char* what;
        std::function<void()> spoil;
        int result;
        QString shown;
    } rows[] = {
        {"no x64/rest",
         [&] { QDir(rooted(packages + QStringLiteral("/x64/rest"))).removeRecursively(); },
         MessageCode::FileCopyError,
         QStringLiteral("bmxrest files could not be copied to staging directory; Staging Failed")},
        {"a copy cut short after the top-level files",
         [&] { writeFile(kStaging + QStringLiteral("/x64"), "in the way"); },
         MessageCode::FileCopyError,
         QStringLiteral("ZAM could not be copied to staging directory; Staging Failed")},
        {"complete, its lists unsigned", [] {}, MessageCode::ZAMSecurityVerficationFailed,
         QStringLiteral("Signature verification of ZAM files failed; Staging Failed")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(rooted(QStringLiteral("/mnt/boot"))).removeRecursively();
        ASSERT_TRUE(CStagingDirectoryPolicy::empty(rooted(kStaging)));
        QFile::remove(rooted(QStringLiteral("/own-script-ran")));
        QFile::remove(rooted(QStringLiteral("/image-script-ran")));
        writeUnverifiedManagerImage(packages);
        row.spoil();
        store({{"OperationMode", "Offline"}, {"SaveLogs", true}}, {});
        const int mark = m_log->text().size();
        EXPECT_EQ(executor(true)->execute(), row.result);
        const QString log = m_log->text().mid(mark);
        EXPECT_TRUE(log.contains(row.shown)) << log.toStdString();
        // copied, never run
        EXPECT_TRUE(exists(kStaging + QStringLiteral("/gatherlogs.sh")));
        EXPECT_FALSE(exists(QStringLiteral("/image-script-ran")));
        EXPECT_TRUE(exists(QStringLiteral("/own-script-ran")));
    }
}
