#include "access/CDeleteCertificateCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter)
    : CCommandExecutor(autoMode, silent, metadataInterface), m_tqsAdapter(tqsAdapter) {}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

int CDeleteCertificateCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CDeleteCertificateCommandExecutor"));
}
