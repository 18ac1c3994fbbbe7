#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <functional>

#include "RpmTreeTest.h"
#include "update/CRpmOutput.h"

namespace {

class PackageSignatureTest : public RpmTreeTest {
protected:
    // a fresh staging directory (with the key directory the check makes),
    // the three known keys in the key ring and the imported-key list
    void startOver() {
        // Without this, packages and lists of the previous table row would still be staged and
        // take part in the next check.
        QDir(staging()).removeRecursively();
        adoptStagingDirectory(staging());
        makeDir(kStagingDir + QStringLiteral("/keys"));
        // installPackages() appends to this file, so it has to go first; otherwise a stranger's
        // key installed by an earlier row would stay in the ring and turn a NOT OK verdict into
        // OK.
        QFile::remove(rooted(kRpmDatabase));
        installKnownKeys();
        // One entry is enough here: tests below also expect packages signed with the second and
        // third known key to be accepted.
        writeImportedKeys(KNOWN_SIGNING_KEYS[0].package.toUtf8() + ';');
    }
    int verifyStagedComponents() {
        return verified([this] { return m_utility.verifyStagedComponents(staging()); });
    }

    // Shared by the rows of a table, as is the log; startOver() resets files but neither of these.
    CTestUtility m_utility;
};

// a Signature field written by the package into its description
QString forgedSignature(const QString& keyId) {
    // Imitates the Signature line of rpm's package information. writePackage() stores it as a
    // description line, apart from the signed-by line that names the real signer, so a package can
    // claim one key and be signed with another.
    return QStringLiteral("Signature   : RSA/SHA256, Tue 02 Jan 2024 10:00:00 AM UTC, Key ID ") +
           keyId;
}

}  // namespace

TEST_F(PackageSignatureTest, StagedPackagesBySignatureOrByTheList) {
    const QString a = QStringLiteral("a.rpm");
    const QString signerVerified =
        QStringLiteral("Signer information for the component=[a.rpm] verified.");
    const QString toSigner = QStringLiteral(
        "Checksig verification of a.rpm has been completed successfully. Proceeding to Signer "
        "verification.");
    // The result alone can't tell the two routes apart, since a listed package returns 0 even if
    // its signer is refused. The logged and notLogged texts pin down how far the signature route
    // got.
    struct Row {
        const char* what;
        std::function<void()> setUp;
        int result;
        QStringList logged;
        QStringList notLogged;
    };
    // The setUp lambdas are stored here and run later, after startOver(); run while the table is
    // built, their files would be wiped before the check.
    const Row rows[] = {
        {"signed with a listed key: verified without the list",
         [&] {
             // Two packages, one for each route: a.rpm is signed but not listed, b.rpm is listed
             // but unsigned. One is left over after the signature pass, hence the "1 components"
             // in the expected text.
             writePackage(a, knownKeyId(0));
             writePackage(QStringLiteral("b.rpm"), QString());
             writeUnsignedList({QStringLiteral("b.rpm")});
         },
         0,
         {signerVerified,
          QStringLiteral(
              "1 components could not be verified through signature; verifying them using "
              "checksum"),
          QStringLiteral("Checksig verification of RPMs has succeeded.")},
         {}},
        {"signing key not in the key ring (NOT OK), listed",
         [&] {
             // The signer's key is not in the ring, so checksig refuses the package and the signer
             // step is not reached for it; the list entry still brings the result to 0.
             writePackage(a, kStrangerKeyId);
             writeUnsignedList({a});
         },
         0,
         {},
         {toSigner}},
        {"signing key not in the key ring (NOT OK), not listed",
         [&] {
             // An empty list is still written and signed, so the failure comes from the absent
             // entry and not from an absent list, which is the last row's case.
             writePackage(a, kStrangerKeyId);
             writeUnsignedList({});
         },
         1,
         {QStringLiteral("Checksig verification of RPMs has failed.")},
         {toSigner}},
        {"damaged, signed with a listed key",
         [&] {
             // The signer is known, but the damage makes checksig fail, and with no list entry
             // nothing else vouches for the package.
             writePackage(a, knownKeyId(0), true);
             writeUnsignedList({});
         },
         1,
         {},
         {toSigner}},
        {"upper-case .RPM, listed",
         [&] {
             // Signed with a known key, yet the signer step is not expected for the upper-case
             // ending. This row and the next differ just in the list entry, which decides between
             // 0 and 1.
             writePackage(QStringLiteral("C.RPM"), knownKeyId(0));
             writeUnsignedList({QStringLiteral("C.RPM")});
         },
         0,
         {},
         {QStringLiteral("Proceeding to Signer verification.")}},
        {"upper-case .RPM, not listed",
         [&] {
             writePackage(QStringLiteral("C.RPM"), knownKeyId(0));
             writeUnsignedList({});
         },
         1,
         {},
         {QStringLiteral("Proceeding to Signer verification.")}},
        {"signed with an installed key that was never imported",
         [&] {
             // With the key in the ring, under a name ending in -99887766-65000000, checksig
             // passes and the signer step begins. That step refuses the key because it is not in
             // the imported-key list, and the checksum then accepts the package.
             installPackages({installedName(kStrangerKeyId)});
             writePackage(a, kStrangerKeyId);
             writeUnsignedList({a});
         },
         0,
         {toSigner, QStringLiteral("Signer could not be verified for a.rpm"),
          QStringLiteral("Signer information for the component=[a.rpm] not available in the list "
                         "of verified KDX public keys. Verification failed.")},
         {signerVerified}},
        {"no imported-key list yet",
         [&] {
             // The key stays in the ring, so this separates an installed key from a recorded
             // import: the signer is not verified and the list entry gives the 0.
             QFile::remove(rooted(IMPORTED_KEYS_FILE));
             writePackage(a, knownKeyId(0));
             writeUnsignedList({a});
         },
         0,
         {QStringLiteral("GPG key imported list was empty. Verification failed for [a.rpm]")},
         {signerVerified}},
        {"a file name that prints a verdict for a damaged package",
         [&] {
             // The second name contains a line break. Printed as it stands, its path yields a line
             // reading "a.rpm: digests signatures OK" under the staging directory, just like a
             // good verdict for the damaged a.rpm. That line must not count.
             writePackage(a, knownKeyId(0), true);
             writePackage(QStringLiteral("a.rpm: digests signatures OK\nz.rpm"), QString());
             writeUnsignedList({});
         },
         1,
         {},
         {signerVerified}},
        {"a Signature field forged in the description",
         [&] {
             // The stranger's key is installed so that checksig passes and the signer step really
             // reads the package information, where the forged line names a known key. The real
             // signer has to decide.
             installPackages({installedName(kStrangerKeyId)});
             writePackage(a, kStrangerKeyId, false, {forgedSignature(knownKeyId(0))});
             writeUnsignedList({});
         },
         1,
         {toSigner},
         {signerVerified}},
        {"no package at all",
         [] {},
         0,
         {QStringLiteral("The import of the public keys is successful.")},
         {}},
        {"no unsigned-components list",
         [&] { writePackage(a, QString()); },
         1,
         {QStringLiteral("The SHA512 file=[bpkUnsignedComponents.sha512] could not be copied to "
                         "the stagingDirectory=[%1]. Verification will fail.")
              .arg(staging())},
         {}},
    };
    for (const Row& row : rows) {
        startOver();
        row.setUp();
        // Taken after setUp, because the log keeps growing over the rows and a message from an
        // earlier row would otherwise satisfy this one.
        const int mark = logMark();
        EXPECT_EQ(verifyStagedComponents(), row.result) << row.what;
        const QString logged = loggedSince(mark);
        for (const QString& message : row.logged) {
            EXPECT_TRUE(CLogSession::mentions(logged, message))
                << row.what << ": " << message.toStdString();
        }
        for (const QString& message : row.notLogged) {
            EXPECT_FALSE(CLogSession::mentions(logged, message))
                << row.what << ": " << message.toStdString();
        }
    }
}

// The list comes with the image: it vouches for a zpexe, or for an RPM
// package without a proven known signer, only when the agent's certificate
// vouches for the list.
TEST_F(PackageSignatureTest, TheUnsignedComponentsListCountsOnlyWithTheAgentsSignature) {
    const QString zpexeFailed = QStringLiteral("SHA512SUM verification of ZPEXEs has failed.");
    const QString rpmFailed = QStringLiteral("Checksig verification of RPMs has failed.");
    // Unsigned means the signature file is removed, Other that the intruder's key signs the list,
    // Agent that the key of the agent's certificate does.
    enum ListSigner { Unsigned, Other, Agent };
    const struct {
        const char* what;
        QString package;
        ListSigner signer;
        int result;
        QString logged;
    } rows[] = {
        {"zpexe, unsigned list", QStringLiteral("z.zpexe"), Unsigned, 1, zpexeFailed},
        {"zpexe, list of another signer", QStringLiteral("z.zpexe"), Other, 1, zpexeFailed},
        {"zpexe, list of the agent's signer", QStringLiteral("z.zpexe"), Agent, 0,
         QStringLiteral("Checksig verification of RPMs has succeeded.")},
        {"unsigned rpm, unsigned list", QStringLiteral("a.rpm"), Unsigned, 1, rpmFailed},
        {"unsigned rpm, list of another signer", QStringLiteral("a.rpm"), Other, 1, rpmFailed},
        {"unsigned rpm, list of the agent's signer", QStringLiteral("a.rpm"), Agent, 0,
         QStringLiteral("Checksig verification of RPMs has succeeded.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        startOver();
        writePackage(row.package, QString());
        // The list is written after the package because it holds the checksum of the file on disk.
        // The checksum is right in all rows, so the outcome depends on who signed the list. An
        // Unsigned list is signed here too and loses its signature below.
        writeUnsignedList({row.package}, row.signer == Other ? Intruder : NewSigner);
        if (row.signer == Unsigned) {
            ASSERT_TRUE(QFile::remove(inStaging(UNSIGNED_COMPONENTS_SIGNATURE)));
        }
        const int mark = logMark();
        EXPECT_EQ(verifyStagedComponents(), row.result);
        EXPECT_TRUE(CLogSession::mentions(loggedSince(mark), row.logged))
            << loggedSince(mark).toStdString();
    }
}

TEST_F(PackageSignatureTest, AZpexeThatFailsItsChecksumStopsBeforeRpm) {
    startOver();
    writeFile(kStagingDir + QStringLiteral("/z.zpexe"), "component");
    writePackage(QStringLiteral("a.rpm"), knownKeyId(0));
    writeUnsignedList({QStringLiteral("z.zpexe")});
    // The list already holds the checksum of "component", so the new content no longer matches,
    // while the list and its signature stay intact.
    writeFile(kStagingDir + QStringLiteral("/z.zpexe"), "changed after listing");
    EXPECT_EQ(verifyStagedComponents(), 1);
    EXPECT_TRUE(log().logged(QStringLiteral("SHA512SUM verification of ZPEXEs has failed.")));
    // a.rpm would pass by its signature, so an empty call record shows that the check ended before
    // rpm was started for anything, key queries included.
    EXPECT_EQ(rpmCalls(), QList<QStringList>());
}

TEST_F(PackageSignatureTest, StagedNamesReachRpmAsPathsInOneRun) {
    startOver();
    // Names with leading dashes would be read as options if they reached rpm bare; as absolute
    // paths they start with a slash.
    const QStringList names = {QStringLiteral("--eval.rpm"), QStringLiteral("-b.rpm"),
                               QStringLiteral("c.rpm")};
    for (const QString& name : names) {
        writePackage(name, knownKeyId(1));
    }
    // With an empty list all three packages have to pass by their signatures, so a name that rpm
    // misread would change the result.
    writeUnsignedList({});
    // the staging directory given relative to the working directory
    const QString workingDir = QDir::currentPath();
    QDir::setCurrent(rooted(QStringLiteral("/var/tmp/orq")));
    // The guard also restores the directory when an ASSERT below returns early; later tests in the
    // process share it.
    const auto back = qScopeGuard([&workingDir] { QDir::setCurrent(workingDir); });
    EXPECT_EQ(m_utility.verifyStagedComponents(QStringLiteral("stagingdirectory")), 0);
    const QList<QStringList> checksig = rpmCalls(RPM_OPT_CHECKSIG);
    // Has to be an ASSERT, since first() below needs a non-empty list. One call must carry all
    // three paths, in the order of names.
    ASSERT_EQ(checksig.size(), 1);
    QStringList expected{RPM_OPT_CHECKSIG};
    for (const QString& name : names) {
        expected << inStaging(name);
    }
    EXPECT_EQ(checksig.first(), expected);
    QList<QStringList> info = rpmCalls(RPM_OPT_QUERY_PACKAGE_INFO);
    ASSERT_EQ(info.size(), 3);
    for (const QStringList& call : info) {
        // value(1) is the argument after the option and gives an empty string if there is none, so
        // a short call fails the expectation instead of reading out of range.
        EXPECT_TRUE(call.value(1).startsWith(staging() + QLatin1Char('/')))
            << call.join(' ').toStdString();
    }
}

// No unsigned-components list is written in this test, and the expected results leave no checksum
// route: a package with good digests but no signature is refused.
TEST_F(PackageSignatureTest, TheAgentsOwnPackageNeedsASignatureAndAnImportedSigner) {
    const QString own = QStringLiteral("orq-6.3.0-1.linux.x86_64.rpm");
    // The expected text holds {path} and {name} because the full path is known only once the
    // package is written.
    struct Row {
        const char* what;
        QString name;
        QString signer;
        bool damaged;
        QStringList description;
        int result;
        QString logged;
    };
    const Row rows[] = {
        {"unsigned: digests OK",
         own,
         QString(),
         false,
         {},
         1,
         QStringLiteral("RPM Checksig verification failed for rpm : [{path}] with output [{path}: "
                        "digests OK]")},
        {"signed with a listed key",
         own,
         knownKeyId(2),
         false,
         {},
         0,
         QStringLiteral("Signer information for the component=[{name}] verified.")},
        {"not ending in .rpm",
         QStringLiteral("orq-6.3.0-1.linux.x86_64.bin"),
         knownKeyId(2),
         false,
         {},
         1,
         QStringLiteral("RPM Checksig verification failed for rpm : [{path}]")},
        {"signing key not in the key ring",
         own,
         kOtherStrangerKeyId,
         false,
         {},
         1,
         QStringLiteral("digests SIGNATURES NOT OK")},
        {"damaged", own, knownKeyId(2), true, {}, 1, QStringLiteral("DIGESTS SIGNATURES NOT OK")},
        {"signer in the key ring, never imported",
         own,
         kStrangerKeyId,
         false,
         {},
         1,
         QStringLiteral("Signer information for the component=[{name}] not available")},
        {"an imported signer forged in the description",
         own,
         kStrangerKeyId,
         false,
         {forgedSignature(knownKeyId(2))},
         1,
         QStringLiteral("The signer verification for component [{name}] might fail.")},
    };
    for (const Row& row : rows) {
        startOver();
        // Installed for all rows, so the two strangers differ: kStrangerKeyId passes checksig and
        // fails at the signer step, while kOtherStrangerKeyId is not in the ring and already fails
        // checksig.
        installPackages({installedName(kStrangerKeyId)});
        const QString path = writePackage(row.name, row.signer, row.damaged, row.description);
        const int mark = logMark();
        EXPECT_EQ(m_utility.verifyPackageSignature(path), row.result) << row.what;
        const QString logged = QString(row.logged)
                                   .replace(QStringLiteral("{path}"), path)
                                   .replace(QStringLiteral("{name}"), row.name);
        EXPECT_TRUE(CLogSession::mentions(loggedSince(mark), logged)) << row.what;
    }
}

TEST_F(PackageSignatureTest, KnownKeyOfOnePackage) {
    struct Row {
        const char* what;
        QString signer;
        QStringList description;
        int result;
    };
    // The last row's id keeps 12 of 16 digits, dropping the leading 0011 but still ending in the
    // known key's own id. It must be refused, so a matching tail is not enough.
    const Row rows[] = {
        {"each known key", knownKeyId(0), {}, 0},
        {"the last known key", knownKeyId(2), {}, 0},
        {"a stranger's key", kStrangerKeyId, {}, 1},
        {"unsigned", QString(), {}, 1},
        {"a known key forged in the description",
         kStrangerKeyId,
         {forgedSignature(knownKeyId(0))},
         1},
        {"a known key id cut short", knownKeyId(0).right(12), {}, 1},
    };
    startOver();
    for (const Row& row : rows) {
        const QString path =
            writePackage(QStringLiteral("p.rpm"), row.signer, false, row.description);
        EXPECT_EQ(m_utility.checkSignerKey(path), row.result) << row.what;
    }
    // Checked once after the loop: the text has to appear for at least one of the refused rows,
    // which share the path p.rpm.
    EXPECT_TRUE(
        log().mentions(QStringLiteral("RPM %1 key is unknown, rpm query output is [Name : p")
                           .arg(inStaging(QStringLiteral("p.rpm")))));
}

TEST_F(PackageSignatureTest, RpmThatCannotStartFailsEveryQuery) {
    startOver();
    // Signed with a known key, so the failures below come from rpm not starting and not from the
    // package.
    const QString path = writePackage(QStringLiteral("p.rpm"), knownKeyId(0));
    // nothing but the test's own (empty) fake directory on PATH
    setEnv(QStringLiteral("PATH"), QFile::encodeName(fakeBinDir()));
    // Starts as true so that a failed query which cleared it would show up in the expectation
    // below.
    bool knownKeyPresent = true;
    EXPECT_EQ(m_utility.verifyPackageSignature(path), 1);
    EXPECT_EQ(m_utility.checkSignerKey(path), 1);
    EXPECT_EQ(m_utility.importKnownKeys(&knownKeyPresent), 1);
    EXPECT_TRUE(knownKeyPresent);
    // One command for each of the three calls above, in the same order; the log has to name the
    // full command that did not start.
    for (const QString& command :
         {QStringLiteral("rpm --checksig ") + path, QStringLiteral("rpm -qpi ") + path,
          QStringLiteral("rpm -q gpg-pubkey")}) {
        EXPECT_TRUE(
            log().mentions(QStringLiteral("Process start failed with command : ") + command))
            << command.toStdString();
    }
}

TEST(RpmOutputTest, ChecksigVerdicts) {
    const QStringList paths = {QStringLiteral("/s/a.rpm"), QStringLiteral("/s/b.rpm")};
    // Just the first line counts. The others are a refusal, the same file name in another
    // directory, a bare name without its directory, and a line for b.rpm with text after OK.
    const QString output = QStringLiteral(
        "/s/a.rpm: digests signatures OK\n"
        "/s/b.rpm: digests SIGNATURES NOT OK\n"
        "/elsewhere/a.rpm: digests signatures OK\n"
        "a.rpm: digests signatures OK\n"
        "/s/b.rpm: digests OK trailing\n");
    EXPECT_EQ(CRpmOutput::acceptedPackages(output, paths), QStringList{paths.first()});

    struct Row {
        const char* output;
        bool accepted;
    };
    // Together the rows require the asked path, a lower-case signature word such as "signatures"
    // or "pgp", and a separate OK at the end. "digests OK" and "sha1 md5 OK" name digests alone,
    // and "signaturesOK" has no separate OK.
    const Row rows[] = {
        {"/s/a.rpm: digests signatures OK", true},
        {"/s/a.rpm: rsa sha1 (md5) pgp md5 OK", true},
        {"/s/a.rpm: digests OK", false},
        {"/s/a.rpm: sha1 md5 OK", false},
        {"/s/a.rpm: digests SIGNATURES NOT OK", false},
        {"/s/a.rpm: signaturesOK", false},
        {"/s/b.rpm: digests signatures OK", false},
        {"", false},
    };
    for (const Row& row : rows) {
        // The path asked about is /s/a.rpm throughout, which is why the good verdict for /s/b.rpm
        // is expected to be refused.
        EXPECT_EQ(CRpmOutput::signatureAccepted(QString::fromLatin1(row.output), paths.first()),
                  row.accepted)
            << row.output;
    }
}
