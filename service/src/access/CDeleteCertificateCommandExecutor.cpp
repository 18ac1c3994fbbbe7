/*
 * Checks the deploy state and then asks the adapter to remove the stored certificate. The removal
 * goes through the adapter given to the constructor, while the metadata interface serves the
 * deploy check.
 */
#include "access/CDeleteCertificateCommandExecutor.h"

#include "access/DeployStateCheck.h"
#include "adapter/CTQSAdapter.h"

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter)
    : CCommandExecutor(autoMode, silent, metadataInterface), m_tqsAdapter(tqsAdapter) {}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

bool CDeleteCertificateCommandExecutor::isCommandAllowed() {
    return checkNoDeployInProgress(*this, QStringLiteral("certificates"));
}

int CDeleteCertificateCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    // A null adapter gives false without a call, so it ends in the same message and exit code 1 as
    // a failed removal.
    const bool removed = m_tqsAdapter != nullptr && m_tqsAdapter->removeStoredCertificate() == 0;
    displayMessage(removed
                       ? QStringLiteral("Removed BMX certificate details from database.")
                       : QStringLiteral("Unable to remove BMX certificate details from database."),
                   true, true, MessageInformation, 0);
    return removed ? 0 : 1;
}
