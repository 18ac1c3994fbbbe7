/*
 * Compares the stored request status with the names of the three busy deploy states and blocks the
 * clearing command on a match.
 */
#include "access/DeployStateCheck.h"

#include "constants/Constants.h"
#include "executor/CCommandExecutor.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"

namespace {}

bool checkNoDeployInProgress(CCommandExecutor& executor, const QString& what) {
    CORQMetadataInterface* metadata = executor.metadataInterface();
    // Without a metadata interface the status is a null string, which matches none of the names,
    // so the check then lets the command go on.
    const QString status =
        metadata == nullptr ? QString()
                            : metadata->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
    for (const int busy :
         {DEPLOY_STATE_STAGING, DEPLOY_STATE_INSTALLING, DEPLOY_STATE_ACTIVATING}) {
        if (status.compare(DEPLOY_STATE_NAMES.at(busy), Qt::CaseInsensitive) == 0) {
            executor.displayMessage(
                QStringLiteral(
                    "Current deploy status is %1. BMX %2 cannot be cleared in this state")
                    .arg(status, what),
                true, true, CCommandExecutor::MessageInformation, 0);
            return false;
        }
    }
    return true;
}
