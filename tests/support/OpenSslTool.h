#ifndef ORQ_TESTS_OPENSSLTOOL_H
#define ORQ_TESTS_OPENSSLTOOL_H

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "HostCommand.h"

// The openssl command as the independent maker of test keys, certificates
// and signatures: nothing of the agent's own crypto makes its test data.
namespace OpenSslTool {

// false, with a test failure that shows openssl's complaint, when it fails
inline bool run(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    const ::testing::AssertionResult ended = commandEnded(process, 60000);
    if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": "
                      << (ended ? process.readAllStandardError().toStdString() : ended.message());
        return false;
    }
    return true;
}

// openssl's standard output for the input; a failure fails the test and
// gives an empty result
inline QByteArray output(const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    const ::testing::AssertionResult started = commandStarted(process, 30000);
    if (!started) {
        ADD_FAILURE() << started.message();
        return QByteArray();
    }
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(commandEnded(process, -1));
    const QByteArray out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return QByteArray();
    }
    return out;
}

// a private key and its self-signed PEM certificate; EC P-256 or RSA 2048
inline bool makeIdentity(const QString& commonName, const QString& keyPath,
                         const QString& certificatePath, bool ec) {
    QStringList args = {QStringLiteral("req"),
                        QStringLiteral("-x509"),
                        QStringLiteral("-nodes"),
                        QStringLiteral("-days"),
                        QStringLiteral("2"),
                        QStringLiteral("-subj"),
                        QStringLiteral("/CN=") + commonName,
                        QStringLiteral("-keyout"),
                        keyPath,
                        QStringLiteral("-out"),
                        certificatePath,
                        QStringLiteral("-newkey")};
    args << (ec ? QStringList{QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:prime256v1")}
                : QStringList{QStringLiteral("rsa:2048")});
    return run(args);
}

// a detached signature over the SHA-256 digest of the data, raw
inline bool sign(const QString& keyPath, const QString& dataPath, const QString& signaturePath) {
    return run({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"), keyPath,
                QStringLiteral("-out"), signaturePath, dataPath});
}

}  // namespace OpenSslTool

#endif  // ORQ_TESTS_OPENSSLTOOL_H
