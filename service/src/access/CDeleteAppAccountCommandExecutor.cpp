#include "access/CDeleteAppAccountCommandExecutor.h"

#include "access/AppAccountSupport.h"
#include "access/CBMXSeven.h"
#include "adapter/CTQSAdapter.h"

CDeleteAppAccountCommandExecutor::CDeleteAppAccountCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface) {}

CDeleteAppAccountCommandExecutor::~CDeleteAppAccountCommandExecutor() = default;

bool CDeleteAppAccountCommandExecutor::isCommandAllowed() {
    return checkAppAccountController(*this, QStringLiteral("remove"));
}

int CDeleteAppAccountCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    CBMXSeven bmxSeven;
    const int result = bmxSeven.removeAppAccount();
    if (result == 1) {
        showAppAccountMessage(*this, QStringLiteral("Failed to delete the app account"));
        return 1;
    }
    if (result == 0) {
        showAppAccountMessage(*this, QStringLiteral("App account has been deleted Successfully"));
    } else if (result == CBMXSeven::kAppAccountMissing) {
        showAppAccountMessage(*this, QStringLiteral("App account does not exist"));
    }
    if (CTQSAdapter* adapter = adapterBehind(m_metadataInterface)) {
        adapter->setAppAccountRemoved(true);
    }
    return 0;
}
