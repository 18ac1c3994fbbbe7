#ifndef ORQ_TESTS_FAKEMANAGERBUNDLE_H
#define ORQ_TESTS_FAKEMANAGERBUNDLE_H

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include "AdoptedStaging.h"
#include "HostCommand.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"

// The update manager of a build from 800 on as a stage leaves it in a
// staging directory (its real path) the agent adopted: its files, the REST
// tool's, the build file, and the fake update manager
// (ORQ_FAKE_UPDATE_MANAGER, which the test target defines) as its program.
inline void layFakeManagerBundle(const QString& staging) {
    const QString rest = staging + QStringLiteral("/x64/") + ZAM_REST_DIR;
    ASSERT_TRUE(QDir().mkpath(rest));
    adoptStagingDirectory(staging);
    const auto write = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(content);
    };
    for (const QString& name : ZAM_FILE_LIST.split(QLatin1Char(' '))) {
        write(staging + QLatin1Char('/') + name, "file\n");
    }
    for (const QString& name : {ZAM_REST_TOOL, ZAM_REST_CHANNEL_LIBRARY, ZAM_REST_CONFIG}) {
        write(rest + QLatin1Char('/') + name, "rest\n");
    }
    write(staging + QStringLiteral("/zam810_b1.txt"), "b\n");
    const QString binary = staging + QStringLiteral("/x64/") + ZAM_BINARY;
    QFile::remove(binary);
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORQ_FAKE_UPDATE_MANAGER), binary));
}

// Starts the fake update manager at program as a run the agent started: the
// input text written encrypted to inputFile as the agent writes it, the
// wrapped session key on its standard input, which stays open.
inline void startFakeManagerRun(QProcess& process, const QString& program, const QString& inputFile,
                                const QString& inputText) {
    const QString sessionKey = QStringLiteral("00112233445566778899aabbccddeeff");
    QString cipher;
    ASSERT_EQ(CGlobal::encryptData(inputText, cipher, sessionKey), 0);
    QFile input(inputFile);
    ASSERT_TRUE(input.open(QIODevice::WriteOnly | QIODevice::Truncate));
    input.write(cipher.toLatin1());
    input.close();
    QString wrapped;
    ASSERT_TRUE(CGlobal::encryptToHex(sessionKey, QString(), wrapped, true));
    process.start(program, {ZAM_OPT_INPUTFILE_ENC, inputFile});
    ASSERT_TRUE(commandStarted(process, 10000));
    process.write(wrapped.toLatin1() + '\n');
}

#endif  // ORQ_TESTS_FAKEMANAGERBUNDLE_H
