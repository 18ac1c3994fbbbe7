#include "access/CCreateAppAccountCommandExecutor.h"

#include "access/AppAccountSupport.h"
#include "access/CBMXSeven.h"
#include "adapter/CTQSAdapter.h"
#include "controller/RedfishLibSupport.h"
#include "global/CGlobal.h"

const QString CCreateAppAccountCommandExecutor::kPasswordPrompt =
    QStringLiteral("Enter BMX password :");

CCreateAppAccountCommandExecutor::CCreateAppAccountCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, const QString& userName,
    const QString& password)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_userName(userName),
      m_password(password) {}

CCreateAppAccountCommandExecutor::~CCreateAppAccountCommandExecutor() {
    WipeQString(m_password);
}

bool CCreateAppAccountCommandExecutor::isCommandAllowed() {
    return checkAppAccountController(*this, QStringLiteral("create"));
}

int CCreateAppAccountCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    if (m_password.isEmpty()) {
        // "-p" alone: the password need not stand on the command line
        m_password = CGlobal::readPassword(kPasswordPrompt, false).trimmed();
    }
    CBMXSeven bmxSeven;
    const int result = bmxSeven.createAppAccount(m_userName, m_password);
    WipeQString(m_password);
    if (result == 1) {
        showAppAccountMessage(*this, QStringLiteral("Failed to create the app account"));
        return 1;
    }
    if (result == 0) {
        showAppAccountMessage(
            *this, QStringLiteral("App account successfully created in BMX and stored in TPM. Use "
                                  "the command orq appaccount delete to delete the app account "
                                  "from TPM"));
    } else if (result == CBMXSeven::kAppAccountExists) {
        showAppAccountMessage(*this, QStringLiteral("App account already exists"));
    }
    if (CTQSAdapter* adapter = adapterBehind(m_metadataInterface)) {
        adapter->setAppAccountExists(true);
    }
    return 0;
}
