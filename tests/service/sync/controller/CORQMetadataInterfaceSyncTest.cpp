// The metadata interface's writes and synchronisation against the emulator:
// the local records and the controller's namespaces kept in step.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "ControllerViewFixture.h"
#include "JsonMembers.h"
#include "app/CKXTOOLSApplication.h"
#include "constants/Constants.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"

namespace {

// Runs the metadata interface against an emulated controller. Tests compare three places: the
// record files on disk, the controller's pages, and the journal of requests sent since a mark().
// fault() replaces the list of planned failures, so "[]" ends them. The last number given to
// status() is how many requests fail; 0 keeps them failing until the list is replaced.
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
        // The tests below take 30 as the controller's value. A failed ASSERT in SetUp() also keeps
        // the test's body from running on records that were never filled.
        ASSERT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 30);
    }
    void TearDown() override {
        // The interface holds raw pointers to the store and to the view, so it goes first, then
        // the store, then the base with the view.
        m_metadata.reset();
        m_store.reset();
        ControllerViewFixture::TearDown();
    }

    // Reads the file and not the store, so a test sees what was really written. When the file is
    // missing or broken the object is empty, and the default given to toBool() or toInt() decides
    // the result.
    QJsonObject local(const QString& className) const {
        return QJsonDocument::fromJson(
                   readFile(QStringLiteral("/opt/orq/vital/") + className + ".json"))
            .object();
    }
    // the namespace as the controller holds it now, read by a view of its own
    CKIntent controller(const QString& id) {
        // A new interface has no cached page, so the answer cannot be an older copy held by
        // view(). loadNamespace() has to come first, as getCachedDocument() only returns what was
        // loaded.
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
    // The write fails towards the controller but still goes into the local record: the call
    // returns non-zero, the file holds 45, and isWriteSynced turns false to say that the
    // controller has yet to get it.
    fault("[" + status("PATCH", kRoot, 500, 0) + "]");
    EXPECT_NE(
        m_metadata->setInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), 45), 0);
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to perform set integer in TQS for KXORQ")));
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 45);
    // The default of true makes the check strict: a flag that is not there would read as true and
    // fail the test, so it has to be stored as false.
    EXPECT_FALSE(local("CORQData").value("isWriteSynced").toBool(true));
    fault("[]");

    const size_t from = mark();
    // The flag makes this synchronisation send before it takes over. Without that, the
    // controller's 30 would replace the 45 that is waiting.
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
    // Kept for the last check: the local etag has to move along with the content, because a later
    // whole write sends it as If-Match.
    const QString before = local("CORQData").value("etag").toString();
    // another process changes the controller's copy
    CTQSInterface other(&adapter(), false, false);
    QString etag;
    ASSERT_EQ(other.writeString(TOOL_NAMESPACE, QStringLiteral("Mode"), QStringLiteral("AutoStage"),
                                etag),
              0);
    // The record is marked as synced, so nothing local is waiting and the controller's copy wins.
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    EXPECT_EQ(local("CORQData").value("Mode").toString(), QStringLiteral("AutoStage"));
    EXPECT_TRUE(local("CORQData").value("isWriteSynced").toBool());
    EXPECT_NE(local("CORQData").value("etag").toString(), before);
}

// a failed read is no copy: the local records, flags included, stay as they were
TEST_F(MetadataSyncTest, AReadOutageChangesNoLocalRecord) {
    // Marks the settings as waiting to be sent. That is the harder case: a synchronisation that
    // took the failed read for an absent page might register the agent anew from the local
    // records.
    m_store->setBool(QStringLiteral("CORQSettingsData"), KEY_IS_WRITE_SYNCED, false, QString(),
                     false);
    // Compared as bytes, so a rewritten flag or etag would show as well as a changed value.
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
    // The adapter repeats a request by itself before it reports a failure. The fault lasts for
    // just these attempts, so the write repeated after the registration gets through, which makes
    // the expected count of PATCH requests one more than the attempts.
    const int attempts = CTQSAdapter::kRequestAttempts;
    fault("[" + status("PATCH", kSettings, 404, attempts) + "]");
    const size_t from = mark();
    EXPECT_EQ(m_metadata->setString(NS_SETTINGS, QStringLiteral("MessageID"),
                                    QStringLiteral("ORQ.6.2.1.Success")),
              0);
    EXPECT_EQ(registrations(from), 1u);
    EXPECT_EQ(count("PATCH", kSettings, from), size_t(attempts) + 1);
    // Asked of the controller itself, since a 0 from setString() does not show that the
    // registration left the new value in place.
    EXPECT_EQ(controller(NS_SETTINGS).getString(QStringLiteral("MessageID"), nullptr),
              QStringLiteral("ORQ.6.2.1.Success"));
    EXPECT_EQ(local("CORQSettingsData").value("MessageID").toString(),
              QStringLiteral("ORQ.6.2.1.Success"));
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
}

TEST_F(MetadataSyncTest, ScheduleStatusIsWrittenOnBothSidesWithTheNewEtag) {
    const QString before = local("CORQSettingsData").value("etag").toString();
    // The state is set as a number but stored as its status text: 7 becomes "In Progress" in the
    // local record and on the controller, while the interface and the view still answer 7.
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
    // The controller gives the page a new etag when it changes. The local record has to take it,
    // or the next whole write would send the old one and be answered with 412.
    const QString after = local("CORQSettingsData").value("etag").toString();
    EXPECT_FALSE(after.isEmpty());
    EXPECT_NE(after, before);
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
    EXPECT_EQ(CORQMetadataInterface::scheduleStateName(7),
              QStringLiteral("ScheduleDeployInProgress"));
    // Numbers on both sides of the range and a negative one fall back to "Idle", so a caller gets
    // a usable name for them too.
    for (const int outside : {0, 9, -1}) {
        EXPECT_EQ(CORQMetadataInterface::scheduleStateName(outside), QStringLiteral("Idle"));
    }
}

// a refused whole-record PUT is the result and leaves the record to be sent back
TEST_F(MetadataSyncTest, AFailedSettingsPutIsAFailureAndMarksTheRecord) {
    // setToolsSettings() takes the changed document and the one it was read as; the difference
    // between them is what the caller changed. The copy has to be made before the change, or there
    // would be no difference.
    const CKXToolsSettingsNS read = m_metadata->getLocalToolsSettings();
    CKXToolsSettingsNS settings = read;
    settings.setInt(QStringLiteral("StageRetryCount"), 3);
    fault("[" + status("PUT", kSettings, 500, 0) + "]");
    EXPECT_NE(m_metadata->setToolsSettings(settings, read), 0);
    // The etag and the sync flag are the local record's own bookkeeping; after the call the
    // caller's document holds neither.
    EXPECT_FALSE(settings.hasAttribute(KEY_ETAG) || settings.hasAttribute(KEY_IS_WRITE_SYNCED));
    EXPECT_EQ(local("CORQSettingsData").value("StageRetryCount").toInt(), 3);
    EXPECT_FALSE(local("CORQSettingsData").value("isWriteSynced").toBool(true));
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to set KX Tools Settings in TQS")));
    fault("[]");
    // The same pair is written again. The local record already holds 3, yet the write has to reach
    // the controller and settle the flag.
    EXPECT_EQ(m_metadata->setToolsSettings(settings, read), 0);
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
    EXPECT_EQ(controller(NS_SETTINGS).getInt(QStringLiteral("StageRetryCount"), nullptr), 3);
}

namespace {

constexpr const char* kProviders = "/redfish/v1/Providers/";
// Where a change of the root record waits that the controller did not get. The file is there while
// the change waits and gone once it is settled, either way it ends.
const QString kKeptTools = QStringLiteral("/opt/orq/vital/CORQData.pending");

class MetadataFaultsTest : public MetadataSyncTest {
protected:
    // what a registration or an undoing of it sends from a journal mark on
    size_t registrationRequests(size_t from) const {
        // Counts the PUTs of both pages, the POST of the provider and the DELETEs that undo a
        // registration. A plain member write is a PATCH and does not count, so 0 means that no
        // page was written whole and the provider was left alone.
        return count("PUT", kRoot, from) + count("PUT", kSettings, from) +
               count("POST", kProviders, from) + sent("DELETE", "", from).size();
    }
    // a change made on the controller by another writer
    void changedElsewhere(const QString& id, const QString& member, int value) {
        // Goes through an interface of its own, so neither view() nor the local records learn of
        // the change: they stay out of date until the next synchronisation.
        CTQSInterface other(&adapter(), false, false);
        QString etag;
        ASSERT_EQ(other.writeInteger(id, member, value, etag), 0);
    }
    // A refusal is a 400 with an error body, unlike the 500 used for an outage: it says that the
    // value will not be taken, so keeping it to send again makes no sense. The message is expected
    // in the log.
    static std::string refusal(const std::string& method, const std::string& path) {
        return status(method, path, 400, 0, 0,
                      R"({"error": {"code": "Base.1.8.PropertyValueNotInList",
                          "message": "The value is not one the service takes."}})");
    }
    // Both conditions are needed, because the query can succeed and still find no provider, which
    // leaves the path empty.
    bool providerListed() {
        QString path;
        QString href;
        QString type;
        QString serverSettings;
        return adapter().findProvider(path, href, type, serverSettings) == 0 && !path.isEmpty();
    }
};

}  // namespace

// a record file damaged after its first use: the controller's copy is the
// truth, nothing goes to the controller, and the next cycle is quiet
TEST_F(MetadataFaultsTest, RecordsDamagedAfterTheirFirstUseAreMadeFromTheController) {
    // Gives the controller a value the local record never had, so a record made from the
    // controller can be told from an old local one.
    changedElsewhere(NS_SETTINGS, QStringLiteral("StageRetryCount"), 7);
    for (const char* name : {"CORQData", "CORQSettingsData"}) {
        // The text breaks off inside a string, so it does not parse and no value in it can be
        // used, not even the mode.
        writeFile(QStringLiteral("/opt/orq/vital/") + name + ".json", R"({"Mode": "On)");
    }
    const size_t from = mark();
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    // A damaged record must not be sent: the pages on the controller are still good and would be
    // overwritten.
    EXPECT_EQ(registrationRequests(from), 0u);
    EXPECT_EQ(
        controller(TOOL_NAMESPACE).getInt(QStringLiteral("PollingIntervalInMinutes"), nullptr), 30);
    EXPECT_EQ(controller(TOOL_NAMESPACE).getString(QStringLiteral("Mode"), nullptr),
              QStringLiteral("OnDemand"));
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 30);
    EXPECT_EQ(local("CORQData").value("Mode").toString(), QStringLiteral("OnDemand"));
    EXPECT_TRUE(local("CORQData").value("isWriteSynced").toBool());
    EXPECT_FALSE(local("CORQData").value("etag").toString().isEmpty());
    EXPECT_EQ(local("CORQSettingsData").value("StageRetryCount").toInt(), 7);
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/vital/CORQData.json.damaged")));
    // (a long line is wrapped in the log)
    const auto damagedLines = [this] {
        // A file name may be split where the log wraps, so the line feeds are taken out before
        // counting. One mention for each of the two records gives 2.
        return QString(logText()).remove(QLatin1Char('\n')).count(QStringLiteral(".json.damaged"));
    };
    const int logged = damagedLines();
    EXPECT_EQ(logged, 2);

    const size_t settled = mark();
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    EXPECT_EQ(registrationRequests(settled), 0u);
    // The damaged files were dealt with in the first cycle, so the count stays where it was.
    EXPECT_EQ(damagedLines(), logged);
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 30);
}

// without a local root record the registration takes what the controller
// holds; a controller that cannot be read gets nothing, nor does the record
TEST_F(MetadataFaultsTest, WithoutALocalRecordTheControllersNamespacesAreTheTruth) {
    // Taken away after the set-up has synchronised, so the provider is already registered and only
    // the local side is gone.
    for (const char* name : {"CORQData", "CORQSettingsData"}) {
        QFile::remove(rooted(QStringLiteral("/opt/orq/vital/") + name + ".json"));
    }
    fault("[" + status("GET", kRoot, 500, 0) + "]");
    size_t from = mark();
    // With no local record and an unreadable controller there is nothing to register from. The
    // call has to fail without leaving an empty record behind, which a later cycle could take for
    // the agent's real state.
    EXPECT_NE(m_metadata->initialiseTQS(true), 0);
    EXPECT_EQ(registrationRequests(from), 0u);
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/vital/CORQData.json")));
    EXPECT_TRUE(logMentions(QStringLiteral("The controller's namespaces cannot be read")));

    fault("[]");
    from = mark();
    EXPECT_EQ(m_metadata->initialiseTQS(true), 0);
    // The provider and its pages are in place already, so filling the local records is the whole
    // of the work.
    EXPECT_EQ(registrationRequests(from), 0u);
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 30);
    EXPECT_EQ(local("CORQData").value("Mode").toString(), QStringLiteral("OnDemand"));
    // Compared with the controller and not with a constant, because the fixture's settings text
    // decides this value.
    EXPECT_EQ(local("CORQSettingsData").value("OperationMode").toString(),
              controller(NS_SETTINGS).getString(QStringLiteral("OperationMode"), nullptr));
    EXPECT_TRUE(local("CORQData").value("isWriteSynced").toBool());
}

// a value the controller refuses: the record takes the controller's value,
// the agent stays registered and the next synchronisation settles at once
TEST_F(MetadataFaultsTest, ARefusedValueNeverUnpublishesTheAgent) {
    // Both ways of writing are refused, the member PATCH used first and the whole PUT used after
    // it, and the faults stay on for the rest of the test.
    fault("[" + refusal("PATCH", kRoot) + ", " + refusal("PUT", kRoot) + "]");
    EXPECT_EQ(
        m_metadata->setInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), 45),
        CRedfishLib::kCodeBadRequest);
    // The opposite of an outage: after a 500 the record keeps 45 and waits, after a refusal it
    // goes back to 30 and counts as synced, so the refused value is not sent again.
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 30);
    EXPECT_TRUE(local("CORQData").value("isWriteSynced").toBool());
    EXPECT_TRUE(logMentions(QStringLiteral("The value is not one the service takes.")));

    const CKXToolsNS read = m_metadata->getLocalToolsData();
    CKXToolsNS tools = read;
    tools.setInt(QStringLiteral("PollingIntervalInMinutes"), 50);
    // Writing the whole document has to end the same way as writing the one member: the refusal's
    // code comes back and the record returns to 30.
    EXPECT_EQ(m_metadata->setToolsData(tools, read), CRedfishLib::kCodeBadRequest);
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 30);
    EXPECT_TRUE(local("CORQData").value("isWriteSynced").toBool());

    size_t from = mark();
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    // PUTs of the root would still be refused here, so the quiet shows that nothing was left to
    // send.
    EXPECT_EQ(registrationRequests(from), 0u);
    EXPECT_TRUE(providerListed());
    EXPECT_EQ(
        controller(TOOL_NAMESPACE).getInt(QStringLiteral("PollingIntervalInMinutes"), nullptr), 30);

    // a registration whose page is refused keeps the provider it found
    from = mark();
    // This registration fails at its first page. Undoing it with a DELETE would also remove the
    // provider that was there before, so none may be sent.
    EXPECT_NE(m_metadata->initialiseTQS(true), 0);
    EXPECT_EQ(sent("DELETE", "", from).size(), 0u);
    EXPECT_TRUE(providerListed());
    EXPECT_TRUE(logMentions(QStringLiteral("the provider registered before is kept")));
}

// Two whole-document writers: the later one's first PUT meets the other's
// change (412), takes the controller's copy and writes only its own member.
TEST_F(MetadataFaultsTest, AWholeDocumentWriteKeepsAnotherWritersChange) {
    const CKXToolsSettingsNS read = m_metadata->getLocalToolsSettings();
    const QString readEtag = read.getString(KEY_ETAG, nullptr);
    // With an empty etag the comparison with If-Match below would mean nothing.
    ASSERT_FALSE(readEtag.isEmpty());
    // Comes after the read, so the etag in `read` no longer fits the controller's page.
    changedElsewhere(NS_SETTINGS, QStringLiteral("StageRetryCount"), 9);
    CKXToolsSettingsNS settings = read;
    settings.setInt(QStringLiteral("StageRetryDelay"), 45);
    const size_t from = mark();
    // First PUT: the old etag, answered with 412. The controller's copy with its count of 9 is
    // then read, the caller's one change, the delay of 45, is laid over it, and the second PUT
    // carries the new etag. Both values end up on the page.
    EXPECT_EQ(m_metadata->setToolsSettings(settings, read), 0);
    const CKIntent held = controller(NS_SETTINGS);
    EXPECT_EQ(held.getInt(QStringLiteral("StageRetryCount"), nullptr), 9);
    EXPECT_EQ(held.getInt(QStringLiteral("StageRetryDelay"), nullptr), 45);
    const std::vector<Json::Value> puts = sent("PUT", kSettings, from);
    ASSERT_EQ(puts.size(), 2u);
    // The record holds the etag without quotation marks, while the header needs them.
    EXPECT_EQ(puts[0]["headers"]["If-Match"].asString(), "\"" + readEtag.toStdString() + "\"");
    EXPECT_EQ(puts[0]["status"].asInt(), 412);
    EXPECT_EQ(puts[1]["status"].asInt(), 200);
    EXPECT_NE(puts[1]["headers"]["If-Match"], puts[0]["headers"]["If-Match"]);
    EXPECT_EQ(local("CORQSettingsData").value("StageRetryDelay").toInt(), 45);
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
}

TEST_F(MetadataFaultsTest, AWholeDocumentWriteGivesUpAfterThreeChangedCopies) {
    const CKXToolsSettingsNS read = m_metadata->getLocalToolsSettings();
    const int before = local("CORQSettingsData").value("StageRetryDelay").toInt();
    CKXToolsSettingsNS settings = read;
    // Set from the current value, so it is a real change whatever the fixture starts with; an
    // unchanged document would have nothing to write.
    settings.setInt(QStringLiteral("StageRetryDelay"), before + 5);
    fault("[" + status("PUT", kSettings, 412, 0) + "]");
    const size_t from = mark();
    // The 412 never ends here, so the rounds run out and its code is the result. Unlike an outage,
    // this does not keep the change: the local value stays as it was and the record counts as
    // synced, so the caller has to act on the result.
    EXPECT_EQ(m_metadata->setToolsSettings(settings, read), CRedfishLib::kCodePreconditionFailed);
    EXPECT_EQ(count("PUT", kSettings, from), size_t(CORQMetadataInterface::kWholeWriteRounds));
    EXPECT_EQ(local("CORQSettingsData").value("StageRetryDelay").toInt(), before);
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
    // The line names the member that was lost, as the record no longer shows it.
    EXPECT_TRUE(logMentions(
        QStringLiteral("The Settings namespace was changed by another writer at each of 3 "
                       "writes; StageRetryDelay not written")));
}

// the import's failed write leaves the rest of its work in the local records
TEST_F(MetadataFaultsTest, AnImportWithAFailedWriteStillRefreshesTheLocalRecords) {
    Json::Value request;
    ASSERT_TRUE(bmxemu::parseJson(R"({"BaselineUri": "https://appliance/b.iso",
        "InstallType": "FirmwareOnly", "EnableBMXQueuedUpdates": true,
        "InstallSchedule": {"DateTime": "2030-01-02T03:04:05Z",
                            "ScheduleOptions": "StageAlongWithDeploy"},
        "InstallState": {"State": "Pending", "MessageID": "M1"}})",
                                  request));
    // Put straight into the emulator's model, as if an outside manager had left its request there,
    // and then loaded into the view the import reads from.
    emulator().model().redfish().put(kBaseline, request);
    QString etag;
    view().loadNamespace(NS_SERVER_SETTINGS, etag, true);
    // Lasts for the adapter's attempts at one write, so the import's first settings PATCH fails
    // for good and later ones get through.
    fault("[" + status("PATCH", kSettings, 500, CTQSAdapter::kRequestAttempts) + "]");
    // The failure is reported, but the steps after it still run: the local record gets the
    // schedule and the baseline's address.
    EXPECT_NE(m_metadata->syncFromExternalManager(false), 0);
    const QJsonObject settings = local("CORQSettingsData");
    EXPECT_EQ(settings.value("Schedule").toObject().value("ScheduleStatus").toString(),
              QStringLiteral("Waiting"));
    EXPECT_EQ(settings.value("UriBaseline").toString(), QStringLiteral("https://appliance/b.iso"));
    // The text "Waiting" is shared by several states, so the number is checked as well.
    EXPECT_EQ(m_metadata->getScheduleState(), 4);
}

// the cycle's reboot-action rewrite writes the one child: a member another
// writer changed since the synchronisation stays
TEST_F(MetadataFaultsTest, TheRebootActionRewriteKeepsAControllerSideChange) {
    {
        // Gives the controller reboot options that differ from what the rewrite makes of them, in
        // the action and in the delay.
        CTQSInterface other(&adapter(), false, false);
        KSharedPtr options(new CKIntent(QStringLiteral("RebootOptions")));
        options->setString(QStringLiteral("Action"), QStringLiteral("Always"));
        options->setInt(QStringLiteral("DelaySeconds"), 300);
        options->setString(QStringLiteral("RebootMessage"), QStringLiteral("Bye"));
        QString etag;
        ASSERT_EQ(other.writeRecord(NS_SETTINGS, QStringLiteral("RebootOptions"), options, etag),
                  0);
    }
    // Brings these options into the local record. The retry count changed after it is then known
    // to the controller alone, so a PUT of the local page would undo it.
    ASSERT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    changedElsewhere(NS_SETTINGS, QStringLiteral("StageRetryCount"), 9);
    const size_t from = mark();
    CKXTOOLSApplication::rewriteRebootOptions(m_metadata.get());
    // This is the proof that the page was not written whole; the count of 9 below is what follows
    // from it.
    EXPECT_EQ(count("PUT", kSettings, from), 0u);
    const CKIntent held = controller(NS_SETTINGS);
    EXPECT_EQ(held.getInt(QStringLiteral("StageRetryCount"), nullptr), 9);
    const KSharedPtr options = held.getChild(QStringLiteral("RebootOptions"), nullptr);
    ASSERT_FALSE(options.isNull());
    // The rewrite turns "Always" with 300 seconds into "IfNeeded" with 60, on the controller and
    // in the local record.
    EXPECT_EQ(options->getString(QStringLiteral("Action"), nullptr), QStringLiteral("IfNeeded"));
    EXPECT_EQ(options->getInt(QStringLiteral("DelaySeconds"), nullptr), 60);
    EXPECT_EQ(local("CORQSettingsData").value("RebootOptions").toObject().value("Action"),
              QStringLiteral("IfNeeded"));
}

// a value kept for the controller while it was away, then refused when the
// synchronisation sends it back: the controller's value stays, once. Kept
// as the change it was, it goes back over the controller's copy; a record
// from before changes were kept goes back whole, by a registration.
TEST_F(MetadataFaultsTest, AKeptValueTheControllerThenRefusesGivesWayOnce) {
    // Raised before each write, so the rounds send 46 and 47: never the controller's 30, and never
    // the value of the round before.
    int value = 45;
    for (const bool changeKept : {true, false}) {
        SCOPED_TRACE(changeKept ? "the change kept" : "a record from before changes were kept");
        fault("[" + status("PATCH", kRoot, 500, 0) + "]");
        EXPECT_NE(m_metadata->setInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"),
                                         ++value),
                  0);
        ASSERT_FALSE(local("CORQData").value("isWriteSynced").toBool(true));
        ASSERT_TRUE(exists(kKeptTools));
        if (!changeKept) {
            // Without this file only the flag says that something waits, not what was changed, so
            // the record can only go back whole.
            ASSERT_TRUE(QFile::remove(rooted(kKeptTools)));
        }
        // Replaces the outage: the controller answers again but does not take the value.
        fault("[" + refusal("PUT", kRoot) + "]");
        size_t from = mark();
        EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
        // The two ways back differ in what they send: a kept change is a PUT with If-Match and no
        // POST, a whole record is a registration with a POST to the providers.
        if (changeKept) {
            EXPECT_EQ(count("POST", kProviders, from), 0u);
            const std::vector<Json::Value> puts = sent("PUT", kRoot, from);
            ASSERT_FALSE(puts.empty());
            EXPECT_TRUE(puts[0]["headers"].isMember("If-Match")) << puts[0];
        } else {
            EXPECT_GT(count("POST", kProviders, from), 0u);
        }
        EXPECT_EQ(sent("DELETE", "", from).size(), 0u);
        // Both ways end alike: the controller's 30 in the record, the flag settled and no kept
        // file.
        EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 30);
        EXPECT_TRUE(local("CORQData").value("isWriteSynced").toBool());
        EXPECT_FALSE(exists(kKeptTools));
        // The refusal is still in force, so a value that had not been given up would be sent here
        // and show up in the count.
        from = mark();
        EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
        EXPECT_EQ(registrationRequests(from), 0u);
        EXPECT_EQ(count("PUT", kRoot, from), 0u);
        EXPECT_TRUE(providerListed());
    }
}

namespace {

Json::Value jsonOf(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(bmxemu::parseJson(text, value)) << text;
    return value;
}

class KeptChangesTest : public MetadataFaultsTest {
protected:
    // The same file as local() reads, but in the JSON type of the emulator's pages, so that
    // holdsMembers() can be used on both sides.
    Json::Value localJson(const QString& className) const {
        return jsonOf(
            readFile(QStringLiteral("/opt/orq/vital/") + className + ".json").toStdString());
    }
    // the settings page written whole from the local record, with one child member changed
    int writeRebootDelay(int seconds) {
        // The unchanged copy stays in `read` as the base of the comparison. The child comes as a
        // shared pointer and is cloned before the change: changed in place it could alter `read`
        // too, and there would be no difference left to write.
        const CKXToolsSettingsNS read = m_metadata->getLocalToolsSettings();
        CKXToolsSettingsNS settings = read;
        const KSharedPtr options(
            settings.getChild(QStringLiteral("RebootOptions"), nullptr)->clone());
        options->setInt(QStringLiteral("DelaySeconds"), seconds);
        settings.setChild(QStringLiteral("RebootOptions"), options, true);
        return m_metadata->setToolsSettings(settings, read);
    }
    // another writer turns the settings' two flags round: what it wrote
    std::string flagsTurnedElsewhere() {
        // Each flag is set to the opposite of what the page holds now, so the call is a real
        // change however often it is repeated. The members come back without braces, so a caller
        // can join more to them before it makes a document of them.
        const Json::Value page = held(kSettings);
        const std::string members = std::string(R"("IgnoreWarnings": )") +
                                    (page["IgnoreWarnings"].asBool() ? "false" : "true") +
                                    R"(, "SaveLogs": )" +
                                    (page["SaveLogs"].asBool() ? "false" : "true");
        patchElsewhere(kSettings, members);
        return members;
    }
};

}  // namespace

// A write the controller did not get goes back at the next synchronisation
// as the change it was, laid over the controller's copy read then with
// If-Match: what another writer changed meanwhile stays, and nothing is
// registered again.
TEST_F(KeptChangesTest, AFailedWriteGoesBackOverTheControllersCopy) {
    // A row is one failed write: the fault that stops it, the page and record it concerns, an
    // optional preparation, the write itself, and the members both writers want to see in the end.
    // `written` and the text from `elsewhere` name only changed members, as they are looked for
    // within the whole page.
    const struct {
        const char* name;
        std::string fault;
        const char* path;
        QString record;
        std::function<void()> before;
        std::function<int()> write;
        std::string written;
        // the other writer's change: the members it wrote
        std::function<std::string()> elsewhere;
    } rows[] = {
        {"the settings page written whole", status("PUT", kSettings, 500, 0), kSettings,
         "CORQSettingsData", nullptr, [&] { return writeRebootDelay(444); },
         R"({"RebootOptions": {"DelaySeconds": 444}})", [&] { return flagsTurnedElsewhere(); }},
        {"a member of the settings", status("PATCH", kSettings, 500, 0), kSettings,
         "CORQSettingsData", nullptr,
         [&] { return m_metadata->setInteger(NS_SETTINGS, QStringLiteral("StageRetryCount"), 7); },
         R"({"StageRetryCount": 7})", [&] { return flagsTurnedElsewhere(); }},
        {"a child record of the settings, member by member", status("PATCH", kSettings, 500, 0),
         kSettings, "CORQSettingsData", nullptr,
         [&] {
             // Holds the action alone, so the kept change is one member of the child and not the
             // child as a whole.
             KSharedPtr options(new CKIntent(QStringLiteral("RebootOptions")));
             options->setString(QStringLiteral("Action"), QStringLiteral("Always"));
             return m_metadata->setRecord(NS_SETTINGS, QStringLiteral("RebootOptions"), options);
         },
         R"({"RebootOptions": {"Action": "Always"}})",
         [&] {
             // Changes another member of the same child. If the kept child went back as a block,
             // this delay of 300 would be lost; laid over member by member, "Always" and 300 stand
             // side by side.
             patchElsewhere(kSettings, R"("RebootOptions": {"DelaySeconds": 300})");
             return std::string(R"("RebootOptions": {"DelaySeconds": 300}, )") +
                    flagsTurnedElsewhere();
         }},
        {"the request reset", status("PATCH", kSettings, 500, 0), kSettings, "CORQSettingsData",
         [&] {
             // Gives both members values the reset has to change; if they were at their reset
             // values already, there would be nothing to keep.
             EXPECT_EQ(m_metadata->setString(NS_SETTINGS, QStringLiteral("RequestStatus"),
                                             QStringLiteral("Staged")),
                       0);
             EXPECT_EQ(m_metadata->setString(NS_SETTINGS, QStringLiteral("UriBaselineVersion"),
                                             QStringLiteral("2024.1")),
                       0);
         },
         [&] {
             // (its result is the local reset's)
             m_metadata->resetRequest();
             return 1;
         },
         R"({"RequestStatus": "Idle", "UriBaselineVersion": ""})",
         [&] { return flagsTurnedElsewhere(); }},
        {"the root written whole", status("PUT", kRoot, 500, 0), kRoot, "CORQData", nullptr,
         [&] {
             const CKXToolsNS read = m_metadata->getLocalToolsData();
             CKXToolsNS tools = read;
             tools.setInt(QStringLiteral("PollingIntervalInMinutes"), 45);
             return m_metadata->setToolsData(tools, read);
         },
         R"({"PollingIntervalInMinutes": 45})",
         [&] {
             const std::string members = R"("StagingDirectory": "/opt/orq/elsewhere")";
             patchElsewhere(kRoot, members);
             return members;
         }},
    };
    // The rows run one after another on the same controller and records, so each has to end
    // settled for the next one to start from a clean state.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString kept = QStringLiteral("/opt/orq/vital/") + row.record + ".pending";
        // A std::function made from nullptr is empty, and calling it would throw.
        if (row.before) {
            row.before();
        }
        fault("[" + row.fault + "]");
        // The write is stopped by the fault; from here the change exists only in the local record
        // and in its kept file.
        EXPECT_NE(row.write(), 0);
        EXPECT_TRUE(exists(kept));
        EXPECT_FALSE(local(row.record).value("isWriteSynced").toBool(true));
        fault("[]");
        // Done after the failed write and before the synchronisation, so the page the change goes
        // back to is no longer the one it was made on.
        const Json::Value theirs = jsonOf("{" + row.elsewhere() + "}");
        const Json::Value mine = jsonOf(row.written);

        const size_t from = mark();
        EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
        EXPECT_EQ(count("POST", kProviders, from), 0u);
        const std::vector<Json::Value> puts = sent("PUT", row.path, from);
        // One PUT is enough, because its etag comes from the copy read in this synchronisation,
        // which already has the other writer's change.
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_TRUE(puts[0]["headers"].isMember("If-Match")) << puts[0];
        EXPECT_TRUE(holdsMembers(held(row.path), mine)) << held(row.path);
        EXPECT_TRUE(holdsMembers(held(row.path), theirs)) << held(row.path);
        // The local record has to end up with both changes too, or the next whole write from it
        // would be based on an outdated page.
        EXPECT_TRUE(holdsMembers(localJson(row.record), mine)) << localJson(row.record);
        EXPECT_TRUE(holdsMembers(localJson(row.record), theirs)) << localJson(row.record);
        EXPECT_TRUE(local(row.record).value("isWriteSynced").toBool());
        EXPECT_FALSE(exists(kept));
        // settled: the next synchronisation sends nothing
        const size_t settled = mark();
        EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
        EXPECT_EQ(registrationRequests(settled), 0u);
        // Later rows start from the state this one leaves, so after a failure they would only
        // report its consequences.
        if (HasFailure()) {
            break;
        }
    }
}

// The controller's copy changes at every round: the kept change stays kept,
// the record as it is, until a later synchronisation gets it written.
TEST_F(KeptChangesTest, KeptChangesStayWhileTheControllersCopyKeepsChanging) {
    const QString kept = QStringLiteral("/opt/orq/vital/CORQSettingsData.pending");
    // The outage makes a kept change out of the write. The 412 that replaces it lets the
    // controller be read but turns down each PUT, as if the page changed every time.
    fault("[" + status("PUT", kSettings, 500, 0) + "]");
    EXPECT_NE(writeRebootDelay(444), 0);
    fault("[" + status("PUT", kSettings, 412, 0) + "]");
    size_t from = mark();
    m_metadata->SyncFromTQSToDB(true, false);
    // The same limit as for a direct whole write, but the end differs: there the change is given
    // up and reported to the caller, here no caller waits for it, so it stays kept with its 444.
    EXPECT_EQ(count("PUT", kSettings, from), size_t(CORQMetadataInterface::kWholeWriteRounds));
    EXPECT_EQ(count("POST", kProviders, from), 0u);
    EXPECT_TRUE(exists(kept));
    EXPECT_FALSE(local("CORQSettingsData").value("isWriteSynced").toBool(true));
    EXPECT_EQ(localJson("CORQSettingsData")["RebootOptions"]["DelaySeconds"].asInt(), 444);
    EXPECT_TRUE(logMentions(QStringLiteral("the kept changes stay for the next synchronisation")));

    fault("[]");
    // Another writer's change again, so the later synchronisation has to merge and not just repeat
    // its last PUT.
    const std::string theirs = flagsTurnedElsewhere();
    from = mark();
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    EXPECT_EQ(count("PUT", kSettings, from), 1u);
    EXPECT_EQ(held(kSettings)["RebootOptions"]["DelaySeconds"].asInt(), 444);
    EXPECT_TRUE(holdsMembers(held(kSettings), jsonOf("{" + theirs + "}")));
    EXPECT_FALSE(exists(kept));
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
}

// A later write of a kept member that the controller takes: its kept value
// never goes back over what the controller holds then, and the other kept
// changes still do.
TEST_F(KeptChangesTest, ALaterWriteOfAKeptMemberTakesItsPlace) {
    // Traced: the count of 3 and the delay of 45 are kept, then a count of 5 is written and taken,
    // then another writer sets 8. Only the 45 may go back; sending the old 3 as well would undo
    // both later writes.
    fault("[" + status("PUT", kSettings, 500, 0) + "]");
    const CKXToolsSettingsNS read = m_metadata->getLocalToolsSettings();
    CKXToolsSettingsNS settings = read;
    settings.setInt(QStringLiteral("StageRetryCount"), 3);
    settings.setInt(QStringLiteral("StageRetryDelay"), 45);
    EXPECT_NE(m_metadata->setToolsSettings(settings, read), 0);
    fault("[]");
    // The fault was on PUT and is gone, so this PATCH is taken and the count's kept value is
    // dropped.
    EXPECT_EQ(m_metadata->setInteger(NS_SETTINGS, QStringLiteral("StageRetryCount"), 5), 0);
    // the other kept change still waits
    EXPECT_FALSE(local("CORQSettingsData").value("isWriteSynced").toBool(true));
    patchElsewhere(kSettings, R"("StageRetryCount": 8)");

    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    // 8 shows that neither the kept 3 nor the 5 was sent again, and the 45 shows that dropping one
    // kept member did not drop the other.
    EXPECT_EQ(held(kSettings)["StageRetryCount"].asInt(), 8);
    EXPECT_EQ(held(kSettings)["StageRetryDelay"].asInt(), 45);
    EXPECT_EQ(local("CORQSettingsData").value("StageRetryCount").toInt(), 8);
    EXPECT_EQ(local("CORQSettingsData").value("StageRetryDelay").toInt(), 45);
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/vital/CORQSettingsData.pending")));
}

// A controller that lost the provider (72) still gets the agent registered
// from the local records whole; the kept changes are then settled.
TEST_F(KeptChangesTest, ALostProviderIsStillRegisteredWholeFromTheLocalRecords) {
    fault("[" + status("PUT", kSettings, 500, 0) + "]");
    EXPECT_NE(writeRebootDelay(444), 0);
    fault("[]");
    // the controller loses the provider, and its pages with it
    bmxemu::RedfishRequest removal;
    // Goes straight to the emulator's model with a session of its own, so the agent's view and
    // records know nothing of the removal.
    removal.face = "test";
    removal.method = "DELETE";
    removal.target = "/redfish/v1/Providers/1";
    removal.headers = {{"X-Auth-Token", openSession(kUser, kPassword)}};
    // Any 2xx status will do; the rest of the test needs the provider to be really gone.
    ASSERT_EQ(emulator().model().redfishRequest(removal).status / 100, 2);
    const size_t from = mark();
    // There is no page left to lay the kept change over, so the agent is registered anew. The
    // local record already holds the 444, so the change travels with it.
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    EXPECT_GT(count("POST", kProviders, from), 0u);
    const std::vector<Json::Value> puts = sent("PUT", kSettings, from);
    ASSERT_FALSE(puts.empty());
    // the registration's page is the local record whole
    const Json::Value page = bodyOf(puts[0]);
    // The page went with its provider, so there is no etag to match.
    EXPECT_FALSE(puts[0]["headers"].isMember("If-Match")) << puts[0];
    EXPECT_EQ(page["RebootOptions"]["DelaySeconds"].asInt(), 444) << page;
    // A member this test never changed: its presence shows that the page was sent whole and not as
    // the kept change alone.
    EXPECT_EQ(page["StageRetryCount"], localJson("CORQSettingsData")["StageRetryCount"]);
    EXPECT_EQ(held(kSettings)["RebootOptions"]["DelaySeconds"].asInt(), 444);
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/vital/CORQSettingsData.pending")));
    EXPECT_TRUE(local("CORQSettingsData").value("isWriteSynced").toBool());
}

// A kept change that makes no document the controller takes (a member write
// is not checked as a whole one is) gives way to the controller's value at
// once: it could never be written, and would hold the record for ever.
TEST_F(KeptChangesTest, AKeptChangeNoDocumentTakesGivesWay) {
    fault("[" + status("PATCH", kRoot, 500, 0) + "]");
    // The member write lets the 0 through, and because of the outage the controller never judges
    // it, so it is kept like any other change.
    EXPECT_NE(m_metadata->setInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), 0),
              0);
    ASSERT_TRUE(exists(kKeptTools));
    fault("[]");
    const size_t from = mark();
    EXPECT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    // No PUT of the root either: the merged document fails the check before it is sent, so the
    // controller is not asked.
    EXPECT_EQ(registrationRequests(from), 0u);
    // Ends like a refusal by the controller: its 30 is back, the flag is settled and the kept file
    // is gone.
    EXPECT_EQ(local("CORQData").value("PollingIntervalInMinutes").toInt(), 30);
    EXPECT_TRUE(local("CORQData").value("isWriteSynced").toBool());
    EXPECT_FALSE(exists(kKeptTools));
    EXPECT_TRUE(logMentions(QStringLiteral("make no valid document")));
}
