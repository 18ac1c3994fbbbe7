/*
 * Refuses while a deploy is busy, then has the metadata interface drop the stored credentials and
 * turns its answer into one message and an exit code.
 */
#include "access/CClearBMXCredsCommandExecutor.h"

#include "access/DeployStateCheck.h"
#include "sync/CORQMetadataInterface.h"

CClearBMXCredsCommandExecutor::CClearBMXCredsCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface) {}

CClearBMXCredsCommandExecutor::~CClearBMXCredsCommandExecutor() = default;

bool CClearBMXCredsCommandExecutor::isCommandAllowed() {
    return checkNoDeployInProgress(*this, QStringLiteral("credentials"));
}

int CClearBMXCredsCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    // The null test runs first, so a missing interface counts as a failed removal; so does an
    // answer other than 0.
    const bool removed =
        m_metadataInterface != nullptr && m_metadataInterface->removeStoredCredentials() == 0;
    displayMessage(removed ? QStringLiteral("Removed BMX credentials from database.")
                           : QStringLiteral("Unable to remove BMX credentials from database."),
                   true, true, MessageInformation, 0);
    return removed ? 0 : 1;
}
