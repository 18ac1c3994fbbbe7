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
// its own (home), that exports its public key and makes detached signatures.
// The agent gpg starts for the key is stopped again when the signer goes.
class GpgSigner {
public:
    explicit GpgSigner(const QString& home) : m_home(home) {
        QDir().mkpath(m_home);
        ::chmod(QFile::encodeName(m_home).constData(), 0700);
        m_ready = gpg({QStringLiteral("--passphrase"), QString(), QStringLiteral("--quick-gen-key"),
                       QStringLiteral("orq-test@example.invalid"), QStringLiteral("ed25519"),
                       QStringLiteral("sign"), QStringLiteral("never")});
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
                    QStringLiteral("--export"), QStringLiteral("orq-test@example.invalid")});
    }
    // a detached signature of file into signature
    bool sign(const QString& file, const QString& signature) {
        return gpg({QStringLiteral("--yes"), QStringLiteral("--pinentry-mode"),
                    QStringLiteral("loopback"), QStringLiteral("--passphrase"), QString(),
                    QStringLiteral("--output"), signature, QStringLiteral("--detach-sign"), file});
    }

private:
    bool gpg(const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("gpg"),
                      QStringList{QStringLiteral("--homedir"), m_home, QStringLiteral("--batch")} +
                          arguments);
        const ::testing::AssertionResult ended = commandEnded(process, 60000);
        EXPECT_TRUE(ended);
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString m_home;
    bool m_ready = false;
};

#endif  // ORQ_TESTS_GPGSIGNER_H
