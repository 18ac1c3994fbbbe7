// What the update manager leaves behind: the error code of its execution
// details, their removal, and the gathering of its log archives.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <memory>

#include "AdoptedStaging.h"
#include "CLogSession.h"
#include "COrqTest.h"
#include "HostCommand.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "update/CKXZAMAdapter.h"

namespace {

// Exercises what the adapter does around a manager's run: reading an error code from the execution
// details, deleting those files, and collecting log archives through gatherlogs.sh. The fixture
// lays out the directories and a log session below the test root and writes stub scripts that
// record how they were called. Tests of the staged script lay it first, record its digest through
// writeVerificationRecord and then call gatherlogs; the order matters, because a script changed
// after its record is passed over. Others vary the directory's owner and mode, the record and the
// script itself.
const QString kDetailsDir = QStringLiteral("/var/log/zam/");
const QString kStaging = QStringLiteral("/var/tmp/orq/stagingdirectory");
const QString kLogArchives = QStringLiteral("/opt/orq/tmp/logs");

class ZamLogsTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_log = std::make_unique<CLogSession>();
        CGlobal::initLogDirectory();
        // The agent's own gatherlogs.sh is looked up here, so the tests can lay one beside the
        // program or leave it out.
        CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
        makeDir(kDetailsDir);
        adoptStagingDirectory(makeDir(kStaging));
    }
    void TearDown() override {
        // Ends the log session before the base class tears down. Left to the destructor, it would
        // outlive that step.
        m_log.reset();
        COrqTest::TearDown();
    }

    // a gatherlogs.sh in a host directory that records its arguments,
    // creates the archive (unless create is false) in its working directory
    // and prints output
    void writeScript(const QString& directory, const QString& archive, const QByteArray& output,
                     bool create = true) {
        // printf repeats its format for each argument, which puts the working directory on the
        // first line and each argument on a line of its own.
        QByteArray body =
            "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"$ORQ_ROOT/gatherlogs.args\"\n";
        if (create) {
            body += "printf x > '" + archive.toUtf8() + "'\n";
        }
        // The output stands between single quotes in the script, so it must not contain one
        // itself. No newline is added after it.
        body += "printf '%s' '" + output + "'\n";
        const QString path = writeFile(directory + QStringLiteral("/gatherlogs.sh"), body);
        // A freshly written file is not executable. The bit is added to the permissions it has,
        // not set in place of them.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }
    // the record the stage leaves once it verified the staged script, laid
    // through the stage's own writer
    void recordVerified() const {
        // The digest is taken now, so this has to follow writeScript. A failed ASSERT leaves this
        // helper but not the test that called it.
        ASSERT_TRUE(
            CKXZAMAdapter::writeVerificationRecord(rooted(kStaging), {ZAM_GATHER_LOGS_SCRIPT}));
    }
    // the working directory and the arguments of the script's run
    QStringList scriptRun() const {
        // Entry 0 is the directory the script ran in, the rest are its arguments. The list is
        // empty when no script ran.
        return QString::fromUtf8(readFile(QStringLiteral("/gatherlogs.args")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // archives of earlier runs, the first the oldest
    void writeOlderArchives(int count) {
        // Read once, so the archives lie exactly an hour apart.
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < count; ++i) {
            const QString path = writeFile(
                kLogArchives + QStringLiteral("/Deploy_ZAM_ORQ_Logs_%1.tar.gz").arg(i), "old");
            QFile file(path);
            // setFileTime needs an open file, and ReadWrite keeps the content.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // With a count of 7, archive 0 is seven hours old and archive 6 one hour old, which
            // gives pruning by age a definite order.
            ASSERT_TRUE(file.setFileTime(now.addSecs(-3600 * (count - i)),
                                         QFileDevice::FileModificationTime));
        }
    }
    QStringList archives() const {
        // Sorted by name and not by age, so expected lists are written alphabetically.
        return QDir(rooted(kLogArchives)).entryList(QDir::Files, QDir::Name);
    }

    const CLogSession& log() const { return *m_log; }

private:
    std::unique_ptr<CLogSession> m_log;
};

}  // namespace

TEST_F(ZamLogsTest, ErrorCodeOfTheNewestExecutionDetails) {
    // Without a file the code is empty and nothing is logged: a manager that left no details is no
    // error.
    EXPECT_TRUE(CKXZAMAdapter::readExecutionDetails().isEmpty());
    EXPECT_FALSE(log().mentions(QStringLiteral("ZAM_Execution_Details")));
    EXPECT_EQ(CKXZAMAdapter::removeExecutionDetailsFiles(), 0);

    const QString node =
        QStringLiteral("<node><name>%1</name><error><code>%2</code></error></node>");
    struct Case {
        const char* what;
        QString body;
        QString code;
        // A null text means the row expects no particular message, and the log is not searched.
        QString logged;
    };
    const QString path = rooted(kDetailsDir + "ZAM_Execution_Details.xml");
    // A start-up error takes precedence over the nodes, so the first row gives S-17 and not N-1,
    // and "1" counts as true as well. Among nodes the name is compared without regard to case and
    // the last match wins: with server7, localhost and LocalHost the result is N-3, not N-7 or
    // N-2.
    const QList<Case> cases = {
        {"start-up error",
         "<startuperror>true</startuperror><errorreport><errorcode>S-17</errorcode></errorreport>"
         "<noderesults>" +
             node.arg("localhost", "N-1") + "</noderesults>",
         "S-17", QString()},
        {"start-up error without report", "<startuperror>1</startuperror>", "",
         "<errorreport> element does not exist in file " + path},
        {"three nodes, two of them this server",
         "<startuperror>false</startuperror><noderesults>" + node.arg("server7", "N-7") +
             node.arg("localhost", "N-2") + node.arg("LocalHost", "N-3") + "</noderesults>",
         "N-3", QString()},
        {"a single node", "<noderesults>" + node.arg("LOCALHOST", "N-4") + "</noderesults>", "N-4",
         QString()},
        {"no error element",
         "<noderesults><node><name>localhost</name><status_code>X</status_code></node>"
         "</noderesults>",
         "", "<error> element does not exist in file " + path + " for localhost node."},
        {"no node results", "<baselineresults/>", "",
         "<noderesults> element does not exist in file " + path},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        writeFile(kDetailsDir + "ZAM_Execution_Details.xml",
                  ("<executiondetails>" + row.body + "</executiondetails>").toUtf8());
        EXPECT_EQ(CKXZAMAdapter::readExecutionDetails(), row.code);
        if (!row.logged.isEmpty()) {
            EXPECT_TRUE(log().mentions(row.logged));
        }
    }
    // Text that cannot be parsed gives an empty code, like a missing file, but with a warning in
    // the log.
    writeFile(kDetailsDir + "ZAM_Execution_Details.xml", "not xml at all");
    EXPECT_TRUE(CKXZAMAdapter::readExecutionDetails().isEmpty());
    EXPECT_TRUE(log().mentions("[WARN]"));
    EXPECT_TRUE(log().mentions("Error in reading the file or the file " + path +
                               " is not xml formatted file."));
}

TEST_F(ZamLogsTest, RemovesEveryExecutionDetailsFile) {
    // The names differ in suffix and in case, and all three have to go.
    for (const char* name : {"ZAM_Execution_Details.xml", "ZAM_Execution_Details_2.xml",
                             "zam_execution_details_3.XML"}) {
        writeFile(kDetailsDir + name, "<a/>");
    }
    writeFile(kDetailsDir + "ZAM_Combined_Report.xml", "<a/>");
    // a folder of that name cannot be removed as a file: the others still go
    writeFile(kDetailsDir + "ZAM_Execution_Details_dir.xml/inside", "x");
    // The folder that stays turns the result to 1; the earlier test got 0 with nothing to remove.
    EXPECT_EQ(CKXZAMAdapter::removeExecutionDetailsFiles(), 1);
    EXPECT_EQ(QDir(rooted(kDetailsDir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"ZAM_Combined_Report.xml", "ZAM_Execution_Details_dir.xml"}));
}

TEST_F(ZamLogsTest, ArchiveIsRenamedMovedAndTheSixNewestStay) {
    const QString staging = rooted(kStaging);
    // the name stands after a path, and a later line mentions gzip
    writeScript(kStaging, "ZAM_ORQ_Logs_20261226.tar.gz",
                "Collecting logs\nCreated /var/tmp/x/ZAM_ORQ_Logs_20261226.tar.gz\n"
                "compressed with gzip\n");
    recordVerified();
    // Seven old archives and the new one make eight. Keeping six drops archives 0 and 1, the two
    // oldest.
    writeOlderArchives(7);
    QString archive;
    ASSERT_TRUE(CKXZAMAdapter::gatherlogs("Stage", true, true, staging, archive, true, true));
    // The operation is put before the archive's name. The path returned is the one in the staging
    // directory, before the move, which is why it names no file further down.
    EXPECT_EQ(archive, staging + "/Stage_ZAM_ORQ_Logs_20261226.tar.gz");
    EXPECT_EQ(archives(),
              (QStringList{"Deploy_ZAM_ORQ_Logs_2.tar.gz", "Deploy_ZAM_ORQ_Logs_3.tar.gz",
                           "Deploy_ZAM_ORQ_Logs_4.tar.gz", "Deploy_ZAM_ORQ_Logs_5.tar.gz",
                           "Deploy_ZAM_ORQ_Logs_6.tar.gz", "Stage_ZAM_ORQ_Logs_20261226.tar.gz"}));
    EXPECT_FALSE(QFile::exists(archive));
    // The script runs in the directory it lies in. The -orqlogs argument appears here, where the
    // sixth parameter is true, and is missing from the zip test, where it is false.
    EXPECT_EQ(scriptRun(), (QStringList{staging, "--debuglogdir",
                                        CGlobal::s_tempDir.canonicalPath() + "/zam", "-orqlogs"}));
    EXPECT_TRUE(
        log().mentions("Gatherlogs copied to " + rooted(kLogArchives) + " directory successfully"));
}

TEST_F(ZamLogsTest, ZipArchiveIsRenamedButStays) {
    const QString appDir = rooted(QStringLiteral("/opt/orq/bin"));
    writeScript(QStringLiteral("/opt/orq/bin"), "ZAM_ORQ_Logs_1.zip", "ZAM_ORQ_Logs_1.zip");
    // the staged script is there but not asked for
    writeScript(kStaging, "ZAM_ORQ_Logs_2.zip", "ZAM_ORQ_Logs_2.zip");
    writeOlderArchives(7);
    // canonicalPath of a missing directory is empty, which forces the fallback for the debug log
    // directory.
    CGlobal::s_tempDir = QDir(rooted(QStringLiteral("/missing")));
    QString archive;
    ASSERT_TRUE(
        CKXZAMAdapter::gatherlogs("Verify", false, true, rooted(kStaging), archive, false, true));
    EXPECT_EQ(archive, appDir + "/Verify_ZAM_ORQ_Logs_1.zip");
    EXPECT_TRUE(QFile::exists(archive));
    // Pruning takes place even though the zip is not moved here: seven archives become six, and
    // the oldest one goes.
    EXPECT_EQ(archives().size(), 6);
    EXPECT_FALSE(archives().contains("Deploy_ZAM_ORQ_Logs_0.tar.gz"));
    // no temporary directory: the debug logs go below the staging directory
    EXPECT_EQ(scriptRun(), (QStringList{appDir, "--debuglogdir", rooted(kStaging) + "/zam"}));
}

TEST_F(ZamLogsTest, NoArchiveNoSuccess) {
    struct Case {
        const char* what;
        QByteArray output;
        // When false, the script names an archive it has not created.
        bool create;
        bool preferStaged;
        QString warning;
    };
    // The first row finds no script, because the staged one is not preferred and none lies beside
    // the program. In the others the script runs, but its output holds no archive name on a single
    // line, or names a file that is not there to rename.
    const QList<Case> cases = {
        {"only a staged script, not preferred", "ZAM_ORQ_Logs_1.tar.gz", true, false,
         "Unable to collect logs ; gatherlogs file doesn't exist"},
        {"no archive named", "done\nsee logs.zip", true, true, "Error while locating logs file"},
        {"an archive split over lines", "ZAM_ORQ_Logs_\n1.tar.gz", true, true,
         "Error while locating logs file"},
        {"the named archive is not there", "ZAM_ORQ_Logs_9.tar.gz", false, true,
         "Unable to rename logs file ZAM_ORQ_Logs_9.tar.gz"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        writeScript(kStaging, "ZAM_ORQ_Logs_1.tar.gz", row.output, row.create);
        // Repeated per row, since the script's text changes with the output and a digest of the
        // previous one would not match.
        recordVerified();
        // A marker that shows the output parameter is left alone when gathering fails.
        QString archive = QStringLiteral("unchanged");
        EXPECT_FALSE(CKXZAMAdapter::gatherlogs("Deploy", row.preferStaged, true, rooted(kStaging),
                                               archive, false, false));
        EXPECT_EQ(archive, QStringLiteral("unchanged"));
        EXPECT_TRUE(log().logged(row.warning));
    }
    EXPECT_TRUE(archives().isEmpty());
}

// The staged script runs as root: from a staging directory the policy
// refuses nothing runs, and no archive is looked for.
TEST_F(ZamLogsTest, AStagedScriptInARefusedDirectoryNeverRuns) {
    const QString staging = rooted(kStaging);
    const QByteArray name = QFile::encodeName(staging);
    // Each row spoils one property of the staging directory or its parent. Changing the owner
    // takes root rights, so the test has to run as root.
    const struct {
        const char* what;
        std::function<void()> make;
    } rows[] = {
        {"another owner", [&] { ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0); }},
        {"open to all", [&] { ASSERT_EQ(::chmod(name.constData(), 0777), 0); }},
        {"open to its group", [&] { ASSERT_EQ(::chmod(name.constData(), 0770), 0); }},
        {"a parent open to all",
         [&] {
             ASSERT_EQ(::chmod(QFile::encodeName(rooted("/var/tmp/orq")).constData(), 0777), 0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // verified while the directory was still the agent's
        writeScript(kStaging, "ZAM_ORQ_Logs_1.tar.gz", "ZAM_ORQ_Logs_1.tar.gz");
        recordVerified();
        // Comes after the record, which still matches the script; what is refused is therefore the
        // directory.
        row.make();
        QString archive;
        EXPECT_FALSE(
            CKXZAMAdapter::gatherlogs("Verify", true, true, staging, archive, false, true));
        EXPECT_TRUE(scriptRun().isEmpty());
        // The stub would have created this file, so its absence is a second sign that it did not
        // run.
        EXPECT_FALSE(QFile::exists(staging + "/ZAM_ORQ_Logs_1.tar.gz"));
        EXPECT_TRUE(log().mentions("Staging directory " + staging + " is refused"));
        // back as the agent left it
        ASSERT_EQ(::chown(name.constData(), 0, 0), 0);
        // Undone before the next row, so that each row meets a single deviation.
        ASSERT_EQ(::chmod(name.constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(rooted("/var/tmp/orq")).constData(), 0755), 0);
    }
}

// The staged script runs only as the stage's verification recorded it: the
// record there, naming the script with the digest it has now. Otherwise the
// agent's own script beside the program runs in its place.
TEST_F(ZamLogsTest, AStagedScriptRunsOnlyAsItsVerificationRecordedIt) {
    const QString staging = rooted(kStaging);
    const QString appDir = rooted(QStringLiteral("/opt/orq/bin"));
    const QString record = staging + QLatin1Char('/') + ZAM_VERIFICATION_RECORD;
    const QString script = staging + QLatin1Char('/') + ZAM_GATHER_LOGS_SCRIPT;
    // In both link rows the content still has the recorded digest. They are turned down because
    // the record or the script is a link and not a file in the staging directory.
    const struct {
        const char* what;
        std::function<void()> change;  // after the script and its record are laid
        bool staged;
    } rows[] = {
        {"verified", [] {}, true},
        {"no record", [&] { ASSERT_TRUE(QFile::remove(record)); }, false},
        {"changed after it was verified",
         [&] { writeScript(kStaging, "ZAM_ORQ_Logs_9.tar.gz", "ZAM_ORQ_Logs_9.tar.gz"); }, false},
        {"a record of other files only",
         [&] {
             writeFile(kStaging + QStringLiteral("/x64/kxoncfg"), "x");
             ASSERT_TRUE(CKXZAMAdapter::writeVerificationRecord(staging, {"x64/kxoncfg"}));
         },
         false},
        {"a record that is a link to a matching one",
         [&] {
             const QString elsewhere = rooted(QStringLiteral("/elsewhere.sha512"));
             ASSERT_TRUE(QFile::rename(record, elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, record));
         },
         false},
        {"the script a link to the verified one",
         [&] {
             const QString elsewhere = rooted(QStringLiteral("/elsewhere.sh"));
             ASSERT_TRUE(QFile::rename(script, elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, script));
         },
         false},
    };
    // Laid once for the whole loop, so that gathering succeeds in each row and just the choice of
    // script differs.
    writeScript(QStringLiteral("/opt/orq/bin"), "ZAM_ORQ_Logs_1.tar.gz", "ZAM_ORQ_Logs_1.tar.gz");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // An earlier row may have left a link here, and writing through it would change the file
        // it points to.
        QFile::remove(record);
        QFile::remove(script);
        writeScript(kStaging, "ZAM_ORQ_Logs_1.tar.gz", "ZAM_ORQ_Logs_1.tar.gz");
        recordVerified();
        row.change();
        // Remembers where this row's log begins. The message of an earlier row would otherwise be
        // found again.
        const int mark = log().text().size();
        QString archive;
        EXPECT_TRUE(
            CKXZAMAdapter::gatherlogs("Deploy", true, false, staging, archive, false, false));
        // The working directory tells which script ran. value(0) gives an empty string instead of
        // failing if none did.
        EXPECT_EQ(scriptRun().value(0), row.staged ? staging : appDir);
        EXPECT_EQ(
            CLogSession::mentions(log().text().mid(mark),
                                  QStringLiteral("The staged gatherlogs.sh is not the verified "
                                                 "one; the agent's own is used")),
            !row.staged);
        // Clears what the run left behind. QFile::rename does not overwrite, so a leftover file
        // could block a rename in the next row, and old arguments could pass for a new run.
        for (const QString& path :
             {QStringLiteral("/gatherlogs.args"), QStringLiteral("/elsewhere.sha512"),
              QStringLiteral("/elsewhere.sh"), kStaging + "/Deploy_ZAM_ORQ_Logs_1.tar.gz",
              QStringLiteral("/opt/orq/bin/Deploy_ZAM_ORQ_Logs_1.tar.gz")}) {
            QFile::remove(rooted(path));
        }
    }
}

// The record names each file the stage hands it with its digest, as
// sha512sum prints them; a file that cannot be hashed writes no record.
TEST_F(ZamLogsTest, TheVerificationRecordHoldsEachFilesDigest) {
    const QString staging = rooted(kStaging);
    writeFile(kStaging + QStringLiteral("/gatherlogs.sh"), "script\n");
    writeFile(kStaging + QStringLiteral("/x64/kxoncfg"), "tool\n");
    ASSERT_TRUE(CKXZAMAdapter::writeVerificationRecord(staging, {"gatherlogs.sh", "x64/kxoncfg"}));
    const QString record = kStaging + QLatin1Char('/') + ZAM_VERIFICATION_RECORD;
    QProcess sha512sum;
    // Run inside the staging directory so that the tool prints the same relative names as the
    // record holds.
    sha512sum.setWorkingDirectory(staging);
    sha512sum.start(QStringLiteral("sha512sum"), {"gatherlogs.sh", "x64/kxoncfg"});
    ASSERT_TRUE(commandEnded(sha512sum, 60000));
    EXPECT_EQ(readFile(record), sha512sum.readAllStandardOutput());
    // Qt's permission flags are hexadecimal digits: 0x0070 is the group and 0x0007 everyone else.
    // No bit of either may be set.
    EXPECT_EQ(int(QFileInfo(rooted(record)).permissions() & 0x0077), 0);
    EXPECT_TRUE(CKXZAMAdapter::isVerifiedStagedFile(staging, "gatherlogs.sh"));

    // Removed first, so that a record found afterwards could come only from the failing call.
    QFile::remove(rooted(record));
    // The first file can be hashed and the second cannot, which shows that no partial record is
    // left.
    EXPECT_FALSE(CKXZAMAdapter::writeVerificationRecord(staging, {"gatherlogs.sh", "missing"}));
    EXPECT_FALSE(exists(record));
    EXPECT_FALSE(CKXZAMAdapter::isVerifiedStagedFile(staging, "gatherlogs.sh"));
}
