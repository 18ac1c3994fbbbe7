/*
 * Registers an application account on the controller with a user name and password and leaves its
 * token in local storage. execute() runs the controller check, asks for a password if none was
 * given, hands both to CBMXSeven and translates the result code and the TokenFailure details into
 * messages. The password sits in a member and is wiped as soon as the registration call returns.
 * When the account exists at the end, the adapter behind the metadata interface is told.
 */
#include "access/CCreateAppAccountCommandExecutor.h"

#include "access/AppAccountSupport.h"
#include "access/CBMXSeven.h"
#include "adapter/CTQSAdapter.h"
#include "controller/RedfishLibSupport.h"
#include "core/ResultCodes.h"
#include "global/CGlobal.h"

const QString CCreateAppAccountCommandExecutor::kPasswordPrompt =
    QStringLiteral("Enter BMX password :");

namespace {
// why an account was made but its token not kept, and an account left behind;
// %1 the library's text of the result, %2 the result
const QString kTokenNotStored = QStringLiteral("The app token could not be stored in TPM: %1 (%2)");
const QString kTokenNotGiven = QStringLiteral("BMX answered without an app token");
const QString kAccountLeft =
    QStringLiteral("The app account created in BMX could not be removed: %1 (%2)");
// why the registration failed
const QString kEmptyCredentials = QStringLiteral("The BMX user name or password given is empty");
const QString kLoginRefused =
    QStringLiteral("BMX refused the login with the user name and password given");
const QString kNotRegistered = QStringLiteral("BMX did not register the app account: %1 (%2)");

QString resultText(const QString& pattern, int result) {
    return pattern.arg(QString::fromLatin1(ResultCodeToText(result))).arg(result);
}

// the one line that says why a registration failed; empty when it did not run
QString registrationFailure(int result) {
    switch (result) {
        case KXSRV_RC_Success:
            return QString();
        case KXSRV_RC_InvalidParameter:
        case KXSRV_RC_MissingParameter:
            return kEmptyCredentials;
        case KXSRV_RC_AccessDenied:
            return kLoginRefused;
        default:
            return resultText(kNotRegistered, result);
    }
}
}  // namespace

CCreateAppAccountCommandExecutor::CCreateAppAccountCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, const QString& userName,
    const QString& password)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_userName(userName),
      m_password(password) {}

// Covers the runs in which execute() is refused or not called at all, where the password would
// otherwise stay in memory; after a full run it is already wiped.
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
    // Only typed input is trimmed here; a password handed to the constructor is used with its
    // spaces.
    if (m_password.isEmpty()) {
        // "-p" alone: the password need not stand on the command line
        m_password = CGlobal::readPassword(kPasswordPrompt, false).trimmed();
    }
    CBMXSeven bmxSeven;
    CBMXSeven::TokenFailure failure;
    const int result = bmxSeven.createAppAccount(m_userName, m_password, &failure);
    WipeQString(m_password);
    // Three codes mean failure: 1 when the registration itself failed, the other two when the
    // account was made but its token was not kept. Only the details that belong to the code are
    // read from failure.
    if (result == 1 || result == CBMXSeven::kTokenNotKept ||
        result == CBMXSeven::kTokenNotKeptAccountLeft) {
        showAppAccountMessage(*this, QStringLiteral("Failed to create the app account"));
        if (result == 1) {
            showAppAccountMessage(*this, registrationFailure(failure.registration));
        } else {
            // KXSRV_RC_NotFound means that the answer held no token, so there is no storage error
            // to quote.
            showAppAccountMessage(*this, failure.token == KXSRV_RC_NotFound
                                             ? kTokenNotGiven
                                             : resultText(kTokenNotStored, failure.token));
        }
        if (result == CBMXSeven::kTokenNotKeptAccountLeft) {
            showAppAccountMessage(*this, resultText(kAccountLeft, failure.removal));
        }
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
    // Reached for a new account and for one already there, so the adapter learns of the account in
    // both cases.
    if (CTQSAdapter* adapter = adapterBehind(m_metadataInterface)) {
        adapter->setAppAccountExists(true);
    }
    return 0;
}
