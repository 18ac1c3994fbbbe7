// The namespace adapter's controller client: when it is created or replaced
// and with which credentials, the adapter's queries about the controller,
// and the component download.

#include <QMutexLocker>
#include <QRecursiveMutex>

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "global/CGlobal.h"

// Replaces the shared pointer; whoever took a copy through redfishLib() keeps using the former
// object. Pass lockHeld as true when the caller holds the lock file: it is then neither taken nor
// released here.
void CTQSAdapter::createClient(const QString& userName, const QString& password, bool lockHeld) {
    QMutexLocker locker(m_mutex.get());
    // without the lock the client is made all the same, as before any lock file
    const bool locked = !lockHeld && lockRestFile() == 0;
    // the constructor detects the controller and logs in; failures stay in its state
    m_redfishlib = std::make_shared<CRedfishLib>(userName, password, m_isRedfish, m_certificatePath,
                                                 m_privateKeyPath, m_privateKeyPassword);
    // Ready means that a client object exists, not that detection or login worked. Those are asked
    // separately, for instance through typeUndetected().
    m_redfishlibReady = true;
    if (locked) {
        unlockRestFile();
    }
}

// Creates the client on first use with the stored credentials. The reference is valid only until
// the client is released or replaced, so callers keep m_mutex locked while they use it. The mutex
// has to be recursive, as they already hold it when this method locks it again.
CRedfishLib& CTQSAdapter::client(bool lockHeld) {
    QMutexLocker locker(m_mutex.get());
    if (!m_redfishlibReady) {
        QString userName;
        QString password;
        getBMXCredentials(userName, password);
        createClient(userName, password, lockHeld);
    }
    return *m_redfishlib;
}

// May return null, as it never creates a client. The copy keeps the object alive after
// releaseClient().
std::shared_ptr<CRedfishLib> CTQSAdapter::redfishLib() const {
    QMutexLocker locker(m_mutex.get());
    return m_redfishlib;
}

void CTQSAdapter::ensureClient() {
    QMutexLocker locker(m_mutex.get());
    if (!m_redfishlibReady) {
        client(false);
    }
}

// Runs one proof with both the mutex and the lock file held. A lock that cannot be had is also
// answered with Refused, so this answer alone does not show that the controller turned the login
// down.
LoginProof CTQSAdapter::proveUnderLock(const std::function<LoginProof(CRedfishLib&)>& proof) {
    QMutexLocker locker(m_mutex.get());
    if (lockRestFile() != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to lock bmxrest.lock"));
        return LoginProof::Refused;
    }
    const LoginProof answer = proof(client(true));
    unlockRestFile();
    return answer;
}

LoginProof CTQSAdapter::proveCredentials(const QString& userName, const QString& password) {
    return proveUnderLock(
        [&](CRedfishLib& lib) { return lib.proveCredentials(userName, password); });
}

LoginProof CTQSAdapter::proveCertificate(const QString& certificatePath,
                                         const QString& privateKeyPath,
                                         const QString& privateKeyPassword) {
    return proveUnderLock([&](CRedfishLib& lib) {
        return lib.proveCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    });
}

// Not the opposite of isBMXTypeDetected(): without a client both answer false, because nothing has
// been tried yet.
bool CTQSAdapter::typeUndetected() {
    QMutexLocker locker(m_mutex.get());
    return m_redfishlibReady && !m_redfishlib->recheckBMXDetection(false);
}

void CTQSAdapter::updateClientCredentials(bool certificate) {
    QMutexLocker locker(m_mutex.get());
    // A client made now reads the current credentials and certificate members in createClient(),
    // so there is nothing left to update.
    if (!m_redfishlibReady) {
        client(false);
        return;
    }
    if (certificate) {
        m_redfishlib->setBMXCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
        return;
    }
    QString userName;
    QString password;
    getBMXCredentials(userName, password);
    m_redfishlib->setBMXCredentials(userName, password);
}

void CTQSAdapter::releaseClient() {
    QMutexLocker locker(m_mutex.get());
    // another holder's requests keep their object; the last one's drop logs out
    if (m_redfishlib) {
        // The lock file is held while the object is dropped because its destructor may talk to the
        // controller. If the lock cannot be had, the client is dropped all the same.
        const bool locked = lockRestFile() == 0;
        m_redfishlib.reset();
        if (locked) {
            unlockRestFile();
        }
    }
    m_redfishlibReady = false;
}

// ---- queries: they never create the client --------------------------------------------

bool CTQSAdapter::isBMX7() const {
    QMutexLocker locker(m_mutex.get());
    // The ready flag is tested first so that the pointer is not touched before a client exists.
    return m_redfishlibReady && m_redfishlib->isAppAccountLogin();
}

bool CTQSAdapter::isBMXTypeDetected(bool recheck) {
    QMutexLocker locker(m_mutex.get());
    return m_redfishlibReady && m_redfishlib->recheckBMXDetection(recheck);
}

bool CTQSAdapter::hasAppAccount(bool recheck) {
    QMutexLocker locker(m_mutex.get());
    return m_redfishlibReady && m_redfishlib->checkAppAccountExists(recheck);
}

// ---- operations -------------------------------------------------------------------

void CTQSAdapter::initialiseRedfishLib() {
    QMutexLocker locker(m_mutex.get());
    client(false).recheckAppAccount();
}

bool CTQSAdapter::resetSession(const QString& userName, const QString& password) {
    QMutexLocker locker(m_mutex.get());
    // The old client goes first, so that its logout, if nobody else holds it, comes before the new
    // login. The new client uses the credentials passed in, not the stored ones.
    releaseClient();
    createClient(userName, password, false);
    // Says only that the client was replaced; a failed login stays in the client's state.
    return true;
}

void CTQSAdapter::setAppAccountExists(bool exists) {
    QMutexLocker locker(m_mutex.get());
    client(false).setAppAccountExists(exists);
}

void CTQSAdapter::setAppAccountRemoved(bool removed) {
    QMutexLocker locker(m_mutex.get());
    client(false).setAppAccountRemoved(removed);
}

int CTQSAdapter::getBMXFirmwareVersion(int& generation, float& version, bool overChannel) {
    QMutexLocker locker(m_mutex.get());
    // Without a client both checks are false, so a first call goes on to the query.
    if (typeUndetected() || isBMX7()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Bmx firmware Version not detected as bmx type is 7 "
                                               "or bmx type could not be detected."));
        return 1;
    }
    if (lockRestFile() != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to lock bmxrest.lock"));
        return 1;
    }
    // The static query needs no client and creates none, but it runs under the same lock file as
    // the other one.
    const int result = overChannel ? CRedfishLib::getFirmwareVersionStatic(generation, version)
                                   : client(true).getFirmwareVersion(generation, version);
    unlockRestFile();
    return result;
}

// Returns 0 if the firmware is new enough, kCodeFirmwareTooOld if it is not, and otherwise the
// code of the failed version query, so a nonzero result does not by itself mean old firmware.
int CTQSAdapter::checkMinimumBMXVersion() {
    int generation = 0;
    float version = 0.0f;
    const int result = getBMXFirmwareVersion(generation, version, false);
    if (result != 0) {
        return result;
    }
    // The version number counts only within the minimum generation. A newer generation passes even
    // with a lower version number, and an older one fails even with a higher one.
    if (generation != kMinimumGeneration) {
        return generation > kMinimumGeneration ? 0 : kCodeFirmwareTooOld;
    }
    return version >= kMinimumGeneration4Version ? 0 : kCodeFirmwareTooOld;
}

int CTQSAdapter::downloadComponent(const QString& componentFile, const QString& destination,
                                   qint64 sizeBytes) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Performing component download from %1 to path %2")
                                .arg(componentFile, destination));
    // The limit is derived from the expected size and handed to the download call.
    const qint64 maxBytes = CRedfishLib::downloadLimitBytes(sizeBytes);
    QMutexLocker locker(m_mutex.get());
    QByteArray response;
    bool done = false;
    // The response and the done flag are there for attemptUnderLock() and are dropped here; the
    // caller gets only the result code.
    return attemptUnderLock(
        [&](CRedfishLib& lib, QString& answer, QString& etag) {
            return lib.executeDownloadCall(componentFile, destination, maxBytes, answer, etag, 0);
        },
        response, done);
}
