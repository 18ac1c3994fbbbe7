/*
 * Runs a CJsonInterface against record files that the test writes itself, then compares return
 * values, getters and log lines with what ends up in those files. The helpers covered are the
 * operation requestor, the additional message ids, the schedule state and the last operation time.
 * The usual path is writeRecord, a call on m_store, then record() or child() to read the JSON
 * back. In a test with a loop the log gathers messages across the rows, while the records are
 * rewritten or reset where a row needs a known start.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <ctime>

#include "LocalStoreTest.h"

namespace {

using RequestHelpersTest = LocalStoreTest;

}  // namespace

// The pending match ignores case: "pENDING" moves the requestor from OS Administrator to
// KXHelmora. "Uninitialized" moves it back, and "Installing" leaves KXHelmora in place. The first
// row shows that "Pending" has no such effect when the record was not opened beforehand. With no
// file the call returns 1 and the requestor stays as it was.
TEST_F(RequestHelpersTest, OperationRequestorCases) {
    const struct {
        const char* requestor;
        const char* installState;  // null: no CQHData file; "": no InstallState child
        bool openedFirst;          // the external manager's record opened in this process
        int result;
        const char* after;
    } cases[] = {
        {"kxhelmora", "Pending", false, 0, "OS Administrator"},
        {"OS Administrator", nullptr, true, 1, "OS Administrator"},
        {"OS Administrator", "", true, 0, "OS Administrator"},
        {"OS Administrator", "pENDING", true, 0, "KXHelmora"},
        {"KXHelmora", "Uninitialized", true, 0, "OS Administrator"},
        {"OS Administrator", "Uninitialized", true, 0, "OS Administrator"},
        {"KXHelmora", "Installing", true, 0, "KXHelmora"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.requestor << " / " << (c.installState ? c.installState : "no file"));
        // A new store for each row lets openedFirst alone decide whether CQHData was opened before
        // the update, whatever earlier rows did.
        m_store = std::make_unique<CJsonInterface>(false, true, *m_adapter);
        writeRecord("CORQData",
                    QJsonDocument(QJsonObject{{"OperationRequestor", c.requestor}}).toJson());
        if (c.openedFirst) {
            m_store->ensureRecordFile("CQHData");
        }
        // The removal follows the opening, so a file left by that step or by the previous row
        // cannot stand in for the missing one in the nullptr row.
        QFile::remove(rooted(recordPath("CQHData")));
        if (c.installState != nullptr) {
            QJsonObject qh{{"BaselineUri", ""}};
            if (*c.installState != '\0') {
                qh["InstallState"] = QJsonObject{{"State", c.installState}};
            }
            writeRecord("CQHData", QJsonDocument(qh).toJson());
        }
        EXPECT_EQ(m_store->updateOperationRequestor(QString(), true), c.result);
        EXPECT_EQ(record("CORQData").value("OperationRequestor").toString(),
                  QString::fromLatin1(c.after));
    }
    EXPECT_TRUE(m_log->logged("Unable to read from kxserversettings"));
}

// A null etag leaves both E0 and the true isWriteSynced untouched. Storing E7 also turns the flag
// to false, so the two members change together.
TEST_F(RequestHelpersTest, OperationRequestorStoresOnlyANonEmptyEtag) {
    writeRecord("CORQData", R"({"OperationRequestor": "OS Administrator", "etag": "E0",
                                "isWriteSynced": true})");
    writeRecord("CQHData", R"({"InstallState": {"State": "Idle"}})");
    m_store->updateOperationRequestor(QString(), false);
    EXPECT_EQ(record("CORQData").value("etag").toString(), QStringLiteral("E0"));
    EXPECT_TRUE(record("CORQData").value("isWriteSynced").toBool());
    m_store->updateOperationRequestor(QStringLiteral("E7"), false);
    EXPECT_EQ(record("CORQData").value("etag").toString(), QStringLiteral("E7"));
    EXPECT_FALSE(record("CORQData").value("isWriteSynced").toBool());
}

TEST_F(RequestHelpersTest, MessageIdsHaveOneFormThatResetEmptiesAndTheNextIdReplaces) {
    // the file may hold the member as an empty array, a text list or records
    for (const QByteArray stored :
         {QByteArray("[]"), QByteArray(R"(["a", "b"])"), QByteArray(R"([{"MessageID": "Old"}])")}) {
        SCOPED_TRACE(stored.constData());
        writeRecord(
            "CORQSettingsData",
            R"({"RequestStatus": "Staged", "etag": "E0", "AdditionalMessageIDs": )" + stored + "}");
        m_store->setAdditionalMessageIds(QStringLiteral("ORQ.6.2.1.StagedInAutoMode"), true);
        EXPECT_EQ(record("CORQSettingsData").value("AdditionalMessageIDs").toArray(),
                  QJsonArray({QJsonObject({{"MessageID", "ORQ.6.2.1.StagedInAutoMode"}})}));
        EXPECT_EQ(record("CORQSettingsData").value("etag").toString(), QStringLiteral("E0"));
        // A null id still leaves one entry, whose MessageID is empty. That differs from the reset
        // below, which leaves an empty array.
        m_store->setAdditionalMessageIds(QString(), false);
        EXPECT_EQ(record("CORQSettingsData").value("AdditionalMessageIDs").toArray(),
                  QJsonArray({QJsonObject({{"MessageID", ""}})}));

        EXPECT_EQ(m_store->resetRequest(), 0);
        const QJsonObject reset = record("CORQSettingsData");
        EXPECT_EQ(reset.value("AdditionalMessageIDs").toArray(), QJsonArray());
        EXPECT_EQ(reset.value("RequestStatus").toString(), QStringLiteral("Idle"));
        // QString treats null and empty as equal, so this comparison holds for an empty member as
        // well as an absent one.
        EXPECT_EQ(reset.value("MessageID").toString(), QString());
        EXPECT_EQ(reset.value("UriBaseline").toString(), QStringLiteral("None"));
        EXPECT_EQ(reset.value("UriBaselineVersion").toString(), QString());
        // and after the reset's empty array, the next id still lands
        m_store->setAdditionalMessageIds(QStringLiteral("Next"), false);
        EXPECT_EQ(record("CORQSettingsData").value("AdditionalMessageIDs").toArray().size(), 1);
    }
}

// The code is kept apart from its text: 2, 4, 5 and 6 share "Waiting", and 9 and -1 read as
// "Idle", yet getScheduleState returns the exact number given. Pending is true for the "Waiting"
// and "In Progress" codes, 2 and 4 to 7.
TEST_F(RequestHelpersTest, ScheduleStateCodesAndTheirText) {
    writeRecord("CORQSettingsData",
                R"({"Schedule": {"DateTime": "2026-03-01T10:00:00Z", "Recurrence": 0,
                                 "ScheduleType": "Once", "ScheduleStatus": "Idle",
                                 "ScheduleOptions": "StageAtScheduleTime", "Own": 1}})");
    const struct {
        int code;
        const char* text;
        bool pending;
    } cases[] = {{0, "Idle", false},   {1, "Idle", false},       {2, "Waiting", true},
                 {3, "Missed", false}, {4, "Waiting", true},     {5, "Waiting", true},
                 {6, "Waiting", true}, {7, "In Progress", true}, {8, "Completed", false},
                 {9, "Idle", false},   {-1, "Idle", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        m_store->setScheduleState(c.code);
        EXPECT_EQ(m_store->getScheduleState(), c.code);
        EXPECT_EQ(m_store->getScheduleStatusText(), QString::fromLatin1(c.text));
        EXPECT_EQ(m_store->isSchedulePending(), c.pending);
        EXPECT_EQ(child("CORQSettingsData", "Schedule").value("ScheduleStatus").toString(),
                  QString::fromLatin1(c.text));
    }
    // Own survives the eleven status writes, so setScheduleState changes the status inside the
    // stored schedule and does not rebuild the object.
    EXPECT_EQ(child("CORQSettingsData", "Schedule").value("Own").toInt(), 1);
    EXPECT_EQ(m_store->getScheduledDateTime(), QStringLiteral("2026-03-01T10:00:00Z"));
    EXPECT_EQ(m_store->getScheduleOptions(), QStringLiteral("StageAtScheduleTime"));
    EXPECT_TRUE(m_log->logged("Schedule status set = Missed. retCode=0"));
}

TEST_F(RequestHelpersTest, ScheduleWithoutItsMembers) {
    // no file: the code is kept, nothing written
    m_store->setScheduleState(2);
    EXPECT_EQ(m_store->getScheduleState(), 2);
    EXPECT_TRUE(m_log->logged("Schedule is null in ORQ settings unable to set status = Waiting."));
    EXPECT_TRUE(m_store->getScheduledDateTime().isNull());
    // Without a record the options fall back to this default; a schedule that merely lacks
    // ScheduleOptions gives an empty string further down.
    EXPECT_EQ(m_store->getScheduleOptions(),
              QStringLiteral("StageImmediatelyAndRetryAtDeployTime"));

    // a schedule without DateTime: an empty time, and a written status alone
    writeRecord("CORQSettingsData", R"({"Schedule": {"ScheduleType": "Once"}})");
    EXPECT_EQ(m_store->getScheduledDateTime(), QString());
    // The equality above would accept a null string too. This check separates a schedule without
    // DateTime, which gives an empty string, from no schedule at all, which gives null.
    EXPECT_FALSE(m_store->getScheduledDateTime().isNull());
    EXPECT_EQ(m_store->getScheduleOptions(), QString());
    m_store->setScheduleState(3);
    // ScheduleStatus is not added to a schedule that lacks it, so the stored object is unchanged
    // after state 3.
    EXPECT_EQ(child("CORQSettingsData", "Schedule"), QJsonObject({{"ScheduleType", "Once"}}));
}

TEST_F(RequestHelpersTest, LastOperationTimeIsUtc) {
    // The offset is two hours ahead of UTC, so 14:05:09 must come out as 12:05:09Z.
    const QDateTime local(QDate(2026, 5, 4), QTime(14, 5, 9), QTimeZone(2 * 3600));
    EXPECT_EQ(CJsonInterface::operationTimeText(local), QStringLiteral("2026-05-04T12:05:09Z"));

    // the stored text is the current time in UTC whatever the host's zone
    setEnv("TZ", "EET-2");
    ::tzset();
    writeRecord("CORQData", R"({"LastOperationTime": "None"})");
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    m_store->setLastOperationTime();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QString text = record("CORQData").value("LastOperationTime").toString();
    ASSERT_TRUE(text.endsWith(QLatin1Char('Z'))) << text.toStdString();
    // The Z is cut off and the parsed time is then marked as UTC without shifting its clock value.
    // Converting it from local time would move it by the two hours set through TZ.
    QDateTime stored = QDateTime::fromString(text.chopped(1), Qt::ISODate);
    stored.setTimeSpec(Qt::UTC);
    // The stored text has whole seconds, so the lower bound drops its milliseconds. With a start
    // at 10:00:05.700, before is 10:00:04.700 and the bound becomes 10:00:04.000.
    EXPECT_TRUE(stored >= before.addMSecs(-before.time().msec()) && stored <= after)
        << text.toStdString();
    EXPECT_TRUE(m_log->logged(QStringLiteral("Last Operation Time is set to %1").arg(text)));
    // The zone belongs to the whole process, so it is put back and tzset called again before other
    // tests run.
    unsetEnv("TZ");
    ::tzset();
}
