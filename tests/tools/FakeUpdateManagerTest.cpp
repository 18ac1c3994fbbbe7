// The fake update manager on its own: what it accepts, what it refuses, and
// what its scenario makes it leave behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "COrqTest.h"
#include "HostCommand.h"
#include "JsonTexts.h"
#include "global/CGlobal.h"
#include "kintent/CKIntent.h"

namespace {

// The same characters go to encryptData as the key of the input file and to encryptToHex as the
// text to wrap. The two uses must stay equal, or the key line given to the fake no longer belongs
// to the file.
const QByteArray kSessionKey = "00112233445566778899aabbccddeeff";

// Each test works on its own copy of the fake and talks to it through files, one key line and an
// exit code. The usual order is scenario(), then writeInput(), whose return value is the key line
// for run(), then lastRun() to see what the fake noted about that run.
class FakeUpdateManagerTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_program = makeDir(QStringLiteral("/bundle/x64")) + QStringLiteral("/zam_bin_x64");
        // QFile::copy does not overwrite and returns false if the target exists. A fatal failure
        // here leaves SetUp at once, and googletest then skips the test body.
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORQ_FAKE_UPDATE_MANAGER), m_program));
        // The variable carries the path of the scenario and not its content, so a test can call
        // scenario() again between two runs without touching the environment.
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"),
               rooted(QStringLiteral("/scenario.json")).toUtf8());
        // An empty object gives a file to read even to a test that sets no scenario of its own.
        scenario(QJsonObject());
    }
    void scenario(const QJsonObject& object) {
        writeFile(QStringLiteral("/scenario.json"), QJsonDocument(object).toJson());
    }
    // the input file as the agent writes it, and its wrapped key
    QByteArray writeInput(const QString& text) {
        QString cipher;
        // encryptData reports success as 0, encryptToHex below as true. Both are checked with
        // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(CGlobal::encryptData(text, cipher, QString::fromLatin1(kSessionKey)), 0);
        // The path is the one inputArguments() names. A second call replaces the file, so a key
        // line belongs to the latest call.
        writeFile(QStringLiteral("/bundle/in.txt"), cipher.toLatin1());
        QString wrapped;
        EXPECT_TRUE(
            CGlobal::encryptToHex(QString::fromLatin1(kSessionKey), QString(), wrapped, true));
        return wrapped.toLatin1();
    }
    // runs the fake with one line on standard input, which stays open
    int run(const QStringList& arguments, const QByteArray& line, QByteArray* output = nullptr) {
        QProcess process;
        process.start(m_program, arguments);
        EXPECT_TRUE(commandStarted(process, 10000));
        // The newline is what ends the key, as the channel is not closed for writing. An empty
        // line argument therefore arrives as a bare newline, which is how a test gives no key.
        process.write(line + '\n');
        EXPECT_TRUE(commandEnded(process, 20000));
        if (output != nullptr) {
            *output = process.readAllStandardOutput();
        }
        // A crash becomes -1, a value no normal exit status has, so it cannot be taken for an
        // expected code.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // The journal has one JSON object per line, the newest last. Without trimmed() the final
    // newline would make split() end in an empty piece, and the result would be an empty object.
    QJsonObject lastRun() const {
        const QList<QByteArray> lines =
            readFile(QStringLiteral("/fake-update-manager.journal")).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }
    QStringList inputArguments() const {
        return {"-overridedb", "-inputfileenc", rooted("/bundle/in.txt")};
    }

    // The program run() starts. A test may point it at another copy, since the fake's file name
    // and directory affect where it leaves its report.
    QString m_program;
};

QStringList texts(const QJsonValue& value) {
    return jsonTexts(value);
}

}  // namespace

TEST_F(FakeUpdateManagerTest, AnswersItsVersion) {
    scenario(QJsonObject{{"version", "7.5.2"}});
    QByteArray output;
    // No input file has been written and the key line is empty, so the version answer needs
    // neither.
    EXPECT_EQ(run({"-v"}, QByteArray(), &output), 0);
    EXPECT_EQ(output.trimmed(), QByteArray("Zam Manager 7.5.2"));
}

TEST_F(FakeUpdateManagerTest, ReadsTheInputUnderTheWrappedKey) {
    const QByteArray key = writeInput(
        QStringLiteral("SILENT=YES\nSOURCEPATH=/src\n\n[TARGETS]\nBMX_PASSWORD=p w\n[END]"));
    // Without an exitCode in the scenario an accepted run ends with 0, so 3 shows that the
    // scenario was read.
    scenario(QJsonObject{{"exitCode", 3}});
    EXPECT_EQ(run(inputArguments(), key), 3);
    const QJsonObject record = lastRun();
    // The blank line between the parts counts as a line of its own, and the space inside the
    // password value is kept, which gives six entries.
    EXPECT_EQ(texts(record.value("lines")),
              (QStringList{"SILENT=YES", "SOURCEPATH=/src", "", "[TARGETS]", "BMX_PASSWORD=p w",
                           "[END]"}));
    EXPECT_EQ(texts(record.value("argv")), inputArguments());
    // The journal repeats the decrypted lines, password included, so group and others may neither
    // read nor write it. Mode 0600 leaves nothing under this mask, while 0640 would leave
    // ReadGroup.
    EXPECT_EQ(QFileInfo(rooted(QStringLiteral("/fake-update-manager.journal"))).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST_F(FakeUpdateManagerTest, RefusesWithBadParameter) {
    const QByteArray key = writeInput(QStringLiteral("SILENT=YES"));
    QByteArray otherKey = key;
    // Changes one character and keeps the length: a leading '0' becomes '1', anything else becomes
    // '0', so the result differs from the right key in each case.
    otherKey[0] = otherKey[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray line;
        const char* reason;
    };
    // The first two rows spoil only the key and the last two only the arguments, so the reason in
    // the journal can have just one cause.
    const QList<Case> cases = {
        {"a key wrapped otherwise", inputArguments(), otherKey, "key"},
        {"no key", inputArguments(), QByteArray(), "key"},
        {"an unknown argument", QStringList{"-x"} + inputArguments(), key, "argument"},
        {"no input file", {"-overridedb"}, key, "argument"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The exit code is 254 for each kind of refusal. Only the "refused" word tells them apart,
        // and it is there because a refused run is journaled too.
        EXPECT_EQ(run(row.arguments, row.line), 254);
        EXPECT_EQ(lastRun().value("refused").toString(), QLatin1String(row.reason));
    }
    // a file that is not in the layout, and a line that is not KEY=VALUE
    writeFile(QStringLiteral("/bundle/in.txt"), "00112233");
    // The key is the right one again, so the refusal now comes from the content of the file.
    EXPECT_EQ(run(inputArguments(), key), 254);
    EXPECT_EQ(lastRun().value("refused").toString(), QStringLiteral("input"));
    // This text is encrypted properly and has its equals sign. The lower-case name alone makes it
    // fail, so names are case-sensitive.
    const QByteArray lowerKey = writeInput(QStringLiteral("silent=yes"));
    EXPECT_EQ(run(inputArguments(), lowerKey), 254);
    EXPECT_EQ(lastRun().value("refused").toString(), QStringLiteral("input"));
}

TEST_F(FakeUpdateManagerTest, LeavesWhatItsScenarioSays) {
    const QByteArray key =
        writeInput(QStringLiteral("SILENT=YES\nREPORTDIR=") + rooted(QStringLiteral("/bundle")));
    const QString listing = rooted(QStringLiteral("/ps-listing"));
    setEnv(QStringLiteral("FAKE_PS_STDOUT_FILE"), listing.toUtf8());
    // The steps of one file replace each other, so only "<b/>" is left at the end. A report with a
    // relative path goes into REPORTDIR, and one with an absolute path goes to that path under the
    // test's root.
    scenario(QJsonObject{
        {"serviceProcess", true},
        {"executionDetails", QJsonArray{QJsonObject{{"name", "ZAM_Execution_Details_1.xml"},
                                                    {"steps", QJsonArray{"<a/>", "<b/>"}}}}},
        {"reports",
         QJsonArray{QJsonObject{{"path", "ZAM_Combined_Report_1.xml"}, {"content", "<r/>"}},
                    QJsonObject{{"path", "/var/log/zam/localhost/ZAM_InstallDetails.xml"},
                                {"content", "<i/>"}}}}});
    EXPECT_EQ(run(inputArguments(), key), 0);
    EXPECT_EQ(readFile(QStringLiteral("/var/log/zam/ZAM_Execution_Details_1.xml")), "<b/>");
    EXPECT_EQ(readFile(QStringLiteral("/bundle/ZAM_Combined_Report_1.xml")), "<r/>");
    EXPECT_EQ(readFile(QStringLiteral("/var/log/zam/localhost/ZAM_InstallDetails.xml")), "<i/>");
    // The space before and the newline after the name make sure it is the whole last column of a
    // listing row.
    EXPECT_TRUE(readFile(QStringLiteral("/ps-listing")).contains(" zam_service_x64\n"));
}

TEST_F(FakeUpdateManagerTest, InstallDetailsOfADeployRun) {
    // The three values test different paths: null leaves an attribute out, "TRUE" is passed on in
    // its own spelling, and the component's number and boolean become text.
    scenario(QJsonObject{
        {"exitCode", 3},
        {"installDetails",
         QJsonObject{{"nodeReturnCode", QJsonValue::Null},
                     {"hasOmittedComponents", "TRUE"},
                     {"components", QJsonArray{QJsonObject{{"ComponentName", "nic.zip"},
                                                           {"ResultCode", 1},
                                                           {"IsComponentSuccess", false}}}}}}});
    const QString details = QStringLiteral("/var/log/zam/localhost/ZAM_InstallDetails.xml");
    // a dry run (stage, verify) installs nothing
    EXPECT_EQ(run(inputArguments(), writeInput(QStringLiteral("DRYRUN=YES"))), 3);
    // This has to be checked before the real run, which creates the file.
    EXPECT_FALSE(exists(details));
    EXPECT_EQ(run(inputArguments(), writeInput(QStringLiteral("SILENT=YES"))), 3);
    const KSharedPtr report = CKIntent::fromXmlText(QString::fromUtf8(readFile(details)));
    ASSERT_FALSE(report.isNull());
    EXPECT_EQ(report->className(), QStringLiteral("installdetails"));
    // Not set by the scenario, so this is the default, and exit code 3 does not turn it to false.
    EXPECT_EQ(report->getString("IsInstallerSuccess", nullptr), QStringLiteral("true"));
    EXPECT_EQ(report->getString("HasOmittedComponents", nullptr), QStringLiteral("TRUE"));
    EXPECT_EQ(report->getString("HasFailedDependencies", nullptr), QStringLiteral("false"));
    EXPECT_FALSE(report->hasAttribute("NodeReturnCode"));
    // Counted from the components array, which has one entry.
    EXPECT_EQ(report->getString("ComponentCount", nullptr), QStringLiteral("1"));
    const KSharedPtr component = report->getChildByPath({"ComponentResults", "Component"});
    ASSERT_FALSE(component.isNull());
    EXPECT_EQ(component->getString("ComponentName", nullptr), QStringLiteral("nic.zip"));
    EXPECT_EQ(component->getString("ResultCode", nullptr), QStringLiteral("1"));
    EXPECT_EQ(component->getString("IsComponentSuccess", nullptr), QStringLiteral("false"));

    // an older manager: its own name and directory
    const QString old = makeDir(QStringLiteral("/old/x64")) + QStringLiteral("/kxzam_bin_x64");
    ASSERT_TRUE(QFile::copy(m_program, old));
    // Later runs start the renamed copy. Scenario, environment and input path stay as they were,
    // so the different report path below comes from the program's own name and directory.
    m_program = old;
    EXPECT_EQ(run(inputArguments(), writeInput(QStringLiteral("SILENT=YES"))), 3);
    EXPECT_TRUE(exists(QStringLiteral("/var/kx/log/localhost/KXZAM_InstallDetails.xml")));
}
