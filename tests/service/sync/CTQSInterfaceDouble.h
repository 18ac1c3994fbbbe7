#ifndef ORQ_TESTS_SERVICE_SYNC_CTQSINTERFACEDOUBLE_H
#define ORQ_TESTS_SERVICE_SYNC_CTQSINTERFACEDOUBLE_H

#include <optional>

#include "sync/CTQSInterface.h"

// The controller view with the answers a test chooses in place of the
// controller's: a fixed result of the report to the external manager (which
// then sends nothing), a namespace document as if it had been read, and the
// update-mode code of a queue read. Without a choice it is the view itself.
class CTQSInterfaceDouble : public CTQSInterface {
public:
    using CTQSInterface::CTQSInterface;

    void setExternalManagerReport(int result) { m_externalManagerReport = result; }
    void setLoadedDocument(const QString& namespaceId, const KSharedPtr& document) {
        takeLoadedDocument(namespaceId, document);
    }
    void setQueuedUpdateStatus(int code) { takeQueuedUpdateStatus(code); }

    int syncToExternalManager(QString& etag, bool messageIdOnly, bool replaceDocument) override {
        return m_externalManagerReport.has_value()
                   ? *m_externalManagerReport
                   : CTQSInterface::syncToExternalManager(etag, messageIdOnly, replaceDocument);
    }

private:
    std::optional<int> m_externalManagerReport;
};

#endif  // ORQ_TESTS_SERVICE_SYNC_CTQSINTERFACEDOUBLE_H
