#include <gtest/gtest.h>

#include "COrqTest.h"
#include "kintent/CKIntent.h"
#include "records/CORQData.h"
#include "records/CORQSettingsData.h"
#include "sync/CORQMetadataInterface.h"

// the least form reads the local record files as the agent stores them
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

class ORQMetadataReadTest : public COrqTest {};

TEST_F(ORQMetadataReadTest, TypedReadsOfTheLocalRecords) {
    makeDir(QStringLiteral("/opt/orq/vital"));
    CORQMetadataInterface metadata(nullptr, nullptr, false);
    // no record file yet
    EXPECT_EQ(metadata.getString(QStringLiteral("KXORQ"), QStringLiteral("Mode")), QString());
    EXPECT_EQ(metadata.getInteger(QStringLiteral("KXORQ"), QStringLiteral("KXZAMPID")), 0);
    EXPECT_FALSE(metadata.getBool(QStringLiteral("Settings"), QStringLiteral("SaveLogs")));
    EXPECT_TRUE(
        metadata.getRecord(QStringLiteral("Settings"), QStringLiteral("RebootOptions")).isNull());

    KSharedPtr data(new CORQData);
    data->setString(QStringLiteral("OperationRequestor"), QStringLiteral("KXHelmora"));
    data->setInt(QStringLiteral("KXZAMPID"), 4242);
    KSharedPtr settings(new CORQSettingsData);
    settings->getChild(QStringLiteral("InstallationOptions"), nullptr)
        ->setBool(QStringLiteral("Rewrite"), true);
    bool ok = false;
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
    // the live namespaces come from the controller, never from a file, and
    // this form reaches no controller
    CKIntent::saveToJsonFile(data, QStringLiteral("tasksettings"), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(
        metadata.getString(QStringLiteral("tasksettings"), QStringLiteral("OperationRequestor")),
        QString());
    // a damaged file reads as no record
    writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), "{\"OperationRequestor\": ");
    EXPECT_EQ(metadata.getString(QStringLiteral("KXORQ"), QStringLiteral("OperationRequestor")),
              QString());
}
