/*
 * Runs CGlobal::verifySignatureFile against real keys, certificates and signatures made below the
 * test root. A test first makes an identity, then writes the data, signs it and verifies it, and
 * each step needs the files of the one before. One test covers what must be accepted, for RSA and
 * EC keys and for raw and Base64 signatures. The other starts from a combination that verifies and
 * spoils one file at a time.
 */
#include <gtest/gtest.h>

#include "COrqTest.h"
#include "OpenSslTool.h"
#include "global/CGlobal.h"

namespace {

// Keys, certificates and signatures all come from the openssl command.
class SignatureTest : public COrqTest {
protected:
    bool openssl(const QStringList& args) { return OpenSslTool::run(args); }
    // a private key and its self-signed certificate, name.key and name.pem
    void makeIdentity(const QString& name, bool ec) {
        // ASSERT_TRUE works only in functions that return void, and a failure leaves just this
        // helper, not the calling test. The test then carries on and fails at its own checks.
        ASSERT_TRUE(OpenSslTool::makeIdentity(name, rooted(name + QStringLiteral(".key")),
                                              rooted(name + QStringLiteral(".pem")), ec));
    }
    void sign(const QString& name, const QString& data, const QString& signature) {
        ASSERT_TRUE(OpenSslTool::sign(rooted(name + QStringLiteral(".key")), rooted(data),
                                      rooted(signature)));
    }
    // The last argument is fixed to true here; the acceptance test also passes false and expects
    // the same answer.
    bool verify(const QString& data, const QString& signature, const QString& certificate) {
        return CGlobal::verifySignatureFile(rooted(data), rooted(signature), rooted(certificate),
                                            true);
    }
};

}  // namespace

TEST_F(SignatureTest, AcceptsGoodSignaturesRawAndInBase64) {
    // Both rounds use the same data and signature paths, so the second overwrites the files of the
    // first. Only the key and certificate carry the round's name.
    for (const bool ec : {false, true}) {
        const QString name = ec ? QStringLiteral("ec") : QStringLiteral("rsa");
        makeIdentity(name, ec);
        // 18 bytes repeated 500 times give 9000 bytes, more than a buffer of 4096 or 8192 bytes
        // holds at once.
        writeFile(QStringLiteral("/data.bin"), QByteArray("component payload\n").repeated(500));
        sign(name, QStringLiteral("/data.bin"), QStringLiteral("/data.sig"));
        EXPECT_TRUE(verify(QStringLiteral("/data.bin"), QStringLiteral("/data.sig"),
                           name + QStringLiteral(".pem")))
            << name.toStdString();
        // the same signature as Base64 with line breaks
        ASSERT_TRUE(openssl({QStringLiteral("base64"), QStringLiteral("-in"),
                             rooted(QStringLiteral("/data.sig")), QStringLiteral("-out"),
                             rooted(QStringLiteral("/data.b64"))}));
        EXPECT_TRUE(verify(QStringLiteral("/data.bin"), QStringLiteral("/data.b64"),
                           name + QStringLiteral(".pem")))
            << name.toStdString();
        // the flag changes nothing
        EXPECT_TRUE(CGlobal::verifySignatureFile(rooted(QStringLiteral("/data.bin")),
                                                 rooted(QStringLiteral("/data.sig")),
                                                 rooted(name + QStringLiteral(".pem")), false));
    }
}

TEST_F(SignatureTest, RefusesEverythingElse) {
    makeIdentity(QStringLiteral("good"), false);
    makeIdentity(QStringLiteral("other"), true);
    const QByteArray payload("the signed content");
    writeFile(QStringLiteral("/data.bin"), payload);
    sign(QStringLiteral("good"), QStringLiteral("/data.bin"), QStringLiteral("/good.sig"));
    sign(QStringLiteral("other"), QStringLiteral("/data.bin"), QStringLiteral("/other.sig"));
    // The same text with one full stop added, so a single extra byte has to break the signature.
    writeFile(QStringLiteral("/changed.bin"), QByteArray("the signed content."));
    writeFile(QStringLiteral("/empty.sig"), QByteArray());
    writeFile(QStringLiteral("/garbage.sig"), QByteArray("not a signature at all\n"));
    writeFile(QStringLiteral("/bad.pem"), QByteArray("-----BEGIN CERTIFICATE-----\nxx\n"));
    // The good key is RSA, whose signatures are as long as the modulus, so dropping one byte
    // already makes this one invalid.
    QByteArray truncated = readFile(QStringLiteral("/good.sig"));
    truncated.chop(1);
    writeFile(QStringLiteral("/truncated.sig"), truncated);

    struct Case {
        const char* data;
        const char* signature;
        const char* certificate;
    };
    // Each row differs from the good combination of data.bin, good.sig and good.pem in exactly one
    // file, so a wrongly accepted row points at the check that let it through.
    const Case cases[] = {
        {"/changed.bin", "/good.sig", "good.pem"},    // data changed
        {"/data.bin", "/other.sig", "good.pem"},      // signed by another key
        {"/data.bin", "/good.sig", "other.pem"},      // checked against another key
        {"/data.bin", "/empty.sig", "good.pem"},      // empty signature
        {"/data.bin", "/garbage.sig", "good.pem"},    // garbage signature
        {"/data.bin", "/truncated.sig", "good.pem"},  // damaged signature
        {"/data.bin", "/missing.sig", "good.pem"},    // no signature file
        {"/data.bin", "/good.sig", "missing.pem"},    // no certificate
        {"/data.bin", "/good.sig", "bad.pem"},        // damaged certificate
        {"/data.bin", "/good.sig", "good.key"},       // a key is no certificate
        {"/missing.bin", "/good.sig", "good.pem"},    // no data file
    };
    // The untouched combination has to pass first. Without this, a broken set-up would make every
    // row below fail to verify, and the test would look fine while proving nothing.
    ASSERT_TRUE(verify(QStringLiteral("/data.bin"), QStringLiteral("/good.sig"),
                       QStringLiteral("good.pem")));
    for (const Case& c : cases) {
        EXPECT_FALSE(verify(QString::fromLatin1(c.data), QString::fromLatin1(c.signature),
                            QString::fromLatin1(c.certificate)))
            << c.data << " " << c.signature << " " << c.certificate;
    }
}
