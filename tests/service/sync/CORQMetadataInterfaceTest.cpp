/*
 * Checks how reads of a namespace are answered from local record files or from the controller. A
 * namespace id is first turned into a record class name, and that name picks the file in the local
 * store. Typed reads then take a member from the record, and a missing or damaged file gives empty
 * or neutral answers. Live namespaces bypass the files for reads of values. The last test runs
 * without a reachable controller and checks the answers and log lines callers get then.
 */
#include <gtest/gtest.h>

#include "CLogSession.h"
#include "COrqTest.h"
#include "LocalStoreTest.h"
#include "adapter/CTQSAdapter.h"
#include "kintent/CKIntent.h"
#include "records/CORQData.h"
#include "records/CORQSettingsData.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

// Ids with a class of their own map to it, and the result doubles as the name of the record file.
// A name that already is a class name comes back unchanged, so callers may pass either form.
TEST(ORQMetadataInterfaceTest, RoutesIdsToRecordClasses) {
    EXPECT_EQ(CORQMetadataInterface::recordClassName(QStringLiteral("KXORQ")), "CORQData");
    EXPECT_EQ(CORQMetadataInterface::recordClassName(QStringLiteral("Settings")),
              "CORQSettingsData");
    EXPECT_EQ(CORQMetadataInterface::recordClassName(QStringLiteral("SystemInventory")),
              "CSystemInventory");
    EXPECT_EQ(CORQMetadataInterface::recordClassName(QStringLiteral("KxServerSettings")),
              "CQHData");
    EXPECT_EQ(CORQMetadataInterface::recordClassName(QStringLiteral("CORQData")), "CORQData");
}

class ORQMetadataReadTest : public LocalStoreTest {};

TEST_F(ORQMetadataReadTest, TypedReadsOfTheLocalRecords) {
    // There is no controller interface here, so what is read below can only come from the local
    // store.
    CORQMetadataInterface metadata(nullptr, m_store.get(), false);
    // no record file yet
    EXPECT_EQ(metadata.getString(QStringLiteral("KXORQ"), QStringLiteral("Mode")), QString());
    // Without a file the answer is 0, while a file that lacks the member gives kMissingInteger, as
    // checked further down. The two cases must stay distinct.
    EXPECT_EQ(metadata.getInteger(QStringLiteral("KXORQ"), QStringLiteral("KXZAMPID")), 0);
    EXPECT_FALSE(metadata.getBool(QStringLiteral("Settings"), QStringLiteral("SaveLogs")));
    EXPECT_TRUE(
        metadata.getRecord(QStringLiteral("Settings"), QStringLiteral("RebootOptions")).isNull());

    KSharedPtr data(new CORQData);
    data->setString(QStringLiteral("OperationRequestor"), QStringLiteral("KXHelmora"));
    data->setInt(QStringLiteral("KXZAMPID"), 4242);
    // SaveLogs is not set anywhere in this test, yet it reads true once this record is saved and
    // false while there is no file.
    KSharedPtr settings(new CORQSettingsData);
    settings->getChild(QStringLiteral("InstallationOptions"), nullptr)
        ->setBool(QStringLiteral("Rewrite"), true);
    bool ok = false;
    // Saved under the class name, not under the id KXORQ: the reads below only find it if the id
    // is translated first.
    CKIntent::saveToJsonFile(data, QStringLiteral("CORQData"), &ok);
    ASSERT_TRUE(ok);
    CKIntent::saveToJsonFile(settings, QStringLiteral("CORQSettingsData"), &ok);
    ASSERT_TRUE(ok);

    EXPECT_EQ(metadata.getString(QStringLiteral("KXORQ"), QStringLiteral("OperationRequestor")),
              QStringLiteral("KXHelmora"));
    EXPECT_EQ(metadata.getInteger(QStringLiteral("KXORQ"), QStringLiteral("KXZAMPID")), 4242);
    EXPECT_EQ(metadata.getInteger(QStringLiteral("KXORQ"), QStringLiteral("NoSuchMember")),
              CKIntent::kMissingInteger);
    EXPECT_TRUE(metadata.getBool(QStringLiteral("Settings"), QStringLiteral("SaveLogs")));
    const KSharedPtr options =
        metadata.getRecord(QStringLiteral("Settings"), QStringLiteral("InstallationOptions"));
    ASSERT_FALSE(options.isNull());
    EXPECT_TRUE(options->getBool(QStringLiteral("Rewrite"), nullptr));
    // the live namespaces come from the controller, never from a file
    CKIntent::saveToJsonFile(data, QStringLiteral("tasksettings"), &ok);
    // The file has to exist with the member in it, or the empty answer below would prove nothing.
    ASSERT_TRUE(ok);
    EXPECT_EQ(
        metadata.getString(QStringLiteral("tasksettings"), QStringLiteral("OperationRequestor")),
        QString());
    // a damaged file reads as no record
    writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), "{\"OperationRequestor\": ");
    // The same read gave KXHelmora before the file was overwritten, so the empty answer also shows
    // that no earlier value is served.
    EXPECT_EQ(metadata.getString(QStringLiteral("KXORQ"), QStringLiteral("OperationRequestor")),
              QString());
}

// Asking whether a member exists and reading a list follow different rules for live namespaces:
// the first looks at a file of that name, the second does not.
TEST_F(ORQMetadataReadTest, ListsMembersAndMessageIds) {
    CORQMetadataInterface metadata(nullptr, m_store.get(), false);
    EXPECT_FALSE(metadata.hasLocalMember(QStringLiteral("Settings"), QStringLiteral("MessageID")));
    EXPECT_TRUE(
        metadata.getRecordList(QStringLiteral("Settings"), QStringLiteral("AdditionalMessageIDs"))
            .isEmpty());
    writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
              R"({"MessageID": "", "AdditionalMessageIDs": [
                    {"MessageID": "ORQ.6.2.1.Success"}, {"MessageID": ""}, {"Other": 1},
                    {"MessageID": "ZAM.1.X"}]})");
    writeFile(QStringLiteral("/opt/orq/vital/tasksettings.json"), R"({"TaskSettings": [{}]})");
    EXPECT_TRUE(metadata.hasLocalMember(QStringLiteral("Settings"), QStringLiteral("MessageID")));
    EXPECT_FALSE(metadata.hasLocalMember(QStringLiteral("Settings"), QStringLiteral("Schedule")));
    // Read by class name here and by id above; both lead to the same file.
    const KIntentList ids = metadata.getRecordList(QStringLiteral("CORQSettingsData"),
                                                   QStringLiteral("AdditionalMessageIDs"));
    EXPECT_EQ(ids.size(), 4);
    // All four entries are in the list, but only two ids come back, in file order. The entry that
    // has no MessageID member is skipped without an error.
    EXPECT_EQ(CORQMetadataInterface::collectMessageIds(ids),
              QStringList({QStringLiteral("ORQ.6.2.1.Success"), QStringLiteral("ZAM.1.X")}));
    // a live namespace is never read from a file
    EXPECT_TRUE(
        metadata.getRecordList(QStringLiteral("tasksettings"), QStringLiteral("TaskSettings"))
            .isEmpty());
    // the local store is asked all the same: a record file of that very name counts
    EXPECT_TRUE(
        metadata.hasLocalMember(QStringLiteral("tasksettings"), QStringLiteral("TaskSettings")));
    EXPECT_FALSE(
        metadata.hasLocalMember(QStringLiteral("updatetaskqueue"), QStringLiteral("Members")));
}

// no controller is reached: the queued-update code is the controller view's,
// and the controller's clock is asked through the view
TEST_F(ORQMetadataReadTest, ControllerReadsFailClosed) {
    CLogSession& log = *m_log;
    // With neither controller nor store, the calls must still answer: the status is the same 85 as
    // with a view that was never refreshed, and both questions are answered with no.
    CORQMetadataInterface detached(nullptr, nullptr, false);
    EXPECT_EQ(detached.getQueuedUpdateStatus(), 85);
    EXPECT_FALSE(detached.isQueuedUpdateActive());
    EXPECT_FALSE(detached.isManagedByVTC());

    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    CTQSInterface tqs(&adapter, 0, false);
    CORQMetadataInterface metadata(&tqs, nullptr, false);
    // no refresh has run (the codes a refresh gives are the view's own tests')
    EXPECT_EQ(metadata.getQueuedUpdateStatus(), 85);
    EXPECT_FALSE(metadata.isQueuedUpdateActive());
    // the view's three tries (their exact waits are the view's own tests')
    EXPECT_EQ(metadata.getControllerDateTime(), QString());
    // Three tries have two pauses between them. The bound is a minimum, because other waits may
    // add to the time the test clock has counted.
    EXPECT_GE(clock().sleptMs(), 2 * CTQSInterface::kDateTimeRetryPauseMs);
    EXPECT_TRUE(log.mentions(QStringLiteral(
        "Try # 3 was unsuccessful to get the current BMX DateTime, unable get the current BMX "
        "DateTime after 3 attempts.")));
    EXPECT_TRUE(log.logged(QStringLiteral("Unable to query current BMX time from DB")));
    EXPECT_FALSE(tqs.hasForceOptionMembers());
    // Both flags start as true so that a failed call that cleared them would be noticed. The call
    // has to report an error and leave the stricter login settings standing.
    bool certificateLogin = true;
    bool strictCac = true;
    EXPECT_NE(adapter.getCertificateLoginFlags(certificateLogin, strictCac), 0);
    EXPECT_TRUE(certificateLogin && strictCac);
}
