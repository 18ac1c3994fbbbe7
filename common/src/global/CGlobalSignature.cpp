/*
 * Verifies a detached signature over a data file with the public key of a certificate. The
 * certificate and its key are read first, then the signature, and the data file is hashed last, so
 * unusable input is reported before that work is done. The signature bytes are tried as they stand
 * and, where they decode as Base64, in decoded form too; one match is enough. Each failure is
 * logged and answered with false, and owning pointers release the OpenSSL objects on the early
 * returns.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <memory>

#include "global/CDataCoding.h"
#include "global/CGlobal.h"
#include "global/COpenSsl.h"

// A signature file holds a detached signature of the data file, raw or in
// Base64, made over the SHA-256 digest of the data with the private key of
// the certificate in the certificate file (RSA PKCS#1 v1.5 or ECDSA), the
// form "openssl dgst -sha256 -sign" writes. Anything else fails.

namespace {

template <typename T>
using OpenSslPtr = COpenSsl::Ptr<T>;

bool readWholeFile(const QString& path, QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // readAll() returns what it got before an error, so the error state must be asked afterwards;
    // on false, content may hold part of the file. An empty file counts as read.
    content = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool digestFile(const QString& path, QByteArray& digest) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData() reads the device to its end in blocks, so the data file is never held in memory as
    // a whole.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        return false;
    }
    digest = hash.result();
    return true;
}

// PEM first, then DER
OpenSslPtr<X509> parseCertificate(const QByteArray& content) {
    // The BIO reads straight from content without copying it, so content has to outlive it.
    OpenSslPtr<BIO> bio(BIO_new_mem_buf(content.constData(), content.size()));
    if (!bio) {
        return nullptr;
    }
    OpenSslPtr<X509> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        // d2i_X509() advances the pointer it is given, hence a local one. It starts at the first
        // byte again, however much the PEM attempt consumed.
        const auto* der = reinterpret_cast<const unsigned char*>(content.constData());
        certificate.reset(d2i_X509(nullptr, &der, content.size()));
    }
    return certificate;
}

bool verifyDigest(EVP_PKEY* key, const QByteArray& digest, const QByteArray& signature) {
    return COpenSsl::verifyDigest(key, EVP_sha256(),
                                  reinterpret_cast<const unsigned char*>(digest.constData()),
                                  static_cast<size_t>(digest.size()),
                                  reinterpret_cast<const unsigned char*>(signature.constData()),
                                  static_cast<size_t>(signature.size()));
}

}  // namespace

bool CGlobal::verifySignatureFile(const QString& dataFile, const QString& signatureFile,
                                  const QString& certificateFile, bool flag) {
    // the flag selects nothing: the aggregate-hash check and the hash-list
    // check verify their signature files the same way
    Q_UNUSED(flag);
    QByteArray certificateText;
    OpenSslPtr<X509> certificate;
    if (readWholeFile(certificateFile, certificateText)) {
        certificate = parseCertificate(certificateText);
    }
    if (!certificate) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to read the certificate %1").arg(certificateFile));
        return false;
    }
    OpenSslPtr<EVP_PKEY> key(X509_get_pubkey(certificate.get()));
    if (!key || (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA &&
                 EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unsupported key in the certificate %1").arg(certificateFile));
        return false;
    }
    QByteArray signature;
    // readWholeFile() accepts an empty file, so emptiness is tested here.
    if (!readWholeFile(signatureFile, signature) || signature.isEmpty()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to read the signature file %1").arg(signatureFile));
        return false;
    }
    QByteArray digest;
    if (!digestFile(dataFile, digest)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to read the signed file %1").arg(dataFile));
        return false;
    }
    // The form is tried, not detected: a raw signature whose bytes happen to be Base64 text is
    // still checked raw first.
    QList<QByteArray> candidates{signature};
    QByteArray decoded;
    if (CDataCoding::fromBase64Strict(signature, decoded) && !decoded.isEmpty()) {
        candidates.append(decoded);
    }
    for (const QByteArray& candidate : candidates) {
        if (verifyDigest(key.get(), digest, candidate)) {
            return true;
        }
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Signature verification of %1 failed").arg(dataFile));
    return false;
}
