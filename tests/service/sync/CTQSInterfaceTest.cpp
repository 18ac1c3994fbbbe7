/*
 * Drives the controller view and the offline log upload while no controller can be reached, on the
 * file tree the fixture provides. The first test builds an adapter and a view by hand; the second
 * goes through the static entry point of CGlobal. The uploader registered there outlives a test,
 * so the teardown clears it before the base class runs its own.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "CLogSession.h"
#include "COrqTest.h"
#include "adapter/CTQSAdapter.h"
#include "global/CGlobal.h"
#include "sync/CTQSInterface.h"

namespace {

class TQSInterfaceTest : public COrqTest {
protected:
    void TearDown() override {
        CGlobal::setOfflineLogUploader(nullptr);
        COrqTest::TearDown();
    }
};

}  // namespace

TEST_F(TQSInterfaceTest, LeastFormsSetUpAndFailClosed) {
    makeDir(QStringLiteral("/opt/orq/tmp"));
    CTQSAdapter adapter(QStringLiteral("/opt/orq/bin"), true, false);
    EXPECT_GE(adapter.lockFd(), 0);
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/tmp/bmxrest.lock")));
    EXPECT_FALSE(adapter.isRedfish());
    CTQSInterface interface(&adapter, 1, false);
    CLogSession log;
    EXPECT_EQ(interface.scheduleState(), 1);
    // The code a view reports here without any queue having been read from a controller.
    EXPECT_EQ(interface.queuedUpdateStatus(), 85);
    EXPECT_NE(interface.gatherOfflineLogs(rooted(QStringLiteral("/opt/orq/tmp/stagingdirectory")),
                                          QStringLiteral("Error")),
              0);
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()")));
    EXPECT_TRUE(log.logged(QStringLiteral("Unable to gatherlogs")));
}

TEST_F(TQSInterfaceTest, OfflineUploadRunsThroughTheRegisteredLayer) {
    // no temporary directory: the adapter still builds and tears down
    CTQSInterface::registerOfflineLogUploader();
    ASSERT_NE(CGlobal::offlineLogUploader(), nullptr);
    CGlobal::uploadOfflineLogs(QStringLiteral("/opt/orq/bin"), true, true, false);
    // With the directory in place the same call leaves the lock file behind, which shows that an
    // adapter was really built inside it.
    makeDir(QStringLiteral("/opt/orq/tmp"));
    CGlobal::uploadOfflineLogs(QStringLiteral("/opt/orq/bin"), true, true, true);
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/tmp/bmxrest.lock")));
    // nothing was sent: no controller is reachable, and no fake was called
    EXPECT_TRUE(fakeCalls().isEmpty());
}
