#ifndef ORQ_TESTS_SERVICE_MANAGERTREETEST_H
#define ORQ_TESTS_SERVICE_MANAGERTREETEST_H

#include <QFile>
#include <QString>
#include <QStringList>

#include "OpenSslTool.h"
#include "StagingTreeTest.h"
#include "constants/PackageSignatureConstants.h"
#include "constants/ZamConstants.h"

// A small update manager copied to the staging directory (StagingTreeTest),
// laid out as on a host (see README.md here):
//
//   /opt/orq/data/NEWBMX5.pem, BMX5.rsa   the agent's certificates (test identities)
//   /opt/orq/data/zam<version>.sha512     the agent's per-version lists
//   /var/tmp/orq/stagingdirectory         the manager: gatherlogs.sh, x64/..., its
//                                         build file and its signed hash lists
//
// Every list comes from the sha512sum command and every signature from the
// openssl command, so the agent's own hashing never makes its test data.
class ManagerTreeTest : public StagingTreeTest {
protected:
    // the identities: the agent's certificate for managers from build 800
    // on, the one for older managers, and one the agent does not know
    enum Signer { NewSigner, OldSigner, Intruder };

    void SetUp() override {
        StagingTreeTest::SetUp();
        makeDir(kKeyDir);
        for (const char* name : kSignerNames) {
            ASSERT_TRUE(OpenSslTool::makeIdentity(QLatin1String(name), keyPathOf(name),
                                                  certificatePathOf(name), true));
        }
        installCertificates();
    }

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

    static inline const QString kKeyDir = QStringLiteral("/keys");

private:
    static inline const char* const kSignerNames[] = {"new", "old", "intruder"};
    QString keyPathOf(const char* name) const {
        return rooted(kKeyDir + QStringLiteral("/%1.key").arg(QLatin1String(name)));
    }
    QString certificatePathOf(const char* name) const {
        return rooted(kKeyDir + QStringLiteral("/%1.pem").arg(QLatin1String(name)));
    }
};

#endif  // ORQ_TESTS_SERVICE_MANAGERTREETEST_H
