/*
 * Passes whole documents through the store in both directions and checks what the record files
 * hold afterwards. The set calls copy a typed document into CORQData, CORQSettingsData, CQHData or
 * CSystemInventory; the get calls fill a document or hand out child records. For the write calls
 * that take one, an optional etag is weighed against the record's isWriteSynced flag, and a
 * RecordVersion read earlier can refuse the write as well. Tests therefore write the stored record
 * first, then build the document from JSON and call the store, and mostly read the file itself to
 * judge the result.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "LocalStoreTest.h"
#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "adapter/documents/COperatingSystemSettingsNS.h"

namespace {

// Unlisted stands for a member that setToolsData does not take over; the other values form a
// document that the store accepts as valid.
const QByteArray kToolsDocument = R"({
    "ServiceState": "Enabled", "ServiceVersion": "6.2.1", "Mode": "autodeploy",
    "PollingIntervalInMinutes": 30, "OperationRequestor": "OS Administrator",
    "StagingDirectory": "/opt/orq/tmp/stagingdirectory", "IsSelfUpdate": false,
    "LastBootUptime": "None", "LastOperationTime": "None", "LastUpdatedBMXTimeStamp": "None",
    "IsMaintenanceModeSet": true, "IsFirewallLoaded": true, "IsFirewallEnabled": false,
    "Verify": "autoVerify", "SelfUpdateStatus": "None", "ORQCompName": "", "ID": "KXORQ",
    "IsStagingPathValid": true, "Unlisted": "not copied"})";

// Schedule, InstallationOptions, StageRetryCount and UriBaselineVersion are left out on purpose of
// the tests below: several of them rely on the document lacking these members, so adding one here
// changes what those tests prove.
const QByteArray kSettingsDocument = R"({
    "UriBaseline": "None", "AdditionalBaseline": "None", "RequestStatus": "Staged",
    "OperationMode": "Online", "RebootAllowed": true, "MessageID": "M1",
    "RebootOptions": {"DelaySeconds": 120, "RebootMessage": "bye", "Action": "Always"},
    "IgnoreWarnings": true, "AdditionalMessageIDs": [{"MessageID": "X"}]})";

// Parsing yields a generic CKIntent, which is then assigned to the typed document. The text must
// be valid JSON, because the result of fromJson is dereferenced at once.
template <class D>
D document(const QByteArray& json) {
    D made;
    made = *CKIntent::fromJson(QString::fromUtf8(json));
    return made;
}

class StoreInterfaceTest : public LocalStoreTest {
protected:
    // the tools record as stored before each guard case
    void storeTools(bool writeSynced) {
        QJsonObject stored = QJsonDocument::fromJson(kToolsDocument).object();
        stored["etag"] = "E0";
        stored["isWriteSynced"] = writeSynced;
        // The mode differs from the "autodeploy" of the document, so reading Mode afterwards tells
        // a write that was taken from one that was refused.
        stored["Mode"] = "ondemand";
        // Unlisted has to be absent beforehand; otherwise finding it after a write would not show
        // whether the copy had brought it in.
        stored.remove("Unlisted");
        writeRecord("CORQData", QJsonDocument(stored).toJson());
    }
};

}  // namespace

// A write is refused with 127 when an etag is passed, even an empty one, while the record is not
// write-synced. Without an etag the write goes through in both states and leaves the record
// synced. For example, E1 against an unsynced E0 keeps E0 and the old mode, while E1 against a
// synced E0 replaces it.
TEST_F(StoreInterfaceTest, WriteGuard) {
    const CKXToolsNS tools = document<CKXToolsNS>(kToolsDocument);
    const struct {
        // Absent and empty are different inputs: with storedSynced false, nullopt gives 0 and ""
        // gives 127. Neither replaces the stored etag.
        CJsonInterface::Etag etag;
        bool storedSynced;
        int result;
        const char* etagAfter;
        bool syncedAfter;
    } cases[] = {
        {std::nullopt, true, 0, "E0", true},
        {std::nullopt, false, 0, "E0", true},
        {QStringLiteral(""), true, 0, "E0", true},
        {QStringLiteral(""), false, 127, "E0", false},
        {QStringLiteral("E1"), true, 0, "E1", true},
        {QStringLiteral("E1"), false, 127, "E0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.etag ? c.etag->toStdString() : "absent") << " " << c.storedSynced);
        storeTools(c.storedSynced);
        EXPECT_EQ(m_store->setToolsData(tools, c.etag), c.result);
        const QJsonObject after = record("CORQData");
        EXPECT_EQ(after.value("etag").toString(), QString::fromLatin1(c.etagAfter));
        EXPECT_EQ(after.value("isWriteSynced").toBool(), c.syncedAfter);
        // A refusal must leave the members alone too, not just the etag, so Mode stays "ondemand"
        // in the rows that return 127.
        EXPECT_EQ(after.value("Mode").toString(),
                  c.result == 0 ? QStringLiteral("autodeploy") : QStringLiteral("ondemand"));
    }
    EXPECT_TRUE(
        m_log->mentions("The ETAG and isWriteSynced flags are not matching, invalidate "
                        "the current write operation and wait for sync"));
}

TEST_F(StoreInterfaceTest, ToolsDocumentMembersAndAnInvalidDocument) {
    storeTools(true);
    EXPECT_EQ(m_store->setToolsData(document<CKXToolsNS>(kToolsDocument), std::nullopt), 0);
    const QJsonObject stored = record("CORQData");
    EXPECT_EQ(stored.value("PollingIntervalInMinutes").toInt(), 30);
    EXPECT_FALSE(stored.contains("Unlisted"));
    // an invalid document writes nothing
    const QByteArray before = readFile(recordPath("CORQData"));
    CKXToolsNS invalid = document<CKXToolsNS>(kToolsDocument);
    // This single change makes the document invalid: the same document with an interval of 30 was
    // accepted a few lines earlier.
    invalid.setInt("PollingIntervalInMinutes", 1);
    EXPECT_EQ(m_store->setToolsData(invalid, std::nullopt), 1);
    // Comparing the raw bytes also rules out a rewrite that leaves the values equal, such as one
    // that only touches the sync flag or the formatting.
    EXPECT_EQ(readFile(recordPath("CORQData")), before);
    EXPECT_TRUE(m_log->logged("Setting data to ORQ failed as data is not valid"));
}

// A member of the agent's own two documents that the controller's copy
// lacks, holds as null or as another kind keeps the local value (the
// class's default when the record holds none, or holds the framework's
// missing value): no missing value is ever stored. The external manager's
// document keeps its rule: a member it dropped means none.
TEST_F(StoreInterfaceTest, OwnDocumentMembersPresentAbsentNullAndMistyped) {
    const QJsonValue absent(QJsonValue::Undefined);
    const QJsonValue null(QJsonValue::Null);
    // As a given value this number counts as absent and keeps the stored 4242; as a stored value
    // it counts as absent too, and the default 0 takes its place.
    const QJsonValue missingInteger(-3276890);
    // For KXZAMPID stored as 4242, a given 77 replaces it, while "77", 7.5 and 8589934592, which
    // is 2 to the power 33 and too large for a 32-bit int, all keep 4242. An empty string or an
    // empty array is a real value and does replace the stored one. A list is judged as a whole:
    // [1, 2] does not replace ["A"], because its elements are of another kind.
    const struct {
        const char* record;
        const char* member;  // "Child/Member" for a member of a child
        QJsonValue stored;
        QJsonValue given;
        // Where neither side has a usable value this is the default of the class, such as 0 for
        // KXZAMPID, "autoVerify" for Verify, 2 for StageRetryCount and ["BundleRuntimeUpdate"] for
        // Capabilities.
        QJsonValue expected;
    } rows[] = {
        {"CORQData", "KXZAMPID", 4242, 77, 77},
        {"CORQData", "KXZAMPID", 4242, absent, 4242},
        {"CORQData", "KXZAMPID", 4242, null, 4242},
        {"CORQData", "KXZAMPID", 4242, "77", 4242},
        {"CORQData", "KXZAMPID", 4242, 7.5, 4242},
        {"CORQData", "KXZAMPID", 4242, 8589934592.0, 4242},
        {"CORQData", "KXZAMPID", 4242, missingInteger, 4242},
        {"CORQData", "KXZAMPID", absent, absent, 0},
        {"CORQData", "KXZAMPID", missingInteger, absent, 0},
        {"CORQData", "KXZAMPID", "x", absent, 0},
        {"CORQData", "KXZAMPID", "x", 9, 9},
        {"CORQData", "Verify", "noVerify", absent, "noVerify"},
        {"CORQData", "Verify", "noVerify", null, "noVerify"},
        {"CORQData", "Verify", "noVerify", true, "noVerify"},
        {"CORQData", "Verify", "noVerify", "autoVerify", "autoVerify"},
        {"CORQData", "Verify", absent, absent, "autoVerify"},
        {"CORQData", "ServiceVersion", "6.1.0", absent, "6.1.0"},
        {"CORQData", "ID", "KXORQ", absent, "KXORQ"},
        {"CORQData", "LastBootUptime", "2026-01-01", absent, "2026-01-01"},
        {"CORQData", "LastBootUptime", "2026-01-01", "", ""},
        {"CORQData", "IsSelfUpdate", true, absent, true},
        {"CORQData", "IsSelfUpdate", true, 0, true},
        {"CORQData", "IsSelfUpdate", true, false, false},
        {"CORQData", "Capabilities", QJsonArray{"A"}, absent, QJsonArray{"A"}},
        {"CORQData", "Capabilities", QJsonArray{"A"}, null, QJsonArray{"A"}},
        {"CORQData", "Capabilities", QJsonArray{"A"}, "B", QJsonArray{"A"}},
        {"CORQData", "Capabilities", QJsonArray{"A"}, QJsonArray{1, 2}, QJsonArray{"A"}},
        {"CORQData", "Capabilities", QJsonArray{"A"}, QJsonArray(), QJsonArray()},
        {"CORQData", "Capabilities", QJsonArray{"A"}, QJsonArray{"B"}, QJsonArray{"B"}},
        {"CORQData", "Capabilities", absent, absent, QJsonArray{"BundleRuntimeUpdate"}},
        {"CORQSettingsData", "IgnoreWarnings", false, true, true},
        {"CORQSettingsData", "IgnoreWarnings", true, absent, true},
        {"CORQSettingsData", "StageRetryCount", 5, 3, 3},
        {"CORQSettingsData", "StageRetryCount", 5, absent, 5},
        {"CORQSettingsData", "StageRetryCount", 5, null, 5},
        {"CORQSettingsData", "StageRetryCount", absent, "3", 2},
        {"CORQSettingsData", "UriBaselineVersion", "1.0", absent, "1.0"},
        {"CORQSettingsData", "InstallSet", QJsonArray{QJsonObject{{"Name", "a"}}}, absent,
         QJsonArray{QJsonObject{{"Name", "a"}}}},
        {"CORQSettingsData", "InstallSet", QJsonArray{QJsonObject{{"Name", "a"}}}, null,
         QJsonArray{QJsonObject{{"Name", "a"}}}},
        {"CORQSettingsData", "InstallSet", QJsonArray{QJsonObject{{"Name", "a"}}}, QJsonArray(),
         QJsonArray()},
        {"CORQSettingsData", "Schedule/Recurrence", 4, absent, 4},
        {"CORQSettingsData", "Schedule/Recurrence", 4, null, 4},
        {"CORQSettingsData", "Schedule/Recurrence", 4, 2, 2},
        {"CORQSettingsData", "Schedule/Recurrence", absent, absent, 0},
        {"CORQSettingsData", "Schedule/DateTime", "2030-01-01T00:00:00Z", absent,
         "2030-01-01T00:00:00Z"},
        {"CQHData", "ApplianceUri", "https://appliance", absent, ""},
        {"CQHData", "ApplianceUri", "https://appliance", "https://other", "https://other"},
    };
    // a value as JSON text (absent: "[]")
    const auto text = [](const QJsonValue& value) {
        // A QJsonDocument takes an object or array at its top level, so a single value is wrapped
        // in an array. An absent value gives [] and a null gives [null], which keeps the two apart
        // in the comparison.
        return QJsonDocument(value.isUndefined() ? QJsonArray() : QJsonArray{value})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    };
    // A path of one name reads the object itself and a path of two reads its child. A name that is
    // not there gives an undefined value, which text() prints as [].
    const auto member = [](QJsonObject& object, const QStringList& path) -> QJsonValue {
        return path.size() == 1 ? object.value(path[0])
                                : object.value(path[0]).toObject().value(path[1]);
    };
    const auto setMember = [](QJsonObject& object, const QStringList& path,
                              const QJsonValue& value) {
        QJsonObject child = path.size() == 1 ? object : object.value(path[0]).toObject();
        // QJsonObject has no way to hold an undefined value, so an absent row value is expressed
        // by taking the member out.
        if (value.isUndefined()) {
            child.remove(path.last());
        } else {
            child.insert(path.last(), value);
        }
        // The child is a copy, since toObject returns by value, so the change reaches the caller's
        // object only when it is put back here.
        if (path.size() == 1) {
            object = child;
        } else {
            object.insert(path[0], child);
        }
    };
    for (const auto& row : rows) {
        const QString recordClass = QString::fromLatin1(row.record);
        const QStringList path = QString::fromLatin1(row.member).split(QLatin1Char('/'));
        SCOPED_TRACE(testing::Message() << row.record << " " << row.member << " stored "
                                        << text(row.stored) << " given " << text(row.given));
        const bool tools = recordClass == QLatin1String("CORQData");
        const bool settings = recordClass == QLatin1String("CORQSettingsData");
        // The CQHData document needs a BaselineUri, because setServerSettings returns 1 for a
        // document without one.
        QJsonObject given =
            QJsonDocument::fromJson(tools      ? kToolsDocument
                                    : settings ? kSettingsDocument
                                               : QByteArray(R"({"BaselineUri": "b"})"))
                .object();
        given.remove("Unlisted");
        // The child must exist on both sides even when the tested member is absent, so that the
        // row tests a missing member and not a missing Schedule. ScheduleType keeps the child from
        // being empty.
        if (path.size() > 1) {
            given.insert(path[0], QJsonObject{{"ScheduleType", "Once"}});
        }
        // The stored record starts as a copy of the given document, before either gets its row
        // value. The member under test is then the one document value in which the two can differ.
        QJsonObject stored = given;
        stored.insert("isWriteSynced", true);
        if (path.size() > 1) {
            stored.insert(path[0], QJsonObject{{"ScheduleType", "Once"}});
        }
        setMember(stored, path, row.stored);
        setMember(given, path, row.given);
        writeRecord(recordClass, QJsonDocument(stored).toJson());
        const QByteArray json = QJsonDocument(given).toJson();
        int written = -1;
        if (tools) {
            written = m_store->setToolsData(document<CKXToolsNS>(json), std::nullopt);
        } else if (settings) {
            written = m_store->setToolsSettings(document<CKXToolsSettingsNS>(json), std::nullopt);
        } else {
            written = m_store->setServerSettings(document<COperatingSystemSettingsNS>(json),
                                                 std::nullopt);
        }
        // Stops at the first write that is not taken, since the comparison below would then read
        // the stored value and could pass for the wrong reason.
        ASSERT_EQ(written, 0);
        QJsonObject after = record(recordClass);
        EXPECT_EQ(text(member(after, path)), text(row.expected));
    }
}

// a record gone (damaged after its first use) holds nothing the guard
// keeps: it is made anew from the document, write-synced, the damaged file
// kept aside
TEST_F(StoreInterfaceTest, AnUnreadableRecordIsMadeAnewFromTheDocument) {
    // This counts as the record's first use, so the broken text written next is met by a record
    // that is already open.
    m_store->ensureRecordFile("CORQData");
    writeRecord("CORQData", "not json");
    const CKXToolsNS tools = document<CKXToolsNS>(kToolsDocument);
    // The passed etag does not lead to 127 here, although the broken file holds no isWriteSynced
    // that could allow the write.
    EXPECT_EQ(m_store->setToolsData(tools, QStringLiteral("E1")), 0);
    EXPECT_EQ(readFile(recordPath("CORQData") + ".damaged"), QByteArray("not json"));
    const QJsonObject made = record("CORQData");
    EXPECT_EQ(made.value("etag").toString(), QStringLiteral("E1"));
    EXPECT_TRUE(made.value("isWriteSynced").toBool());
    EXPECT_EQ(made.value("Mode").toString(), QStringLiteral("autodeploy"));
    EXPECT_EQ(made.value("PollingIntervalInMinutes").toInt(), 30);
    // a member the document lacks has the class's shape
    EXPECT_TRUE(made.contains("ServiceState"));
}

// The controller's etag marks the version the record holds: it is stored
// only when the record agrees with the document after the copy, so that a
// whole write from a record holding other values (of a member the copy does
// not take, or one the document holds as null) meets the newer copy.
TEST_F(StoreInterfaceTest, AnEtagIsStoredOnlyWhereTheRecordAgrees) {
    // In the second row the record holds an empty id list and the document holds X; the copy
    // leaves the list alone, so they still differ and E0 stays. In the third row the null keeps
    // the stored 4, which again differs from the document. A member that the document lacks
    // altogether is not a difference, so the last row does get E1.
    const struct {
        const char* name;
        const char* stored;
        const char* given;
        const char* etagAfter;
    } rows[] = {
        {"agreeing", R"("AdditionalMessageIDs": [{"MessageID": "X"}])", "", "E1"},
        {"a member the copy does not take", R"("AdditionalMessageIDs": [])", "", "E0"},
        {"a member the document holds as null", R"("StageRetryCount": 4)",
         R"(, "StageRetryCount": null)", "E0"},
        {"a member the document lacks", R"("UriBaselineVersion": "1.0")", "", "E1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeRecord("CORQSettingsData",
                    QByteArray(R"({"etag": "E0", "isWriteSynced": true, )") + row.stored + "}");
        QByteArray given = kSettingsDocument;
        // The extra text goes in front of the outermost closing brace, which is why a non-empty
        // row value begins with a comma.
        given.insert(given.lastIndexOf('}'), row.given);
        // Disagreement does not fail the write: the call returns 0 and the record ends up
        // write-synced in all rows, and just the etag is held back.
        EXPECT_EQ(
            m_store->setToolsSettings(document<CKXToolsSettingsNS>(given), QStringLiteral("E1")),
            0);
        EXPECT_EQ(record("CORQSettingsData").value("etag").toString(),
                  QString::fromLatin1(row.etagAfter));
        EXPECT_TRUE(record("CORQSettingsData").value("isWriteSynced").toBool());
    }
}

TEST_F(StoreInterfaceTest, SettingsDocumentKeepsWhatItDoesNotCarry) {
    writeRecord("CORQSettingsData", R"({"IgnoreWarnings": false,
        "AdditionalMessageIDs": [{"MessageID": "Kept"}],
        "RebootOptions": {"Action": "Never", "DelaySeconds": 60, "RebootMessage": "m", "Own": 1},
        "Schedule": {"DateTime": "2026-01-01T00:00:00Z", "ScheduleOptions": "Stored"},
        "isWriteSynced": true})");
    EXPECT_EQ(
        m_store->setToolsSettings(document<CKXToolsSettingsNS>(kSettingsDocument), std::nullopt),
        0);
    const QJsonObject stored = record("CORQSettingsData");
    // the request's warnings flag is taken like its neighbours
    EXPECT_EQ(stored.value("IgnoreWarnings").toBool(), true);
    // The document carries the id X, yet the stored "Kept" remains: the message ids are not taken
    // from a settings document.
    EXPECT_EQ(stored.value("AdditionalMessageIDs").toArray(),
              QJsonArray({QJsonObject({{"MessageID", "Kept"}})}));
    EXPECT_EQ(stored.value("RequestStatus").toString(), QStringLiteral("Staged"));
    // RebootOptions is merged member by member. The three values of the document replace the
    // stored ones, while Own, which the document does not carry, stays in the child.
    EXPECT_EQ(
        stored.value("RebootOptions").toObject(),
        QJsonObject(
            {{"Action", "Always"}, {"DelaySeconds", 120}, {"RebootMessage", "bye"}, {"Own", 1}}));
    // the document has no schedule: the stored one stays
    EXPECT_EQ(stored.value("Schedule").toObject().value("ScheduleOptions").toString(),
              QStringLiteral("Stored"));
    // A child that neither the record nor the document holds is not created by the write.
    EXPECT_FALSE(stored.contains("InstallationOptions"));
}

TEST_F(StoreInterfaceTest, ServerSettingsNeedABaselineAndReplaceChildrenWhole) {
    writeRecord("CQHData", R"({"InstallState": {"State": "Pending", "Old": 1},
                               "InstallSchedule": {"At": "x"}, "isWriteSynced": true})");
    const QByteArray qh = R"({"BaselineUri": "https://h/b.iso", "InstallType": "Firmware",
                              "InstallState": {"State": "Uninitialized"}})";
    EXPECT_EQ(m_store->setServerSettings(document<COperatingSystemSettingsNS>(qh), std::nullopt),
              0);
    // A child of this record is replaced as a whole, unlike RebootOptions in the settings: Old is
    // gone because the new InstallState does not carry it. A child that the document leaves out,
    // such as InstallSchedule, stays.
    EXPECT_EQ(child("CQHData", "InstallState"), QJsonObject({{"State", "Uninitialized"}}));
    EXPECT_EQ(child("CQHData", "InstallSchedule"), QJsonObject({{"At", "x"}}));
    EXPECT_EQ(record("CQHData").value("ApplianceUri").toString(), QString());
    // BaselineUri is the member missing here, and the call returns 1 where the document above,
    // which has one, returned 0.
    EXPECT_EQ(m_store->setServerSettings(
                  document<COperatingSystemSettingsNS>(R"({"InstallType": "x"})"), std::nullopt),
              1);
    EXPECT_TRUE(m_log->logged("Setting data to QH failed as data is not valid"));
}

// Children of CORQSettingsData come back through a typed class, so a stored member can be missing
// from the copy: ScheduleStatus does not appear in the schedule, nor Own in the reboot options. An
// unknown name in CQHData gives a null pointer, as does the name asked of CORQData.
TEST_F(StoreInterfaceTest, RecordReadsOfTheSettingsAreTypedCopies) {
    writeRecord("CORQSettingsData", R"({"Schedule": {"ScheduleStatus": "Idle"},
        "RebootOptions": {"Action": "Never", "DelaySeconds": 60, "RebootMessage": "m", "Own": 1},
        "InstallSet": [{"id": "a"}]})");
    bool ok = false;
    const KSharedPtr schedule = m_store->getRecord("CORQSettingsData", "Schedule");
    ASSERT_FALSE(schedule.isNull());
    EXPECT_EQ(schedule->className(), QStringLiteral("Schedule"));
    EXPECT_TRUE(schedule->attributeNames().isEmpty());
    const KSharedPtr reboot = m_store->getRecord("CORQSettingsData", "RebootOptions");
    EXPECT_FALSE(reboot->hasAttribute("Own"));
    EXPECT_EQ(reboot->getInt("DelaySeconds", &ok), 60);
    // InstallSet is a list, so reading it as a single record gives an object without attributes;
    // getRecordList is the call that returns its one entry.
    EXPECT_TRUE(m_store->getRecord("CORQSettingsData", "InstallSet")->attributeNames().isEmpty());
    EXPECT_EQ(m_store->getRecordList("CORQSettingsData", "InstallSet").size(), 1);

    writeRecord("CQHData", R"({"InstallState": {"State": "Pending"}})");
    EXPECT_EQ(m_store->getRecord("CQHData", "InstallState")->getString("State", &ok),
              QStringLiteral("Pending"));
    EXPECT_TRUE(m_store->getRecord("CQHData", "Absent").isNull());
    EXPECT_TRUE(m_store->getRecord("CORQData", "Any").isNull());
}

TEST_F(StoreInterfaceTest, DocumentsOutOfTheRecords) {
    CKXToolsNS tools;
    // The marker shows whether the document was touched. A read without a record leaves it in
    // place, while a successful read replaces the whole content of the document, so the marker
    // disappears.
    tools.setString("Marker", QStringLiteral("unchanged"));
    m_store->getToolsData(tools);
    bool ok = false;
    EXPECT_EQ(tools.getString("Marker", &ok), QStringLiteral("unchanged"));
    EXPECT_TRUE(m_log->logged("Could not get the KX Tools values from DB"));
    writeRecord("CORQData", R"({"Mode": "ondemand", "etag": "E3", "isWriteSynced": false})");
    m_store->getToolsData(tools);
    EXPECT_FALSE(tools.hasAttribute("Marker"));
    EXPECT_EQ(tools.getString("etag", &ok), QStringLiteral("E3"));
}

TEST_F(StoreInterfaceTest, InventoryIsReplacedWholeAndReset) {
    CKXToolsSystemInventoryNS read;
    // The first use is spent before the text is written, so that the read below meets the file as
    // it stands.
    m_store->ensureRecordFile("CSystemInventory");
    writeRecord("CSystemInventory", R"({"NodeStatus": "Old"})");
    // This record has a NodeStatus but no ComponentInventory. The read returns 1 and copies
    // nothing, not even the status that is there.
    EXPECT_EQ(m_store->getSystemInventory(read), 1);
    EXPECT_FALSE(read.hasAttribute("NodeStatus"));
    CKIntent inventory("CSystemInventory");
    KSharedPtr component(new CKIntent("ComponentInventory"));
    component->setString("Name", QStringLiteral("NIC"));
    inventory.setIntentList("ComponentInventory", {component}, true);
    inventory.setString("NodeStatus", QStringLiteral("Ready"));
    EXPECT_EQ(m_store->setSystemInventory(inventory), 0);
    // Comparing the whole object shows that the file holds the two members of the new inventory
    // and nothing else.
    EXPECT_EQ(record("CSystemInventory"),
              QJsonObject({{"ComponentInventory", QJsonArray({QJsonObject({{"Name", "NIC"}})})},
                           {"NodeStatus", "Ready"}}));
    EXPECT_EQ(m_store->getSystemInventory(read), 0);
    bool ok = false;
    EXPECT_EQ(read.getIntentList("ComponentInventory", &ok).size(), 1);
    EXPECT_EQ(read.getString("NodeStatus", &ok), QStringLiteral("Ready"));

    EXPECT_TRUE(m_store->resetSystemInventory());
    EXPECT_FALSE(exists(recordPath("CSystemInventory")));
    // a name outside the four only loses its file
    writeRecord("Other", R"({"a": 1})");
    m_store->resetRecord("Other");
    EXPECT_FALSE(exists(recordPath("Other")));
}

// The inventory namespace is written whole from its copy: every member the
// record holds goes into it (what a stage stores beside the list too), and
// none it lacks or holds as the framework's missing value, which the store
// never keeps either.
TEST_F(StoreInterfaceTest, TheInventoryCopyHoldsWhatTheRecordHoldsAndNoMissingValue) {
    // what the copy holds of the listed members the record lacks
    const QJsonObject unlisted{{"FailedDependencyComponents", QJsonArray()},
                               {"ComponentInventory", QJsonArray()},
                               {"IsInstallerSuccess", false},
                               {"hasFailedDependency", false},
                               {"HasOmittedComponents", false},
                               {"NodeStatus", ""},
                               {"RebootRequiredAfterDeploy", false},
                               {"ComponentCount", 0},
                               {"SoftwareAndDriverComponentCount", 0},
                               {"FirmwareComponentCount", 0}};
    // Lays the members of a row over the defaults. An insert with an existing key replaces the
    // value, so a row has to name just what differs from the empty inventory.
    const auto with = [&](const QJsonObject& members) {
        QJsonObject all = unlisted;
        for (auto it = members.begin(); it != members.end(); ++it) {
            all.insert(it.key(), it.value());
        }
        return all;
    };
    // The last six members are not among the listed defaults, so they appear in the copy only
    // because the record holds them. The times agree with each other: from 10:10:10 to 10:11:44 is
    // 94 seconds. The empty BMXVersion is a value and is copied as such.
    const QJsonObject stage{{"ComponentInventory", QJsonArray{QJsonObject{{"Name", "a.rpm"}}}},
                            {"ComponentCount", 0},
                            {"NodeStatus", "ReadyToDeploy"},
                            {"TotalStageTimeInSecs", 94},
                            {"StageStartTime", "20260101101010"},
                            {"StageEndTime", "20260101101144"},
                            {"BundleVersion", "2024.03.0 A"},
                            {"BMXVersion", ""},
                            {"OSVersion", "VMware ESXi 7.0.3"}};
    // In the last row ComponentCount holds the missing value and comes out as its default 0.
    // TotalDeployTimeInSecs and the null DeployEndTime have no default, so they do not appear in
    // the copy at all; DeployStartTime is an ordinary value and does.
    const struct {
        const char* name;
        QByteArray stored;     // empty: the record its first use makes
        bool throughTheStore;  // else the file as it stands
        QJsonObject copied;
    } rows[] = {
        {"made by its first use", QByteArray(), false, unlisted},
        {"as a stage leaves it", QJsonDocument(stage).toJson(), true, with(stage)},
        {"missing values an older agent stored",
         R"({"ComponentInventory": [], "ComponentCount": -3276890, "DeployStartTime": "20260101",
             "TotalDeployTimeInSecs": -3276890, "DeployEndTime": null})",
         false, with({{"DeployStartTime", "20260101"}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the file left by the previous row, so that the first row really gets a record
        // made by its first use.
        m_store->resetSystemInventory();
        if (row.throughTheStore) {
            ASSERT_EQ(
                m_store->setSystemInventory(*CKIntent::fromJson(QString::fromUtf8(row.stored))), 0);
        } else if (!row.stored.isEmpty()) {
            m_store->ensureRecordFile("CSystemInventory");
            writeRecord("CSystemInventory", row.stored);
        }
        CKXToolsSystemInventoryNS copy;
        ASSERT_EQ(m_store->getSystemInventory(copy), 0);
        QJsonObject copied = QJsonDocument::fromJson(CKIntent::toJson(&copy).toUtf8()).object();
        // The document adds these two members itself; they are not in the record and would upset
        // the comparison of whole objects.
        copied.remove("@odata.id");
        copied.remove("@odata.context");
        EXPECT_EQ(copied, row.copied) << QJsonDocument(copied).toJson().toStdString();
    }

    // a document holding them stores none
    CKIntent given("CSystemInventory");
    given.setIntentList("ComponentInventory", {}, true);
    // Both the integer and the double form of the missing value are dropped on the way into the
    // file. The empty list set above is different: it is a value and is stored as [].
    given.setInt("FirmwareComponentCount", int(CKIntent::kMissingInteger));
    given.setDouble("Ratio", CKIntent::kMissingDouble);
    given.setString("NodeStatus", QStringLiteral("Success"));
    ASSERT_EQ(m_store->setSystemInventory(given), 0);
    EXPECT_EQ(record("CSystemInventory"),
              QJsonObject({{"ComponentInventory", QJsonArray()}, {"NodeStatus", "Success"}}));
}

// a copy of the controller's read before another writer changed the record
// would take that writer's value back: it is refused and the record kept
TEST_F(StoreInterfaceTest, ACopyReadBeforeAnotherWriteDoesNotOverwriteIt) {
    storeTools(true);
    const CKXToolsNS copy = document<CKXToolsNS>(kToolsDocument);
    // The version has to be read before the other write. The setString below then changes the
    // record, and the store can tell that the copy is older than what it would replace.
    CJsonInterface::RecordVersion version = m_store->readVersion("CORQData");
    EXPECT_EQ(m_store->setString("CORQData", "Mode", "autostage", "", false), 0);
    // The record is write-synced, so E1 alone would have been accepted; the outdated version is
    // what refuses it, and neither Mode nor the etag changes.
    EXPECT_EQ(m_store->setToolsData(copy, QStringLiteral("E1"), version),
              CJsonInterface::kChangedMeanwhile);
    EXPECT_EQ(record("CORQData").value("Mode").toString(), QStringLiteral("autostage"));
    EXPECT_EQ(record("CORQData").value("etag").toString(), QStringLiteral("E0"));
    // read after the write: taken
    version = m_store->readVersion("CORQData");
    EXPECT_EQ(m_store->setToolsData(copy, QStringLiteral("E1"), version), 0);
    EXPECT_EQ(record("CORQData").value("Mode").toString(), QStringLiteral("autodeploy"));
    EXPECT_EQ(record("CORQData").value("etag").toString(), QStringLiteral("E1"));
    // a record its own first use makes meanwhile is no other writer's
    CJsonInterface fresh(false, true, *m_adapter);
    QFile::remove(rooted(recordPath("CORQSettingsData")));
    // The version is taken while the file does not exist, and the write that follows creates the
    // record. That creation must not count as a change by someone else, or a first write through
    // this path would return kChangedMeanwhile instead of 0.
    version = fresh.readVersion("CORQSettingsData");
    EXPECT_EQ(fresh.setToolsSettings(document<CKXToolsSettingsNS>(kSettingsDocument),
                                     QStringLiteral("E2"), version),
              0);
    EXPECT_EQ(record("CORQSettingsData").value("RequestStatus").toString(),
              QStringLiteral("Staged"));
}
