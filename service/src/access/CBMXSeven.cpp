/*
 * Detects the controller type and creates or removes the application account; a failing library
 * code is logged by name and reduced to the few results the caller knows. Creation and removal
 * both start with checkStore, and whether the token store holds the application id decides the
 * path: creation stops if it does, removal then drops the token, and otherwise turns to the
 * account on the controller. The small classes at the top hold the identity, the salt and the
 * login as bytes during a call, the last two wiped on the way out.
 */
#include "access/CBMXSeven.h"

#include <QByteArray>

#include "constants/ApplicationConstants.h"
#include "core/ResultCodes.h"
#include "core/TextBuffer.h"
#include "core/Utilities.h"
#include "global/CGlobal.h"
#include "redfish/AppAccounts.h"
#include "redfish/ControllerDetection.h"
#include "redfish/RedfishClient.h"
#include "vnic/ApplicationSalt.h"
#include "vnic/VnicEndpoint.h"

namespace {

constexpr const char kSource[] = "bmxseven";

void logLine(int level, const QString& message) {
    CGlobal::log(level, kSource, __LINE__, message);
}

void logFailure(const char* step, int code) {
    logLine(LogLevel::Error, QStringLiteral("Error value from %1 is : %2 and error name is: %3")
                                 .arg(QString::fromLatin1(step))
                                 .arg(code)
                                 .arg(QString::fromLatin1(ResultCodeToText(code))));
}

// UTF-8 bytes of a text, wiped when let go: the password passes through here
class SecretBytes {
public:
    explicit SecretBytes(const QString& text) : m_bytes(text.toUtf8()) {}
    ~SecretBytes() { WipeMemory(m_bytes.data(), size_t(m_bytes.size())); }
    // No copies: a copied QByteArray shares its buffer, and data() in the destructor would then
    // detach and wipe a fresh copy instead of the shared bytes.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // up to the first zero byte
    const char* text() const { return m_bytes.constData(); }

private:
    QByteArray m_bytes;
};

// the virtual NIC answers and the store can be read: 0 with present set
int checkStore(const kxsrv::TextBuffer& appId, bool& present) {
    // The connection is proved before the store is asked; either failure ends in 1, and present
    // counts only when 0 comes back.
    int result = VNIC::ReadyToUse();
    if (result != KXSRV_RC_Success) {
        logFailure("ReadyToUse", result);
        return 1;
    }
    result = VNIC::AppIdExistsInTPM(appId, present);
    if (result != KXSRV_RC_Success) {
        logFailure("AppIdExistsInTPM", result);
        return 1;
    }
    return 0;
}

// the installation's salt, wiped when let go
class Salt {
public:
    Salt() : m_result(VNIC::GetApplicationSalt(m_salt)) {
        if (m_result != KXSRV_RC_Success) {
            logFailure("GetApplicationSalt", m_result);
        }
    }
    ~Salt() { WipeMemory(m_salt.data, m_salt.length); }
    Salt(const Salt&) = delete;
    Salt& operator=(const Salt&) = delete;
    bool ok() const { return m_result == KXSRV_RC_Success; }
    const kxsrv::TextBuffer& text() const { return m_salt; }

private:
    // Has to stay declared before m_result: members are initialised in this order, and m_result's
    // initialiser fills this buffer.
    kxsrv::TextBuffer m_salt;
    int m_result;
};

// the agent's host-application id and name as the library takes them
class Identity {
public:
    Identity() : m_id(HOST_APPLICATION_ID.toUtf8()), m_name(HOST_APPLICATION_NAME.toUtf8()) {}
    // The pointer belongs to m_id, so the Identity object has to outlive the call that uses the
    // buffer; the methods below keep one as a local.
    kxsrv::TextBuffer id() const { return kxsrv::TextBuffer::Borrowed(m_id.constData()); }
    kxsrv::TextBuffer name() const { return kxsrv::TextBuffer::Borrowed(m_name.constData()); }

private:
    QByteArray m_id;
    QByteArray m_name;
};

}  // namespace

int CBMXSeven::detectBMXTypeForAppAccount(uint32_t& type) {
    const Identity identity;
    // A local takes the answer, so that type stays untouched when the virtual NIC cannot be
    // reached.
    uint32_t detected = kBmxTypeNotDetected;
    uint32_t securityState = 0;
    const int result = DetectBMX(identity.id(), detected, securityState);
    if (result == KXSRV_RC_Success) {
        logLine(LogLevel::Info, QStringLiteral("BMXType is %1").arg(detected));
        type = detected;
        return 0;
    }
    logFailure("DetectBMX", result);
    if (result == KXSRV_RC_VnicConnectFailure) {
        return kVnicUnreachable;
    }
    type = kBmxTypeNotDetected;
    return 1;
}

int CBMXSeven::createAppAccount(const QString& userName, const QString& password,
                                TokenFailure* failure) {
    const Identity identity;
    bool present = false;
    if (checkStore(identity.id(), present) != 0) {
        return 1;
    }
    // Tested before the user name and password, so an existing token gives 132 even when these are
    // null.
    if (present) {
        logLine(LogLevel::Info, QStringLiteral("App account already exists."));
        return kAppAccountExists;
    }
    logLine(LogLevel::Info, QStringLiteral("App account does not exist."));
    // isNull and not isEmpty: QString() stops here, while QString("") goes on to the registration.
    if (userName.isNull() || password.isNull()) {
        logLine(LogLevel::Error,
                QStringLiteral("User name or password is null. App account not created."));
        if (failure != nullptr) {
            failure->registration = KXSRV_RC_MissingParameter;
        }
        return 1;
    }
    const Salt salt;
    if (!salt.ok()) {
        return 1;
    }
    const SecretBytes user(userName);
    const SecretBytes secret(password);
    VNIC::TokenNotKept notKept;
    const int result = VNIC::GenerateAndSaveAppToken(
        identity.id(), identity.name(), salt.text(), kxsrv::TextBuffer::Borrowed(user.text()),
        kxsrv::TextBuffer::Borrowed(secret.text()), &notKept);
    if (result != KXSRV_RC_Success) {
        logFailure("GenerateAndSaveAppToken", result);
        if (failure != nullptr) {
            failure->registration = result;
        }
        // Without this flag the failure is a plain 1. With it, the account was made but its token
        // not kept: result -33 and removal 0 give token -33, removal 0 and the return value 135;
        // any other removal code gives 136.
        if (!notKept.happened) {
            return 1;
        }
        if (failure != nullptr) {
            failure->token = result;
            failure->removal = notKept.removal;
        }
        if (notKept.removal != KXSRV_RC_Success) {
            logFailure("RemoveAppTokenBMX", notKept.removal);
            return kTokenNotKeptAccountLeft;
        }
        logLine(LogLevel::Info,
                QStringLiteral("App account removed from BMX: its token could not be kept."));
        return kTokenNotKept;
    }
    logLine(LogLevel::Info, QStringLiteral("Appaccount creation successful."));
    // only records whether the virtual-NIC address can be formed: the client
    // never opens a session
    redfish::Client client;
    const int named = client.SetServerName("vnic:");
    // Logged and nothing more: the account and its token are in place by now, so the result stays
    // 0.
    if (named != KXSRV_RC_Success) {
        logFailure("SetServerName", named);
    }
    return 0;
}

int CBMXSeven::removeAppAccount(const QString& userName, const QString& password) {
    const Identity identity;
    bool present = false;
    if (checkStore(identity.id(), present) != 0) {
        return 1;
    }
    if (!present) {
        logLine(LogLevel::Info, QStringLiteral("App account does not exist."));
        // The store holds no token to log in with, so the user name and password are used; on the
        // other path they are not needed.
        return removeControllerAccount(userName, password);
    }
    logLine(LogLevel::Info, QStringLiteral("App account exists."));
    const Salt salt;
    if (!salt.ok()) {
        return 1;
    }
    const int result = VNIC::RemoveAppToken(identity.id(), identity.name(), salt.text());
    if (result != KXSRV_RC_Success) {
        logFailure("RemoveAppToken", result);
        return 1;
    }
    logLine(LogLevel::Info, QStringLiteral("Removal of app account  successfull"));
    return 0;
}

int CBMXSeven::removeControllerAccount(const QString& userName, const QString& password) {
    // Covers null as well, so removeAppAccount called with its default arguments ends in 133 when
    // no token is stored.
    if (userName.isEmpty() || password.isEmpty()) {
        logLine(LogLevel::Info,
                QStringLiteral("No BMX user name and password held: the app accounts in BMX are "
                               "not looked at."));
        return kAppAccountMissing;
    }
    // an account left behind by a creation whose token was not kept: the
    // token login cannot reach it, the user name and password can
    const Identity identity;
    // Declared before login, and so destroyed after it: login's buffers are made from pointers
    // into these bytes.
    const SecretBytes user(userName);
    const SecretBytes secret(password);
    BMX::VNIC::LoginCredentials login;
    login.userName = kxsrv::TextBuffer::Borrowed(user.text());
    login.password = kxsrv::TextBuffer::Borrowed(secret.text());
    bool removed = false;
    const int result = VNIC::RemoveAppTokenBMX(identity.id(), identity.name(), login, &removed);
    if (result != KXSRV_RC_Success) {
        logFailure("RemoveAppTokenBMX", result);
        return 1;
    }
    // The call can succeed without having removed an account; this flag tells 133 from 0.
    if (!removed) {
        return kAppAccountMissing;
    }
    logLine(LogLevel::Info, QStringLiteral("Removal of app account  successfull"));
    return 0;
}
