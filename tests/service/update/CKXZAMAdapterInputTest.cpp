// The input file as the fake update manager decrypted it after a real run,
// the arguments it got and its root variable.
#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "ZamBundleTest.h"

namespace {

// Runs the adapter's deploy, stage and verify against a fake update manager whose journal records
// the program, working directory, arguments, decrypted input lines and root variables, then
// compares that journal with the expected row. The fixture maps an operation to an adapter call
// and expands path placeholders. The table test puts settings, TPM state and credentials in place
// and clears the journal before it builds the adapter, so that one run is left to check. The other
// tests cover a missing source path, the places credentials may appear in, and values that must
// start no manager.
class ZamInputTest : public ZamBundleTest {
protected:
    // runs one operation; returns its result
    int runOperation(CKXZAMAdapter& adapter, const QString& operation) {
        if (operation == ZAM_OPERATION_DEPLOY) {
            return adapter.install();
        }
        // The list and the two own-package variables are outputs that stage and verify demand.
        // They are dropped here because these tests judge a run by the fake manager's journal.
        KIntentList needsInstall;
        if (operation == ZAM_OPERATION_VERIFY) {
            return adapter.verify(needsInstall);
        }
        // Whatever is neither deploy nor verify ends up as a stage. inputFileName falls back in
        // the same way, so the two agree on the file to look for.
        bool ownPackage = false;
        QString ownFile;
        return adapter.stage(needsInstall, ownPackage, ownFile, 60000);
    }
    static QString inputFileName(const QString& operation) {
        return operation == ZAM_OPERATION_DEPLOY   ? ZAM_DEPLOY_INPUT_FILE
               : operation == ZAM_OPERATION_VERIFY ? ZAM_VERIFY_INPUT_FILE
                                                   : ZAM_STAGE_INPUT_FILE;
    }
    // $SRC, $ZAM and $STAGING stand for the test's paths
    QStringList expand(const QStringList& lines) const {
        QStringList expanded;
        // Taken by value because replace edits the string in place while the list is const.
        // "SOURCEPATH=$SRC" turns into "SOURCEPATH=" followed by the fixture's source path, which
        // is known only while a test runs.
        for (QString line : lines) {
            line.replace(QStringLiteral("$SRC"), sourcePath());
            line.replace(QStringLiteral("$ZAM"), zamDir());
            line.replace(QStringLiteral("$STAGING"), rooted(kZamDir));
            expanded.append(line);
        }
        return expanded;
    }
};

// One row of the table. It is filled by position, so a new field has to be added to the rows at
// the same place.
struct InputCase {
    const char* name;
    QString operation;
    // Chooses between ZAM_BINARY and ZAM_BINARY_OLD, and with it whether a stage sets ZAM_ROOT or
    // KXZAM_ROOT.
    bool newFileNames;
    QString version;
    bool tpmPresent;
    std::function<void(ZamBundleTest::Settings&)> settings;
    QString user;
    QString password;
    QStringList arguments;  // before "-inputfileenc FILE"
    // Compared as a whole list after expansion, so the order of the lines counts and an extra line
    // fails the row.
    QStringList lines;
};

const QString S = ZAM_OPERATION_STAGE;
const QString D = ZAM_OPERATION_DEPLOY;
const QString V = ZAM_OPERATION_VERIFY;
// Rows without options still need something callable, since the loop calls row.settings unchecked
// and an empty std::function would throw.
const auto kNoSettings = [](ZamBundleTest::Settings&) {};
// Shared by the stage and the verify rows. Deploy rows spell out their shorter list, which has no
// DRYRUN line.
const QStringList kStageLines = {"SILENT=YES",
                                 "SOURCEPATH=$SRC",
                                 "DRYRUN=YES",
                                 "COMBINED_REPORT=YES",
                                 "ONFAILEDDEPENDENCY=OMITCOMPONENT",
                                 "REPORTDIR=$ZAM"};
const QStringList kCredentialBlock = {"",
                                      "[TARGETS]",
                                      "HOST=localhost",
                                      "USECURRENTCREDENTIAL=YES",
                                      "BMX_USERNAME=admin",
                                      "BMX_PASSWORD=s3cret pass",
                                      "[END]"};

// Lets a row write kStageLines + "FORCEALL=YES". Without it the text would need two conversions,
// to QString and on to QStringList, which the language does not chain.
QStringList operator+(const QStringList& a, const char* line) {
    return a + QStringList{QString::fromLatin1(line)};
}

}  // namespace

TEST_F(ZamInputTest, InputFileArgumentsAndRootVariableOfEachRun) {
    const auto sw = [](Settings& s) { s.softwareOnly = true; };
    const auto fw = [](Settings& s) { s.firmwareOnly = true; };
    // Both flags together mean no restriction: a stage gets FORCEALL=YES instead of SOFTWAREONLY
    // or ROMONLY, and a verify gets no additional line.
    const auto swFw = [](Settings& s) { s.softwareOnly = s.firmwareOnly = true; };
    const auto all = [](Settings& s) {
        s.softwareOnly = s.firmwareOnly = s.rewrite = s.downgrade = true;
    };
    // Used on a verify, where neither REWRITE nor DOWNGRADE may show up in the lines.
    const auto rewriteDowngrade = [](Settings& s) { s.rewrite = s.downgrade = true; };
    const auto directDeploy = [](Settings& s) { s.directDeploy = true; };
    const auto ignoreWarnings = [](Settings& s) { s.ignoreWarnings = true; };
    // On a deploy a present TPM alone adds nothing. Either this flag or the requestor set by the
    // next lambda brings TPMBYPASS=YES.
    const auto tpmFlag = [](Settings& s) { s.tpmByPassFlag = true; };
    const auto helmora = [](Settings& s) { s.requestor = QStringLiteral("kxhelmora"); };
    // With new file names and no staging directory, DEBUGLOGDIR falls back to the manager's own
    // directory.
    const auto noStaging = [](Settings& s) { s.staging.clear(); };
    // clang-format off
    const QList<InputCase> cases = {
        // name, operation, new names, version, TPM present, settings, user, password,
        // arguments before the input file, lines
        {"stage, old names, no TPM, 8.0", S, false, "8.0", false, kNoSettings, "", "",
         {"-overridedb"}, kStageLines},
        {"deploy without options", D, false, "8.0", false, kNoSettings, "", "",
         {}, {"SILENT=YES", "SOURCEPATH=$SRC"}},
        {"deploy with DirectDeploy", D, false, "8.0", false, directDeploy, "", "",
         {}, {"SILENT=YES", "SOURCEPATH=$SRC", "ONFAILEDDEPENDENCY=OMITCOMPONENT"}},
        {"deploy with IgnoreWarnings", D, false, "8.0", false, ignoreWarnings, "", "",
         {"-ignore_warnings"}, {"SILENT=YES", "SOURCEPATH=$SRC"}},
        {"stage, software and firmware only", S, false, "8.0", false, swFw, "", "",
         {"-overridedb"}, kStageLines + "FORCEALL=YES"},
        {"verify, software and firmware only", V, false, "8.0", false, swFw, "", "",
         {}, kStageLines},
        {"stage, software only", S, false, "8.0", false, sw, "", "",
         {"-overridedb"}, kStageLines + "SOFTWAREONLY=YES"},
        {"verify, firmware only", V, false, "8.0", false, fw, "", "",
         {}, kStageLines + "ROMONLY=YES"},
        {"verify, rewrite and downgrade", V, false, "8.0", false, rewriteDowngrade, "", "",
         {}, kStageLines},
        {"deploy, force all", D, false, "8.0", false, all, "", "",
         {}, {"SILENT=YES", "SOURCEPATH=$SRC", "FORCEALL=YES", "REWRITE=YES", "DOWNGRADE=YES"}},
        {"8.1 with credentials", S, false, "8.1", false, kNoSettings, "admin", "s3cret pass",
         {"-overridedb"}, kStageLines + kCredentialBlock},
        {"8.10 reads as 8.1", D, false, "8.10", false, kNoSettings, "admin", "s3cret pass",
         {}, QStringList{"SILENT=YES", "SOURCEPATH=$SRC"} + kCredentialBlock},
        {"8.0 with credentials", S, false, "8.0", false, kNoSettings, "admin", "s3cret pass",
         {"-overridedb"}, kStageLines},
        {"8.1 with an empty password", S, false, "8.1", false, kNoSettings, "admin", "",
         {"-overridedb"}, kStageLines},
        {"TPM present, 7.4", S, false, "7.4", true, kNoSettings, "", "",
         {"-tpmbypass", "-overridedb"}, kStageLines},
        {"TPM present, 7.5", V, false, "7.5", true, kNoSettings, "", "",
         {"-ignore_tpm"}, kStageLines},
        {"TPM present, 7.6", S, false, "7.6", true, kNoSettings, "", "",
         {"-overridedb"}, QStringList{"TPMBYPASS=YES"} + kStageLines},
        {"deploy, TPM present, TpmByPassFlag set", D, false, "7.6", true, tpmFlag, "", "",
         {}, {"TPMBYPASS=YES", "SILENT=YES", "SOURCEPATH=$SRC"}},
        {"deploy, TPM present, requestor kxhelmora", D, false, "7.6", true, helmora, "", "",
         {}, {"TPMBYPASS=YES", "SILENT=YES", "SOURCEPATH=$SRC"}},
        {"deploy, TPM present, another requestor", D, false, "7.6", true, kNoSettings, "", "",
         {}, {"SILENT=YES", "SOURCEPATH=$SRC"}},
        {"new names, staging directory set", S, true, "8.0", true, kNoSettings, "", "",
         {"-overridedb"},
         QStringList{"TPMBYPASS=YES", "DEBUGLOGDIR=$STAGING/zamdebuglogdir"} + kStageLines},
        {"new names, staging directory empty", D, true, "8.0", false, noStaging, "", "",
         {}, {"DEBUGLOGDIR=$ZAM", "SILENT=YES", "SOURCEPATH=$SRC"}},
    };
    // clang-format on
    for (const InputCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Fresh in each pass, so that a flag set by one row does not reach the next.
        Settings settings;
        row.settings(settings);
        storeSettings(settings);
        // How a present TPM is bypassed depends on the version: the rows expect the argument
        // -tpmbypass for 7.4, the argument -ignore_tpm for 7.5, and TPMBYPASS=YES as the first
        // input line for 7.6.
        setTpmPresent(row.tpmPresent);
        // Set even when both are empty, which clears the credentials of the row before.
        namespaceAdapter().setBMXCredentials(row.user, row.password);
        // Runs recorded for earlier rows would otherwise be counted by the size check below.
        QFile::remove(rooted(QStringLiteral("/fake-update-manager.journal")));
        auto adapter = makeAdapter(row.newFileNames, row.version);
        runOperation(*adapter, row.operation);

        const QList<QJsonObject> runs = journal();
        ASSERT_EQ(runs.size(), 1);
        const QJsonObject run = runs.first();
        EXPECT_FALSE(run.contains(QStringLiteral("refused")));
        EXPECT_EQ(run.value(QStringLiteral("program")).toString(),
                  row.newFileNames ? ZAM_BINARY : ZAM_BINARY_OLD);
        // canonicalPath resolves links and returns an empty string if x64 does not exist.
        EXPECT_EQ(run.value(QStringLiteral("cwd")).toString(),
                  QDir(zamDir() + QStringLiteral("/x64")).canonicalPath());
        const QString inputFile = zamDir() + QLatin1Char('/') + inputFileName(row.operation);
        // The input file option and its path come last. A 7.4 stage with a TPM gives -tpmbypass,
        // -overridedb, the option, the path.
        const QStringList argv = row.arguments + QStringList{ZAM_OPT_INPUTFILE_ENC, inputFile};
        EXPECT_EQ(texts(run.value(QStringLiteral("argv"))), argv);
        EXPECT_EQ(texts(run.value(QStringLiteral("lines"))), expand(row.lines));
        // the manager's root variable only for a stage, by generation
        const QJsonValue zamRoot = run.value(QStringLiteral("ZAM_ROOT"));
        const QJsonValue oldRoot = run.value(QStringLiteral("KXZAM_ROOT"));
        if (row.operation == S) {
            EXPECT_EQ((row.newFileNames ? zamRoot : oldRoot).toString(), sourcePath());
            // isNull holds for a JSON null but not for a missing key, so the fake has to record
            // the unset variable explicitly.
            EXPECT_TRUE((row.newFileNames ? oldRoot : zamRoot).isNull());
        } else {
            EXPECT_TRUE(zamRoot.isNull());
            EXPECT_TRUE(oldRoot.isNull());
        }
        // only the cipher text is on disk
        const QByteArray stored =
            readFile(kZamDir + QLatin1Char('/') + inputFileName(row.operation));
        // An empty text would pass the search below without proving anything. Each row's lines
        // include SILENT=YES, so finding that word would mean plain text.
        EXPECT_FALSE(stored.isEmpty());
        EXPECT_FALSE(stored.contains("SILENT"));
    }
}

TEST_F(ZamInputTest, StageWithoutSourcePathKeepsTheEnvironment) {
    installManager(true);
    // Built directly because makeAdapter takes no source path. The last two arguments are the
    // short timeout and the new file names.
    CKXZAMAdapter adapter(zamDir(), QString(), metadata(), false, true);
    adapter.setZAMVersion(QStringLiteral("8.1"));
    KIntentList needsInstall;
    bool ownPackage = false;
    QString ownFile;
    adapter.stage(needsInstall, ownPackage, ownFile, 60000);
    const QList<QJsonObject> runs = journal();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(runs.first().value(QStringLiteral("ZAM_ROOT")).isNull());
    // contains compares whole entries, so the line must be there with nothing after the equals
    // sign.
    EXPECT_TRUE(texts(runs.first().value(QStringLiteral("lines"))).contains("SOURCEPATH="));
}

TEST_F(ZamInputTest, CredentialsReachOnlyTheManager) {
    namespaceAdapter().setBMXCredentials(QStringLiteral("admin"), QStringLiteral("s3cret pass"));
    auto adapter = makeAdapter(true, QStringLiteral("8.1"));
    adapter->install();
    ASSERT_EQ(journal().size(), 1);
    EXPECT_TRUE(texts(journal().first().value(QStringLiteral("lines")))
                    .contains(QStringLiteral("BMX_PASSWORD=s3cret pass")));
    // Shows that the input file was logged at all; otherwise the two absence checks that follow
    // would hold for an empty log.
    EXPECT_TRUE(log().text().contains(QStringLiteral("ZAM input file content is")));
    EXPECT_FALSE(log().text().contains(QStringLiteral("[TARGETS]")));
    EXPECT_FALSE(log().text().contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(readFile(kZamDir + QLatin1Char('/') + ZAM_DEPLOY_INPUT_FILE).contains("s3cret"));
}

// a value that could add lines of its own to the input file starts no manager
TEST_F(ZamInputTest, ValueWithLineBreakOrNulIsRefused) {
    struct Case {
        const char* name;
        QString sourcePath;
        QString staging;
        QString user;
        QString password;
        // Spelled as the log message shows it, with the equals sign for two of the keys and
        // without it for the credentials.
        const char* key;
    };
    // QChar(0) puts a real NUL between the letters, where a QString made from a plain C string
    // would end.
    const QString nul = QStringLiteral("x") + QChar(0) + QStringLiteral("y");
    const QList<Case> cases = {
        {"source path with a line feed", "/src\nDOWNGRADE=YES", "/var/tmp/orq/stagingdirectory",
         "admin", "pw", "SOURCEPATH="},
        {"source path with a carriage return", "/src\rDOWNGRADE=YES",
         "/var/tmp/orq/stagingdirectory", "admin", "pw", "SOURCEPATH="},
        {"source path with a NUL", QStringLiteral("/src") + nul, "/var/tmp/orq/stagingdirectory",
         "admin", "pw", "SOURCEPATH="},
        {"staging directory with a line feed", "/src", "/var/tmp/x\nREWRITE=YES", "admin", "pw",
         "DEBUGLOGDIR="},
        {"user name with a carriage return", "/src", "/var/tmp/orq/stagingdirectory",
         "admin\rDOWNGRADE=YES", "pw", "BMX_USERNAME"},
        {"password with a line feed", "/src", "/var/tmp/orq/stagingdirectory", "admin",
         "pw\nDOWNGRADE=YES", "BMX_PASSWORD"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Settings settings;
        settings.staging = row.staging;
        storeSettings(settings);
        namespaceAdapter().setBMXCredentials(row.user, row.password);
        // The manager is installed, so an empty journal means it was not started rather than not
        // found.
        installManager(true);
        CKXZAMAdapter adapter(zamDir(), row.sourcePath, metadata(), false, true);
        adapter.setZAMVersion(QStringLiteral("8.1"));
        EXPECT_EQ(adapter.install(), CKXZAMAdapter::kRunFailed);
        EXPECT_TRUE(journal().isEmpty());
        // The refusal comes before the input file is written, so not even an encrypted one is
        // left.
        EXPECT_FALSE(exists(kZamDir + QLatin1Char('/') + ZAM_DEPLOY_INPUT_FILE));
        EXPECT_TRUE(log().mentions(QStringLiteral("The value of %1 holds a line break or a NUL")
                                       .arg(QLatin1String(row.key))));
        // The message names the key and leaves out the refused value, which could otherwise forge
        // log lines too.
        EXPECT_FALSE(log().text().contains(QStringLiteral("DOWNGRADE=YES")));
    }
}
