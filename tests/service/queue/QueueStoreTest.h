/*
 * Builds the chain a queued-update executor needs: the local store and adapter from the base
 * fixture, a task queue double over the adapter, and the metadata interface over both. Tests then
 * create executors on top of it with queuedExecutor().
 */
#ifndef ORQ_TESTS_SERVICE_QUEUE_QUEUESTORETEST_H
#define ORQ_TESTS_SERVICE_QUEUE_QUEUESTORETEST_H

#include <memory>

#include "global/CGlobal.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"

// The queued-update executor over the local records (the metadata
// interface's least form), its logs under the test's root.
class QueueStoreTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_tqs->setExternalManagerReport(0);
        m_metadata = std::make_unique<CORQMetadataInterface>(m_tqs.get(), m_store.get(), false);
    }
    // Taken down in reverse order, since the metadata interface was given raw pointers to the
    // double and to the base's store.
    void TearDown() override {
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }
    // The executor gets raw pointers to fixture members, so it must be gone before TearDown. By
    // default it has no reboot executor.
    std::unique_ptr<CBMXQueuedUpdateExecutor> queuedExecutor(
        bool rebootAllowed, const QString& returnCode = QString(),
        const CCommandExecutorSharedPtr& rebootExecutor = CCommandExecutorSharedPtr()) {
        return std::make_unique<CBMXQueuedUpdateExecutor>(
            false, false, m_metadata.get(), m_adapter.get(), CCommandExecutorSharedPtr(),
            rebootExecutor, QSharedPointer<CSecurityUtility>(), rebootAllowed, false, returnCode);
    }

    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

#endif  // ORQ_TESTS_SERVICE_QUEUE_QUEUESTORETEST_H
