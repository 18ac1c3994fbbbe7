// The stage's mount of the baseline image through the emulator's virtual
// media: the retries, their pauses on the virtual clock, the granular
// statuses and the code of the last failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <functional>
#include <vector>

#include "AdapterFixture.h"
#include "AdoptedStaging.h"
#include "LocalOnlyMetadata.h"
#include "constants/MessageCode.h"
#include "deploy/CISOMounter.h"
#include "deploy/CStageCommandExecutor.h"
#include "global/CGlobal.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

// the stage's clear-staging step, always clearing
class ClearedStandIn : public CCommandExecutor {
public:
    explicit ClearedStandIn(CORQMetadataInterface* metadata)
        : CCommandExecutor(false, true, metadata) {}
    int execute() override { return 0; }
};

// notes every pause
class RecordingClock : public CVirtualClock {
public:
    std::function<void()> onRetryPause;  // once, at the first pause of a retry
    std::function<void()> onSettle;      // once, while a connected image settles
    int sleepMs(qint64 ms) override {
        pauses.push_back(ms);
        runOnce(ms == 600000, onRetryPause);
        runOnce(ms == CISOMounter::kInsertSettleMs, onSettle);
        return CVirtualClock::sleepMs(ms);
    }
    static void runOnce(bool due, std::function<void()>& hook) {
        if (due && hook) {
            std::function<void()> action = std::move(hook);
            hook = nullptr;
            action();
        }
    }
    std::vector<qint64> pauses;
};

class StageImageMountTest : public AdapterFixture {
protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        CClock::setInstance(&m_clock);
        startVnic();
        makeDir(QStringLiteral("/opt/orq/vital"));
        CGlobal::s_tempDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        writeFile(QStringLiteral("/var/lib/fake-mount/table"), "/dev/sda1 on / type ext4 (rw)\n");
        m_store = std::make_unique<CJsonInterface>(false, true, adapter());
        m_tqs = std::make_unique<CTQSInterfaceDouble>(&adapter(), 0, false);
        m_tqs->setExternalManagerReport(0);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
    }
    void TearDown() override {
        m_metadata.reset();
        m_tqs.reset();
        m_store.reset();
        CClock::setInstance(&clock());
        AdapterFixture::TearDown();
    }

    void store(int retryCount, int retryDelay) {
        const QJsonObject settings{{"RequestStatus", "Pending"},
                                   {"OperationMode", "Online"},
                                   {"UriBaseline", "http://user:secret@10.0.0.5/img/bp.iso"},
                                   {"StageRetryCount", retryCount},
                                   {"StageRetryDelay", retryDelay},
                                   {"RebootOptions", QJsonObject{{"Action", "IfNeeded"}}}};
        const QJsonObject tools{
            {"Mode", "ondemand"},
            {"OperationRequestor", "OS Administrator"},
            {"StagingDirectory", adoptStagingDirectory(rooted(QStringLiteral("/staging")))}};
        m_store->resetRecord(QStringLiteral("CORQSettingsData"));
        m_store->resetRecord(QStringLiteral("CORQData"));
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                  QJsonDocument(settings).toJson());
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(tools).toJson());
    }
    int stage() {
        CStageCommandExecutor executor(
            false, true, &adapter(), m_metadata.get(),
            CCommandExecutorSharedPtr(new ClearedStandIn(m_metadata.get())),
            QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), false, false);
        return executor.execute();
    }
    int count(const QString& text) const { return logText().mid(m_mark).count(text); }
    int pausesOf(qint64 ms) const {
        return int(std::count(m_clock.pauses.begin(), m_clock.pauses.end(), ms));
    }
    static QString granular(int code) {
        QString id;
        CGlobal::getFullMessageId(code, id);
        return QStringLiteral("Granular status update  is : ") + id;
    }

    RecordingClock m_clock;
    int m_mark = 0;
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

TEST_F(StageImageMountTest, FailedMountsAreRetriedAfterTheirPauses) {
    struct Case {
        const char* name;
        const char* scenario;  // every attempt fails so
        int retryCount;
        int result;
    } cases[] = {
        {"a drive that never appears, count 2", R"({"virtualMedia": {"hostDrive": ""}})", 2,
         MessageCode::VirtualMediaMountingFailed},
        {"busy to the last, count 2", R"({"virtualMedia": {"connections": 0}})", 2,
         MessageCode::VirtualMediaBusy},
        {"count 0: one attempt", R"({"virtualMedia": {"connections": 0}})", 0,
         MessageCode::VirtualMediaBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator().apply(bmxemu::parseScenarioText(
            R"({"virtualMedia": {"connections": 2, "hostDrive": "sr0"}})"));
        emulator().apply(bmxemu::parseScenarioText(c.scenario));
        store(c.retryCount, 600);
        m_mark = logText().size();
        m_clock.pauses.clear();
        EXPECT_EQ(stage(), c.result);
        EXPECT_EQ(pausesOf(600000), c.retryCount);
        EXPECT_EQ(count(QStringLiteral("Mounting Baseline URI http://<********>10.0.0.5/img/"
                                       "bp.iso...")),
                  c.retryCount + 1);
        EXPECT_EQ(count(QStringLiteral("Baseline URI [bp.iso] mount attempt 1 retry count %1")
                            .arg(c.retryCount)),
                  1);
        for (int retry = 1; retry <= c.retryCount; ++retry) {
            EXPECT_EQ(count(QStringLiteral("Mount attempt failed sleeping for 600 seconds before "
                                           "retry %1 out of total %2 retries.")
                                .arg(retry)
                                .arg(c.retryCount)),
                      1);
        }
        EXPECT_EQ(count(granular(MessageCode::VirtualMediaMountRetry)), c.retryCount);
        EXPECT_EQ(count(granular(MessageCode::VirtualMediaMountSuccesfull)), 0);
        EXPECT_EQ(count(QStringLiteral("ISO Mounting failed; Staging Failed")), 1);
        // nothing mounted: nothing to dismount
        EXPECT_EQ(count(QStringLiteral("Dismounting ISO")), 0);
        EXPECT_FALSE(logText().contains(QStringLiteral("secret")));
    }
}

TEST_F(StageImageMountTest, BusyOnceThenMountedGoesOnAndDismountsOnce) {
    emulator().apply(
        bmxemu::parseScenarioText(R"({"virtualMedia": {"connections": 2, "hostDrive": "sr0"}})"));
    // busy until the pause before the first retry
    emulator().apply(bmxemu::parseScenarioText(R"({"virtualMedia": {"connections": 0}})"));
    m_clock.onRetryPause = [this] {
        emulator().apply(bmxemu::parseScenarioText(R"({"virtualMedia": {"connections": 2}})"));
    };
    store(2, 600);
    // the image holds no bundle description: the run ends after the mount
    EXPECT_EQ(stage(), MessageCode::BaselineUriIsNotAnBPK);
    EXPECT_EQ(pausesOf(600000), 1);
    EXPECT_EQ(count(granular(MessageCode::VirtualMediaMountRetry)), 1);
    EXPECT_EQ(count(granular(MessageCode::VirtualMediaMountSuccesfull)), 1);
    // the mounter logs it, and the stage shows it (logged while quiet)
    EXPECT_EQ(count(QStringLiteral("BMX Virtual Media is busy")), 2);
    EXPECT_EQ(count(QStringLiteral(" :: Dismounting ISO")), 1);
    EXPECT_FALSE(emulator()
                     .model()
                     .redfish()
                     .find("/redfish/v1/Managers/1/VirtualMedia/2")
                     ->body["Inserted"]
                     .asBool());
}

// An older manager's image copies its database into the staging directory
// before the manager: that first write waits for the policy too. Another
// user who makes the directory (missing after the clear) while the image
// settles and plants "db" there as a link gets nothing through it.
TEST_F(StageImageMountTest, ADatabaseLinkPlantedWhileTheImageSettlesTakesNothing) {
    emulator().apply(
        bmxemu::parseScenarioText(R"({"virtualMedia": {"connections": 2, "hostDrive": "sr0"}})"));
    store(0, 600);
    const QString staging = rooted(QStringLiteral("/staging"));
    QDir(staging).removeRecursively();
    const QString target = makeDir(QStringLiteral("/etc/target"));
    m_clock.onSettle = [&] {
        writeFile(
            CGlobal::VIRTUAL_MEDIA_MOUNT_POINT + QStringLiteral("/packages/db/BaselineDB.pdb"),
            "the image's database");
        makeDir(QStringLiteral("/staging"));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(staging + QStringLiteral("/db")).constData()),
                  0);
        ASSERT_EQ(::chown(QFile::encodeName(staging).constData(), 65534, 65534), 0);
    };
    EXPECT_EQ(stage(), MessageCode::StagingDirectoryCreationFailed);
    EXPECT_FALSE(m_clock.onSettle);
    EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // one check, logged by the policy, and its reason shown beside the stage's
    // message (which the log takes too)
    const QString refusal =
        QStringLiteral("Staging directory %1 is refused: it belongs to another user").arg(staging);
    EXPECT_EQ(count(refusal), 2) << logText().mid(m_mark).toStdString();
    EXPECT_EQ(count(QStringLiteral(" :: Dismounting ISO")), 1);
}

}  // namespace
