/*
 * Runs PublicKeyContext against certificates, keys and bundles freshly made by the openssl
 * command. The tests share one life cycle: a context starts empty, takes a certificate, then a
 * private key that must match it, or both at once from a bundle, and refuses to have them
 * replaced. Validation reads CA files below the test's own root directory, so each case arranges
 * those files before it asks for a verdict. Signatures are checked in both directions, each side
 * verifying what the other has signed.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <memory>

#include "COrqTest.h"
#include "TestPki.h"
#include "core/ResultCodes.h"
#include "crypto/Crypto.h"
#include "crypto/PublicKeyContext.h"

using namespace kxsrv::crypto;

namespace {
// Used as the subject of the "factory" CA in the validation test. The certificate issued by that
// CA has a different subject, so it is recognised as a default certificate by its issuer and not
// by its own name.
constexpr const char* kDefaultIssuerSubject =
    "/C=US/ST=Texas/L=Round Rock/O=BMX Server Maker Inc/OU=Management Controller/CN=BMX Default CA";
}

// Certificates and keys made by the openssl command, read by the wrapper.
class PublicKeyContextTest : public CPkiTest {
protected:
    // a context holding name's certificate (and key when withKey)
    std::unique_ptr<PublicKeyContext> load(const QString& name, bool withKey = false) {
        auto context = std::make_unique<PublicKeyContext>();
        const QByteArray pem = pki().read(pki().certificatePath(name));
        // A failed import is recorded but the context is still returned, so the calling test goes
        // on with an empty one.
        EXPECT_EQ(context->ImportCertificate(pem.constData(), size_t(pem.size()), 0), 0);
        // The certificate has to be in place first, because a private key is refused by a context
        // without one. Leaving withKey false gives a context that can verify but not sign.
        if (withKey) {
            const QByteArray key = pki().read(pki().keyPath(name));
            EXPECT_EQ(context->ImportPrivateKey(key.constData(), size_t(key.size()), nullptr, 0),
                      0);
        }
        return context;
    }
};

TEST_F(PublicKeyContextTest, CertificatesInPemAndDerAndTheirKeyTypes) {
    const struct {
        const char* kind;
        int result;
        // 0 where the certificate is refused. Valid certificates with other curves or RSA sizes
        // fail with InvalidAlgorithm, which keeps them apart from unreadable data.
        uint32_t keyType;
    } cases[] = {
        {"ec", 0, kAlgEcP384},
        {"rsa2048", 0, kAlgRsa2048},
        {"ec256", KXSRV_RC_InvalidAlgorithm, 0},
        {"rsa3072", KXSRV_RC_InvalidAlgorithm, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const QString name = QString("cert-") + c.kind;
        pki().makeSelfSigned(name, "/CN=" + name, c.kind);
        // Both forms go through the same call with the same last argument, so the encoding has to
        // be recognised from the bytes.
        for (const QByteArray& bytes : {pki().read(pki().certificatePath(name)), pki().der(name)}) {
            PublicKeyContext context;
            EXPECT_EQ(context.ImportCertificate(bytes.constData(), size_t(bytes.size()), 0),
                      c.result);
            // A refused certificate must leave no trace: no key type, no certificate and no public
            // key.
            EXPECT_EQ(context.GetKeyType(), c.keyType);
            EXPECT_EQ(context.HasCertificate(), c.result == 0);
            EXPECT_EQ(context.HasPublicKey(), c.result == 0);
            EXPECT_FALSE(context.HasPrivateKey());
        }
    }
    // once present, nothing replaces it
    std::unique_ptr<PublicKeyContext> context = load("cert-ec");
    const QByteArray der = pki().der("cert-ec");
    // Even the same certificate in its other form is refused. A context is meant for one
    // certificate, and using another takes a new object.
    EXPECT_EQ(context->ImportCertificate(der.constData(), size_t(der.size()), 0),
              KXSRV_RC_InvalidOperation);

    // too short to be taken for PEM, and then not DER either
    PublicKeyContext shortPem;
    EXPECT_EQ(shortPem.ImportCertificate("-----BEGI", 9, 0), KXSRV_RC_InvalidDataFormat);
    PublicKeyContext garbage;
    // The length of 34 includes the terminating zero: 27 for the header line, 1 for its line
    // break, 4 for the data, 1 for the second break and 1 for the terminator. The header marks it
    // as PEM, but there is no end line.
    EXPECT_EQ(garbage.ImportCertificate("-----BEGIN CERTIFICATE-----\nAAAA\n", 34, 0),
              KXSRV_RC_InvalidDataFormat);
}

TEST_F(PublicKeyContextTest, ValidationAgainstTheTrustStore) {
    pki().makeSelfSigned("ca", "/O=Test/CN=Test CA");
    pki().makeIssued("bmx", "/O=Test/CN=bmx", "ca");
    pki().makeSelfSigned("lonely", "/CN=lonely");
    pki().makeSelfSigned("factory", kDefaultIssuerSubject);
    pki().makeIssued("default", "/CN=bmx-default", "factory");

    std::unique_ptr<PublicKeyContext> selfSigned = load("lonely");
    EXPECT_TRUE(selfSigned->IsSelfSigned());
    // A self-signed certificate gets a code of its own instead of the general chain error, so a
    // caller can treat the two differently.
    EXPECT_EQ(selfSigned->ValidateCertificate(), KXSRV_RC_SelfSignedCertificate);

    std::unique_ptr<PublicKeyContext> factoryDefault = load("default");
    EXPECT_TRUE(factoryDefault->IsDefaultCertificate());
    EXPECT_FALSE(factoryDefault->IsSelfSigned());
    // even with its issuer trusted
    writeFile("/etc/bmx-ca.pem", pki().read(pki().certificatePath("factory")));
    // The check for the default issuer outweighs the trust store. Otherwise the CA file written
    // above would make this certificate valid.
    EXPECT_EQ(factoryDefault->ValidateCertificate(), KXSRV_RC_DefaultCertificate);

    std::unique_ptr<PublicKeyContext> issued = load("bmx");
    EXPECT_FALSE(issued->IsSelfSigned());
    EXPECT_FALSE(issued->IsDefaultCertificate());
    // The CA file present at this point holds the factory CA, which did not issue this
    // certificate. Having some trusted CA is not enough.
    EXPECT_EQ(issued->ValidateCertificate(), KXSRV_RC_CertificateChainInvalid);
    // Either file name alone has to be sufficient for finding the issuer.
    for (const char* file : {"/etc/bmx-ca.pem", "/etc/bmc-ca.pem"}) {
        SCOPED_TRACE(file);
        // In the first round this removes the factory CA, in the second the file written by the
        // first. Without it the second name would pass thanks to the first file.
        QFile::remove(rooted("/etc/bmx-ca.pem"));
        writeFile(file, pki().read(pki().certificatePath("ca")));
        // The same context was refused a moment ago, so the verdict has to follow the files as
        // they are at the time of the call and must not be remembered from an earlier one.
        EXPECT_EQ(issued->ValidateCertificate(), 0);
    }
}

// OpenSSL's default certificate file (SSL_CERT_FILE names it) is read only
// when the controller's own CA files hold no issuer; what it trusts is
// trusted all the same.
TEST_F(PublicKeyContextTest, TheDefaultCertificateFileStillAnchors) {
    pki().makeSelfSigned("ca", "/O=Test/CN=Test CA");
    pki().makeIssued("bmx", "/O=Test/CN=bmx", "ca");
    pki().makeSelfSigned("other", "/O=Other/CN=Other CA");
    std::unique_ptr<PublicKeyContext> issued = load("bmx");
    const QString bundle = rooted("/usr/lib/ssl/cert.pem");
    setEnv("SSL_CERT_FILE", bundle.toLocal8Bit());
    // Points the certificate directory at a path with nothing in it, so that certificates
    // installed on the machine running the tests cannot influence the result.
    setEnv("SSL_CERT_DIR", rooted("/nowhere").toLocal8Bit());

    const struct {
        const char* name;
        QByteArray bundle;
        // The contents for /etc/bmx-ca.pem. An empty array, here and for bundle, means that the
        // file does not exist, not that it is empty.
        QByteArray controllerFile;
        int result;
    } cases[] = {
        {"no default file", QByteArray(), QByteArray(), KXSRV_RC_CertificateChainInvalid},
        {"the issuer among others", pki().read(pki().certificatePath("other")) +
                                        pki().read(pki().certificatePath("ca")),
         QByteArray(), 0},
        {"a default file without it", pki().read(pki().certificatePath("other")), QByteArray(),
         KXSRV_RC_CertificateChainInvalid},
        {"beside a CA file that does not hold it", pki().read(pki().certificatePath("ca")),
         pki().read(pki().certificatePath("other")), 0},
        {"a damaged default file", QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n"),
         pki().read(pki().certificatePath("ca")), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed before each case, since the cases share one root directory and a
        // leftover issuer would turn an expected refusal into a success.
        QFile::remove(bundle);
        QFile::remove(rooted("/etc/bmx-ca.pem"));
        if (!c.bundle.isEmpty()) {
            writeFile("/usr/lib/ssl/cert.pem", c.bundle);
        }
        if (!c.controllerFile.isEmpty()) {
            writeFile("/etc/bmx-ca.pem", c.controllerFile);
        }
        // Two cases show that the sources do not spoil each other: a CA file without the issuer
        // still lets the default file supply it, and a damaged default file does no harm when the
        // CA file has the issuer.
        EXPECT_EQ(issued->ValidateCertificate(), c.result);
    }
}

TEST_F(PublicKeyContextTest, PrivateKeysInPemAndPkcs8AndTheirMatch) {
    pki().makeSelfSigned("client", "/CN=client");
    // The same algorithm as the client's key, so this key is well formed and usable and can be
    // refused only for not matching the certificate.
    pki().makeKey("other", "ec");
    const QByteArray pem = pki().read(pki().keyPath("client"));
    const QByteArray pkcs8 = pki().openssl(
        {"pkcs8", "-topk8", "-in", pki().keyPath("client"), "-outform", "DER", "-nocrypt"});
    // The key is encrypted in two containers, PKCS#8 in DER here and PEM below, because the
    // password has to reach the decryption on both paths.
    const QByteArray encrypted =
        pki().openssl({"pkcs8", "-topk8", "-in", pki().keyPath("client"), "-outform", "DER", "-v2",
                       "aes-256-cbc", "-passout", "pass:key secret"});
    const QByteArray encryptedPem = pki().openssl(
        {"pkey", "-in", pki().keyPath("client"), "-aes256", "-passout", "pass:key secret"});
    const QByteArray other = pki().read(pki().keyPath("other"));
    const struct {
        const char* what;
        QByteArray key;
        const char* password;
        // A wrong password, a missing password and a key of another certificate all give
        // InvalidDataFormat, so the caller cannot tell from the code which of them it was.
        int result;
    } cases[] = {
        {"pem", pem, nullptr, 0},
        {"pkcs8", pkcs8, nullptr, 0},
        {"encrypted pkcs8", encrypted, "key secret", 0},
        {"encrypted pkcs8, wrong password", encrypted, "wrong", KXSRV_RC_InvalidDataFormat},
        {"encrypted pem", encryptedPem, "key secret", 0},
        {"encrypted pem, no password", encryptedPem, nullptr, KXSRV_RC_InvalidDataFormat},
        {"another key", other, nullptr, KXSRV_RC_InvalidDataFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Needs a new context for each case, because a key that was accepted cannot be replaced by
        // the next one.
        std::unique_ptr<PublicKeyContext> context = load("client");
        EXPECT_EQ(context->ImportPrivateKey(c.key.constData(), size_t(c.key.size()), c.password, 0),
                  c.result);
        EXPECT_EQ(context->HasPrivateKey(), c.result == 0);
        if (c.result == 0) {
            // The very same key is refused the second time, as with certificates: the state of the
            // context counts, not whether the content differs.
            EXPECT_EQ(
                context->ImportPrivateKey(c.key.constData(), size_t(c.key.size()), c.password, 0),
                KXSRV_RC_InvalidOperation);
        }
    }
    // Without a certificate there is nothing to match the key against, so even a valid key is
    // refused, and with InvalidOperation instead of a format error.
    PublicKeyContext empty;
    EXPECT_EQ(empty.ImportPrivateKey(pem.constData(), size_t(pem.size()), nullptr, 0),
              KXSRV_RC_InvalidOperation);
}

TEST_F(PublicKeyContextTest, Pkcs12BundleWithAPassword) {
    pki().makeSelfSigned("client", "/CN=client");
    const QByteArray bundle = pki().read(pki().makePkcs12("client", "bundle secret"));
    PublicKeyContext context;
    // One call supplies both the certificate and its key, which otherwise take two calls in a
    // fixed order.
    ASSERT_EQ(context.ImportPFX(bundle.constData(), size_t(bundle.size()), "bundle secret", 1), 0);
    EXPECT_TRUE(context.HasCertificate());
    EXPECT_TRUE(context.HasPrivateKey());
    EXPECT_EQ(context.GetKeyType(), kAlgEcP384);
    // A filled context refuses a bundle just as it refuses a single certificate.
    EXPECT_EQ(context.ImportPFX(bundle.constData(), size_t(bundle.size()), "bundle secret", 1),
              KXSRV_RC_InvalidOperation);

    PublicKeyContext wrong;
    EXPECT_EQ(wrong.ImportPFX(bundle.constData(), size_t(bundle.size()), "wrong", 1),
              KXSRV_RC_InvalidDataFormat);
    // The bundle is opened before anything is stored, so a wrong password does not leave a context
    // that is half filled.
    EXPECT_FALSE(wrong.HasCertificate());
    const QByteArray pem = pki().read(pki().certificatePath("client"));
    PublicKeyContext notBinary;
    // A PEM certificate is valid input for ImportCertificate() but not for a bundle import, which
    // reports it as a format error.
    EXPECT_EQ(notBinary.ImportPFX(pem.constData(), size_t(pem.size()), "bundle secret", 0),
              KXSRV_RC_InvalidDataFormat);
}

TEST_F(PublicKeyContextTest, SignaturesVerifyBothWaysWithTheOpensslCommand) {
    const QByteArray data = "the key-agreement packets";
    for (const char* kind : {"ec", "rsa2048"}) {
        SCOPED_TRACE(kind);
        const QString name = QString("signer-") + kind;
        pki().makeSelfSigned(name, "/CN=" + name, kind);
        std::unique_ptr<PublicKeyContext> context = load(name, true);
        // The wrapper signs and verifies a finished digest of 48 bytes, while the openssl calls
        // below are given the data and hash it themselves. They agree only if both work on the
        // same SHA-384 value.
        const QByteArray digest = pki().openssl({"dgst", "-sha384", "-binary"}, data);

        // the command signs, the wrapper verifies
        const QByteArray theirs =
            pki().openssl({"dgst", "-sha384", "-sign", pki().keyPath(name)}, data);
        EXPECT_EQ(context->VerifyMsgDigest(kAlgSha384, digest.constData(), 48, theirs.constData(),
                                           size_t(theirs.size())),
                  0);
        QByteArray changed = theirs;
        // Flips one bit in the middle and leaves the length alone, so the signature has to be
        // refused for its content and not for its size.
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x40);
        EXPECT_EQ(context->VerifyMsgDigest(kAlgSha384, digest.constData(), 48, changed.constData(),
                                           size_t(changed.size())),
                  KXSRV_RC_IncorrectSignature);

        // the wrapper signs, the command verifies
        QByteArray ours(512, '\0');
        size_t length = size_t(ours.size());
        ASSERT_EQ(context->SignMsgDigest(kAlgSha384, digest.constData(), 48, ours.data(), &length),
                  0);
        // An upper bound and not an equality, because an ECDSA signature in DER varies by a few
        // bytes from one signing to the next. This is also why the buffer is cut to length before
        // it is written out.
        EXPECT_LE(length, context->GetSignatureSize());
        ours.resize(int(length));
        pki().write("signature", ours);
        // Verification gets a file with the public key alone, so the command cannot fall back on
        // the private key.
        pki().openssl({"pkey", "-in", pki().keyPath(name), "-pubout", "-out", pki().path("pub")});
        const QByteArray verdict = pki().openssl({"dgst", "-sha384", "-verify", pki().path("pub"),
                                                  "-signature", pki().path("signature")},
                                                 data);
        EXPECT_TRUE(verdict.contains("Verified OK")) << verdict.toStdString();

        // Eight bytes hold neither kind of signature. Unlike a digest that does not fit, this is
        // reported as GeneralFailure and not as BufferTooSmall.
        size_t tooSmall = 8;
        EXPECT_EQ(
            context->SignMsgDigest(kAlgSha384, digest.constData(), 48, ours.data(), &tooSmall),
            KXSRV_RC_GeneralFailure);
        std::unique_ptr<PublicKeyContext> publicOnly = load(name);
        EXPECT_EQ(
            publicOnly->SignMsgDigest(kAlgSha384, digest.constData(), 48, ours.data(), &length),
            KXSRV_RC_InvalidOperation);
    }
}

TEST_F(PublicKeyContextTest, RsaEncryptionAndExportAndSignatureAlgorithm) {
    pki().makeSelfSigned("rsa", "/CN=rsa", "rsa2048");
    pki().makeSelfSigned("ec", "/CN=ec", "ec");
    std::unique_ptr<PublicKeyContext> rsa = load("rsa", true);
    const QByteArray secret = "a session key";
    // An RSA result is as long as the modulus: 2048 / 8 = 256 bytes, however short the secret is.
    QByteArray sealed(256, '\0');
    size_t length = size_t(sealed.size());
    ASSERT_EQ(rsa->Encrypt(secret.constData(), size_t(secret.size()), sealed.data(), &length), 0);
    ASSERT_EQ(length, 256u);
    QByteArray opened(256, '\0');
    size_t openedLength = size_t(opened.size());
    ASSERT_EQ(rsa->Decrypt(sealed.constData(), length, opened.data(), &openedLength), 0);
    // The decrypted length is that of the secret, 13 bytes, and not of the 256-byte block, so
    // callers must use the returned length.
    EXPECT_EQ(opened.left(int(openedLength)), secret);
    std::unique_ptr<PublicKeyContext> ec = load("ec", true);
    // EC keys can sign and agree on secrets but have no encryption here, which is why the refusal
    // is NotSupported and does not depend on the private key being loaded.
    EXPECT_EQ(ec->Encrypt(secret.constData(), size_t(secret.size()), sealed.data(), &length),
              KXSRV_RC_NotSupported);
    std::unique_ptr<PublicKeyContext> rsaPublic = load("rsa");
    // Passes 256 as a number because length was also handed to the refused EC call above.
    // Decryption needs the private key, which this context does not have.
    EXPECT_EQ(rsaPublic->Decrypt(sealed.constData(), 256, opened.data(), &openedLength),
              KXSRV_RC_InvalidOperation);

    const QByteArray der = pki().der("rsa");
    QByteArray exported(4096, '\0');
    size_t exportedLength = size_t(exported.size());
    ASSERT_EQ(rsa->ExportCertificate(exported.data(), &exportedLength, kEncodingBinary), 0);
    EXPECT_EQ(exported.left(int(exportedLength)), der);
    // One byte less than the certificate needs, the tightest size that must still be refused.
    size_t small = size_t(der.size()) - 1;
    EXPECT_EQ(rsa->ExportCertificate(exported.data(), &small, kEncodingBinary),
              KXSRV_RC_InvalidSize);
    // Import accepts both encodings, but export offers the binary one alone.
    EXPECT_EQ(rsa->ExportCertificate(exported.data(), &exportedLength, kEncodingPem),
              KXSRV_RC_InvalidDataFormat);

    // Start values that are no valid answer, so the checks below cannot pass unless the call
    // really writes both.
    int scheme = -1;
    uint32_t digest = 1;
    EXPECT_EQ(rsa->GetSignatureAlgorithm(&scheme, &digest), 0);
    EXPECT_EQ(scheme, kSchemeRsaPkcs1);
    EXPECT_EQ(digest, kAlgSha384);
    EXPECT_EQ(ec->GetSignatureAlgorithm(&scheme, &digest), 0);
    EXPECT_EQ(scheme, kSchemeEcdsa);
    EXPECT_EQ(digest, kAlgSha384);
    PublicKeyContext empty;
    EXPECT_EQ(empty.GetSignatureAlgorithm(&scheme, &digest), KXSRV_RC_GeneralFailure);
    // The failed call resets scheme, which still held kSchemeEcdsa from the call before. A caller
    // that ignores the return code thus does not go on with an old value.
    EXPECT_EQ(scheme, 0);
    EXPECT_EQ(empty.GetSignatureSize(), 0u);
    EXPECT_EQ(empty.UseNamedCertificate("mine"), KXSRV_RC_NotSupported);
    EXPECT_EQ(empty.UseSmartCard(), KXSRV_RC_NotSupported);
}
