/*
 * Runs the checks on a staged update manager and on unsigned components against real files,
 * signatures and certificates in a test tree. A test first builds a staging directory that would
 * pass, then spoils one thing in it and checks the result, 0 for accepted and 1 for refused,
 * together with the log. The manager can be vouched for by a signed aggregate list, by a signed
 * combined hash or by lists named after the versions in its build files. The log grows through a
 * whole test, so the table-driven refusals look only at the text added since their change. Two
 * plain tests at the end of the manager's part cover the reading of build file names and of hash
 * lists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <functional>

#include "ManagerTreeTest.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

// Makes the base's stagingDirectory public, because verifyUnsignedComponents takes no directory
// and needs it set beforehand, while verifyZAMFiles is expected to leave it set.
class CTestUtility : public CSecurityUtilityLinux {
public:
    using CSecurityUtilityLinux::stagingDirectory;
};

// The digits after "zam" are the version, here 810, which the tests pair with the newer set of
// manager files.
const QString kNewBuild = QStringLiteral("zam810_b1.txt");
// Gives version 760 in spite of the "kx" in front, and goes with the older set of manager files
// and the old signer.
const QString kOldBuild = QStringLiteral("kxzam760_b5.txt");

// a change to the manager in its place, and what the refusal must log
struct Case {
    // Printed with a failed expectation, since all cases of a table share the same source lines.
    const char* what;
    // Runs on a freshly built directory, just before the verification.
    std::function<void()> change;
    // Each of these must appear in the text logged by the refusal; an empty list leaves only the
    // return value to be checked.
    QStringList logged;
    // None of these may appear, which shows how far the check got before it refused.
    QStringList notLogged;
};

class ZamFilesTest : public ManagerTreeTest {
protected:
    int verifyZAMFiles() {
        return verified([&] { return m_utility.verifyZAMFiles(staging()); });
    }
    // a fresh staging directory with the manager and the agent's certificates
    void startOver(bool newer, const QString& buildFile) {
        // Removing the directory first drops whatever an earlier case left in it, such as a
        // planted certificate, a spoiled file or an open mode. The certificates are installed
        // again because some cases delete one from the data directory.
        QDir(staging()).removeRecursively();
        adoptStagingDirectory(staging());
        installCertificates();
        writeManager(newer, buildFile);
    }
    // The list is computed from the files as they lie on disk, so it can only be written after
    // startOver has put them there. Changes made by a case afterwards are therefore not covered by
    // the list.
    void startWithAggregateList() {
        startOver(true, kNewBuild);
        writeAggregateList(sha512sum(managerFiles(true)));
    }
    // Flips the lowest bit of the first byte, so the size stays the same and only the hash can
    // tell the difference. The file must not be empty, and a second call would restore it.
    void spoil(const QString& name) {
        QByteArray content = readFile(kStagingDir + QLatin1Char('/') + name);
        content[0] = content[0] ^ 1;
        writeFile(kStagingDir + QLatin1Char('/') + name, content);
    }
    // a certificate of the intruder's under the agent's certificate's name
    void plantCertificate(const QString& name) {
        // QFile::copy does not overwrite, so this fails if the name is already taken. A failed
        // ASSERT leaves only this helper, and the calling case goes on.
        ASSERT_TRUE(QFile::copy(certificateFile(Intruder), inStaging(name)));
    }

    // The log is measured after the change and before the verification, so messages from the
    // preparation are not counted. Cutting the text at the old size relies on the log only
    // growing.
    void expectRefused(const Case& c) {
        c.change();
        const QString before = log().text();
        EXPECT_EQ(verifyZAMFiles(), 1) << c.what;
        const QString logged = log().text().mid(before.size());
        for (const QString& message : c.logged) {
            EXPECT_TRUE(CLogSession::mentions(logged, message))
                << c.what << ": " << message.toStdString();
        }
        for (const QString& message : c.notLogged) {
            EXPECT_FALSE(CLogSession::mentions(logged, message))
                << c.what << ": " << message.toStdString();
        }
    }

    CTestUtility m_utility;
};

}  // namespace

TEST_F(ZamFilesTest, AggregateListVerifiesInEitherCase) {
    for (const bool upper : {false, true}) {
        startOver(true, kNewBuild);
        QByteArray list;
        for (const QByteArray& line : sha512sum(managerFiles(true)).split('\n')) {
            // The list ends with a line end, so split gives an empty last piece, which would
            // otherwise become a blank line.
            if (!line.isEmpty()) {
                // A SHA-512 digest is 512 bits, or 128 hex digits, so left(128) is the digest and
                // mid(128) the separator and the name. Only the digest changes case, as the file
                // names must still be found.
                list += (upper ? line.left(128).toUpper() : line.left(128)) + line.mid(128) + '\n';
            }
        }
        writeAggregateList(list);
        // the combined hash is not looked at while the aggregate list is there
        writeCombinedHash("0  -\n", NewSigner);
        EXPECT_EQ(verifyZAMFiles(), 0) << upper;
    }
    // each file of the list, once in each case
    for (const QString& name : managerFiles(true)) {
        EXPECT_EQ(log().count(QStringLiteral("Verification of %1 has succeeded").arg(name)), 2)
            << name.toStdString();
    }
    EXPECT_FALSE(log().mentions(QStringLiteral("did not match")));
}

TEST_F(ZamFilesTest, AggregateListFailures) {
    // When this message is absent although gatherlogs.sh is unchanged, the list was turned down
    // before its hashes were put to use.
    const QString first = QStringLiteral("Verification of gatherlogs.sh has succeeded");
    // The first case expects a success for zam_bin_x64, a failure for zam_service_x64 and no
    // success for zam_drop_table_x64, so the check must end at the first mismatch. The cases with
    // only a notLogged entry concern the signature or the certificate, and there not even one good
    // file may be reported.
    const Case cases[] = {
        {"one changed byte",
         [this] { spoil(QStringLiteral("x64/zam_service_x64")); },
         {QStringLiteral("Verification of x64/zam_bin_x64 has succeeded"),
          QStringLiteral("Verification failed for x64/zam_service_x64")},
         {QStringLiteral("Verification of x64/zam_drop_table_x64 has succeeded")}},
        {"no line for one file",
         [this] {
             QByteArray list;
             // The empty last piece of the split is kept here, so the new list ends with one extra
             // blank line, which does no harm to the case.
             for (const QByteArray& line : sha512sum(managerFiles(true)).split('\n')) {
                 if (!line.contains("libkxoncfg64.so")) {
                     list += line + '\n';
                 }
             }
             // The shortened list is signed anew, so the refusal comes from the missing line and
             // not from the signature.
             writeAggregateList(list);
         },
         {QStringLiteral("Verification failed for x64/libkxoncfg64.so"),
          QStringLiteral("Checksum available in agg hash=")},
         {}},
        {"a manager file missing",
         [this] { QFile::remove(inStaging(QStringLiteral("x64/zam_migration_x64"))); },
         {QStringLiteral("Unable to generate sha512sum hash for x64/zam_migration_x64")},
         {}},
        {"the list signed by another key",
         [this] { writeAggregateList(sha512sum(managerFiles(true)), Intruder); },
         {},
         {first}},
        {"the list changed after signing",
         [this] {
             // One more line end alters no hash and no name, yet the signature no longer fits the
             // bytes of the list.
             QFile list(inStaging(ZAM_AGGREGATE_HASH_FILE));
             ASSERT_TRUE(list.open(QIODevice::Append));
             list.write("\n");
         },
         {},
         {first}},
        {"no signature",
         [this] { QFile::remove(inStaging(ZAM_AGGREGATE_SIGNATURE_FILE)); },
         {},
         {first}},
        {"no certificate in the data directory",
         [this] { QFile::remove(dataFile(ZAM_SIGNING_CERTIFICATE)); },
         {},
         {first}},
        {"the intruder's certificate planted in the staging directory",
         [this] {
             // List, signature and planted certificate all fit together here. The refusal shows
             // that the certificate is not taken from the staging directory, where the update
             // itself could bring one along.
             writeAggregateList(sha512sum(managerFiles(true)), Intruder);
             plantCertificate(ZAM_SIGNING_CERTIFICATE);
         },
         {},
         {first}},
    };
    // Everything is rebuilt for each case, so the cases can be reordered or extended without
    // affecting one another.
    for (const Case& c : cases) {
        startWithAggregateList();
        expectRefused(c);
    }
    // the list without the file's line shows an empty hash
    EXPECT_TRUE(log().logged(QStringLiteral("Checksum available in agg hash=")));
}

TEST_F(ZamFilesTest, CombinedHashVerifies) {
    // One accepted combination: newer and buildFile must describe the same manager, and signer
    // must be the one that belongs to its age.
    struct Row {
        bool newer;
        QString buildFile;
        Signer signer;
        bool trailingLineEnd;
    };
    // The second row differs from the first only in the missing line end, so both forms of the
    // hash file must pass.
    const Row rows[] = {
        {true, kNewBuild, NewSigner, true},
        {true, kNewBuild, NewSigner, false},
        {false, kOldBuild, OldSigner, true},
    };
    for (const Row& row : rows) {
        startOver(row.newer, row.buildFile);
        QByteArray hash = combinedHash(managerFiles(row.newer));
        // The two blanks and the dash are what sha512sum prints for standard input. The assertion
        // also makes sure that the chop below removes the line end and no part of the hash.
        ASSERT_TRUE(hash.endsWith("  -\n"));
        if (!row.trailingLineEnd) {
            hash.chop(1);
        }
        writeCombinedHash(hash, row.signer);
        EXPECT_EQ(verifyZAMFiles(), 0) << row.buildFile.toStdString() << row.trailingLineEnd;
        // The log is not cleared between rows, so the expected count is the row's index plus one:
        // 1, 2 and then 3. The loop variable must stay a reference for this pointer arithmetic to
        // work.
        EXPECT_EQ(log().count(QStringLiteral("Verification of zam hash has succeeded")),
                  &row - rows + 1);
    }
}

TEST_F(ZamFilesTest, CombinedHashFailures) {
    // Logged when the signature was accepted but the hash differs. Cases that expect neither this
    // message nor the success were refused earlier, at the signature or the certificate.
    const QString mismatch = QStringLiteral(
        "Hash strings of ZAM files in BPK did not match with the hash strings carried by ORQ");
    const QString success = QStringLiteral("Verification of zam hash has succeeded");
    // The signer is a parameter in spite of the name, so the same helper also writes hashes signed
    // by the intruder or by the old managers' key.
    const auto signNew = [this](const QByteArray& hash, Signer signer) {
        writeCombinedHash(hash, signer);
    };
    // The lambdas capture by reference, which works because they run inside this test while
    // mismatch and signNew still exist.
    const Case cases[] = {
        {"two lines",
         [&] {
             // Both lines are right and properly signed, yet the file is refused: it must hold one
             // line and nothing more.
             const QByteArray hash = combinedHash(managerFiles(true));
             signNew(hash + hash, NewSigner);
         },
         {mismatch},
         {success}},
        {"another hash",
         [&] { signNew(QByteArray(128, '0') + "  -\n", NewSigner); },
         {mismatch},
         {success}},
        {"signed by another key",
         [&] { signNew(combinedHash(managerFiles(true)), Intruder); },
         {},
         {mismatch, success}},
        {"a new manager signed with the old managers' key",
         [&] { signNew(combinedHash(managerFiles(true)), OldSigner); },
         {},
         {mismatch, success}},
        {"a manager file missing",
         [&] {
             // The hash is taken while all files are present, and only then is one removed, so
             // what fails is the computation of the manager's own hash and not the signed value.
             signNew(combinedHash(managerFiles(true)), NewSigner);
             QFile::remove(inStaging(QStringLiteral("x64/zam_drop_table_x64")));
         },
         {QStringLiteral("Unable to generate orq-zam.hash")},
         {success}},
        {"the intruder's certificate planted in the staging directory",
         [&] {
             // Hash, signature and planted certificate agree with one another, so only the source
             // of the certificate is left to cause the refusal.
             signNew(combinedHash(managerFiles(true)), Intruder);
             plantCertificate(ZAM_SIGNING_CERTIFICATE);
         },
         {},
         {mismatch, success}},
        {"no certificate in the data directory",
         [&] {
             // Hash and signature are right, so the refusal rests on the missing certificate
             // alone.
             signNew(combinedHash(managerFiles(true)), NewSigner);
             QFile::remove(dataFile(ZAM_SIGNING_CERTIFICATE));
         },
         {},
         {mismatch, success}},
    };
    for (const Case& c : cases) {
        startOver(true, kNewBuild);
        expectRefused(c);
    }
    // an old manager is held to the old managers' certificate
    startOver(false, kOldBuild);
    // The hash is right and NewSigner is the signer a newer manager passes with, so only the
    // choice of certificate by the manager's age can refuse it. This mirrors the OldSigner case in
    // the table.
    writeCombinedHash(combinedHash(managerFiles(false)), NewSigner);
    EXPECT_EQ(verifyZAMFiles(), 1);
}

// Neither an aggregate list nor a combined hash is written, so the version lists decide. Each
// build file leads to the list of its version, 790 and then 810, and one list that fits is enough
// for a result of 0.
TEST_F(ZamFilesTest, VersionListsOfTheBuildFilesInOrder) {
    startOver(true, QStringLiteral("zam790_b2.txt"));
    writeFile(kStagingDir + QLatin1Char('/') + kNewBuild, "build\n");
    const QByteArray right = sha512sum(managerFiles(true));
    // one digit of one hash changed
    QByteArray wrong = right;
    // The hash ends right before the two blanks, so one position back from the match is its last
    // digit. The name must occur in the list, as a failed search would give a negative index.
    const int digit = wrong.indexOf("  x64/zam_bin_x64") - 1;
    // Swapping between 0 and 1 keeps a valid hex digit and is bound to differ from the old one,
    // whatever it was.
    wrong[digit] = wrong.at(digit) == '0' ? '1' : '0';
    writeFile(kDataDir + QStringLiteral("zam790.sha512"), wrong);
    writeFile(kDataDir + QStringLiteral("zam810.sha512"), right);
    EXPECT_EQ(verifyZAMFiles(), 0);
    EXPECT_EQ(m_utility.stagingDirectory, staging());
    const QString text = log().text();
    const int failed = text.indexOf(
        QStringLiteral("The SHA512 verification of version=[790] has failed. ZAM not verified."));
    const int passed = text.indexOf(QStringLiteral(
        "The SHA512 verification of version=[810] has succeeded. Running verified ZAM."));
    // indexOf gives -1 for a missing text, so this proves the failure was logged, and the next
    // line proves both that the success was logged and that it came later.
    EXPECT_GE(failed, 0);
    EXPECT_GT(passed, failed);
    EXPECT_TRUE(log().mentions(QStringLiteral("x64/zam_bin_x64: FAILED")));
    EXPECT_TRUE(log().mentions(
        QStringLiteral("The verification of ZAM Files for version=[810] has succeeded.")));
}

// The baseline's lists lie in the staging directory, where the stage copied
// the manager; a list of the agent's own, when it has one, comes first.
TEST_F(ZamFilesTest, VersionListsOfTheBaselineInTheStagingDirectory) {
    startOver(true, kNewBuild);
    // A list in the data directory would be taken first and hide the one under test.
    QFile::remove(dataFile(QStringLiteral("zam810.sha512")));
    writeFile(kStagingDir + QStringLiteral("/zam810.sha512"), sha512sum(managerFiles(true)));
    EXPECT_EQ(verifyZAMFiles(), 0);
    EXPECT_TRUE(log().mentions(
        QStringLiteral("The SHA512 verification of version=[810] has succeeded. Running verified "
                       "ZAM.")));

    // the agent's own list is the one taken
    QByteArray wrong = sha512sum(managerFiles(true));
    // The right list still lies in the staging directory, so a refusal now shows that there is no
    // falling back to it once the agent's own list has failed.
    wrong[0] = wrong.at(0) == '0' ? '1' : '0';
    writeFile(kDataDir + QStringLiteral("zam810.sha512"), wrong);
    EXPECT_EQ(verifyZAMFiles(), 1);
}

TEST_F(ZamFilesTest, VersionListFailures) {
    // The directory is joined to the name as it stands, so it must end with a slash; the staging
    // directory needs one added by the caller.
    const auto writeLists = [this](const QString& directory, const QByteArray& list) {
        writeFile(directory + QStringLiteral("zam790.sha512"), list);
        writeFile(directory + QStringLiteral("zam810.sha512"), list);
    };
    // The placeholder is filled in by the case that uses it, with the full path of the list in the
    // staging directory.
    const QString noList = QStringLiteral(
        "The SHA512 file=[zam810.sha512] could not be located in stagingDirectory=[%1]. "
        "verification will fail.");
    const Case cases[] = {
        {"no version's list is right",
         [&] {
             writeLists(kDataDir, sha512sum(managerFiles(true)));
             // The lists are written first and the file is spoiled afterwards, so both versions'
             // lists are wrong about it and neither can rescue the result.
             spoil(QStringLiteral("gatherlogs.sh"));
         },
         {QStringLiteral("The SHA512 verification of version=[810] has failed. ZAM not verified.")},
         {}},
        {"lists only in a staging directory others may write",
         [&] {
             // The lists are right, so only the directory's mode 0777 can cause the refusal. They
             // are treated as if they were not there, hence the message that the list could not be
             // located.
             writeLists(kStagingDir + QLatin1Char('/'), sha512sum(managerFiles(true)));
             ::chmod(QFile::encodeName(staging()).constData(), 0777);
         },
         {noList.arg(inStaging(QStringLiteral("zam810.sha512")))},
         {QStringLiteral("Running verified ZAM.")}},
        {"a listed file missing",
         [&] {
             // The list must be computed before the file is removed, so that it still names the
             // file.
             writeLists(kDataDir, sha512sum(managerFiles(true)));
             QFile::remove(inStaging(QStringLiteral("x64/libkxoncfg64.so")));
         },
         {},
         {QStringLiteral("Running verified ZAM.")}},
        {"empty lists",
         [&] { writeLists(kDataDir, QByteArray()); },
         {},
         {QStringLiteral("Running verified ZAM.")}},
        {"no build file",
         [&] {
             // Right lists are of no use without a build file, because the version that selects a
             // list is read from the build file's name.
             writeLists(kDataDir, sha512sum(managerFiles(true)));
             QFile::remove(inStaging(QStringLiteral("zam790_b2.txt")));
             QFile::remove(inStaging(kNewBuild));
         },
         {QStringLiteral("The KXZAM version cannot be determined at stagingDirectory=[%1]. "
                         "Staging will fail.")
              .arg(staging())},
         {}},
    };
    for (const Case& c : cases) {
        startOver(true, QStringLiteral("zam790_b2.txt"));
        writeFile(kStagingDir + QLatin1Char('/') + kNewBuild, "build\n");
        // Lists written to the data directory by an earlier case lie outside the staging
        // directory, so they are removed here to start each case without any.
        QFile::remove(dataFile(QStringLiteral("zam790.sha512")));
        QFile::remove(dataFile(QStringLiteral("zam810.sha512")));
        expectRefused(c);
    }
    // Searches the log of the whole test; the line stems from the case of the missing listed file
    // and has the wording sha512sum uses.
    EXPECT_TRUE(log().mentions(QStringLiteral("x64/libkxoncfg64.so: FAILED open or read")));
}

TEST(SecurityUtilityLists, VersionsFromBuildFiles) {
    const QStringList names = {
        QStringLiteral("zam810_b17.txt"), QStringLiteral("kxzam760_b5.txt"),
        QStringLiteral("zam.txt"),        QStringLiteral("zam_b1.txt"),
        QStringLiteral("ZAM820_b1.txt"),  QStringLiteral("zam8zam10_b1.txt"),
    };
    // Six names give only four entries: 810, 760, one empty version and 8. There is no 820, so the
    // upper-case prefix is not read as a version, and "zam8zam10" yields the digits after its
    // first "zam".
    const QStringList versions = {QStringLiteral("810"), QStringLiteral("760"), QString(),
                                  QStringLiteral("8")};
    EXPECT_EQ(CSecurityUtilityLinux().versionsFromBuildFiles(names), versions);
}

TEST(SecurityUtilityLists, HashFromList) {
    struct Row {
        const char* list;
        const char* name;
        const char* hash;
    };
    // An unknown or empty name gives an empty hash. Names match without regard to case, a "*"
    // before the name and a carriage return after it are ignored, and the hash comes back in its
    // own case, as in "H3". A line without any blank is both its own hash and its own name.
    const Row rows[] = {
        {"", "x64/zam_bin_x64", ""},
        {"h1  x64/zam_bin_x64\n", "", ""},
        {"h1  x64/kxzam_bin_x64\nh2  x64/zam_bin_x64\n", "x64/zam_bin_x64", "h2"},
        {"\n\nH3 *X64/ZAM_BIN_X64\r\n", "x64/zam_bin_x64", "H3"},
        {"x64/zam_bin_x64", "x64/zam_bin_x64", "x64/zam_bin_x64"},
        {"h1  gatherlogs.sh\n", "x64/kxoncfg", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CSecurityUtilityLinux::hashFromList(QString::fromLatin1(row.list),
                                                      QString::fromLatin1(row.name)),
                  QString::fromLatin1(row.hash))
            << row.list;
    }
}

namespace {

// components in the staging directory and the baseline's list of them,
// signed with the key of the agent's certificate
class UnsignedComponentsTest : public ManagerTreeTest {
protected:
    void SetUp() override {
        ManagerTreeTest::SetUp();
        // Each file's content includes its name, so no two files share a hash and a mix-up of
        // lines would be noticed.
        for (const char* name : {"a.rpm", "b.zpexe", "evil.rpm", "notevil.rpm"}) {
            writeFile(kStagingDir + QStringLiteral("/") + QLatin1String(name),
                      QByteArray("package ") + name);
        }
        m_utility.stagingDirectory = staging();
    }
    // Writes the list together with its signature, so a test that wants the two to disagree has to
    // overwrite the list on its own.
    void writeList(const QByteArray& content, Signer signer = NewSigner) {
        writeSigned(UNSIGNED_COMPONENTS_LIST, content, UNSIGNED_COMPONENTS_SIGNATURE, signer);
    }
    // Hashes the named files as they are at the time of the call, so it has to follow any change
    // the list should cover.
    void writeList(const QStringList& names) { writeList(sha512sum(names)); }

    CTestUtility m_utility;
};

}  // namespace

TEST_F(UnsignedComponentsTest, OnlyAnExactNameThatMatchesPasses) {
    // evil.rpm exists on disk but is left out here, while notevil.rpm ends with its name. A search
    // for the bare name in the check's output would wrongly find it.
    const QStringList listed = {QStringLiteral("a.rpm"), QStringLiteral("b.zpexe"),
                                QStringLiteral("notevil.rpm")};
    struct Row {
        const char* what;
        std::function<void()> change;
        QStringList names;
        int result;
        QString logged;
    };
    // Names may repeat and come in any order, and asking for none succeeds. Names that fail are
    // joined with "##" in the order asked, repeats included, as in "a.rpm##c.rpm##a.rpm". The row
    // with 128 zeros lists evil.rpm with a well-formed but wrong hash, so the good line of
    // notevil.rpm must not stand in for it.
    const Row rows[] = {
        {"all match",
         [] {},
         {QStringLiteral("b.zpexe"), QStringLiteral("a.rpm"), QStringLiteral("b.zpexe")},
         0,
         QStringLiteral("The verification of the entire component list has succeeded.")},
        {"no names",
         [] {},
         {},
         0,
         QStringLiteral("The verification of the entire component list has succeeded.")},
        {"a changed file",
         [this] { writeFile(kStagingDir + "/a.rpm", "changed"); },
         {QStringLiteral("a.rpm"), QStringLiteral("b.zpexe")},
         1,
         QStringLiteral("The verification failed. The components not verified are=[a.rpm].")},
        {"a name not listed",
         [] {},
         {QStringLiteral("c.rpm")},
         1,
         QStringLiteral("The component [c.rpm] was not found in the RPM checksig command output.")},
        {"a name that only ends another listed name",
         [] {},
         {QStringLiteral("evil.rpm")},
         1,
         QStringLiteral(
             "The component [evil.rpm] was not found in the RPM checksig command output.")},
        {"a failing name that ends another listed name",
         [&] { writeList(sha512sum(listed) + QByteArray(128, '0') + "  evil.rpm\n"); },
         {QStringLiteral("evil.rpm")},
         1,
         QStringLiteral("The verification failed. The components not verified are=[evil.rpm].")},
        {"no list",
         [this] { QFile::remove(inStaging(UNSIGNED_COMPONENTS_LIST)); },
         {QStringLiteral("a.rpm"), QStringLiteral("c.rpm"), QStringLiteral("a.rpm")},
         1,
         QStringLiteral(
             "The verification failed. The components not verified are=[a.rpm##c.rpm##a.rpm].")},
        // the list vouches for nothing unless the agent's certificate vouches for it
        {"a list without its signature",
         [this] { QFile::remove(inStaging(UNSIGNED_COMPONENTS_SIGNATURE)); },
         {QStringLiteral("a.rpm"), QStringLiteral("b.zpexe")},
         1,
         QStringLiteral("The signature bpkUnsignedComponents.sha512.vexmark of "
                        "bpkUnsignedComponents.sha512 is not verified")},
        {"a list signed with another certificate",
         [&] { writeList(sha512sum(listed), Intruder); },
         {QStringLiteral("a.rpm"), QStringLiteral("b.zpexe")},
         1,
         QStringLiteral(
             "The verification failed. The components not verified are=[a.rpm##b.zpexe].")},
        {"a list changed after its signing",
         [&] {
             // The new list below has the right hash for the changed file, but it is written
             // without signing, so the signature still belongs to the list from before.
             writeFile(kStagingDir + "/a.rpm", "changed after the signing");
             writeFile(kStagingDir + QLatin1Char('/') + UNSIGNED_COMPONENTS_LIST,
                       sha512sum(listed));
         },
         {QStringLiteral("a.rpm")},
         1,
         QStringLiteral("The verification failed. The components not verified are=[a.rpm].")},
        {"its signature planted under the agent's certificate's name",
         [&] {
             writeList(sha512sum(listed), Intruder);
             // The list, its signature and this certificate fit together, so the row fails only if
             // the certificate in the staging directory is ignored.
             ASSERT_TRUE(
                 QFile::copy(certificateFile(Intruder), inStaging(ZAM_SIGNING_CERTIFICATE)));
         },
         {QStringLiteral("b.zpexe")},
         1,
         QStringLiteral("The verification failed. The components not verified are=[b.zpexe].")},
    };
    for (const Row& row : rows) {
        // Clears a certificate planted by an earlier row, which would otherwise stay for the rows
        // after it.
        QFile::remove(inStaging(ZAM_SIGNING_CERTIFICATE));
        // Restores a list or signature that a row removed. It also hashes a.rpm anew, so content
        // changed by an earlier row is listed as it now is and the rows stay independent.
        writeList(listed);
        row.change();
        const QString before = log().text();
        EXPECT_EQ(verified([&] { return m_utility.verifyUnsignedComponents(row.names); }),
                  row.result)
            << row.what;
        // Several rows expect the same message, so only text logged since this row's change may
        // count.
        EXPECT_TRUE(CLogSession::mentions(log().text().mid(before.size()), row.logged)) << row.what;
    }
}
