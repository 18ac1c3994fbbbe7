/*
 * Decides whether a controller certificate is acceptable by comparing its SHA-256 fingerprint with
 * one kept in a small text file, which the first certificate seen creates. Hashing comes first and
 * needs no lock; the file check and a possible write then run under one process-wide mutex, so two
 * channels cannot both find the file missing and pin different certificates. A failure at any step
 * refuses the certificate.
 */
#include "plnk/PlnkCertificatePin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "core/DebugLog.h"
#include "crypto/Crypto.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"

namespace {

constexpr int kFingerprintBytes = 32;
constexpr int kPinFileMode = 0600;
constexpr qint64 kMaxPinFileBytes = 256;

std::mutex& pinMutex() {
    static std::mutex s_mutex;
    return s_mutex;
}

bool ensureDirectory(const QString& directory) {
    if (QFileInfo(directory).isDir()) {
        return true;
    }
    if (!QDir().mkpath(directory)) {
        return false;
    }
    // Owner-only access is set just on a directory created here; one that exists already keeps its
    // permissions.
    return QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

bool PlnkAcceptPinnedCertificate(const uint8_t* der, size_t length) {
    QByteArray fingerprint(kFingerprintBytes, '\0');
    if (kxsrv::crypto::_CreateMsgDigest(kxsrv::crypto::kAlgSha256, der, length, fingerprint.data(),
                                        size_t(fingerprint.size()), nullptr, 0) != 0) {
        return false;
    }
    const QByteArray hex = fingerprint.toHex();
    const QString path = CPlatform::hostPath(QString::fromLatin1(kPlnkCertificatePinFile));
    std::lock_guard<std::mutex> lock(pinMutex());
    QFile pin(path);
    if (pin.exists()) {
        if (!pin.open(QIODevice::ReadOnly)) {
            KXSRV_TRACE(kDebugError, "PlnkSecurity: Can't read the pinned BMX certificate\n");
            return false;
        }
        // trimmed() drops the newline written after the 64 hex digits. An existing but empty file
        // matches no fingerprint, so it refuses instead of pinning anew.
        const QByteArray pinned = pin.read(kMaxPinFileBytes).trimmed();
        if (pinned == hex) {
            return true;
        }
        KXSRV_TRACE(kDebugError,
                    "PlnkSecurity: BMX certificate %s differs from the pinned one %.64s\n",
                    hex.constData(), pinned.constData());
        return false;
    }
    if (!ensureDirectory(QFileInfo(path).absolutePath()) ||
        !CGlobal::writeFileAtomically(path, hex + '\n', kPinFileMode)) {
        KXSRV_TRACE(kDebugError, "PlnkSecurity: Can't pin the BMX certificate\n");
        return false;
    }
    KXSRV_TRACE(kDebugWarning, "PlnkSecurity: Pinned the BMX certificate %s\n", hex.constData());
    return true;
}
