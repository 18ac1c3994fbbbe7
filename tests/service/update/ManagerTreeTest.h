#ifndef ORQ_TESTS_SERVICE_MANAGERTREETEST_H
#define ORQ_TESTS_SERVICE_MANAGERTREETEST_H

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

#include "CLogSession.h"
#include "COrqTest.h"
#include "OpenSslTool.h"
#include "constants/PackageSignatureConstants.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"

// A small update manager copied to the staging directory, and the agent's
// program and data directories, laid out as on a host (see README.md here):
//
//   /opt/orq/bin                          the program's directory
//   /opt/orq/data/NEWBMX5.pem, BMX5.rsa   the agent's certificates (test identities)
//   /opt/orq/data/zam<version>.sha512     the agent's per-version lists
//   /var/tmp/orq/stagingdirectory         the manager: gatherlogs.sh, x64/..., its
//                                         build file and its signed hash lists
//
// Every list comes from the sha512sum command and every signature from the
// openssl command, so the agent's own hashing never makes its test data.
class ManagerTreeTest : public COrqTest {
protected:
    // the identities: the agent's certificate for managers from build 800
    // on, the one for older managers, and one the agent does not know
    enum Signer { NewSigner, OldSigner, Intruder };

    void SetUp() override {
        COrqTest::SetUp();
        m_log = std::make_unique<CLogSession>();
        CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
        makeDir(kDataDir);
        makeDir(kKeyDir);
        m_staging = makeDir(kStagingDir);
        for (const char* name : kSignerNames) {
            ASSERT_TRUE(OpenSslTool::makeIdentity(QLatin1String(name), keyPathOf(name),
                                                  certificatePathOf(name), true));
        }
        installCertificates();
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
    QString keyFile(Signer signer) const { return keyPathOf(kSignerNames[signer]); }
    QString certificateFile(Signer signer) const { return certificatePathOf(kSignerNames[signer]); }
    // the agent's two certificates into its data directory, as shipped
    void installCertificates() const {
        for (const auto& [signer, name] : {std::pair{NewSigner, ZAM_SIGNING_CERTIFICATE},
                                           std::pair{OldSigner, ZAM_SIGNING_CERTIFICATE_OLD}}) {
            QFile::remove(dataFile(name));
            EXPECT_TRUE(QFile::copy(certificateFile(signer), dataFile(name)));
        }
    }

    // the seven manager files (the new names, or the old ones) with contents
    // of their own, and the build file that names the manager's version
    static QStringList managerFiles(bool newer) {
        return (newer ? ZAM_FILE_LIST : ZAM_FILE_LIST_OLD).split(QLatin1Char(' '));
    }
    void writeManager(bool newer, const QString& buildFile) {
        for (const QString& name : managerFiles(newer)) {
            writeFile(kStagingDir + QLatin1Char('/') + name,
                      QByteArray("fake manager file ") + name.toUtf8() + '\n');
        }
        writeFile(kStagingDir + QLatin1Char('/') + buildFile, "build\n");
    }

    // what sha512sum prints for the names, run in the staging directory
    QByteArray sha512sum(const QStringList& names) const {
        return run(QStringLiteral("sha512sum"), names);
    }
    // what "sha512sum NAMES | sha512sum" prints there
    QByteArray combinedHash(const QStringList& names) const {
        return run(QStringLiteral("sh"),
                   QStringList{QStringLiteral("-c"), QStringLiteral("sha512sum \"$@\" | sha512sum"),
                               QStringLiteral("sh")} +
                       names);
    }

    // writes a list (or hash) into the staging directory and its signature
    void writeSigned(const QString& name, const QByteArray& content, const QString& signatureName,
                     Signer signer) {
        writeFile(kStagingDir + QLatin1Char('/') + name, content);
        ASSERT_TRUE(OpenSslTool::sign(keyFile(signer), inStaging(name), inStaging(signatureName)));
    }
    void writeAggregateList(const QByteArray& list, Signer signer = NewSigner) {
        writeSigned(ZAM_AGGREGATE_HASH_FILE, list, ZAM_AGGREGATE_SIGNATURE_FILE, signer);
    }
    void writeCombinedHash(const QByteArray& hash, Signer signer) {
        writeSigned(ZAM_COMBINED_HASH_FILE, hash, ZAM_COMBINED_SIGNATURE_FILE, signer);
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

    static inline const QString kDataDir = QStringLiteral("/opt/orq/data/");
    static inline const QString kKeyDir = QStringLiteral("/keys");
    static inline const QString kStagingDir = QStringLiteral("/var/tmp/orq/stagingdirectory");

private:
    static inline const char* const kSignerNames[] = {"new", "old", "intruder"};
    QString keyPathOf(const char* name) const {
        return rooted(kKeyDir + QStringLiteral("/%1.key").arg(QLatin1String(name)));
    }
    QString certificatePathOf(const char* name) const {
        return rooted(kKeyDir + QStringLiteral("/%1.pem").arg(QLatin1String(name)));
    }
    QByteArray run(const QString& program, const QStringList& args) const {
        QProcess process;
        process.setWorkingDirectory(m_staging);
        process.start(program, args);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    std::unique_ptr<CLogSession> m_log;
    QString m_staging;
};

#endif  // ORQ_TESTS_SERVICE_MANAGERTREETEST_H
