/*
 * Pins the mapping from numeric message codes to text keys, and the full identifier that puts a
 * prefix in front of the key. kRegistry holds the expected pairs; the first test turns it into a
 * hash and compares it with getMessageIdKey over a range of codes wider than the list. The second
 * test switches the global platform flag and checks the prefix it selects, and the fixture puts
 * the flag back afterwards.
 */
#include <gtest/gtest.h>

#include <QHash>

#include "constants/MessageCode.h"
#include "global/CGlobal.h"

namespace {

// the message registry's keys, as the controller and the report expect them
const QList<QPair<int, const char*>> kRegistry = {{7, "ComponentFailedToDeploy"},
                                                  {8, "KXZAMUnSupportedOSError"},
                                                  {17, "StateChangedInServerSettings"},
                                                  {34, "Success"},
                                                  {35, "ClearStagingFailed"},
                                                  {36, "InvalidBaselineUri"},
                                                  {37, "InvalidBaselineUriDetail"},
                                                  {38, "InsufficientDiskSpace"},
                                                  {39, "InsufficientDiskSpaceDetail"},
                                                  {40, "VirtualMediaMountingFailed"},
                                                  {41, "VirtualMediaBusy"},
                                                  {43, "BaselineUriIsNotAnBPK"},
                                                  {44, "BaselineUriIsNotAnBPKDetail"},
                                                  {45, "FileCopyError"},
                                                  {46, "KXZAMExecutionError"},
                                                  {47, "KXZAMInventoryFailed"},
                                                  {48, "KXZAMDeploymentFailed"},
                                                  {49, "KXZAMVersionMismatch"},
                                                  {50, "ZamRunningInstanceFound"},
                                                  {51, "StagingDirectoryValidationFailed"},
                                                  {52, "StagingDirectoryValidationFailedDetail"},
                                                  {53, "StagingDirectoryCreationFailed"},
                                                  {54, "StagingDirectoryCreationFailedDetail"},
                                                  {55, "StagingTimeOutOccurred"},
                                                  {56, "RebootError"},
                                                  {57, "RecoveryStageFailed"},
                                                  {58, "RecoveryDeployFailed"},
                                                  {59, "UnknownDataInKXServerSettings"},
                                                  {64, "ScheduleMissed"},
                                                  {65, "UnsupportedModeForSchedule"},
                                                  {66, "InvalidScheduleTime"},
                                                  {67, "StagedInOnDemandMode"},
                                                  {68, "StagedInAutoMode"},
                                                  {69, "DeployedInOnDemandMode"},
                                                  {70, "DeployedInAutoMode"},
                                                  {71, "RetryStageAtScheduleTime"},
                                                  {73, "ZAMSecurityVerficationFailed"},
                                                  {74, "ActivationFailed"},
                                                  {75, "ActivationFailedDetail"},
                                                  {76, "ActivationFailedDueToMissingFiles"},
                                                  {77, "ZAMDebrandedVersion"},
                                                  {78, "ZAMPreviousVersion"},
                                                  {79, "InstallFailedDueToMissingFiles"},
                                                  {80, "CompSecurityVerficationFailed"},
                                                  {81, "RebootDetectionFailed"},
                                                  {82, "WaitingForUpdateManagerInstruction"},
                                                  {83, "HigherORQModeIsNeeded"},
                                                  {86, "BmxQueuedUpdatePending"},
                                                  {87, "BmxQueuedUpdateRebootRequired"},
                                                  {88, "BmxQueuedUpdateInProgress"},
                                                  {89, "BmxQueuedUpdateCompleted"},
                                                  {90, "LegacyAndBmxQueuedUpdatesRequested"},
                                                  {91, "BmxQueuedUpdateDisabled"},
                                                  {101, "ZAMExecutionError"},
                                                  {102, "ZAMInventoryFailed"},
                                                  {103, "ZAMDeploymentFailed"},
                                                  {104, "StagedInOnDemandBmxQueuedMode"},
                                                  {105, "StagedInAutoBmxQueuedMode"},
                                                  {106, "DeployedInOnDemandBmxQueuedMode"},
                                                  {107, "DeployedInAutoBmxQueuedMode"},
                                                  {108, "ZAMVersionMismatchInHighSecurityMode"},
                                                  {109, "SystemNotInMaintenanceMode"},
                                                  {111, "FailedDependencyComponent"},
                                                  {113, "RebootCouldNotBeHonored"},
                                                  {114, "PendingRequestAccepted"},
                                                  {115, "VirtualMediaMountSuccesfull"},
                                                  {116, "VirtualMediaMountRetry"},
                                                  {117, "CopyingRequiredFiles"},
                                                  {118, "LaunchZAMStaging"},
                                                  {119, "LaunchZAMInstall"},
                                                  {120, "LaunchZAMVerify"},
                                                  {121, "StageComponent"},
                                                  {122, "VerifyStagedFiles"},
                                                  {123, "RebootingSystem"},
                                                  {126, "ComponentUptoDate"},
                                                  {129, "ShutDownError"},
                                                  {130, "ShuttingDown"}};

// restores the platform flag the identifiers depend on
class MessageIdTest : public ::testing::Test {
protected:
    // The flag is static and outlives the test, so without this the false left by the last row
    // would reach later tests in the same process. TearDown also runs after a failed assertion.
    void TearDown() override { CGlobal::s_isSupportedPlatform = m_saved; }
    // The initialiser runs when the fixture object is built, before the test body can change the
    // flag. Each test gets a new object and so saves afresh.
    bool m_saved = CGlobal::s_isSupportedPlatform;
};

}  // namespace

// Compares in both directions: a listed code must give its key, and a code outside the list must
// give none. Adding a code to the mapping therefore needs a new row in kRegistry as well,
// otherwise the loop fails at that number.
TEST_F(MessageIdTest, EveryCodeMapsToItsKeyAndNoOtherHasOne) {
    QHash<int, QString> keys;
    for (const auto& row : kRegistry) {
        // Inserting a code a second time replaces the earlier key, so a duplicate row would
        // silently drop out of the comparison; keep the codes unique.
        keys.insert(row.first, QString::fromLatin1(row.second));
    }
    // The range goes past both ends of the list, whose codes run from 7 to 130, and covers gaps
    // such as 9, 42 and 72. A code above 300 would go unchecked until the limit is raised.
    for (int code = -5; code <= 300; ++code) {
        // For a code without a row, such as 42, value() gives a null QString, which compares equal
        // to an empty one, so either result passes. The code is printed because the loop goes on
        // after a mismatch.
        EXPECT_EQ(getMessageIdKey(code), keys.value(code)) << code;
    }
    EXPECT_EQ(getMessageIdKey(MessageCode::Success), QStringLiteral("Success"));
    // The loop above works with plain numbers and would not notice a renumbered constant. These
    // two lines tie the names Success and ShuttingDown to 34 and 130.
    EXPECT_EQ(MessageCode::Success, 34);
    EXPECT_EQ(MessageCode::ShuttingDown, 130);
}

TEST_F(MessageIdTest, FullIdentifierFollowsThePlatformFlag) {
    struct Case {
        bool supported;
        int code;
        const char* expected;
    };
    // The flag selects ORQ or KXORQ, then come the fixed digits and the key. Code 87 appears with
    // both flag values, so just the prefix differs between its two rows. Codes 9 and -1 have no
    // key, which leaves the identifier ending in the dot.
    const Case cases[] = {
        {true, 87, "ORQ.6.2.1.BmxQueuedUpdateRebootRequired"},
        {false, 87, "KXORQ.6.2.1.BmxQueuedUpdateRebootRequired"},
        {true, 34, "ORQ.6.2.1.Success"},
        {false, 7, "KXORQ.6.2.1.ComponentFailedToDeploy"},
        {true, 9, "ORQ.6.2.1."},
        {false, -1, "KXORQ.6.2.1."},
    };
    for (const Case& c : cases) {
        CGlobal::s_isSupportedPlatform = c.supported;
        // The old text shows that the output is replaced: appending would leave it in front of the
        // prefix.
        QString fullId = QStringLiteral("old");
        // The return value is 0 for unknown codes too, so a caller cannot use it to tell whether a
        // key was found.
        EXPECT_EQ(CGlobal::getFullMessageId(c.code, fullId), 0);
        EXPECT_EQ(fullId, QString::fromLatin1(c.expected));
    }
}
