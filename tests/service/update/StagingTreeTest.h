#ifndef ORQ_TESTS_SERVICE_STAGINGTREETEST_H
#define ORQ_TESTS_SERVICE_STAGINGTREETEST_H

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

#include "AdoptedStaging.h"
#include "CLogSession.h"
#include "COrqTest.h"
#include "HostCommand.h"
#include "global/CGlobal.h"

// The agent's program and data directories and a staging directory, laid
// out as on a host (see README.md here), with the process log of the test:
//
//   /opt/orq/bin                    the program's directory
//   /opt/orq/data                   the agent's data directory
//   /var/tmp/orq/stagingdirectory   the staging directory, as the stage
//                                   adopted it
class StagingTreeTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_log = std::make_unique<CLogSession>();
        CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
        makeDir(kDataDir);
        m_staging = adoptStagingDirectory(makeDir(kStagingDir));
    }

    void TearDown() override {
        m_log.reset();
        COrqTest::TearDown();
    }

    // the process log of the test
    const CLogSession& log() const { return *m_log; }
    QString staging() const { return m_staging; }
    QString inStaging(const QString& name) const { return m_staging + QLatin1Char('/') + name; }
    // a file of the agent's data directory
    QString dataFile(const QString& name) const { return rooted(kDataDir + name); }

    // what sha512sum prints for the names, run in the staging directory
    QByteArray sha512sum(const QStringList& names) const {
        return run(QStringLiteral("sha512sum"), names);
    }

    // every entry below the staging directory with its size and content,
    // to show that a verification wrote nothing there
    QStringList stagingSnapshot() const {
        QStringList entries;
        QDirIterator it(m_staging,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            const QByteArray content =
                file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            entries << path + QLatin1Char(' ') + QString::fromLatin1(content.toHex());
        }
        entries.sort();
        return entries;
    }

    // Runs one verification: besides its result, nothing may have been
    // written into the staging directory nor the working directory changed.
    template <typename Verification>
    int verified(Verification verification) {
        const QString workingDir = QDir::currentPath();
        const QStringList before = stagingSnapshot();
        const int result = verification();
        EXPECT_EQ(QDir::currentPath(), workingDir);
        EXPECT_EQ(stagingSnapshot(), before);
        return result;
    }

    // runs a command in the staging directory; its standard output
    QByteArray run(const QString& program, const QStringList& args) const {
        QProcess process;
        process.setWorkingDirectory(m_staging);
        process.start(program, args);
        EXPECT_TRUE(commandEnded(process, 60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    static inline const QString kDataDir = QStringLiteral("/opt/orq/data/");
    static inline const QString kStagingDir = QStringLiteral("/var/tmp/orq/stagingdirectory");

private:
    std::unique_ptr<CLogSession> m_log;
    QString m_staging;
};

#endif  // ORQ_TESTS_SERVICE_STAGINGTREETEST_H
