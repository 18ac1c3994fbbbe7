/*
 * Makes a test's keys and certificates by running the openssl command, and hands back the paths of
 * the files. Each item goes by a bare name from which its .key, .pem, .csr and .p12 paths are
 * formed, so the files on disk are the state the methods share. Order matters for that reason:
 * makeIssued needs the CA's key and certificate made first, and a bundle or DER form needs the
 * named certificate.
 */
#include "TestPki.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "OpenSslTool.h"
#include "crypto/Crypto.h"

TestPki::TestPki(QString directory) : m_directory(std::move(directory)) {
    QDir().mkpath(m_directory);
}

QByteArray TestPki::openssl(const QStringList& arguments, const QByteArray& input) {
    return OpenSslTool::output(arguments, input);
}

QString TestPki::keyPath(const QString& name) const {
    return path(name + ".key");
}

QString TestPki::certificatePath(const QString& name) const {
    return path(name + ".pem");
}

QString TestPki::makeKey(const QString& name, const QString& kind) {
    QStringList arguments{"genpkey", "-out", keyPath(name)};
    if (kind == "ec") {
        arguments << "-algorithm"
                  << "EC"
                  << "-pkeyopt"
                  << "ec_paramgen_curve:P-384";
    } else if (kind == "ec256") {
        arguments << "-algorithm"
                  << "EC"
                  << "-pkeyopt"
                  << "ec_paramgen_curve:P-256";
    } else {
        // Whatever is not an EC kind ends here, the rest of its text taken as the key size:
        // "rsa3072" gives rsa_keygen_bits:3072.
        arguments << "-algorithm"
                  << "RSA"
                  << "-pkeyopt"
                  << "rsa_keygen_bits:" + QString(kind).remove("rsa");
    }
    openssl(arguments);
    return keyPath(name);
}

QString TestPki::makeSelfSigned(const QString& name, const QString& subject, const QString& kind) {
    makeKey(name, kind);
    openssl({"req", "-x509", "-new", "-key", keyPath(name), "-subj", subject, "-days", "3650",
             "-sha384", "-out", certificatePath(name)});
    return certificatePath(name);
}

QString TestPki::makeIssued(const QString& name, const QString& subject, const QString& caName,
                            const QString& kind) {
    makeKey(name, kind);
    const QString request = path(name + ".csr");
    openssl({"req", "-new", "-key", keyPath(name), "-subj", subject, "-out", request});
    // The serial is raised before use, so the first certificate issued gets 2 and no two from one
    // TestPki share a number, whichever CA signs them.
    openssl({"x509", "-req", "-in", request, "-CA", certificatePath(caName), "-CAkey",
             keyPath(caName), "-set_serial", QString::number(++m_serial), "-days", "3650",
             "-sha384", "-out", certificatePath(name)});
    return certificatePath(name);
}

QString TestPki::makePkcs12(const QString& name, const QString& password) {
    const QString bundle = path(name + ".p12");
    openssl({"pkcs12", "-export", "-in", certificatePath(name), "-inkey", keyPath(name), "-out",
             bundle, "-passout", "pass:" + password});
    return bundle;
}

QByteArray TestPki::read(const QString& file) const {
    QFile in(file.startsWith('/') ? file : path(file));
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value; a
    // file that won't open fails the test and reads as empty.
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
    return in.readAll();
}

void TestPki::write(const QString& file, const QByteArray& bytes) const {
    QFile out(file.startsWith('/') ? file : path(file));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
    out.write(bytes);
}

QByteArray TestPki::der(const QString& name) {
    return openssl({"x509", "-in", certificatePath(name), "-outform", "DER"});
}

void CPkiTest::SetUp() {
    COrqTest::SetUp();
    // Must succeed before the body runs: a fatal failure here makes gtest skip the test, so pki()
    // is not reached while m_pki is still null.
    ASSERT_EQ(kxsrv::crypto::Initialize(), 0);
    m_pki = std::make_unique<TestPki>(root() + "/pki");
}
