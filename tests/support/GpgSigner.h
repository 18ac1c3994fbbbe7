#ifndef ORQ_TESTS_GPGSIGNER_H
#define ORQ_TESTS_GPGSIGNER_H

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "HostCommand.h"

// A signing key of the test's own, made with Debian's gpg in a key ring of
// its own (home) under a user id, that exports its public key, tells its
// fingerprint and makes detached signatures. The agent gpg starts for the
// key is stopped again when the signer goes.
class GpgSigner {
public:
    explicit GpgSigner(const QString& home,
                       const QString& userId = QStringLiteral("orq-test@example.invalid"))
        : m_home(home), m_userId(userId) {
        QDir().mkpath(m_home);
        ::chmod(QFile::encodeName(m_home).constData(), 0700);
        m_ready = gpg({QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-gen-key"),
                       m_userId, QStringLiteral("ed25519"), QStringLiteral("sign"),
                       QStringLiteral("never")});
    }
    ~GpgSigner() {
        QProcess gpgconf;
        gpgconf.start(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), m_home,
                                                  QStringLiteral("--kill"), QStringLiteral("all")});
        EXPECT_TRUE(commandEnded(gpgconf, 60000));
    }
    GpgSigner(const GpgSigner&) = delete;
    GpgSigner& operator=(const GpgSigner&) = delete;

    bool ready() const { return m_ready; }
    // the armored public key into file
    bool exportKey(const QString& file) {
        return gpg({QStringLiteral("--armor"), QStringLiteral("--output"), file,
                    QStringLiteral("--export"), m_userId});
    }
    // the key's fingerprint (40 hexadecimal digits, as gpg lists it); empty
    // when gpg does not tell it
    QString fingerprint() {
        QByteArray listing;
        if (!gpg({QStringLiteral("--with-colons"), QStringLiteral("--list-keys"), m_userId},
                 &listing)) {
            return QString();
        }
        // "fpr:::::::::<fingerprint>:" follows the key's "pub" line
        for (const QByteArray& line : listing.split('\n')) {
            if (line.startsWith("fpr:")) {
                return QString::fromLatin1(line.split(':').value(9));
            }
        }
        return QString();
    }
    // a detached signature of file into signature
    bool sign(const QString& file, const QString& signature) {
        return gpg({QStringLiteral("--yes"), QStringLiteral("--pinentry-mode"),
                    QStringLiteral("loopback"), QStringLiteral("--passphrase"), QString(),
                    QStringLiteral("--output"), signature, QStringLiteral("--detach-sign"), file});
    }

private:
    bool gpg(const QStringList& arguments, QByteArray* output = nullptr) {
        QProcess process;
        if (output == nullptr) {
            process.setProcessChannelMode(QProcess::MergedChannels);
        }
        process.start(QStringLiteral("gpg"),
                      QStringList{QStringLiteral("--homedir"), m_home, QStringLiteral("--batch")} +
                          arguments);
        const ::testing::AssertionResult ended = commandEnded(process, 60000);
        EXPECT_TRUE(ended);
        if (output != nullptr) {
            *output = process.readAllStandardOutput();
        }
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString m_home;
    QString m_userId;
    bool m_ready = false;
};

#endif  // ORQ_TESTS_GPGSIGNER_H
