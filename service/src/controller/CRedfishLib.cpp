/*
 * Logs in to the controller, keeps the connection and reads facts such as its security state and
 * firmware version. Detection comes first, because the detected type picks the way in: the virtual
 * network interface with an application token and then credentials, or a channel with a
 * certificate, credentials or blank ones. The setters only change stored state, which the next
 * login() uses, while the prove methods try new secrets without storing them. Locked methods call
 * each other while holding m_lock, so it has to stay a recursive mutex.
 */
#include "controller/CRedfishLib.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <cstring>

#include "bmx/BmxFacts.h"
#include "constants/ApplicationConstants.h"
#include "constants/Constants.h"
#include "controller/RedfishLibSupport.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "credentials/Credentials.h"
#include "global/CGlobal.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkChannel.h"
#include "plnk/PlnkSecurity.h"
#include "redfish/AppAccounts.h"
#include "redfish/ControllerDetection.h"
#include "smbios/SMBIOS.h"
#include "vnic/ApplicationSalt.h"
#include "vnic/VnicEndpoint.h"

namespace {

constexpr const char* kVnicServerName = "vnic:";
constexpr const char* kProductionState = "Production";

// a C text of a stored value for one call, wiped when it goes
struct CallText {
    // The pointers handed out below point into this buffer, so the object must outlive the call
    // that uses them.
    QByteArray bytes;
    explicit CallText(const QString& text) : bytes(text.toUtf8()) {}
    ~CallText() { WipeMemory(bytes.data(), size_t(bytes.size())); }
    const char* get() const { return bytes.constData(); }
    // Lets a call tell "no text given" from a text by passing null instead of an empty C string.
    const char* orNull() const { return bytes.isEmpty() ? nullptr : bytes.constData(); }
};

// the certificate login's record over texts held for one call
struct CertificateRecord {
    CallText certificateFile;
    CallText keyFile;
    CallText keyPassword;
    Credentials record;
    CertificateRecord(const QString& certificate, const QString& key, const QString& password)
        : certificateFile(certificate), keyFile(key), keyPassword(password) {
        // Zeroed first, so that the members not set here are null or 0 instead of stray memory.
        std::memset(&record, 0, sizeof record);
        record.CredentialType = kCredentialCertificate;
        record.pszCertificateFile = certificateFile.get();
        record.pszPrivateKeyFile = keyFile.get();
        record.pszKeyPassword = keyPassword.orNull();
    }
    // The record points into this object's own texts; a copy's record would go on pointing into
    // the original, and dangle once that is gone.
    CertificateRecord(const CertificateRecord&) = delete;
    CertificateRecord& operator=(const CertificateRecord&) = delete;
};

}  // namespace

CRedfishLib::CRedfishLib(const QString& userName, const QString& password, bool isRedfish,
                         const QString& certificatePath, const QString& privateKeyPath,
                         const QString& privateKeyPassword)
    : m_username(userName),
      m_password(password),
      m_certificatePath(certificatePath),
      m_privateKeyPath(privateKeyPath),
      m_privateKeyPassword(privateKeyPassword),
      m_isRedfish(isRedfish) {
    QMutexLocker locker(&m_lock);
    m_providerHeaders.Set(kProviderHeader, providerIdFor(isRedfish), true);
    int detected = detectBMXType();
    // Only a general failure is tried again, and only once; another error code goes straight on.
    // The pause holds up whoever constructs the object.
    if (detected == KXSRV_RC_GeneralFailure) {
        REDFISHLIB_LOG(
            LogLevel::Info,
            QStringLiteral("Detection of BMX failed. Will retry again after 10 seconds."));
        CGlobal::sleepMilliseconds(kDetectionRetryPauseMs);
        detected = detectBMXType();
    }
    // Both steps must come before login(): it reads m_appAccountExists to choose between token and
    // credentials, and it needs the server name to reach the interface.
    if (detected == KXSRV_RC_Success && m_bmxType == kBmxTypeVnic) {
        checkAppAccountExists(true);
        const int named = SetServerName(kVnicServerName);
        if (named != KXSRV_RC_Success) {
            REDFISHLIB_LOG(
                LogLevel::Error,
                resultLine("Error value from SetServerName is : %1 and error name is: %2", named));
        }
    }
    // A failed login does not stop construction. The object stays usable for a later login(), and
    // lastLoginFailure() tells about an attempt that was made.
    const int loggedIn = login();
    if (loggedIn != KXSRV_RC_Success) {
        REDFISHLIB_LOG(
            LogLevel::Error,
            resultLine("Error value from login is : %1 and error name is: %2", loggedIn));
    }
}

CRedfishLib::~CRedfishLib() {
    QMutexLocker locker(&m_lock);
    // The session is ended first, while the transport and the channel it may run over still exist.
    Logout();
    // the transport may run over m_channel: it goes first
    pTransport.reset();
    if (m_channel) {
        m_channel->Close();
        m_channel.reset();
    }
    WipeQString(m_password);
    WipeQString(m_privateKeyPassword);
}

int CRedfishLib::detectBMXType() {
    QMutexLocker locker(&m_lock);
    uint32_t type = 0;
    uint32_t securityState = 0;
    // The temporary UTF-8 text lives until the end of this full statement, which covers the call.
    // The security state returned here is not kept; getSecurityState reads it when it is needed.
    const int result = DetectBMX(HOST_APPLICATION_ID.toUtf8().constData(), type, securityState);
    if (result != KXSRV_RC_Success) {
        // The flag and the type are reset together, so a type from an earlier detection cannot
        // steer a later login.
        m_bmxTypeDetected = false;
        m_bmxType = 0;
        REDFISHLIB_LOG(
            LogLevel::Error,
            resultLine("Error value from DetectBMX is : %1 and error name is: %2", result));
        return result;
    }
    m_bmxType = type;
    m_bmxTypeDetected = true;
    REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("BMXType is %1").arg(type));
    return KXSRV_RC_Success;
}

bool CRedfishLib::recheckBMXDetection(bool recheck) {
    QMutexLocker locker(&m_lock);
    // Once a type has been detected it is kept: a recheck detects again only while the flag is
    // false. It does not log in; that is left to the caller.
    if (!recheck || m_bmxTypeDetected) {
        return m_bmxTypeDetected;
    }
    REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Rechecking detectyion of bmx type.."));
    detectBMXType();
    return m_bmxTypeDetected;
}

bool CRedfishLib::isAppAccountLogin() const {
    QMutexLocker locker(&m_lock);
    return m_bmxTypeDetected && m_bmxType == kBmxTypeVnic;
}

// Without recheck this gives the stored answer. With it, the interface is asked first and the
// account is looked up only when the interface is ready. False therefore means either "not found"
// or "could not be looked up"; m_vnicReady tells whether the interface was the obstacle.
bool CRedfishLib::checkAppAccountExists(bool recheck) {
    QMutexLocker locker(&m_lock);
    if (!recheck) {
        return m_appAccountExists;
    }
    bool answer = false;
    const int ready = VNIC::ReadyToUse();
    if (ready != KXSRV_RC_Success) {
        REDFISHLIB_LOG(
            LogLevel::Error,
            resultLine("Error value from ReadyToUse is : %1 and error name is: %2", ready));
        m_vnicReady = false;
    } else {
        m_vnicReady = true;
        bool found = false;
        const int looked = VNIC::AppIdExistsInTPM(HOST_APPLICATION_ID.toUtf8().constData(), found);
        if (looked != KXSRV_RC_Success) {
            REDFISHLIB_LOG(
                LogLevel::Error,
                resultLine("Error value from AppIdExistsInTPM is : %1 and error name is: %2",
                           looked));
        } else {
            answer = found;
            if (found) {
                REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Appaccount exists."));
            }
        }
    }
    // Stored on every path of a recheck, so a failed lookup also clears an earlier true and
    // login() goes to the credentials.
    m_appAccountExists = answer;
    return answer;
}

bool CRedfishLib::recheckAppAccount() {
    QMutexLocker locker(&m_lock);
    if (m_vnicReady) {
        return true;
    }
    REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Rechecking App account existence.."));
    const bool answer = checkAppAccountExists(true);
    if (answer) {
        const int named = SetServerName(kVnicServerName);
        if (named != KXSRV_RC_Success) {
            REDFISHLIB_LOG(
                LogLevel::Error,
                resultLine("Error value from SetServerName is : %1 and error name is: %2", named));
        } else {
            REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("SetServerName returned success"));
        }
    }
    return answer;
}

void CRedfishLib::setAppAccountExists(bool exists) {
    QMutexLocker locker(&m_lock);
    m_appAccountExists = exists;
    if (!exists) {
        REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("App account does not exist"));
        return;
    }
    // With the account in place the next login goes over the virtual interface, so the server name
    // is set now. No login is made here.
    const int named = SetServerName(kVnicServerName);
    if (named != KXSRV_RC_Success) {
        REDFISHLIB_LOG(
            LogLevel::Error,
            resultLine("Error value from SetServerName is : %1 and error name is: %2", named));
    }
}

void CRedfishLib::setAppAccountRemoved(bool removed) {
    QMutexLocker locker(&m_lock);
    // Removal changes only the flag; the current session and the server name are left as they are.
    m_appAccountExists = !removed;
    REDFISHLIB_LOG(LogLevel::Info, removed ? QStringLiteral("App account removed")
                                           : QStringLiteral("App account not removed"));
}

void CRedfishLib::setBMXCredentials(const QString& userName, const QString& password) {
    QMutexLocker locker(&m_lock);
    // Name and password change only as a pair. If either is empty the call does nothing, so a
    // stored name never ends up with another account's password.
    if (!userName.isEmpty() && !password.isEmpty()) {
        m_username = userName;
        // The old text is overwritten before the assignment lets go of it.
        WipeQString(m_password);
        m_password = password;
    }
}

void CRedfishLib::setBMXCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                    const QString& privateKeyPassword) {
    QMutexLocker locker(&m_lock);
    REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("In setBMXCertificate of redfishlib"));
    // The paths are taken over even when empty. An empty certificate path switches the certificate
    // login off, since loginOverChannel tests for it.
    m_certificatePath = certificatePath;
    m_privateKeyPath = privateKeyPath;
    if (!privateKeyPassword.isEmpty()) {
        WipeQString(m_privateKeyPassword);
        m_privateKeyPassword = privateKeyPassword;
    }
}

// ---- login ------------------------------------------------------------------

int CRedfishLib::login() {
    QMutexLocker locker(&m_lock);
    // Returns before noteLogin, so lastLoginFailure() keeps what an earlier attempt left there.
    if (!m_bmxTypeDetected) {
        REDFISHLIB_LOG(LogLevel::Info,
                       QStringLiteral(" Invalid bmx type detected. Login not performed"));
        return KXSRV_RC_GeneralFailure;
    }
    REDFISHLIB_LOG(LogLevel::Info, QStringLiteral(" Performing login.."));
    if (m_bmxType == kBmxTypeVnic) {
        return loginwithAppid();
    }
    if (m_bmxType == kBmxTypeChannelFirst || m_bmxType == kBmxTypeChannelSecond) {
        return loginOverChannel();
    }
    // Any other type has no way to log in and fails without sending anything.
    return KXSRV_RC_GeneralFailure;
}

// Tries the application token first when the account exists, then the stored name and password.
// Each attempt goes through noteLogin, so the result of the last one made is what
// lastLoginFailure() gives.
int CRedfishLib::loginwithAppid() {
    QMutexLocker locker(&m_lock);
    // no answer is kept of a login that sent nothing
    loginStatus = 0;
    if (m_appAccountExists) {
        // the token store's key is made with this installation's own salt
        kxsrv::TextBuffer salt;
        // Without the salt no token login is sent; its error code then stands as the result of the
        // attempt, and the credentials are tried next.
        int result = VNIC::GetApplicationSalt(salt);
        if (result == KXSRV_RC_Success) {
            result = Login(HOST_APPLICATION_ID.toUtf8().constData(),
                           HOST_APPLICATION_NAME.toUtf8().constData(), salt);
            // Wiped whether or not the login succeeded, since the salt is needed for this one call
            // only.
            WipeMemory(salt.data, salt.length);
        }
        if (result == KXSRV_RC_Success) {
            REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("login with Appid returned success"));
            logOutOnDestroy = false;
            return noteLogin(KXSRV_RC_Success, false);
        }
        REDFISHLIB_LOG(
            LogLevel::Error,
            resultLine("Error value from login with Appid is : %1 and error name is: %2", result));
        // Noted before the fallback, because the method may return below without another attempt.
        noteLogin(result, false);
    } else {
        noteLogin(KXSRV_RC_GeneralFailure, false);
    }
    REDFISHLIB_LOG(LogLevel::Info,
                   QStringLiteral("AppId does not exist or login with appid failed. Performing "
                                  "login with credentials."));
    if (m_username.isEmpty() || m_password.isEmpty()) {
        REDFISHLIB_LOG(LogLevel::Info,
                       QStringLiteral("Invalid credentials. Login not performed. "));
        // the application token's failure, when one was tried, stays the one kept
        return KXSRV_RC_GeneralFailure;
    }
    const CallText user(m_username);
    const CallText password(m_password);
    // Replaces the token's noted failure: a success clears it, and a failure is recorded as one
    // made with a password.
    const int result = noteLogin(Login(user.get(), password.get()), true);
    if (result != KXSRV_RC_Success) {
        REDFISHLIB_LOG(LogLevel::Error,
                       resultLine("Error value from loginwithAppid(with credentials) is : %1 and "
                                  "error message %2",
                                  result));
    } else {
        REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Login with credentials successful."));
    }
    logOutOnDestroy = false;
    return result;
}

// Keeps the details of a failed login and clears them on success. It copies loginStatus, so it
// must run before another request can change that. The result is passed through, which lets
// callers wrap a login call or return it directly.
int CRedfishLib::noteLogin(int result, bool withPassword) {
    QMutexLocker locker(&m_lock);
    m_lastLoginFailure = LoginFailure();
    if (result != KXSRV_RC_Success) {
        m_lastLoginFailure = {result, loginStatus, withPassword};
    }
    return result;
}

CRedfishLib::LoginFailure CRedfishLib::lastLoginFailure() const {
    // The copy is made under the lock, so the caller gets a code, status and flag that belong to
    // the same attempt.
    QMutexLocker locker(&m_lock);
    return m_lastLoginFailure;
}

// Opens a fresh channel and logs in with what is stored. A certificate goes first, and credentials
// follow only if it fails. Credentials alone skip the branches in the middle and are used in the
// fallback block. With neither, production gets a blank login and other states just the local
// server. A name without a password fails unsent.
int CRedfishLib::loginOverChannel() {
    QMutexLocker locker(&m_lock);
    loginStatus = 0;
    PlnkInitialize(nullptr);
    // A channel left from an earlier login is closed and dropped first, which also leaves
    // m_channel null for the state query below.
    if (m_channel) {
        REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Channel is not NULL"));
        m_channel->Close();
        m_channel.reset();
    } else {
        REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Channel is  NULL"));
    }
    // The state is read on a channel of the library's own, and the security
    // switch set by it before m_channel opens: a channel opened while
    // detection had security off would never run the key agreement.
    QString state;
    getSecurityState(state);
    const bool production = state == QLatin1String(kProductionState);
    const bool certificate = !m_certificatePath.isEmpty();
    const bool credentials = !m_username.isEmpty() && !m_password.isEmpty();
    // Set anew at each login, because the switch is not part of the channel object and may still
    // stand as an earlier step left it.
    if (production) {
        PlnkDisableSecurity();
    } else {
        PlnkEnableSecurity();
    }
    m_channel = std::make_unique<PLNK::Channel>(int(kPlnkKindDefault));
    REDFISHLIB_LOG(LogLevel::Info,
                   QStringLiteral("Channel handle value after channel creation is %1")
                       .arg(QString::asprintf("%p", static_cast<void*>(m_channel->hChannel))));

    int result = KXSRV_RC_GeneralFailure;
    // Starts as "credentials are stored", so a login with credentials only needs no branch of its
    // own below.
    bool fallback = credentials;
    if (certificate) {
        REDFISHLIB_LOG(LogLevel::Info,
                       QStringLiteral("Passing available BMX certificate to login"));
        // Lives to the end of this block, so the texts behind the record last through Login and
        // are wiped right after it.
        const CertificateRecord certificateLogin(m_certificatePath, m_privateKeyPath,
                                                 m_privateKeyPassword);
        UseLocalServer(m_channel.get());
        result = Login(&certificateLogin.record);
        // A certificate that was accepted ends the matter. If it failed and credentials are
        // stored, the block below makes a second attempt and its result replaces this one.
        fallback = credentials && result != KXSRV_RC_Success;
    } else if (!m_username.isEmpty() && m_password.isEmpty()) {
        // a user name without its password: nothing to log in with
        fallback = false;
        result = KXSRV_RC_GeneralFailure;
    } else if (!credentials) {
        if (production) {
            REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Performing login in production mode"));
            UseLocalServer(m_channel.get());
            result = Login("", "");
        } else {
            // Outside production no Login call is made without a secret; attaching to the local
            // server decides the result.
            result = UseLocalServer(m_channel.get());
        }
    }
    if (fallback) {
        if (production) {
            // the production state takes blank credentials; the stored ones are never sent
            REDFISHLIB_LOG(
                LogLevel::Info,
                QStringLiteral("BMX is in production mode, passing default credentials"));
            UseLocalServer(m_channel.get());
            result = Login("", "");
        } else {
            // The two log statements also do work: their arguments close the channel and create it
            // again, so that the credentials do not go over one a failed certificate login has
            // used. They cannot be dropped as mere logging.
            REDFISHLIB_LOG(
                LogLevel::Info,
                QStringLiteral("Channel close return code is %1").arg(m_channel->Close()));
            REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Channel create return code is %1")
                                               .arg(m_channel->Create(kPlnkKindDefault)));
            PlnkEnableSecurity();
            REDFISHLIB_LOG(LogLevel::Info,
                           QStringLiteral("Passing available BMX credentials to login"));
            const CallText user(m_username);
            const CallText password(m_password);
            UseLocalServer(m_channel.get());
            result = Login(user.get(), password.get());
        }
    }
    if (!m_isRedfish) {
        omitODataVersion = true;
    }
    REDFISHLIB_LOG(LogLevel::Info,
                   QStringLiteral("In CRedfishLib(), retCode of login is %1").arg(result));
    PlnkTerminate();
    // The flag says whether the stored password was really sent. A failed certificate followed by
    // credentials gives true; the same in production gives false, since blank ones were sent
    // there.
    return noteLogin(result, fallback && !production);
}

// ---- proving new credentials ---------------------------------------------------

LoginProof CRedfishLib::proveCredentials(const QString& userName, const QString& password) {
    QMutexLocker locker(&m_lock);
    // Half a pair is refused without contacting the controller.
    if (userName.isEmpty() || password.isEmpty()) {
        return LoginProof::Refused;
    }
    const CallText user(userName);
    const CallText secret(password);
    // Here the attempt runs on a separate client, so this object's session and stored credentials
    // stay as they are whatever the outcome.
    if (isAppAccountLogin()) {
        // a client of its own: its session ends with it
        redfish::Client probe;
        int result = probe.SetServerName(kVnicServerName);
        if (result == KXSRV_RC_Success) {
            result = probe.Login(user.get(), secret.get());
        }
        if (result != KXSRV_RC_Success) {
            REDFISHLIB_LOG(LogLevel::Error,
                           resultLine("Error value from login with the new credentials is : %1 "
                                      "and error name is: %2",
                                      result));
            return LoginProof::Refused;
        }
        return LoginProof::Accepted;
    }
    if (m_bmxTypeDetected &&
        (m_bmxType == kBmxTypeChannelFirst || m_bmxType == kBmxTypeChannelSecond)) {
        Credentials record;
        std::memset(&record, 0, sizeof record);
        record.CredentialType = kCredentialPassword;
        record.pszUserName = user.get();
        record.pszPassword = secret.get();
        // The record points into user and secret, which live until this method returns and are
        // then wiped.
        return proveOverOwnChannel(record);
    }
    REDFISHLIB_LOG(LogLevel::Info,
                   QStringLiteral(" Invalid bmx type detected. Login not performed"));
    return LoginProof::Refused;
}

LoginProof CRedfishLib::proveCertificate(const QString& certificatePath,
                                         const QString& privateKeyPath,
                                         const QString& privateKeyPassword) {
    QMutexLocker locker(&m_lock);
    // A certificate can be proved only over a channel. For another type, or none detected, the
    // answer is NotSent and not Refused, since the controller never judged it.
    if (!m_bmxTypeDetected ||
        (m_bmxType != kBmxTypeChannelFirst && m_bmxType != kBmxTypeChannelSecond)) {
        return LoginProof::NotSent;
    }
    const CertificateRecord certificateLogin(certificatePath, privateKeyPath, privateKeyPassword);
    return proveOverOwnChannel(certificateLogin.record);
}

// Takes no lock itself: both callers hold m_lock already. The record's texts belong to the caller
// and must last until this returns.
LoginProof CRedfishLib::proveOverOwnChannel(const Credentials& record) {
    PlnkInitialize(nullptr);
    QString state;
    getSecurityState(state);
    LoginProof proof = LoginProof::NotSent;
    // in "Production" the channel takes blank credentials and runs no login
    if (state != QLatin1String(kProductionState)) {
        PlnkEnableSecurity();
        const PLNKERR result = PlnkProveCredentials(&record);
        // Not supported says nothing about the secret, so it is kept apart from Refused; every
        // other error counts as a refusal.
        if (result == PLNKERR_NotSupported) {
            proof = LoginProof::NotSent;
        } else {
            proof = result == PLNKERR_Success ? LoginProof::Accepted : LoginProof::Refused;
            REDFISHLIB_LOG(LogLevel::Info,
                           QStringLiteral("The channel login with the new credentials returned %1")
                               .arg(int(result)));
        }
    }
    // Reached in production too, so each PlnkInitialize above has its matching call.
    PlnkTerminate();
    return proof;
}

// ---- controller facts -------------------------------------------------------

int CRedfishLib::getSecurityState(QString& state) {
    QMutexLocker locker(&m_lock);
    // m_channel may be null here, as it is during loginOverChannel and before the first channel
    // login.
    switch (BMX::GetSecurityState(m_channel.get())) {
        case 3:
            state = QLatin1String(kProductionState);
            REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("BMX is in Production mode"));
            break;
        case 4:
            state = QStringLiteral("High Security");
            REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("BMX is in High Security mode"));
            break;
        case 5:
            state = QStringLiteral("FIPS");
            REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("BMX is in FIPS mode"));
            break;
        case 6:
            state = QStringLiteral("CNSA");
            REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("BMX is in CNSA mode"));
            break;
        default:
            REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Security State in BMX is unknown"));
            break;
    }
    // The answer rests on the text alone, and an unknown code leaves the text untouched. The
    // caller must therefore pass an empty string, or an old state would count as a fresh one.
    return state.isEmpty() ? 1 : 0;
}

// The first group of the pattern is the generation, the second the version. Without a match both
// outputs keep their values, so they may be used only after true. The pattern is static and so is
// compiled once.
bool CRedfishLib::readFirmwareVersion(const QString& text, int& generation, float& version) {
    static const QRegularExpression pattern(BMX_VERSION_REGEX);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    generation = match.captured(1).toInt();
    version = match.captured(2).toFloat();
    return true;
}

namespace {

// Returns 0 when both outputs were set and 1 when the text was empty or did not match. Shared by
// the two methods below, which differ only in the channel they pass.
int firmwareVersionOn(PLNK::Channel* channel, int& generation, float& version) {
    kxsrv::TextBuffer text;
    BMX::GetFirmwareVersionString(text, channel);
    if (text.IsEmpty()) {
        return 1;
    }
    // The length is passed along, so the conversion does not depend on a terminating zero.
    if (!CRedfishLib::readFirmwareVersion(QString::fromUtf8(text.data, int(text.length)),
                                          generation, version)) {
        REDFISHLIB_LOG(LogLevel::Warn, QStringLiteral("Unable to get firmwareversion"));
        return 1;
    }
    return 0;
}

}  // namespace

int CRedfishLib::getFirmwareVersion(int& generation, float& version) {
    QMutexLocker locker(&m_lock);
    return firmwareVersionOn(m_channel.get(), generation, version);
}

int CRedfishLib::getFirmwareVersionStatic(int& generation, float& version) {
    // There is no object here, so no channel to pass and no m_lock to take.
    return firmwareVersionOn(nullptr, generation, version);
}

bool CRedfishLib::isTpmModuleAbsent() {
    // read afresh at every call, as the adapter's callers ask it once per run
    SMBIOS table(true);
    // The bit reports the module as present, so its absence is the negated answer.
    return !table.HasType224Bit0();
}
