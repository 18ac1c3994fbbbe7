/*
 * Drops the application account by passing CBMXSeven the credentials the adapter holds, then tells
 * the adapter that the account is gone. The credentials are reloaded from the store first, because
 * the running process may hold older ones.
 */
#include "access/CDeleteAppAccountCommandExecutor.h"

#include "access/AppAccountSupport.h"
#include "access/CBMXSeven.h"
#include "adapter/CTQSAdapter.h"
#include "controller/RedfishLibSupport.h"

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
    // with no token in the local store, this host's account on the
    // controller is looked for under the stored user name and password
    QString userName;
    QString password;
    // Without an adapter both strings stay empty and the removal is still tried, since a token in
    // the local store can be enough.
    if (CTQSAdapter* adapter = adapterBehind(m_metadataInterface)) {
        (void)adapter->reloadStoredCredentials();  // 1: nothing new to load, the held ones stand
        adapter->getBMXCredentials(userName, password);
    }
    CBMXSeven bmxSeven;
    const int result = bmxSeven.removeAppAccount(userName, password);
    WipeQString(password);
    if (result == 1) {
        showAppAccountMessage(*this, QStringLiteral("Failed to delete the app account"));
        return 1;
    }
    if (result == 0) {
        showAppAccountMessage(*this, QStringLiteral("App account has been deleted Successfully"));
    } else if (result == CBMXSeven::kAppAccountMissing) {
        showAppAccountMessage(*this, QStringLiteral("App account does not exist"));
    }
    // An account that was missing already is handled like a deleted one, so repeating the command
    // still returns 0.
    if (CTQSAdapter* adapter = adapterBehind(m_metadataInterface)) {
        adapter->setAppAccountRemoved(true);
    }
    return 0;
}
