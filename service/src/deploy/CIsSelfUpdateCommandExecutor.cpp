/*
 * Reads the stored self-update flag once and displays it as a word, changing no setting, so the
 * answer reflects the flag at that moment and not any check of a running process.
 */
#include "deploy/CIsSelfUpdateCommandExecutor.h"

#include "constants/Constants.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool autoMode, bool silent,
                                                           CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface) {}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

bool CIsSelfUpdateCommandExecutor::isCommandAllowed() {
    return true;
}

int CIsSelfUpdateCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    // a missing or unreadable flag reads as false
    const bool selfUpdate =
        m_metadataInterface->getBool(TOOL_NAMESPACE, report::MEMBER_IS_SELF_UPDATE);
    displayMessage(selfUpdate ? QStringLiteral("yes") : QStringLiteral("no"), true, true,
                   MessageInformation, 0);
    // The same value as the refused case above, so a caller has to read the text.
    return 1;
}
