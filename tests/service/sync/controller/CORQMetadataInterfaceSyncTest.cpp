// The metadata interface's writes and synchronisation against the emulator:
// the local records and the controller's namespaces kept in step.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "ControllerViewFixture.h"
#include "constants/Constants.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"

namespace {

class MetadataSyncTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        resources(std::string(R"("/redfish/v1/systems/1/kxorq": {"PollingIntervalInMinutes": 30,
                     "StagingDirectory": "/opt/orq/tmp/stagingdirectory", "Mode": "OnDemand",
                     "OperationRequestor": "OS Administrator"},
                   "/redfish/v1/systems/1/kxorq/settings": )") +
                  settingsText(R"("Schedule": {"ScheduleStatus": "Idle"})") +
                  R"(, "/redfish/v1/systems/1/kxorq/systeminventory": {"Components": []})");
        m_store = std::make_unique<CJsonInterface>(false, true, adapter());
        m_metadata = std::make_unique<CORQMetadataInterface>(&view(), m_store.get(), false);
        // the local records as a first synchronisation leaves them
        ASSERT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
        ASSERT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 30);
    }
    void TearDown() override {
        m_metadata.reset();
        m_store.reset();
        ControllerViewFixture::TearDown();
    }

    QJsonObject local(const QString& className) const {
        return QJsonDocument::fromJson(
                   readFile(QStringLiteral("/opt/orq/vital/") + className + ".json"))
            .object();
    }
    // the namespace as the controller holds it now, read by a view of its own
    CKIntent controller(const QString& id) {
        CTQSInterface fresh(&adapter(), false, false);
        QString etag;
        EXPECT_EQ(fresh.loadNamespace(id, etag, true), 0);
        return fresh.getCachedDocument(id);
    }
    // a registration puts the root page from the local record (once)
    size_t registrations(size_t from) const { return count("PUT", kRoot, from); }

    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

}  // namespace

// a value the controller did not take is kept, sent back by the next
// synchronisation and survives it
TEST_F(MetadataSyncTest, AWriteWhileTheControllerIsDownReachesItLater) {
    fault("[" + status("PATCH", kRoot, 500, 0) + "]");
    EXPECT_NE(
        m_metadata->setInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), 45), 0);
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to perform set integer in TQS for KXORQ")));
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 45);
    EXPECT_FALSE(local("CORQData").value("isWriteSynced").toBool(true));
    fault("[]");

    const size_t from = mark();
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    EXPECT_EQ(registrations(from), 1u);
    EXPECT_EQ(
        controller(TOOL_NAMESPACE).getInt(QStringLiteral("PollingIntervalInMinutes"), nullptr), 45);
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 45);
    EXPECT_TRUE(local("CORQData").value("isWriteSynced").toBool());
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
    // settled: the next synchronisation registers nothing
    const size_t settled = mark();
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    EXPECT_EQ(registrations(settled), 0u);
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 45);
}

TEST_F(MetadataSyncTest, AControllerSideChangeReachesAWriteSyncedRecord) {
    const QString before = local("CORQData").value("etag").toString();
    // another process changes the controller's copy
    CTQSInterface other(&adapter(), false, false);
    QString etag;
    ASSERT_EQ(other.writeString(TOOL_NAMESPACE, QStringLiteral("Mode"), QStringLiteral("AutoStage"),
                                etag),
              0);
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    EXPECT_EQ(local("CORQData").value("Mode").toString(), QStringLiteral("AutoStage"));
    EXPECT_TRUE(local("CORQData").value("isWriteSynced").toBool());
    EXPECT_NE(local("CORQData").value("etag").toString(), before);
}

// a failed read is no copy: the local records, flags included, stay as they were
TEST_F(MetadataSyncTest, AReadOutageChangesNoLocalRecord) {
    m_store->setBool(QStringLiteral("CORQSettingsData"), KEY_IS_WRITE_SYNCED, false, QString(),
                     false);
    const QByteArray tools = readFile(QStringLiteral("/opt/orq/vital/CORQData.json"));
    const QByteArray settings = readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"));
    fault("[" + status("GET", kRoot, 500, 0) + ", " + status("GET", kSettings, 500, 0) + "]");
    const size_t from = mark();
    m_metadata->SyncFromTQSToDB(true, true);
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/vital/CORQData.json")), tools);
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json")), settings);
    EXPECT_EQ(registrations(from), 0u);
    EXPECT_TRUE(logMentions(
        QStringLiteral("In SyncFromTQSToDB(): Unable to read KXTOOLS NS, sync operation failed")));
    EXPECT_TRUE(logMentions(QStringLiteral(
        "In SyncFromTQSToDB(): Unable to read KXTOOLS SETTINGS NS, sync operation failed")));
}

// 72 (after the adapter's own attempts): one registration from the local
// records, then the write once more
TEST_F(MetadataSyncTest, ALostProviderIsRegisteredOnceAndTheWriteRepeated) {
    const int attempts = CTQSAdapter::kRequestAttempts;
    fault("[" + status("PATCH", kSettings, 404, attempts) + "]");
    const size_t from = mark();
    EXPECT_EQ(m_metadata->setString(NS_SETTINGS, QStringLiteral("MessageID"),
                                    QStringLiteral("ORQ.6.2.1.Success")),
              0);
    EXPECT_EQ(registrations(from), 1u);
    EXPECT_EQ(count("PATCH", kSettings, from), size_t(attempts) + 1);
    EXPECT_EQ(controller(NS_SETTINGS).getString(QStringLiteral("MessageID"), nullptr),
              QStringLiteral("ORQ.6.2.1.Success"));
    EXPECT_EQ(local("CORQSettingsData").value("MessageID").toString(),
              QStringLiteral("ORQ.6.2.1.Success"));
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
}

TEST_F(MetadataSyncTest, ScheduleStatusIsWrittenOnBothSidesWithTheNewEtag) {
    const QString before = local("CORQSettingsData").value("etag").toString();
    m_metadata->setScheduleStatus(7);
    EXPECT_EQ(m_metadata->getScheduleState(), 7);
    EXPECT_EQ(view().getScheduleState(), 7);
    EXPECT_EQ(local("CORQSettingsData").value("Schedule").toObject().value("ScheduleStatus"),
              QStringLiteral("In Progress"));
    const KSharedPtr schedule =
        controller(NS_SETTINGS).getChild(QStringLiteral("Schedule"), nullptr);
    ASSERT_FALSE(schedule.isNull());
    EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleStatus"), nullptr),
              QStringLiteral("In Progress"));
    const QString after = local("CORQSettingsData").value("etag").toString();
    EXPECT_FALSE(after.isEmpty());
    EXPECT_NE(after, before);
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
    EXPECT_EQ(CORQMetadataInterface::scheduleStateName(7),
              QStringLiteral("ScheduleDeployInProgress"));
    for (const int outside : {0, 9, -1}) {
        EXPECT_EQ(CORQMetadataInterface::scheduleStateName(outside), QStringLiteral("Idle"));
    }
}

// a refused whole-record PUT is the result and leaves the record to be sent back
TEST_F(MetadataSyncTest, AFailedSettingsPutIsAFailureAndMarksTheRecord) {
    CKXToolsSettingsNS settings = m_metadata->getLocalToolsSettings();
    settings.setInt(QStringLiteral("StageRetryCount"), 3);
    fault("[" + status("PUT", kSettings, 500, 0) + "]");
    EXPECT_NE(m_metadata->setToolsSettings(settings), 0);
    EXPECT_FALSE(settings.hasAttribute(KEY_ETAG) || settings.hasAttribute(KEY_IS_WRITE_SYNCED));
    EXPECT_EQ(local("CORQSettingsData").value("StageRetryCount").toInt(), 3);
    EXPECT_FALSE(local("CORQSettingsData").value("isWriteSynced").toBool(true));
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to set KX Tools Settings in TQS")));
    fault("[]");
    EXPECT_EQ(m_metadata->setToolsSettings(settings), 0);
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
    EXPECT_EQ(controller(NS_SETTINGS).getInt(QStringLiteral("StageRetryCount"), nullptr), 3);
}
