#ifndef ORQ_TESTS_E2E_ORQPROGRAMTEST_H
#define ORQ_TESTS_E2E_ORQPROGRAMTEST_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "COrqTest.h"

// One run of the real orq: its exit status and standard output.
struct OrqRun {
    int status;
    QString output;
};
inline OrqRun runOrqProgram(const QStringList& arguments) {
    QProcess orq;
    orq.setProcessChannelMode(QProcess::SeparateChannels);
    orq.start(QStringLiteral(ORQ_PROGRAM), arguments);
    orq.closeWriteChannel();
    if (!orq.waitForFinished(90000)) {
        orq.kill();
        orq.waitForFinished();
        ADD_FAILURE() << "orq did not end";
    }
    EXPECT_EQ(orq.exitStatus(), QProcess::NormalExit);
    return {orq.exitCode(), QString::fromUtf8(orq.readAllStandardOutput())};
}
// the text of every log file in the log directory
inline QString orqLogText(const QString& logDirectory) {
    QString text;
    QDirIterator files(logDirectory, {"*.log"}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

// The real orq in the test's root, with the installer's folders, a
// controller on the fake PCI bus and the shared virtual clock.
class OrqProgramTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        // what the installer lays down
        makeDir(QStringLiteral("/opt/orq/tmp"));
        makeDir(QStringLiteral("/opt/orq/vital"));
        makeDir(QStringLiteral("/tmp"));
        setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), "1");
        setEnv(QStringLiteral("ORQ_SHARED_CLOCK"), QFile::encodeName(rooted("/clock")));
        unsetEnv(QStringLiteral("TALVAR"));
        unsetEnv(QStringLiteral("MINISOTALVAR"));
    }

    using Run = OrqRun;
    Run run(const QStringList& arguments) { return runOrqProgram(arguments); }
    // every log file of the run
    QString logText() const { return orqLogText(rooted("/opt/orq/tmp")); }
    void writeInstallerLock(uid_t owner) {
        const QString path = writeFile(QStringLiteral("/tmp/installer.lock"), "");
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
    }
};

#endif  // ORQ_TESTS_E2E_ORQPROGRAMTEST_H
