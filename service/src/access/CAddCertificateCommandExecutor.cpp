#include "access/CAddCertificateCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    const KIntentList& parameters)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_parameters(parameters) {}

CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor() = default;

int CAddCertificateCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CAddCertificateCommandExecutor"));
}
