#ifndef ORQ_TESTS_CHANNEL_TESTPKI_H
#define ORQ_TESTS_CHANNEL_TESTPKI_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "COrqTest.h"

// Keys and certificates for a test, made by the openssl command in a
// directory of the test's own: an independent source of what the crypto
// wrappers must read, sign and verify. Every item is "<dir>/<name>.key" and
// "<dir>/<name>.pem" (PEM).
class TestPki {
public:
    explicit TestPki(QString directory);

    // runs openssl; a failure fails the test and gives an empty result
    QByteArray openssl(const QStringList& arguments, const QByteArray& input = QByteArray());

    // kind: "ec" (P-384), "ec256", "rsa2048", "rsa3072"
    QString makeKey(const QString& name, const QString& kind);
    // a self-signed certificate (a CA) with a subject such as "/C=US/CN=x"
    QString makeSelfSigned(const QString& name, const QString& subject, const QString& kind = "ec");
    // a certificate for name signed by the CA made as caName
    QString makeIssued(const QString& name, const QString& subject, const QString& caName,
                       const QString& kind = "ec");
    // name's certificate and key in a PKCS#12 bundle under the password
    QString makePkcs12(const QString& name, const QString& password);

    QString keyPath(const QString& name) const;
    QString certificatePath(const QString& name) const;
    QString path(const QString& file) const { return m_directory + "/" + file; }
    QByteArray read(const QString& file) const;
    void write(const QString& file, const QByteArray& bytes) const;
    // the DER form of name's certificate
    QByteArray der(const QString& name);

private:
    QString m_directory;
    int m_serial = 1;
};

// A test with the crypto wrappers started and a TestPki in its root.
class CPkiTest : public COrqTest {
protected:
    void SetUp() override;
    TestPki& pki() { return *m_pki; }

private:
    std::unique_ptr<TestPki> m_pki;
};

#endif  // ORQ_TESTS_CHANNEL_TESTPKI_H
