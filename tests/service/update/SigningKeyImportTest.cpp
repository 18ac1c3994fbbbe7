/*
 * Checks how CTestUtility brings public signing keys into rpm's key ring: the known keys from the
 * agent's data directory, and a user's own keys from an archive or a directory. The tests lay key
 * files, an rpm database and the list of imported keys out under the test's root, call the
 * utility, and compare its result with the rpm calls made, the packages installed, the list's new
 * content and the log. The record of rpm calls grows over a whole test, so the table-driven tests
 * note its length before a row's import and look only at what comes after.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include "RpmTreeTest.h"
#include "TarTool.h"

using TarTool::Member;

namespace {

// The tests make kUserDir themselves before they put an archive or a key file there, so each
// decides what the directory holds when the import starts.
class SigningKeyImportTest : public RpmTreeTest {
protected:
    // the directory the user gives the import-keys command
    QString userDir() const { return rooted(kUserDir); }
    // an archive in the user's directory, made from its own scratch tree
    void writeArchive(const QString& name, const QList<Member>& members) {
        // The extra level "inner" gives a member such as "../x.pub" a place to go: it resolves to
        // /scratch/bundle.tar.gz/x.pub, still within this archive's own scratch tree. A failed
        // assertion here ends only this helper, not the test that called it.
        ASSERT_TRUE(TarTool::make(rooted(QStringLiteral("/scratch/") + name + "/inner"),
                                  userDir() + QLatin1Char('/') + name, members));
    }
    // a stand-in key's armored text
    static QByteArray keyText(const QString& keyId) {
        // The key-id line ties the file to one key: after an import the tests expect the package
        // installedName() gives for the same id.
        return "-----BEGIN PGP PUBLIC KEY BLOCK-----\nkey-id: " + keyId.toUtf8() +
               "\ncreated: " + kCreated.toUtf8() + "\n-----END PGP PUBLIC KEY BLOCK-----\n";
    }
    // what is left in the agent's temporary directory besides its log
    QStringList temporaryFiles() const {
        // An empty list after an import shows that the private directories it worked in are gone
        // again, whether it succeeded or failed.
        QStringList names = QDir(rooted(TOOL_TEMP_DIRECTORY_PATH))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("orq_1.log"));
        return names;
    }
    // The files of all import calls since the test began, in call order, without the leading
    // option. A test that imports more than once must count calls itself, as the table-driven ones
    // do.
    QStringList importArguments() const {
        QStringList arguments;
        for (const QStringList& call : rpmCalls(RPM_OPT_IMPORT)) {
            arguments << call.mid(1);
        }
        return arguments;
    }

    static inline const QString kUserDir = QStringLiteral("/root/keys");
    // a stranger's key file, named by its id as rpm's key ring names it
    static inline const QString kStrangerFile = kStrangerKeyId.right(8).toUpper() + ".pub";
    // Constructed with the fixture, before SetUp lays out the directories, and used for every call
    // of one test, so rows of a table share this instance.
    CTestUtility m_utility;
};

}  // namespace

// The result and the out-parameter say different things: the result is 1 as soon as one known key
// stays missing, while knownKeyPresent is true in every row because at least one known key is
// there at the end.
TEST_F(SigningKeyImportTest, KnownKeysAreImportedOnlyWhenMissing) {
    struct Row {
        const char* what;
        QList<int> installed;
        // known keys whose key file the data directory holds; -1 a damaged one
        QList<int> keyFiles;
        int result;
        bool knownKeyPresent;
        int imports;
        int queries;
    };
    // A missing key without a key file stops the import before rpm is asked to import. In the
    // fourth row keys 1 and 2 are missing and only 2's file is there: result 1 and no import call,
    // not even for key 2. In the last row all files exist, so one import call is made; the damaged
    // file makes the result 1, and a second query follows the import.
    const Row rows[] = {
        {"all installed", {0, 1, 2}, {}, 0, true, 0, 1},
        {"one missing, no key file", {0, 2}, {}, 1, true, 0, 1},
        {"one missing, its key file shipped", {0, 2}, {1}, 0, true, 1, 1},
        {"two missing, only the second's key file", {0}, {2}, 1, true, 0, 1},
        {"none installed, one key file damaged", {}, {0, 1, -1}, 1, true, 1, 2},
    };
    for (const Row& row : rows) {
        // Each row starts from an empty key ring and an empty data directory; otherwise a key
        // installed or a file shipped for an earlier row would hide a missing one.
        QFile::remove(rooted(kRpmDatabase));
        QDir(dataFile(QString())).removeRecursively();
        makeDir(kDataDir);
        installKnownKeys(row.installed);
        for (const int index : row.keyFiles) {
            // Index -1 stands for key 2 with unusable content, so {0, 1, -1} writes all three
            // files and only the third cannot be imported.
            const int key = index < 0 ? 2 : index;
            writeFile(kDataDir + KNOWN_SIGNING_KEYS[key].file,
                      index < 0 ? QByteArray("not a key") : keyText(knownKeyId(key)));
        }
        // Taken after the row's keys are installed, so that only calls made by importKnownKeys are
        // counted.
        const int calls = rpmCalls().size();
        // Starts as the opposite of the expected value, so the check fails if the call leaves the
        // flag untouched.
        bool knownKeyPresent = !row.knownKeyPresent;
        EXPECT_EQ(m_utility.importKnownKeys(&knownKeyPresent), row.result) << row.what;
        EXPECT_EQ(knownKeyPresent, row.knownKeyPresent) << row.what;
        const QList<QStringList> made = rpmCalls().mid(calls);
        int imports = 0;
        int queries = 0;
        for (const QStringList& call : made) {
            imports += call.value(0) == RPM_OPT_IMPORT;
            // The whole call must match, so a query with other arguments does not count here.
            queries += call == QStringList{RPM_OPT_QUERY, GPG_PUBKEY_NAME};
            // the copies of the key files, each in a private directory
            for (const QString& argument : call.mid(1)) {
                if (call.value(0) == RPM_OPT_IMPORT) {
                    EXPECT_TRUE(argument.startsWith(rooted(TOOL_TEMP_DIRECTORY_PATH) + "/keys-"))
                        << argument.toStdString();
                }
            }
        }
        EXPECT_EQ(imports, row.imports) << row.what;
        EXPECT_EQ(queries, row.queries) << row.what;
        EXPECT_EQ(temporaryFiles(), QStringList()) << row.what;
    }
    // The log spans all rows, so these two checks follow the loop. The copy message comes from the
    // rows where key 1 is missing and has no key file.
    EXPECT_TRUE(log().logged(QStringLiteral("known_key_present : [1]")));
    EXPECT_TRUE(log().mentions(QStringLiteral("Unable to copy source file [%1] to destnation")
                                   .arg(dataFile(KNOWN_SIGNING_KEYS[1].file))));
}

// Reading the list also completes it: known names not yet in it are appended to the file and to
// the returned names. Without a list nothing is returned and no file is created.
TEST_F(SigningKeyImportTest, ImportedKeyList) {
    const QString known = KNOWN_SIGNING_KEYS[0].package + ';' + KNOWN_SIGNING_KEYS[1].package +
                          ';' + KNOWN_SIGNING_KEYS[2].package + ';';
    struct Row {
        const char* what;
        bool present;
        QByteArray content;
        QStringList keys;
        QByteArray after;
    };
    // The empty name between the old and the appended ones comes from the closing semicolon:
    // "a;b;" splits into "a", "b" and "". In the last row keys 2 and 0 are listed already, so only
    // key 1 is appended and the existing order stays.
    const Row rows[] = {
        {"no list", false, {}, {}, {}},
        {"two names", true, "a;b;",
         QStringList{QStringLiteral("a"), QStringLiteral("b"), QString(),
                     KNOWN_SIGNING_KEYS[0].package, KNOWN_SIGNING_KEYS[1].package,
                     KNOWN_SIGNING_KEYS[2].package},
         "a;b;" + known.toUtf8()},
        {"two known names", true,
         (KNOWN_SIGNING_KEYS[2].package + ';' + KNOWN_SIGNING_KEYS[0].package + ';').toUtf8(),
         QStringList{KNOWN_SIGNING_KEYS[2].package, KNOWN_SIGNING_KEYS[0].package, QString(),
                     KNOWN_SIGNING_KEYS[1].package},
         (KNOWN_SIGNING_KEYS[2].package + ';' + KNOWN_SIGNING_KEYS[0].package + ';' +
          KNOWN_SIGNING_KEYS[1].package + ';')
             .toUtf8()},
    };
    for (const Row& row : rows) {
        QFile::remove(rooted(IMPORTED_KEYS_FILE));
        if (row.present) {
            writeImportedKeys(row.content);
        }
        // The read must come first, since it is what changes the file examined below.
        EXPECT_EQ(m_utility.readImportedKeys(), row.keys) << row.what;
        EXPECT_EQ(exists(IMPORTED_KEYS_FILE), row.present) << row.what;
        EXPECT_EQ(importedKeys(), row.after) << row.what;
    }
}

TEST_F(SigningKeyImportTest, AnArchiveIsUnpackedApartAndItsKeysImportedAndRecorded) {
    makeDir(kUserDir);
    writeArchive(QStringLiteral("bundle.tar.gz"), {{kStrangerFile, keyText(kStrangerKeyId)}});
    // With true the archives already in the user's directory are used; with false the agent's own
    // bundle is first copied there.
    EXPECT_EQ(m_utility.importKeysFromTarFile(userDir(), true), 0);
    EXPECT_EQ(importArguments(), QStringList{"./" + kStrangerFile});
    EXPECT_EQ(installedPackages(), QStringList{installedName(kStrangerKeyId)});
    // The list did not exist before, so it holds just the new key; known names join only a list
    // that is already there.
    EXPECT_EQ(importedKeys(), installedName(kStrangerKeyId).toUtf8() + ';');
    // the user's directory holds its archive only, the temporary directory nothing
    EXPECT_EQ(QDir(userDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("bundle.tar.gz")});
    EXPECT_EQ(temporaryFiles(), QStringList());
    EXPECT_TRUE(log().logged(QStringLiteral("Successfully unzipped the bundle.tar.gz file")));

    // the same keys again: installed and listed, nothing to import
    const int imports = rpmCalls(RPM_OPT_IMPORT).size();
    // This time the key lies unpacked beside the archive. It is installed and listed from the
    // first import, so it is dropped before rpm is called, and having nothing left to import still
    // counts as success.
    writeKey(kUserDir + QLatin1Char('/') + kStrangerFile, kStrangerKeyId);
    EXPECT_EQ(m_utility.importKeysFromDirectory(userDir()), 0);
    EXPECT_EQ(rpmCalls(RPM_OPT_IMPORT).size(), imports);
    EXPECT_TRUE(
        log().logged(QStringLiteral("Removed the key=[%1] from the list").arg(kStrangerFile)));
    EXPECT_TRUE(log().logged(
        QStringLiteral("Found no new keys to import from the input set of public keys")));
}

TEST_F(SigningKeyImportTest, AnArchiveEntryOutsideItsDirectoryIsRefused) {
    makeDir(kUserDir);
    writeArchive(QStringLiteral("bundle.tar.gz"),
                 {{kStrangerFile, keyText(kStrangerKeyId)},
                  {QStringLiteral("../x.pub"), keyText(kStrangerKeyId)}});
    // One bad entry refuses the whole archive: the well-formed key before it is not imported
    // either, as the absence of any import call below shows.
    EXPECT_EQ(m_utility.importKeysFromTarFile(userDir(), true), 1);
    EXPECT_TRUE(log().logged(QStringLiteral(
        "Failed to open the TAR file to access the public keys. Verification of components "
        "might fail.")));
    EXPECT_TRUE(log().logged(
        QStringLiteral("No Keys to import. Verification of components might have a problem.")));
    EXPECT_EQ(rpmCalls(RPM_OPT_IMPORT), QList<QStringList>());
    EXPECT_FALSE(exists(kUserDir + QStringLiteral("/../x.pub")));
    EXPECT_EQ(temporaryFiles(), QStringList());
}

// The result is 0 when at least one key was imported, even if rpm refused another, and 1 when
// there was no key file or every one was refused.
TEST_F(SigningKeyImportTest, KeyFilesOfTheDirectory) {
    const QString other = kOtherStrangerKeyId.right(8).toUpper();
    struct Row {
        const char* what;
        // key files of the user's directory and whether each is armored
        QList<QPair<QString, bool>> files;
        bool strangerListed;
        int result;
        QStringList imported;
        QByteArray recorded;
    };
    const Row rows[] = {
        {"no key files", {}, false, 1, {}, {}},
        {"no list yet: every key imported, the first recorded creates the list",
         {{kStrangerFile, true}, {other + ".pub", true}},
         false,
         0,
         {"./" + other + ".pub", "./" + kStrangerFile},
         (installedName(kOtherStrangerKeyId) + ';' + installedName(kStrangerKeyId) + ';').toUtf8()},
        {"a listed key is dropped, the other imported",
         {{kStrangerFile, true}, {other + ".pub", true}},
         true,
         0,
         {"./" + other + ".pub"},
         (installedName(kOtherStrangerKeyId) + ';').toUtf8()},
        {"a .PUB key is never found installed: imported, not recorded",
         {{kStrangerKeyId.right(8) + ".PUB", true}},
         true,
         0,
         {"./" + kStrangerKeyId.right(8) + ".PUB"},
         {}},
        {"a key rpm refuses is passed over",
         {{QStringLiteral("bad.pub"), false}, {other + ".pub", true}},
         false,
         0,
         {"./" + other + ".pub", QStringLiteral("./bad.pub")},
         (installedName(kOtherStrangerKeyId) + ';').toUtf8()},
        {"the only key is refused",
         {{QStringLiteral("bad.pub"), false}},
         false,
         1,
         {QStringLiteral("./bad.pub")},
         {}},
    };
    // The expected import order is not the order of writing: the second row writes the stranger's
    // file first and expects the other key first.
    for (const Row& row : rows) {
        QDir(userDir()).removeRecursively();
        makeDir(kUserDir);
        QFile::remove(rooted(kRpmDatabase));
        QFile::remove(rooted(IMPORTED_KEYS_FILE));
        // The stranger's key is both installed and listed here, the state in which its .pub file
        // is dropped from the import.
        if (row.strangerListed) {
            installPackages({installedName(kStrangerKeyId)});
            writeImportedKeys((installedName(kStrangerKeyId) + ';').toUtf8());
        }
        QByteArray before = importedKeys();
        for (const auto& [name, armored] : row.files) {
            writeFile(kUserDir + QLatin1Char('/') + name,
                      armored
                          ? keyText(name.startsWith(other) ? kOtherStrangerKeyId : kStrangerKeyId)
                          : QByteArray("not a key"));
        }
        const int imports = rpmCalls(RPM_OPT_IMPORT).size();
        EXPECT_EQ(m_utility.importKeysFromDirectory(userDir()), row.result) << row.what;
        QStringList imported;
        for (const QStringList& call : rpmCalls(RPM_OPT_IMPORT).mid(imports)) {
            imported << call.mid(1);
        }
        EXPECT_EQ(imported, row.imported) << row.what;
        // New names are appended, so cutting off the old length leaves the additions. With "S;"
        // before and "S;K0;K1;K2;O;" after, this gives "K0;K1;K2;O;", and removing the known names
        // below leaves "O;".
        QByteArray recorded = importedKeys().mid(before.size());
        if (row.strangerListed) {
            // the known keys' names join a list that exists
            for (const CSigningKey& key : KNOWN_SIGNING_KEYS) {
                recorded.replace((key.package + ';').toUtf8(), QByteArray());
            }
        }
        EXPECT_EQ(recorded, row.recorded) << row.what;
    }
}

TEST_F(SigningKeyImportTest, TheAgentsKeyBundleIsCopiedWhenAsked) {
    makeDir(kUserDir);
    // Runs before the bundle exists, to see the failed copy reported. It must not reach an import,
    // since importArguments() below covers the whole test and expects a single file.
    EXPECT_EQ(m_utility.importKeysFromTarFile(userDir(), false), 1);
    EXPECT_TRUE(log().mentions(QStringLiteral("The TAR file=[%1] could not be copied to the "
                                              "stagingDirectory=[%2]. Verification will fail.")
                                   .arg(dataFile(SIGNING_KEY_BUNDLE), userDir())));
    ASSERT_TRUE(TarTool::make(rooted(QStringLiteral("/scratch/bundle")),
                              dataFile(SIGNING_KEY_BUNDLE),
                              {{kStrangerFile, keyText(kStrangerKeyId)}}));
    EXPECT_EQ(m_utility.importKeysFromTarFile(userDir(), false), 0);
    EXPECT_EQ(importArguments(), QStringList{"./" + kStrangerFile});
    EXPECT_TRUE(QFileInfo(userDir() + QLatin1Char('/') + SIGNING_KEY_BUNDLE).isFile());
}

// Runs a verification and an archive import from a directory that holds files named like command
// output, and expects the same names and contents afterwards.
TEST_F(SigningKeyImportTest, TheCallersWorkingDirectoryAndItsFilesStay) {
    const QString caller = makeDir(QStringLiteral("/home/admin"));
    for (const char* name :
         {"outfile.txt", "outfile_rpm_checksig.txt", "outfile_rpm_check_signer.txt",
          "outfile_rpm_check_grep_signature.txt"}) {
        writeFile(QStringLiteral("/home/admin/") + QLatin1String(name), "the user's own");
    }
    const QStringList before = QDir(caller).entryList(QDir::Files);
    const QString workingDir = QDir::currentPath();
    QDir::setCurrent(caller);
    // The working directory belongs to the whole process, so later tests would inherit the change.
    // The guard refers to workingDir, which is declared earlier and therefore outlives it.
    const auto back = qScopeGuard([&workingDir] { QDir::setCurrent(workingDir); });

    installKnownKeys();
    writeImportedKeys(KNOWN_SIGNING_KEYS[0].package.toUtf8() + ';');
    // no unsigned-components list: the check fails where it stands
    writePackage(QStringLiteral("a.rpm"), knownKeyId(0));
    writePackage(QStringLiteral("b.rpm"), QString());
    EXPECT_EQ(m_utility.verifyStagedComponents(staging()), 1);
    makeDir(kUserDir);
    writeArchive(QStringLiteral("bundle.tar.gz"), {{kStrangerFile, keyText(kStrangerKeyId)}});
    EXPECT_EQ(m_utility.importKeysFromTarFile(userDir(), true), 0);

    EXPECT_EQ(QDir::currentPath(), caller);
    EXPECT_EQ(QDir(caller).entryList(QDir::Files), before);
    for (const QString& name : before) {
        EXPECT_EQ(readFile(QStringLiteral("/home/admin/") + name), QByteArray("the user's own"));
    }
}
