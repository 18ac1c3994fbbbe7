// The controller view's loading, typed reads, documents and controller
// facts against the emulator.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ControllerViewFixture.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"

namespace {

// Drives the controller view against emulated resources and checks both its answers and the
// requests it sends. A case sets the resources, takes a mark, calls the view and then counts or
// reads the requests made since that mark. The view remembers what it has loaded, so a case that
// needs a new read resets it, invalidates the namespace or forces the load. A fault stays in force
// until the next fault call replaces it, with an empty list ending it. The last cases change a
// document while the view's read of it is under way.
constexpr const char* kValidRoot =
    R"({"PollingIntervalInMinutes": 30, "StagingDirectory": "/opt/orq/tmp/stagingdirectory",
        "Mode": "OnDemand", "OperationRequestor": "OS Administrator", "Name": 7})";

class ControllerViewTest : public ControllerViewFixture {
protected:
    // the text of the runtime error a call throws; empty when it throws none
    template <class Call>
    static QString thrown(Call call) {
        // Only runtime errors are turned into text; an exception of another type passes through to
        // the test runner. An error with an empty message would look the same as no error.
        try {
            call();
        } catch (const std::runtime_error& error) {
            return QString::fromStdString(error.what());
        }
        return QString();
    }
};

}  // namespace

TEST_F(ControllerViewTest, NeverWrittenNamespacesAreCreatedWithValidContent) {
    resources();
    // no local record: the root and the settings start from the defaults files
    size_t from = mark();
    // The load gives 0 although the resource does not exist yet: creating it counts as a
    // successful load.
    EXPECT_EQ(view().loadNamespace(TOOL_NAMESPACE, m_tag, false), 0);
    std::vector<Json::Value> puts = sent("PUT", kRoot, from);
    // An assertion that ends the test, since puts[0] below would be out of range if nothing had
    // been sent.
    ASSERT_EQ(puts.size(), 1u);
    Json::Value root = bodyOf(puts[0]);
    EXPECT_EQ(root["Mode"], "autostage");
    EXPECT_EQ(root["ServiceVersion"], "6.2.1.");
    EXPECT_EQ(root["StagingDirectory"].asString(),
              rooted(QStringLiteral("/opt/orq/tmp/stagingdirectory")).toStdString());
    // These two members are sync markers of the local record and must not reach the controller.
    EXPECT_FALSE(root.isMember("etag") || root.isMember("isWriteSynced"));
    // created, it reads back valid: a forced load takes it
    EXPECT_EQ(view().loadNamespace(TOOL_NAMESPACE, m_tag, true), 0);
    // Counted from the same mark as the first load, so the total of one shows that the forced load
    // created nothing again.
    EXPECT_EQ(count("PUT", kRoot, from), 1u);

    from = mark();
    EXPECT_EQ(view().loadNamespace(NS_SETTINGS, m_tag, false), 0);
    puts = sent("PUT", kSettings, from);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(bodyOf(puts[0])["RequestStatus"], "Idle");
    EXPECT_EQ(bodyOf(puts[0])["RebootOptions"]["DelaySeconds"], 60);

    // with a local record the namespace starts from it, without its sync markers
    m_view.reset();
    resources();
    // The record holds both sync markers next to a MessageID, so the PUT can show that only the
    // markers are dropped.
    writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
              QByteArray::fromStdString(settingsText(
                  R"("MessageID": "AutoStage-Only", "etag": "e1", "isWriteSynced": false)")));
    from = mark();
    EXPECT_EQ(view().loadNamespace(NS_SETTINGS, m_tag, false), 0);
    puts = sent("PUT", kSettings, from);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(bodyOf(puts[0])["MessageID"], "AutoStage-Only");
    EXPECT_FALSE(bodyOf(puts[0]).isMember("etag") || bodyOf(puts[0]).isMember("isWriteSynced"));

    // the inventory is created from the cached document as it stands
    from = mark();
    EXPECT_EQ(view().loadNamespace(NS_SYSTEM_INVENTORY, m_tag, false), 0);
    EXPECT_EQ(count("PUT", "/redfish/v1/systems/1/kxorq/systeminventory/", from), 1u);
}

TEST_F(ControllerViewTest, EachNamespaceIsReadOncePerProcessUntilInvalidated) {
    resources(std::string(R"("/redfish/v1/systems/1/kxorq": )") + kValidRoot);
    size_t from = mark();
    // The first read fetches the document; the string read and the member check after it are
    // answered from that copy, which leaves the count at one.
    EXPECT_EQ(view().readInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), m_tag),
              30);
    EXPECT_EQ(view().readString(TOOL_NAMESPACE, QStringLiteral("Mode"), m_tag),
              QStringLiteral("OnDemand"));
    EXPECT_TRUE(view().hasMember(TOOL_NAMESPACE, QStringLiteral("Mode"), m_tag));
    EXPECT_EQ(count("GET", kRoot, from), 1u);
    view().invalidateNamespace(TOOL_NAMESPACE);
    // The value does not matter here. The read is made for its GET, which takes the total since
    // the mark from one to two.
    view().readString(TOOL_NAMESPACE, QStringLiteral("Mode"), m_tag);
    EXPECT_EQ(count("GET", kRoot, from), 2u);
    // the task queue is read at every access
    from = mark();
    // Neither load is forced, and still each sends its own GET, since a remembered queue would
    // hide tasks that have moved on.
    view().loadNamespace(NS_UPDATE_TASK_QUEUE, m_tag, false);
    view().loadNamespace(NS_UPDATE_TASK_QUEUE, m_tag, false);
    EXPECT_EQ(count("GET", "/redfish/v1/updateService/updatetaskqueue/", from), 2u);
}

TEST_F(ControllerViewTest, ScalarReadsThrowForMissingOrMistypedMembers) {
    resources(std::string(R"("/redfish/v1/systems/1/kxorq": )") + kValidRoot);
    EXPECT_EQ(thrown([&] { view().readString(TOOL_NAMESPACE, QStringLiteral("Absent"), m_tag); }),
              QStringLiteral("Field Absent is missing while reading from BMX"));
    // An empty name is treated as a missing member. It goes into the message as it is, which
    // explains the two spaces in the expected text.
    EXPECT_EQ(thrown([&] { view().readBool(TOOL_NAMESPACE, QString(), m_tag); }),
              QStringLiteral("Field  is missing while reading from BMX"));
    // Mode is present but holds a string, so the error is the mismatch and not the missing field.
    EXPECT_EQ(thrown([&] { view().readInteger(TOOL_NAMESPACE, QStringLiteral("Mode"), m_tag); }),
              QStringLiteral("Type mismatch when reading field Mode from BMX"));
    // Name holds the integer 7 in the valid root, and even a whole number is refused where a
    // double is asked for.
    EXPECT_EQ(thrown([&] { view().readDouble(TOOL_NAMESPACE, QStringLiteral("Name"), m_tag); }),
              QStringLiteral("Type mismatch when reading field Name from BMX"));
    // the record readers never throw
    EXPECT_TRUE(view().readRecordList(TOOL_NAMESPACE, QStringLiteral("Absent"), m_tag).isEmpty());
    // Mode exists but is a string and not an object; the record reader gives a null record where a
    // scalar reader would throw.
    EXPECT_TRUE(view().readRecord(TOOL_NAMESPACE, QStringLiteral("Mode"), m_tag).isNull());
    EXPECT_TRUE(view().readStringList(TOOL_NAMESPACE, QStringLiteral("Absent"), m_tag).isEmpty());
}

TEST_F(ControllerViewTest, ALoadThatFailsGivesTheDefaultAndIsTriedAgain) {
    // no provider names the agent's root: 72, passed up without the precondition check
    emulator().apply(bmxemu::parseScenarioText(R"({"redfish": {"resources": {}}})"));
    EXPECT_EQ(view().loadNamespace(TOOL_NAMESPACE, m_tag, false), 72);
    EXPECT_EQ(view().readString(TOOL_NAMESPACE, QStringLiteral("Mode"), m_tag), QString());
    // Mode is no integer, so on a loaded document this read would throw a type mismatch. The 0
    // shows that a failed load is answered with the default before the member is looked at.
    EXPECT_EQ(view().readInteger(TOOL_NAMESPACE, QStringLiteral("Mode"), m_tag), 0);
    // a failed settings read (1) runs the check and is tried again at the next access
    resources();
    fault("[" + status("GET", kSettings, 500, 0) + "]");
    EXPECT_EQ(view().loadNamespace(NS_SETTINGS, m_tag, false), 1);
    fault("[]");
    resources(std::string(R"("/redfish/v1/systems/1/kxorq": )") + kValidRoot);
    // This is still the view whose root load gave 72 at the start. That failure was not
    // remembered, so an unforced read is enough to get the value the controller now holds.
    EXPECT_EQ(view().readString(TOOL_NAMESPACE, QStringLiteral("Mode"), m_tag),
              QStringLiteral("OnDemand"));
}

TEST_F(ControllerViewTest, BaselineSettingsCountAsLoadedEvenWhenTheirReadFailed) {
    resources();
    size_t from = mark();
    fault("[" + status("GET", kBaseline, 500, 0) + "]");
    EXPECT_NE(view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false), 0);
    // The fault is still in force, so this 0 cannot come from a good read: the first attempt alone
    // marked the namespace as loaded.
    EXPECT_EQ(view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false), 0);
    EXPECT_FALSE(view().hasForceOptionMembers());
    // The number of GETs for one failed load is left open. It is kept as a base, to show below
    // that no further one is sent.
    const size_t reads = count("GET", kBaseline, from);
    EXPECT_GT(reads, 0u);
    fault("[]");
    resources(std::string(
        R"("/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings": {"Downgrade": false, "Rewrite": true})"));
    // The controller now has both members, but the view keeps its answer from the failed read
    // until the namespace is invalidated.
    EXPECT_FALSE(view().hasForceOptionMembers());
    EXPECT_EQ(count("GET", kBaseline, from), reads);
    view().invalidateNamespace(NS_SERVER_SETTINGS);
    EXPECT_TRUE(view().hasForceOptionMembers());
    // in mini-ISO mode nothing is read
    m_view.reset();
    from = mark();
    EXPECT_EQ(view(true, true).loadNamespace(NS_SERVER_SETTINGS, m_tag, false), 0);
    EXPECT_FALSE(view().hasForceOptionMembers());
    EXPECT_EQ(count("GET", kBaseline, from), 0u);
    EXPECT_TRUE(logMentions(QStringLiteral(" In miniiso, QH sync stopped")));
}

TEST_F(ControllerViewTest, TheInventoryDocumentIsHandedOutOnlyAfterAGoodRead) {
    resources(R"("/redfish/v1/systems/1/kxorq/systeminventory": {"Components": [{"Name": "a"}]})");
    CKIntent out;
    out.setString(QStringLiteral("kept"), QStringLiteral("yes"));
    // The read is forced, so the document comes from the controller even if the namespace was
    // loaded before.
    EXPECT_EQ(view().getSystemInventoryDocument(out, m_tag, true), 0);
    EXPECT_EQ(out.listSize(QStringLiteral("Components")), 1);
    EXPECT_TRUE(logMentions(QStringLiteral("Reading from the System Inventory TQS")));
    // an earlier load does not make a failed forced read a success
    fault("[" + status("GET", "/redfish/v1/systems/1/kxorq/systeminventory/", 500, 0) + "]");
    CKIntent stale;
    // The marker tells an untouched target from one that was emptied or overwritten: after the
    // failed read it must still be there, and no Components may have been added.
    stale.setString(QStringLiteral("kept"), QStringLiteral("yes"));
    EXPECT_NE(view().getSystemInventoryDocument(stale, m_tag, true), 0);
    EXPECT_EQ(stale.getString(QStringLiteral("kept"), nullptr), QStringLiteral("yes"));
    EXPECT_FALSE(stale.hasAttribute(QStringLiteral("Components")));
}

TEST_F(ControllerViewTest, AnUnreadableClockIsTriedThreeTimesTenSecondsApart) {
    // the clock resource answers without its date-time
    fault("[" + status("GET", adapter().dateTimePath().toStdString(), 200, 0, 0, "{}") + "]");
    const size_t from = mark();
    // The clock's totals are noted first, so that pauses made before this call do not count.
    const int sleeps = clock().sleepCount();
    const qint64 slept = clock().sleptMs();
    EXPECT_EQ(view().getBMXDateTime(m_tag), QString());
    EXPECT_EQ(count("GET", adapter().dateTimePath().toStdString(), from), 3u);
    // Three attempts have two pauses between them; after the last one the call gives up without
    // waiting again.
    EXPECT_EQ(clock().sleepCount() - sleeps, 2);
    EXPECT_EQ(clock().sleptMs() - slept, 2 * CTQSInterface::kDateTimeRetryPauseMs);
    EXPECT_TRUE(logMentions(QStringLiteral(
        "Try # 3 was unsuccessful to get the current BMX DateTime, unable get the current BMX "
        "DateTime after 3 attempts.")));
    // a readable clock is taken at once
    fault("[]");
    EXPECT_FALSE(view().getBMXDateTime(m_tag).isEmpty());
}

TEST_F(ControllerViewTest, ClearingAdditionalMessagesPutsBackOnlyWhatWasRead) {
    resources(std::string(R"("/redfish/v1/systems/1/kxorq/settings": )") +
              settingsText(R"("AdditionalMessageIDs": [{"MessageID": "x"}])") +
              R"(, "/redfish/v1/systems/1/kxorq": {"PollingIntervalInMinutes": 30,
                   "StagingDirectory": "/opt/orq/tmp/stagingdirectory", "Mode": "OnDemand",
                   "OperationRequestor": "KXHelmora"})");
    // a failed GET puts nothing and gives its code
    fault("[" + status("GET", kSettings, 500, 0) + "]");
    size_t from = mark();
    // The list to clear is there, but it was never read. A PUT built without that read could wipe
    // the other settings.
    EXPECT_NE(view().clearAdditionalMessageIds(false), 0);
    EXPECT_EQ(count("PUT", kSettings, from), 0u);
    fault("[]");
    from = mark();
    EXPECT_EQ(view().clearAdditionalMessageIds(false), 0);
    std::vector<Json::Value> puts = sent("PUT", kSettings, from);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_FALSE(bodyOf(puts[0]).isMember("AdditionalMessageIDs"));
    // The PUT carries the rest of the document along: RequestStatus must still be in it, with only
    // the message list gone.
    EXPECT_TRUE(bodyOf(puts[0]).isMember("RequestStatus"));

    // the manager's document: skipped without an InstallState, cleared with one
    view().loadNamespace(TOOL_NAMESPACE, m_tag, false);
    resources(
        std::string(R"("/redfish/v1/systems/1/kxorq/settings": )") +
        settingsText(R"("AdditionalMessageIDs": [])") +
        R"(, "/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings": {"BaselineUri": "x"})");
    from = mark();
    // The manager's document holds just a BaselineUri, so there is nothing to clear in it. That is
    // a success and no error.
    EXPECT_EQ(view().clearAdditionalMessageIds(true), 0);
    EXPECT_EQ(count("PUT", kBaseline, from), 0u);
    resources(
        std::string(R"("/redfish/v1/systems/1/kxorq/settings": )") +
        settingsText(R"("AdditionalMessageIDs": [])") +
        R"(, "/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings": {"BaselineUri": "x",
                   "InstallState": {"State": "Staged", "AdditionalMessageIDs": [{"MessageID": "y"}]}})");
    from = mark();
    EXPECT_EQ(view().clearAdditionalMessageIds(true), 0);
    puts = sent("PUT", kBaseline, from);
    ASSERT_EQ(puts.size(), 1u);
    // In the manager's document the list sits inside InstallState, so the State beside it must
    // survive the clearing.
    EXPECT_EQ(bodyOf(puts[0])["InstallState"]["State"], "Staged");
    EXPECT_FALSE(bodyOf(puts[0])["InstallState"].isMember("AdditionalMessageIDs"));
    // the manager's GET failing gives its code
    fault("[" + status("GET", kBaseline, 500, 0) + "]");
    from = mark();
    // The settings can still be read here; the failure of the manager's document alone is enough
    // to make the whole call fail.
    EXPECT_NE(view().clearAdditionalMessageIds(true), 0);
    EXPECT_EQ(count("PUT", kBaseline, from), 0u);
}

TEST_F(ControllerViewTest, InstallStateDecisionsAndScheduleTexts) {
    resources();
    // The local name hides the method of the same name, so the call needs this-> to reach it.
    CTQSInterfaceDouble& view = this->view();
    const auto withState = [](const char* state) {
        CKIntent record;
        const KSharedPtr child = KSharedPtr::create();
        // With a null state the record has an InstallState child without a State. That is a
        // different case from an empty CKIntent, which has no InstallState at all.
        if (state != nullptr) {
            child->setString(QStringLiteral("State"), QString::fromLatin1(state));
        }
        record.setChild(QStringLiteral("InstallState"), child, true);
        return record;
    };
    // With no second record the first one's state decides: "Staged" is taken, "uninitialized" is
    // not. With two records the states must agree whatever their letter case, so "Pending" against
    // "Installing" is refused and against "pending" is accepted.
    EXPECT_TRUE(view.shouldUpdateQHInstallState(withState("Staged"), CKIntent()));
    EXPECT_FALSE(view.shouldUpdateQHInstallState(withState("uninitialized"), CKIntent()));
    EXPECT_FALSE(view.shouldUpdateQHInstallState(withState("Pending"), withState("Installing")));
    EXPECT_TRUE(view.shouldUpdateQHInstallState(withState("Pending"), withState("pending")));
    EXPECT_FALSE(view.shouldUpdateQHInstallState(withState(nullptr), CKIntent()));
    EXPECT_EQ(view.compareInstallState(withState("staged"), withState("Staged")), 0);
    EXPECT_LT(view.compareInstallState(withState("A"), withState("B")), 0);
    // A missing InstallState gives -1 on either side, so a negative result does not tell which
    // record lacks it, nor that the first sorts before the second.
    EXPECT_EQ(view.compareInstallState(CKIntent(), withState("B")), -1);
    EXPECT_EQ(view.compareInstallState(withState("A"), CKIntent()), -1);
    // while the controller queue is followed every pair counts as equal
    view.setQueuedUpdateStatus(88);
    EXPECT_EQ(view.compareInstallState(withState("A"), withState("B")), 0);
    // the schedule status texts
    const QList<QPair<int, QString>> texts = {{1, "Idle"},        {0, "Idle"},     {9, "Idle"},
                                              {5, "Waiting"},     {2, "Waiting"},  {3, "Missed"},
                                              {7, "In Progress"}, {8, "Completed"}};
    for (const auto& row : texts) {
        view.setScheduleState(row.first, m_tag);
        // The number is kept as given even when it has no text of its own: 9 reads back as 9,
        // while its text is "Idle" as for 0 and 1.
        EXPECT_EQ(view.getScheduleState(), row.first);
        EXPECT_EQ(view.getScheduleStatusText(), row.second) << row.first;
    }
}

TEST_F(ControllerViewTest, OfflineUploadRunsThroughTheRegisteredLayer) {
    CTQSInterface::registerOfflineLogUploader();
    ASSERT_NE(CGlobal::offlineLogUploader(), nullptr);
    // The uploader is global to the process, so it is taken out again to keep it from later tests.
    CGlobal::setOfflineLogUploader(nullptr);
}

// Another writer changes the settings while the clear's read of them is on
// its way: the clear goes at the version it read, meets the newer one and is
// laid over that, so the other writer's value stays; the same for the
// manager's document.
TEST_F(ControllerViewTest, ClearingAdditionalMessagesKeepsAnotherWritersChange) {
    resources(
        std::string(R"("/redfish/v1/systems/1/kxorq/settings": )") +
        settingsText(R"("AdditionalMessageIDs": [{"MessageID": "x"}], "StageRetryCount": 2)") +
        R"(, "/redfish/v1/systems/1/kxorq": {"PollingIntervalInMinutes": 30,
             "StagingDirectory": "/opt/orq/tmp/stagingdirectory", "Mode": "OnDemand",
             "OperationRequestor": "KXHelmora"},
           "/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings": {
             "BaselineUri": "x", "InstallType": "FirmwareOnly",
             "InstallState": {"State": "Staged", "AdditionalMessageIDs": [{"MessageID": "y"}]}})");
    view().loadNamespace(TOOL_NAMESPACE, m_tag, false);
    size_t from = mark();
    // The clear reads a count of 2 while the emulator's document changes to 9. Writing back what
    // was read would restore the 2, so the 9 found afterwards shows that the clear was laid over
    // the newer document.
    whileAnswerHeld("GET", kSettings, 0, R"("StageRetryCount": 9)",
                    [&] { EXPECT_EQ(view().clearAdditionalMessageIds(false), 0); });
    const Json::Value settings = held(kSettings);
    EXPECT_EQ(settings["StageRetryCount"].asInt(), 9) << settings;
    EXPECT_FALSE(settings.isMember("AdditionalMessageIDs")) << settings;
    const std::vector<Json::Value> puts = sent("PUT", kSettings, from);
    // The number of PUTs is left open, since the first can be refused for its old version and a
    // further one may follow.
    ASSERT_FALSE(puts.empty());
    // If-Match ties the PUT to the version that was read. Without it the controller would have no
    // ground to refuse the write, and the other writer's 9 would be lost.
    EXPECT_TRUE(puts[0]["headers"].isMember("If-Match")) << puts[0];

    from = mark();
    // The same race on the manager's document: InstallType goes from "FirmwareOnly" to
    // "SoftwareOnly" during the read, and the newer value must stay.
    whileAnswerHeld("GET", kBaseline, 0, R"("InstallType": "SoftwareOnly")",
                    [&] { EXPECT_EQ(view().clearAdditionalMessageIds(true), 0); });
    const Json::Value baseline = held(kBaseline);
    EXPECT_EQ(baseline["InstallType"].asString(), "SoftwareOnly") << baseline;
    EXPECT_EQ(baseline["InstallState"]["State"].asString(), "Staged") << baseline;
    EXPECT_FALSE(baseline["InstallState"].isMember("AdditionalMessageIDs")) << baseline;
    // Clearing the manager's document must not bring back the old count in the settings.
    EXPECT_EQ(held(kSettings)["StageRetryCount"].asInt(), 9);
}

// Another writer adds a message while the clear's read is on its way: the
// clear takes out only the entries it read, so the newer one stays; the
// same for the manager's InstallState.
TEST_F(ControllerViewTest, ClearingAdditionalMessagesKeepsAnEntryAddedMeanwhile) {
    resources(std::string(R"("/redfish/v1/systems/1/kxorq/settings": )") +
              settingsText(R"("AdditionalMessageIDs": [{"MessageID": "x"}])") +
              R"(, "/redfish/v1/systems/1/kxorq": {"PollingIntervalInMinutes": 30,
             "StagingDirectory": "/opt/orq/tmp/stagingdirectory", "Mode": "OnDemand",
             "OperationRequestor": "KXHelmora"},
           "/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings": {
             "BaselineUri": "x",
             "InstallState": {"State": "Staged", "AdditionalMessageIDs": [{"MessageID": "y"}]}})");
    view().loadNamespace(TOOL_NAMESPACE, m_tag, false);
    Json::Value newer;
    // The expected list after the clear: just the entry that was added during the read.
    ASSERT_TRUE(bmxemu::parseJson(R"([{"MessageID": "z"}])", newer));
    // The clear reads [x], the document becomes [x, z] meanwhile, and taking out what was read
    // leaves [z]. Dropping the whole member would lose z, a message nobody has seen yet.
    whileAnswerHeld("GET", kSettings, 0,
                    R"("AdditionalMessageIDs": [{"MessageID": "x"}, {"MessageID": "z"}])",
                    [&] { EXPECT_EQ(view().clearAdditionalMessageIds(false), 0); });
    EXPECT_EQ(held(kSettings)["AdditionalMessageIDs"], newer) << held(kSettings);

    ASSERT_TRUE(bmxemu::parseJson(R"([{"MessageID": "w"}])", newer));
    // The other writer's change names only the message list inside InstallState. The list goes
    // from [y] to [y, w] and ends as [w].
    whileAnswerHeld(
        "GET", kBaseline, 0,
        R"("InstallState": {"AdditionalMessageIDs": [{"MessageID": "y"}, {"MessageID": "w"}]})",
        [&] { EXPECT_EQ(view().clearAdditionalMessageIds(true), 0); });
    const Json::Value baseline = held(kBaseline);
    EXPECT_EQ(baseline["InstallState"]["AdditionalMessageIDs"], newer) << baseline;
    // State was in neither the other writer's change nor the entries taken out, so it must come
    // through both writes as it was.
    EXPECT_EQ(baseline["InstallState"]["State"].asString(), "Staged") << baseline;
}
