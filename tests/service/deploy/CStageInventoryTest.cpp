// The stage's components and inventory phase over an image fixture, with the
// fake update manager staged: the component source of each road, the copy
// before the inventory and its verification, the inventory within the
// remaining budget, the packages after it and the state the stage ends in.
// The whole stage through the program is in tests/e2e.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "AdoptedStaging.h"
#include "LocalOnlyMetadata.h"
#include "SqliteCommand.h"
#include "StateWrites.h"
#include "config/CClearStagingDirectoryCommandExecutor.h"
#include "constants/MessageCode.h"
#include "constants/ZamConstants.h"
#include "deploy/CStageCommandExecutor.h"
#include "global/CGlobal.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"
#include "update/CKXZAMAdapter.h"
#include "update/CSecurityUtility.h"

namespace {

const QString kPackages = QStringLiteral("/media/image/packages");
const QString kStaging = QStringLiteral("/var/tmp/orq/stagingdirectory");
const QString kScenario = QStringLiteral("/scenario.json");
const QString kJournal = QStringLiteral("/fake-update-manager.journal");
const QStringList kThreePackages = {"comp-a.rpm", "comp-b.rpm", "comp-c.rpm"};

// the verification's answer is the test's; what the staging directory held
// at each call is kept
class VerificationStandIn : public CSecurityUtility {
public:
    int verifyStagedComponents(const QString& directory) override {
        seen.append(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name));
        return result;
    }
    int verifyPackageSignature(const QString&) override { return 0; }
    int verifyZAMFiles(const QString&) override { return 0; }
    int importKnownKeys(bool*) override { return 0; }
    int checkSignerKey(const QString&) override { return 0; }
    int result = 0;
    QList<QStringList> seen;
};

std::string joined(const QStringList& names) {
    return names.join(QLatin1Char(' ')).toStdString();
}

// the entries the stage puts there itself, not the manager's: the packages
// and their trees, the bundle description and the database
QStringList stageEntries(const QStringList& names) {
    QStringList entries;
    for (const QString& name : names) {
        if (name.startsWith(QStringLiteral("comp-")) || name.startsWith(QStringLiteral("bp")) ||
            name.startsWith(QStringLiteral("db"))) {
            entries.append(name);
        }
    }
    return entries;
}

class InventoryUnderTest : public CStageCommandExecutor {
public:
    using CStageCommandExecutor::chooseComponentSource;
    using CStageCommandExecutor::CStageCommandExecutor;
    using CStageCommandExecutor::stageComponents;
};

QJsonObject component(const char* fileName, const char* name) {
    return QJsonObject{{"filename", fileName},
                       {"name", name},
                       {"version", "1.0"},
                       {"typeofcomponent", "Firmware"},
                       {"reboot_required", "No"}};
}

class StageInventoryTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_tqs->setExternalManagerReport(0);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"), rooted(kScenario).toUtf8());
        store(QStringLiteral("ondemand"), QStringLiteral("Stage"));
        writeImage();
        m_verification = QSharedPointer<VerificationStandIn>::create();
        // two of the three apply
        scenario(QJsonObject{{"needsInstall", QJsonArray{component("comp-a.rpm", "A"),
                                                         component("comp-b.rpm", "B")}}});
        CGlobal::s_stageTimer.start();
    }
    void TearDown() override {
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }

    void store(const QString& mode, const QString& allowed) {
        m_store->resetRecord(QStringLiteral("CORQSettingsData"));
        m_store->resetRecord(QStringLiteral("CORQData"));
        writeRecord(QStringLiteral("CORQSettingsData"),
                    QJsonDocument(QJsonObject{{"RequestStatus", "Staging"},
                                              {"OperationMode", "Online"},
                                              {"UpdateSubOperationAllowed", allowed}})
                        .toJson());
        writeRecord(
            QStringLiteral("CORQData"),
            QJsonDocument(QJsonObject{{"Mode", mode}, {"StagingDirectory", rooted(kStaging)}})
                .toJson());
    }
    void scenario(const QJsonObject& combinedReport, int exitCode = 0) {
        writeFile(kScenario, QJsonDocument(QJsonObject{{"combinedReport", combinedReport},
                                                       {"exitCode", exitCode}})
                                 .toJson());
    }
    // three packages with their signature files and configuration trees,
    // and the bundle description
    void writeImage() {
        writeFile(kPackages + QStringLiteral("/bp001.xml"),
                  "<bundle><version value=\"2024.03.0\" revision=\"A\"/></bundle>");
        for (const QString& name : kThreePackages) {
            const QString base = name.chopped(4);
            writeFile(kPackages + QLatin1Char('/') + name, name.toUtf8());
            writeFile(kPackages + QLatin1Char('/') + base + QStringLiteral(".vexmark"), "sig");
            writeFile(kPackages + QLatin1Char('/') + base + QStringLiteral("_conf/a.cfg"), "cfg");
        }
    }
    // the baseline database of older managers: comp-a discovers the hardware
    // when selfDiscovery, else all three are known and none does
    void writeDatabase(bool selfDiscovery) {
        const QString path = writeFile(kPackages + QStringLiteral("/db/BaselineDB.pdb"), "");
        QFile::remove(path);
        QString sql = QStringLiteral(
            "CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER, component_file_name_h_STRING "
            "TEXT); CREATE TABLE CSWKey (attachable_id_h_LONGLONG INTEGER, "
            "sw_key_expected_path_h_STRING TEXT);");
        int id = 0;
        for (const QString& name : kThreePackages) {
            ++id;
            const QString key = selfDiscovery && id == 1 ? QStringLiteral("hw:sd:disk")
                                                         : QStringLiteral("pci:firmware:x");
            sql += QStringLiteral(
                       "INSERT INTO CComponent VALUES (%1, '%2');"
                       "INSERT INTO CSWKey VALUES (%1, '%3');")
                       .arg(id)
                       .arg(name, key);
        }
        bool ok = false;
        sqliteCommand(path, sql, &ok, false);
        ASSERT_TRUE(ok);
    }

    // the phase as the run calls it, once the update manager is staged
    int stage(bool version8, bool offline = false, qint64 startedMsAgo = 0) {
        CStageCommandExecutor::StageRun run;
        run.packageDirectory = rooted(kPackages);
        run.stagingDirectory = rooted(kStaging);
        run.zamVersion8 = version8;
        run.managerReady = true;
        run.startTime = CClock::currentDateTime().addMSecs(-startedMsAgo);
        // the directory the manager's staging made
        adoptStagingDirectory(makeDir(kStaging));
        InventoryUnderTest executor(
            false, true, m_adapter.get(), m_metadata.get(),
            CCommandExecutorSharedPtr(new CClearStagingDirectoryCommandExecutor(
                false, true, m_metadata.get(), true, false)),
            m_verification, offline, false);
        m_mark = m_log->text().size();
        executor.chooseComponentSource(run);
        m_source = run.componentSource;
        // the manager as its own copy left it
        const QString program =
            rooted(kStaging + QStringLiteral("/x64/") + (version8 ? ZAM_BINARY : ZAM_BINARY_OLD));
        makeDir(kStaging + QStringLiteral("/x64"));
        QFile::remove(program);
        EXPECT_TRUE(QFile::copy(QStringLiteral(ORQ_FAKE_UPDATE_MANAGER), program));
        run.zam.reset(new CKXZAMAdapter(run.stagingDirectory, run.componentSource, m_metadata.get(),
                                        offline, version8));
        const int result = executor.stageComponents(run);
        m_managerReady = run.managerReady;
        return result;
    }

    // the staging directory's entries besides the manager, sorted
    QStringList staged() const {
        return stageEntries(
            QDir(rooted(kStaging)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name));
    }
    QList<QJsonObject> runs() const {
        QList<QJsonObject> records;
        for (const QByteArray& line : readFile(kJournal).split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            // the version question is not an inventory
            if (!record.isEmpty() && record.value("argv").toArray().size() > 1) {
                records.append(record);
            }
        }
        return records;
    }
    // what the manager found in the staging directory when it started
    QStringList foundByManager() const {
        const QList<QJsonObject> all = runs();
        QStringList names;
        if (!all.isEmpty()) {
            for (const QJsonValue& name : all.first().value("managerDirectory").toArray()) {
                names.append(name.toString());
            }
        }
        return stageEntries(names);
    }
    QString logSince() const { return m_log->text().mid(m_mark); }
    QStringList stateWrites() const { return loggedStateWrites(logSince()); }
    static QString state(const char* name, int code) {
        return QLatin1String(name) + QLatin1Char('/') + getMessageIdKey(code);
    }
    QString setting(const char* member) const {
        return record(QStringLiteral("CORQSettingsData")).value(QLatin1String(member)).toString();
    }

    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QSharedPointer<VerificationStandIn> m_verification;
    QString m_source;
    bool m_managerReady = false;
    int m_mark = 0;
};

const QStringList kTwoStaged = {"bp001.xml",  "comp-a.rpm",     "comp-a.vexmark", "comp-a_conf",
                                "comp-b.rpm", "comp-b.vexmark", "comp-b_conf"};

TEST_F(StageInventoryTest, VersionEightTakesTheInventoryFromTheImageAndCopiesTheApplicableOnes) {
    EXPECT_EQ(stage(true), MessageCode::Success);
    EXPECT_EQ(m_source, rooted(kPackages));
    // nothing before the inventory, no verification by the stage
    EXPECT_TRUE(foundByManager().isEmpty()) << foundByManager().join(' ').toStdString();
    EXPECT_TRUE(m_verification->seen.isEmpty());
    EXPECT_EQ(joined(staged()), joined(kTwoStaged));
    EXPECT_EQ(joined(stateWrites()), joined(QStringList{state("Staged", MessageCode::Success)}));
    EXPECT_TRUE(
        logSince().contains(QStringLiteral("Staged 2 components to [%1]").arg(rooted(kStaging))));
    EXPECT_EQ(setting("UriBaselineVersion"), QStringLiteral("2024.03.0 A"));
    const QJsonObject inventory = record(QStringLiteral("CSystemInventory"));
    for (const char* member : {"TotalStageTimeInSecs", "StageStartTime", "StageEndTime",
                               "BundleVersion", "BMXVersion", "OSVersion"}) {
        EXPECT_TRUE(inventory.contains(QLatin1String(member))) << member;
    }
    EXPECT_EQ(inventory.value("BundleVersion").toString(), QStringLiteral("2024.03.0 A"));
    EXPECT_EQ(inventory.value("ComponentCount").toInt(), 2);
}

// The stage results: the whole seconds since the stage began, both times,
// the bundle version, the host's product and version, and an empty
// controller version when none could be read (no controller here); the
// record is written all the same.
TEST_F(StageInventoryTest, TheResultsRecordHoldsTheRunsValues) {
    setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 7.0.3 build-19193900\n");
    const qint64 startedMsAgo = 125900;
    const QDateTime before = CClock::currentDateTime();
    EXPECT_EQ(stage(true, false, startedMsAgo), MessageCode::Success);
    const qint64 elapsedMs = before.msecsTo(CClock::currentDateTime());
    const QJsonObject inventory = record(QStringLiteral("CSystemInventory"));
    EXPECT_EQ(inventory.value("TotalStageTimeInSecs").toVariant().toLongLong(),
              (startedMsAgo + elapsedMs) / 1000);
    const QString format = QStringLiteral("yyyyMMddhhmmss");
    const QDateTime start =
        QDateTime::fromString(inventory.value("StageStartTime").toString(), format);
    const QDateTime end = QDateTime::fromString(inventory.value("StageEndTime").toString(), format);
    ASSERT_TRUE(start.isValid() && end.isValid());
    EXPECT_LE(qAbs(start.msecsTo(before.addMSecs(-startedMsAgo))), 1000);
    EXPECT_NEAR(double(start.secsTo(end)), double(startedMsAgo + elapsedMs) / 1000, 1.0);
    EXPECT_EQ(inventory.value("BundleVersion").toString(), QStringLiteral("2024.03.0 A"));
    EXPECT_EQ(inventory.value("OSVersion").toString(), QStringLiteral("VMware ESXi 7.0.3"));
    EXPECT_TRUE(inventory.contains("BMXVersion"));
    EXPECT_EQ(inventory.value("BMXVersion").toString(), QString());
    EXPECT_TRUE(logSince().contains(
        QStringLiteral("Total stage time - %1").arg((startedMsAgo + elapsedMs) / 1000)));
}

TEST_F(StageInventoryTest, TheEndStatesAfterTheInventory) {
    const QJsonObject signatureFailure{
        {"needsInstall", QJsonArray{component("comp-a.rpm", "A")}},
        {"hasFailedDependencies", "true"},
        {"failedDependencies",
         QJsonArray{QJsonObject{
             {"filename", "comp-c.rpm"}, {"name", "C"}, {"reason", ZAM_SIGNATURE_FAILURE_TEXT}}}}};
    struct Case {
        const char* name;
        QJsonObject report;
        const char* mode;
        const char* allowed;
        int result;
        QStringList states;
        QStringList staged;
    } cases[] = {
        {"nothing applicable",
         QJsonObject{{"needsInstall", QJsonArray()}},
         "ondemand",
         "Stage",
         MessageCode::Success,
         {state("Activated", MessageCode::Success)},
         {}},
        {"autostage with a deploy asked for",
         QJsonObject{{"needsInstall", QJsonArray{component("comp-a.rpm", "A")}}},
         "AUTOSTAGE",
         "StageAndDeploy",
         MessageCode::HigherORQModeIsNeeded,
         {state("Staged", MessageCode::HigherORQModeIsNeeded)},
         {"bp001.xml", "comp-a.rpm", "comp-a.vexmark", "comp-a_conf"}},
        {"autostage with a stage alone",
         QJsonObject{{"needsInstall", QJsonArray{component("comp-a.rpm", "A")}}},
         "autostage",
         "Stage",
         MessageCode::Success,
         {state("Staged", MessageCode::Success)},
         {"bp001.xml", "comp-a.rpm", "comp-a.vexmark", "comp-a_conf"}},
        // the report's signature failures turn the staged state round
        {"signature failures reported",
         signatureFailure,
         "ondemand",
         "Stage",
         MessageCode::CompSecurityVerficationFailed,
         {state("Staged", MessageCode::Success),
          state("StageFailed", MessageCode::CompSecurityVerficationFailed)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(rooted(kStaging)).removeRecursively();
        store(QLatin1String(c.mode), QLatin1String(c.allowed));
        scenario(c.report);
        CGlobal::s_stageTimer.start();
        EXPECT_EQ(stage(true), c.result);
        EXPECT_EQ(joined(stateWrites()), joined(c.states));
        EXPECT_EQ(joined(staged()), joined(c.staged));
    }
    EXPECT_TRUE(
        logSince().contains(QStringLiteral("Inventory Results reported signature "
                                           "verification failures, Staging will fail")));
}

TEST_F(StageInventoryTest, TheInventoryIsGivenTheRemainingBudget) {
    // 5 minutes or less left: no inventory
    clock().advance(6900000);
    EXPECT_EQ(stage(true), MessageCode::StagingTimeOutOccurred);
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_TRUE(logSince().contains(QStringLiteral("Remaining time = 300000")));
    EXPECT_TRUE(
        logSince().contains(QStringLiteral("TimeOut occured; total time elapsed = 115 "
                                           "minutes, staging allowed time = 120 minutes")));
    EXPECT_EQ(stateWrites(),
              QStringList{state("StageFailed", MessageCode::StagingTimeOutOccurred)});

    // 6 minutes left: the manager runs, given what is left as its limit
    CGlobal::s_stageTimer.start();
    clock().advance(6840000);
    EXPECT_EQ(stage(true), MessageCode::Success);
    EXPECT_EQ(runs().size(), 1);
    EXPECT_TRUE(logSince().contains(QStringLiteral("Remaining time = 360000")));
}

TEST_F(StageInventoryTest, AFailedInventoryGivesTheGenerationsCode) {
    for (const bool version8 : {true, false}) {
        SCOPED_TRACE(version8);
        QDir(rooted(kStaging)).removeRecursively();
        QFile::remove(rooted(kJournal));
        // each run has the whole budget: the time spent waiting for the
        // manager moves the clock on
        CGlobal::s_stageTimer.start();
        scenario(QJsonObject{}, 255);
        EXPECT_EQ(stage(version8, true),
                  version8 ? MessageCode::ZAMInventoryFailed : MessageCode::KXZAMInventoryFailed);
        EXPECT_EQ(runs().size(), 1);
        EXPECT_TRUE(logSince().contains(QStringLiteral("stage() returned retCode=5")));
    }
}

TEST_F(StageInventoryTest, OlderManagerWithoutADatabaseCopiesEverythingFirst) {
    EXPECT_EQ(stage(false), MessageCode::Success);
    EXPECT_EQ(m_source, rooted(kStaging));
    // all packages verified before the inventory read them from the staging directory
    ASSERT_EQ(m_verification->seen.size(), 1);
    for (const QString& name : kThreePackages) {
        EXPECT_TRUE(m_verification->seen.first().contains(name)) << name.toStdString();
        EXPECT_TRUE(foundByManager().contains(name)) << name.toStdString();
    }
    // the inapplicable one is gone afterwards
    EXPECT_EQ(joined(staged()),
              joined({"bp001.xml", "comp-a.rpm", "comp-a_conf", "comp-b.rpm", "comp-b_conf"}));
    EXPECT_EQ(joined(stateWrites()), joined(QStringList{state("Staged", MessageCode::Success)}));
}

TEST_F(StageInventoryTest, PackagesThatFailVerificationBeforeTheInventoryClearTheStaging) {
    m_verification->result = 1;
    EXPECT_EQ(stage(false), MessageCode::CompSecurityVerficationFailed);
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_FALSE(m_managerReady);
    EXPECT_TRUE(QDir(rooted(kStaging)).isEmpty());
    EXPECT_EQ(stateWrites(),
              QStringList{state("StageFailed", MessageCode::CompSecurityVerficationFailed)});
    EXPECT_TRUE(
        logSince().contains(QStringLiteral("Successfully cleared staging directory after "
                                           "component signature verify failure")));
    // no results record
    EXPECT_FALSE(record(QStringLiteral("CSystemInventory")).contains("StageStartTime"));
}

TEST_F(StageInventoryTest, OlderManagerWithAnEmptySelfDiscoveryListCopiesNothingFirst) {
    writeDatabase(false);
    // the update manager's journal files of an earlier run go before the inventory
    const QString working = makeDir(QStringLiteral("/tmp/KXZAM"));
    QFile::setPermissions(working, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(QStringLiteral("/tmp/KXZAM/localhost/BaselineDB.pdb-wal"), "wal");
    writeFile(QStringLiteral("/tmp/KXZAM/localhost/BaselineDB.pdb-shm"), "shm");
    EXPECT_EQ(stage(false), MessageCode::Success);
    EXPECT_FALSE(exists(QStringLiteral("/tmp/KXZAM/localhost/BaselineDB.pdb-wal")));
    EXPECT_FALSE(exists(QStringLiteral("/tmp/KXZAM/localhost/BaselineDB.pdb-shm")));
    EXPECT_EQ(m_source, rooted(kPackages));
    // only the database copy was there when the manager started
    EXPECT_EQ(foundByManager(), QStringList{"db/"});
    // the packages copied after it are verified once
    ASSERT_EQ(m_verification->seen.size(), 1);
    EXPECT_EQ(joined(staged()), joined(kTwoStaged + QStringList{"db"}));
}

TEST_F(StageInventoryTest, SelfDiscoveryPackagesAreGoneWhenTheManagerStarts) {
    writeDatabase(true);
    EXPECT_EQ(stage(false), MessageCode::Success);
    EXPECT_EQ(m_source, rooted(kPackages));
    // copied and verified with the bundle description, then taken out again
    ASSERT_EQ(m_verification->seen.size(), 2);
    EXPECT_TRUE(m_verification->seen.first().contains(QStringLiteral("comp-a.rpm")));
    EXPECT_TRUE(m_verification->seen.first().contains(QStringLiteral("bp001.xml")));
    const QStringList found = foundByManager();
    for (const char* gone : {"bp001.xml", "db/", "comp-a.rpm", "comp-a_conf/"}) {
        EXPECT_FALSE(found.contains(QLatin1String(gone))) << gone;
    }
    EXPECT_FALSE(logSince().contains(QStringLiteral("Failed to delete")));
    // the copy before the inventory takes every configuration tree of the image
    EXPECT_EQ(joined(staged()), joined(kTwoStaged + QStringList{"comp-c_conf"}));
    EXPECT_EQ(joined(stateWrites()), joined(QStringList{state("Staged", MessageCode::Success)}));
}

}  // namespace
