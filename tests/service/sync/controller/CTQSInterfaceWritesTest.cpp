// The controller view's typed and composite writes against the emulator.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <limits>

#include "ControllerViewFixture.h"
#include "constants/Constants.h"

namespace {

// Every test starts from the same three resources: a tool namespace with one member of each scalar
// kind the tests compare, a settings document with a Schedule record whose status is empty, and an
// inventory with an empty Components list. Tests take a mark() and then look at the requests
// journalled after it.
class ControllerWritesTest : public ControllerViewFixture {
protected:
    // The base SetUp has to run first, since it starts the virtual NIC and puts the defaults files
    // in place. Ratio is there to give writeDouble a stored value to compare with, and the
    // Schedule record gives setScheduleState something to write into.
    void SetUp() override {
        ControllerViewFixture::SetUp();
        resources(std::string(R"("/redfish/v1/systems/1/kxorq": {"PollingIntervalInMinutes": 30,
                     "StagingDirectory": "/opt/orq/tmp/stagingdirectory", "Mode": "OnDemand",
                     "OperationRequestor": "OS Administrator", "Ratio": 1.5},
                   "/redfish/v1/systems/1/kxorq/settings": )") +
                  settingsText(R"("Schedule": {"ScheduleStatus": ""})") +
                  R"(, "/redfish/v1/systems/1/kxorq/systeminventory": {"Components": []})");
    }
    // Requests to the settings need kSettings passed explicitly, as the default path counts the
    // tool namespace alone. The paths here end in a slash although the resources above are keyed
    // without one.
    size_t patches(size_t from, const char* path = kRoot) const {
        return count("PATCH", path, from);
    }
};

}  // namespace

TEST_F(ControllerWritesTest, UnchangedScalarsSendNothingAndChangesOneRequest) {
    // The load comes before the mark, so its own request is not counted and the writes below have
    // cached values to be compared with.
    view().loadNamespace(TOOL_NAMESPACE, m_tag, false);
    size_t from = mark();
    EXPECT_EQ(view().writeString(TOOL_NAMESPACE, QStringLiteral("Mode"), QStringLiteral("OnDemand"),
                                 m_tag),
              0);
    EXPECT_EQ(
        view().writeInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), 30, m_tag),
        0);
    EXPECT_EQ(view().writeDouble(TOOL_NAMESPACE, QStringLiteral("Ratio"), 1.5, m_tag), 0);
    // the missing value to an absent member is no change either
    EXPECT_EQ(view().writeBool(TOOL_NAMESPACE, QStringLiteral("Absent"), false, m_tag), 0);
    EXPECT_EQ(view().writeString(TOOL_NAMESPACE, QStringLiteral("Absent"), QString(), m_tag), 0);
    // The whole journal is compared, not just the PATCHes, so a reload before one of the unchanged
    // writes would fail here too.
    EXPECT_EQ(journal("request").size(), from);

    EXPECT_EQ(view().writeString(TOOL_NAMESPACE, QStringLiteral("Mode"),
                                 QStringLiteral("AutoStage"), m_tag),
              0);
    // One changed member gives one PATCH whose body is that member alone, {"Mode": "AutoStage"},
    // and not the whole document.
    std::vector<Json::Value> sentPatches = sent("PATCH", kRoot, from);
    ASSERT_EQ(sentPatches.size(), 1u);
    Json::Value expected(Json::objectValue);
    expected["Mode"] = "AutoStage";
    EXPECT_EQ(bodyOf(sentPatches[0]), expected);
    // The fixture's tag starts empty and the same variable goes through each call, so one of them
    // must have filled it by now.
    EXPECT_FALSE(m_tag.isEmpty());
    // a NaN is always a change; records and lists are always sent
    from = mark();
    // NaN is not equal even to itself, so comparing with the cached value can't drop the second,
    // identical write: two calls give two PATCHes. The results are not checked, just the number of
    // requests.
    view().writeDouble(TOOL_NAMESPACE, QStringLiteral("Ratio"),
                       std::numeric_limits<double>::quiet_NaN(), m_tag);
    view().writeDouble(TOOL_NAMESPACE, QStringLiteral("Ratio"),
                       std::numeric_limits<double>::quiet_NaN(), m_tag);
    EXPECT_EQ(patches(from), 2u);
    from = mark();
    // The mark is taken before this read, which does no harm because the count below takes PATCHes
    // to the settings only. The record is written back exactly as it was read.
    const KSharedPtr schedule = view().readRecord(NS_SETTINGS, QStringLiteral("Schedule"), m_tag);
    ASSERT_FALSE(schedule.isNull());
    view().writeRecord(NS_SETTINGS, QStringLiteral("Schedule"), schedule, m_tag);
    view().writeRecordList(NS_SETTINGS, QStringLiteral("InstallSet"), KIntentList(), m_tag);
    view().writeRecordList(NS_SETTINGS, QStringLiteral("InstallSet"), KIntentList(), m_tag);
    // One PATCH for the unchanged record and one for each of the two empty lists make three; the
    // equality check of the scalars does not apply to them.
    EXPECT_EQ(patches(from, kSettings), 3u);
}

TEST_F(ControllerWritesTest, EachNamespaceGoesByItsOwnRequest) {
    size_t from = mark();
    // The inventory is replaced as a whole by a PUT. The body must therefore still carry
    // Components although just Name was written, otherwise the write would lose the rest of the
    // document.
    EXPECT_EQ(
        view().writeString(NS_SYSTEM_INVENTORY, QStringLiteral("Name"), QStringLiteral("x"), m_tag),
        0);
    std::vector<Json::Value> puts =
        sent("PUT", "/redfish/v1/systems/1/kxorq/systeminventory/", from);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_TRUE(bodyOf(puts[0]).isMember("Components"));
    // ids no writer takes send nothing beyond their load
    from = mark();
    // The result is 0 although nothing was written, so a caller can't tell from it that the id has
    // no writer.
    for (const QString& id : {NS_UPDATE_TASK_QUEUE, NS_DEPLOY_RESULTS, QStringLiteral("kxorq")}) {
        EXPECT_EQ(view().writeString(id, QStringLiteral("Name"), QStringLiteral("x"), m_tag), 0);
    }
    EXPECT_TRUE(sent("PATCH", "", from).empty());
    EXPECT_TRUE(sent("PUT", "", from).empty());
    // a failed load is returned and leaves the cache alone
    emulator().apply(bmxemu::parseScenarioText(R"({"redfish": {"resources": {}}})"));
    // A second view is needed because the fixture's view already holds the document. This one
    // starts without it, has to load before it can write, and the load fails with 72 as the
    // scenario now has no resources.
    CTQSInterface other(&adapter(), false, false);
    EXPECT_EQ(other.writeString(TOOL_NAMESPACE, QStringLiteral("Mode"), QStringLiteral("x"), m_tag),
              72);
    EXPECT_FALSE(other.getCachedDocument(TOOL_NAMESPACE).hasAttribute(QStringLiteral("Mode")));
}

TEST_F(ControllerWritesTest, AFailedWriteIsSentAgain) {
    view().loadNamespace(TOOL_NAMESPACE, m_tag, false);
    // With times 0 the fault does not run out: it answers both failing writes below, retries
    // included, until the empty fault list replaces it.
    fault("[" + status("PATCH", kRoot, 500, 0) + "]");
    size_t from = mark();
    EXPECT_NE(
        view().writeInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), 45, m_tag),
        0);
    EXPECT_GT(patches(from), 0u);
    // The cache must stay at 30. Had it taken the 45, the next write of 45 would look unchanged
    // and never reach the controller.
    EXPECT_EQ(view()
                  .getCachedDocument(TOOL_NAMESPACE)
                  .getInt(QStringLiteral("PollingIntervalInMinutes"), nullptr),
              30);
    // an absent member that failed to be written stays absent
    EXPECT_NE(view().writeBool(TOOL_NAMESPACE, QStringLiteral("New"), true, m_tag), 0);
    EXPECT_FALSE(view().getCachedDocument(TOOL_NAMESPACE).hasAttribute(QStringLiteral("New")));
    fault("[]");
    from = mark();
    EXPECT_EQ(
        view().writeInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), 45, m_tag),
        0);
    // Exactly one request, as 45 still differs from the cached 30 and the first attempt now
    // succeeds. From then on the cache holds 45.
    EXPECT_EQ(patches(from), 1u);
    EXPECT_EQ(view().readInteger(TOOL_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), m_tag),
              45);
}

TEST_F(ControllerWritesTest, ResetRequestRunsAllFiveAndReportsTheFirstFailure) {
    view().loadNamespace(NS_SETTINGS, m_tag, false);
    // These four strings get values other than those the reset writes. Left as they were, some
    // could already equal the reset value, be skipped as unchanged and spoil the request counts
    // below.
    view().writeString(NS_SETTINGS, QStringLiteral("RequestStatus"), QStringLiteral("Staged"),
                       m_tag);
    view().writeString(NS_SETTINGS, QStringLiteral("MessageID"), QStringLiteral("m"), m_tag);
    view().writeString(NS_SETTINGS, QStringLiteral("UriBaseline"), QStringLiteral("http://h/b.iso"),
                       m_tag);
    view().writeString(NS_SETTINGS, QStringLiteral("UriBaselineVersion"), QStringLiteral("1"),
                       m_tag);
    // the first PATCH fails (with its retries), the others go through
    fault("[" + status("PATCH", kSettings, 500, CTQSAdapter::kRequestAttempts) + "]");
    size_t from = mark();
    // The result is the first step's failure even though the later steps succeed.
    EXPECT_NE(view().resetRequest(m_tag), 0);
    std::vector<Json::Value> sentPatches = sent("PATCH", kSettings, from);
    // The failing step uses up all of the adapter's attempts, then the four remaining steps take
    // one PATCH each.
    ASSERT_EQ(sentPatches.size(), size_t(CTQSAdapter::kRequestAttempts) + 4u);
    // The last body belongs to the last step, which shows that the failure did not end the
    // sequence early.
    EXPECT_TRUE(bodyOf(sentPatches.back()).isMember("UriBaselineVersion"));
    // again: only the failed one is still a change, and the others always send
    fault("[]");
    from = mark();
    EXPECT_EQ(view().resetRequest(m_tag), 0);
    sentPatches = sent("PATCH", kSettings, from);
    // Three of the scalars now match the cache and are skipped. What remains is RequestStatus,
    // whose failed write left the old value cached, and the one step that is sent even when
    // unchanged.
    ASSERT_EQ(sentPatches.size(), 2u);
    EXPECT_EQ(bodyOf(sentPatches[0])["RequestStatus"], "Idle");
}

TEST_F(ControllerWritesTest, OperationTimesAndScheduleState) {
    EXPECT_EQ(view().setLastOperationTime(m_tag), 0);
    const QString stamp =
        view().readString(TOOL_NAMESPACE, QStringLiteral("LastOperationTime"), m_tag);
    // The stamp is UTC in whole seconds, as in 2024-01-05T09:30:00Z; the anchors refuse fractions
    // or an offset after it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(stamp)
                    .hasMatch())
        << stamp.toStdString();
    // the controller's clock unreadable: nothing is written
    fault("[" + status("GET", adapter().dateTimePath().toStdString(), 200, 0, 0, "{}") + "]");
    // The clock request is answered with status 200 and an empty object, so it is the missing
    // time, not a failed request, that must stop the write.
    size_t from = mark();
    view().setBMXLastOperationTime(m_tag);
    EXPECT_EQ(patches(from), 0u);
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to query current BMX time from DB")));
    fault("[]");
    from = mark();
    view().setBMXLastOperationTime(m_tag);
    std::vector<Json::Value> sentPatches = sent("PATCH", kRoot, from);
    ASSERT_EQ(sentPatches.size(), 1u);
    EXPECT_FALSE(bodyOf(sentPatches[0])["LastUpdatedBMXTimeStamp"].asString().empty());

    // Code 5 is stored in the Schedule record as the word "Waiting", in place of the empty status
    // from SetUp.
    EXPECT_EQ(view().setScheduleState(5, m_tag), 0);
    EXPECT_EQ(view()
                  .readRecord(NS_SETTINGS, QStringLiteral("Schedule"), m_tag)
                  ->getString(QStringLiteral("ScheduleStatus"), nullptr),
              QStringLiteral("Waiting"));
    // without a schedule the code is kept all the same
    CKIntent noSchedule(view().getCachedDocument(NS_SETTINGS));
    // The attribute is taken out of a copy, which then replaces the settings document through
    // putSettingsDocument.
    noSchedule.removeAttribute(QStringLiteral("Schedule"));
    view().putSettingsDocument(noSchedule, m_tag);
    // The result 1 tells that no record could be updated, yet getScheduleState gives 3, so the
    // code is kept apart from the document.
    EXPECT_EQ(view().setScheduleState(3, m_tag), 1);
    EXPECT_EQ(view().getScheduleState(), 3);
}

TEST_F(ControllerWritesTest, AdditionalMessageListsHoldTenEntries) {
    struct Row {
        QString arguments;
        bool split;
        QStringList expected;  // empty: no "MessageArgs"
    };
    // Splitting keeps empty parts, so "a,,b" gives three arguments with an empty one in the
    // middle; unsplit it stays one argument, commas included. A null string gives no argument at
    // all, even with split set.
    for (const Row& row : QList<Row>{{QStringLiteral("a,,b"), true, {"a", "", "b"}},
                                     {QStringLiteral("a,,b"), false, {"a,,b"}},
                                     {QString(), true, {}}}) {
        SCOPED_TRACE(row.arguments.toStdString());
        const size_t from = mark();
        EXPECT_EQ(view().setAdditionalMessage(QStringLiteral("ORQ0042"), row.arguments, row.split),
                  0);
        // the clearing PUT first, then the list
        EXPECT_EQ(count("PUT", kSettings, from), 1u);
        const std::vector<Json::Value> sentPatches = sent("PATCH", kSettings, from);
        ASSERT_EQ(sentPatches.size(), 1u);
        const Json::Value list = bodyOf(sentPatches[0])["AdditionalMessageIDs"];
        // The list has ten entries whatever the message: the new one at index 0 and nine with an
        // empty MessageID behind it.
        ASSERT_EQ(list.size(), 10u);
        EXPECT_EQ(list[0]["MessageID"], "ORQ0042");
        Json::Value arguments(Json::arrayValue);
        for (const QString& argument : row.expected) {
            arguments.append(argument.toStdString());
        }
        // Without arguments the key itself must be missing; an empty array would not do.
        EXPECT_EQ(list[0].isMember("MessageArgs"), !row.expected.isEmpty());
        if (!row.expected.isEmpty()) {
            EXPECT_EQ(list[0]["MessageArgs"], arguments);
        }
        for (Json::ArrayIndex i = 1; i < list.size(); ++i) {
            EXPECT_EQ(list[i]["MessageID"], "");
        }
    }
    // the list write failing is the result
    fault("[" + status("PATCH", kSettings, 500, 0) + "]");
    // The fault matches PATCH alone, so the clearing PUT is not affected and the failure comes
    // from the list.
    EXPECT_NE(view().setAdditionalMessage(QStringLiteral("ORQ0042"), QString(), false), 0);
    EXPECT_TRUE(logMentions(QStringLiteral("Failed to set additional message")));
}

TEST_F(ControllerWritesTest, ClearingTheInventoryPutsAnEmptyDocument) {
    // Loading first puts the inventory with its Components member into the cache. Its absence from
    // the PUT body below then shows that the clear dropped it, where a plain member write keeps
    // it.
    view().loadNamespace(NS_SYSTEM_INVENTORY, m_tag, false);
    const size_t from = mark();
    EXPECT_EQ(view().clearSystemInventory(), 0);
    const std::vector<Json::Value> puts =
        sent("PUT", "/redfish/v1/systems/1/kxorq/systeminventory/", from);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_FALSE(bodyOf(puts[0]).isMember("Components"));
}
