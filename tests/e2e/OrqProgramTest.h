#ifndef ORQ_TESTS_E2E_ORQPROGRAMTEST_H
#define ORQ_TESTS_E2E_ORQPROGRAMTEST_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <string>
#include <vector>

#include "CEmulatorTest.h"
#include "HostCommand.h"
#include "platform/CSharedVirtualClock.h"

// One run of the real orq: its exit status and standard output.
struct OrqRun {
    int status;
    QString output;
};
inline OrqRun runOrqProgram(const QStringList& arguments,
                            const QString& program = QStringLiteral(ORQ_PROGRAM)) {
    QProcess orq;
    orq.setProcessChannelMode(QProcess::SeparateChannels);
    orq.start(program, arguments);
    orq.closeWriteChannel();
    EXPECT_TRUE(commandEnded(orq, 90000));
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

// The built program and its data files laid down under root as the
// installer lays them down ("/opt/orq/bin/orq" beside "/opt/orq/data"), so
// that what the program keeps beside its own directory (the concurrency lock
// files, the installation backup's "config" folder) is the test's alone and
// the build's program layout stays as built. The installed program's path.
inline QString installOrqProgram(const QString& root) {
    const QFileInfo built(QStringLiteral(ORQ_PROGRAM));
    const QString bin = root + QStringLiteral("/opt/orq/bin");
    const QString data = root + QStringLiteral("/opt/orq/data");
    EXPECT_TRUE(QDir().mkpath(bin) && QDir().mkpath(data));
    const QString program = bin + QStringLiteral("/orq");
    // a hard link where the root shares the build's file system
    if (::link(QFile::encodeName(built.filePath()).constData(),
               QFile::encodeName(program).constData()) != 0) {
        EXPECT_TRUE(QFile::copy(built.filePath(), program)) << program.toStdString();
    }
    const QDir builtData(built.dir().filePath(QStringLiteral("../data")));
    for (const QString& name : builtData.entryList(QDir::Files)) {
        const QString copy = data + QLatin1Char('/') + name;
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(builtData.filePath(name), copy)) << copy.toStdString();
    }
    return program;
}

// The requests of a journal whose body holds one of the record framework's
// missing values (-3276890, -65335.0), which no request of the agent
// carries: their method and path.
inline std::vector<std::string> requestsHoldingMissingValues(
    const std::vector<Json::Value>& journal) {
    std::vector<std::string> found;
    for (const Json::Value& entry : journal) {
        const std::string body = entry["body"].asString();
        if (entry["event"].asString() == "request" && (body.find("-3276890") != std::string::npos ||
                                                       body.find("-65335") != std::string::npos)) {
            found.push_back(entry["method"].asString() + " " + entry["path"].asString());
        }
    }
    return found;
}

// The real orq in the test's root, with the installer's folders, a
// controller on the fake PCI bus and the shared virtual clock. The emulator
// (started by the tests that want a controller) runs in this process, inside
// the test program's private network, which the child orq shares.
class OrqProgramTest : public CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        // what the installer lays down
        makeDir(QStringLiteral("/opt/orq/tmp"));
        makeDir(QStringLiteral("/opt/orq/vital"));
        makeDir(QStringLiteral("/tmp"));
        setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), "1");
        setEnv(QStringLiteral("ORQ_SHARED_CLOCK"), QFile::encodeName(rooted("/clock")));
        // the clock starts before the first run, so the emulator in this
        // process keeps its time from the start
        writeFile(QStringLiteral("/clock"), QByteArray::number(CSharedVirtualClock::kStartMs));
        unsetEnv(QStringLiteral("TALVAR"));
        unsetEnv(QStringLiteral("MINISOTALVAR"));
    }

    using Run = OrqRun;
    Run run(const QStringList& arguments) { return runOrqProgram(arguments, m_program); }
    // the program laid down in the root (installOrqProgram); later runs
    // start this copy
    void installProgram() { m_program = installOrqProgram(root()); }
    // the shared virtual clock's time
    qint64 sharedClockMs() const {
        return QString::fromLatin1(readFile(QStringLiteral("/clock"))).trimmed().toLongLong();
    }
    // every log file of the run
    QString logText() const { return orqLogText(rooted("/opt/orq/tmp")); }
    void writeInstallerLock(uid_t owner) {
        const QString path = writeFile(QStringLiteral("/tmp/installer.lock"), "");
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
    }

    QString m_program = QStringLiteral(ORQ_PROGRAM);
};

#endif  // ORQ_TESTS_E2E_ORQPROGRAMTEST_H
