// The offline deploy from an install set on a USB mount point (the fake
// mount's table) and the boot volume's package directory, both under the
// test's root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "CLogSession.h"
#include "CLogTest.h"
#include "deploy/CHighSecurityOfflineDeployCommandExecutor.h"

namespace {

using Executor = CHighSecurityOfflineDeployCommandExecutor;

// Runs the offline deploy executor from end to end against a directory tree under the test's root.
// The fake mount table names the USB mount point, the installset.json there chooses the
// components, and those are copied from the boot volume into the staging directory and deployed
// one after the other. Every run in these tests returns 1, whether it deployed or refused, so the
// results are read from the staged files and the log. A test therefore lays out the table and the
// install set first, then runs, then looks at both.
const QString kUsb = QStringLiteral("/vmfs/volumes/usb0");
const QString kStaging = QStringLiteral("/var/tmp/orq/stagingdirectory");
// Both mounts are vfat and writable; only the usb option of the second tells them apart.
const QByteArray kUsbTable =
    "/dev/sda5 on /bootbank type vfat (rw)\n"
    "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\n";

// the waits of whole seconds asked of the clock (child processes are
// polled in shorter steps)
class WaitClock : public CVirtualClock {
public:
    // In the order asked, in milliseconds: a wait of 30 seconds is kept as 30000.
    QList<qint64> waits;
    // The sleep is passed on in either case, so virtual time moves for the short polling steps
    // too; those are just not recorded.
    int sleepMs(qint64 ms) override {
        if (ms >= 1000 && ms % 1000 == 0) {
            waits.append(ms);
        }
        return CVirtualClock::sleepMs(ms);
    }
};

// an element of "Sequence"; extra JSON members after the name
QByteArray element(const char* fileName, const char* parameters, const char* more = "",
                   const char* updatableBy = R"(["RuntimeAgent"])") {
    // The pieces are pasted in as raw JSON without escaping. What comes in more follows the
    // closing quote of the parameters, so it has to begin with a comma, and updatableBy has to be
    // a complete JSON list with its brackets.
    return QByteArray(R"({"UpdatableBy": )") + updatableBy +
           R"(, "Command": "ApplyUpdate", "Filename": ")" + fileName +
           R"(", "ExecutionParameters": ")" + parameters + "\"" + more + "}";
}

// An empty list gives a valid document whose "Sequence" has no elements.
QByteArray installSet(const QList<QByteArray>& elements) {
    return R"({"Sequence": [)" + elements.join(",") + "]}";
}

class OfflineDeployTest : public CLogTest {
protected:
    // Each package holds its own name as its content, so a staged copy can be matched to its
    // source. All five exist from the start; a file that is not staged was therefore left out by
    // the install set or by a refusal, not for want of a source.
    void SetUp() override {
        CLogTest::SetUp();
        writeTable(kUsbTable);
        for (const char* name : {"a.zqexe", "b.zqexe", "c.zqexe", "d.zqexe", "other.zqexe"}) {
            writeFile(QStringLiteral("/mnt/boot/packages/") + QLatin1String(name), name);
        }
    }
    void writeTable(const QByteArray& table) {
        writeFile(QStringLiteral("/var/lib/fake-mount/table"), table);
    }
    void writeInstallSet(const QByteArray& content) {
        writeFile(kUsb + QStringLiteral("/installset.json"), content);
    }
    // A new executor for each call, so two runs in one test share only the files, the log and the
    // clock.
    int run(bool offline = true) {
        Executor executor(false, false, nullptr, offline);
        return executor.execute();
    }
    // A staging directory that does not exist gives an empty list as well, and hidden files are
    // not listed.
    QStringList staged() const { return QDir(rooted(kStaging)).entryList(QDir::Files, QDir::Name); }
    // The closing bracket is part of the phrase, so empty parameters match only a line that has
    // none. Both values go into one arg call, so a percent sign in the file name is not taken as a
    // place marker.
    static QString deployed(const QString& file, const QString& parameters) {
        return QStringLiteral("Deploying component (%1) with parameters (%2)")
            .arg(file, parameters);
    }
};

// One install set mixes entries that pass with entries that fail on a single point. b.zqexe names
// a second agent beside RuntimeAgent and is dropped, while d.zqexe shows that the agent's name
// matches in any case. The two entries for other.zqexe fail on the command or on the missing
// parameters. Both dropped files do exist as packages, so their absence from staging is the
// filter's doing.
TEST_F(OfflineDeployTest, DeploysTheUsableEntriesOfTheInstallSet) {
    writeInstallSet(installSet({
        element("a.zqexe", "-s"),
        element("b.zqexe", "-x", "", R"(["RuntimeAgent", "Other"])"),
        element("c.zqexe", "-a  -b"),
        element("d.zqexe", "", "", R"(["runtimeagent"])"),
        element("missing.zqexe", "-q", R"(, "WaitTimeSeconds": 7)"),
        R"({"UpdatableBy": ["RuntimeAgent"], "Command": "Other", "Filename": "other.zqexe",
            "ExecutionParameters": ""})",
        R"({"UpdatableBy": ["RuntimeAgent"], "Command": "applyupdate", "Filename": "other.zqexe"})",
    }));
    EXPECT_EQ(run(), 1);
    // only the files of the usable entries are copied
    EXPECT_EQ(staged(), (QStringList{"a.zqexe", "c.zqexe", "d.zqexe"}));
    // The content equals the file's own name, which shows that the right package was copied.
    EXPECT_EQ(readFile(kStaging + QStringLiteral("/c.zqexe")), QByteArray("c.zqexe"));
    EXPECT_EQ(1, logCount(deployed("a.zqexe", "-s")));
    EXPECT_EQ(1, logCount(deployed("c.zqexe", "-a  -b")));
    EXPECT_EQ(1, logCount(deployed("d.zqexe", "")));
    // Only the start of the line is searched for, so a deploy with any parameters would be found.
    EXPECT_EQ(0, logText().count(QStringLiteral("Deploying component (b.zqexe")));
    EXPECT_EQ(0, logText().count(QStringLiteral("Deploying component (other.zqexe")));
    // This entry passes the filter; it drops out only when the deploy step looks for its file, and
    // the entries before it are still deployed.
    EXPECT_EQ(
        1,
        logCount(QStringLiteral("Component missing.zqexe do not exist in the staging directory")));
    EXPECT_EQ(1, logCount(QStringLiteral("Floppy mounted at ") + rooted(kUsb)));
    // the deploy step's lines also go to the system log
    EXPECT_TRUE(syslogText().contains(deployed("c.zqexe", "-a  -b")));
}

// Two blanks between the options must survive the parse.
TEST_F(OfflineDeployTest, TheParametersSplitAtSingleBlanks) {
    QList<Executor::InstallSetEntry> entries;
    writeInstallSet(installSet({element("c.zqexe", "-a  -b")}));
    Executor::parseInstallSet(rooted(kUsb + QStringLiteral("/installset.json")), entries);
    ASSERT_EQ(entries.size(), 1);
    // Splitting at each blank and keeping empty parts turns "-a  -b" into three arguments, the
    // middle one empty. Had the parse folded the blanks into one, only two would come out.
    EXPECT_EQ(entries.first().executionParameters.split(QLatin1Char(' '), Qt::KeepEmptyParts),
              (QStringList{"-a", "", "-b"}));
}

// A wait may be a number or a string of digits: 30 gives 30000 ms and "7" gives 7000 ms. The
// values "30s", -5 and "2.5" and a missing member give no recorded wait, and neither does the 11
// of the component that has no file.
TEST_F(OfflineDeployTest, EachComponentIsFollowedByItsWait) {
    WaitClock waits;
    // Takes the place of the fixture's clock only for this run, and has to be installed before the
    // executor starts.
    CClock::setInstance(&waits);
    writeInstallSet(installSet({
        element("a.zqexe", "", R"(, "WaitTimeSeconds": 30)"),
        element("b.zqexe", "", R"(, "WaitTimeSeconds": "7")"),
        element("missing.zqexe", "", R"(, "WaitTimeSeconds": 11)"),
        element("c.zqexe", "", R"(, "WaitTimeSeconds": "30s")"),
        element("d.zqexe", "", R"(, "WaitTimeSeconds": -5)"),
        element("a.zqexe", "", R"(, "WaitTimeSeconds": "2.5")"),
        element("b.zqexe", ""),
    }));
    EXPECT_EQ(run(), 1);
    // The fixture's clock goes back in before the local one leaves scope; otherwise the global
    // instance would point to a destroyed object.
    CClock::setInstance(&clock());
    EXPECT_EQ(waits.waits, (QList<qint64>{30000, 7000}));
    // the wait follows its component, before the next one is deployed
    const QString log = logText();
    // a.zqexe and b.zqexe are listed twice; indexOf finds the first deploy of each.
    const int first = log.indexOf(deployed("a.zqexe", ""));
    const int second = log.indexOf(deployed("b.zqexe", ""));
    EXPECT_TRUE(first >= 0 && second > first);
}

// Each row stops at a later point than the one before: the mode, the mount point, the file, the
// JSON, the list, and last the entries in it. The byte counts are the sizes of the files written,
// for example 14 for the cut-off text and 111 for the set with one element.
TEST_F(OfflineDeployTest, RefusesOrStopsWithoutDeploying) {
    struct Case {
        const char* name;
        bool offline;
        QByteArray table;       // empty: the fixture's
        QByteArray installSet;  // empty: none on the USB mount point
        const char* logged;
    } cases[] = {
        {"not in the offline mode", false, "", installSet({element("a.zqexe", "")}),
         "This command is not supported; it is supported only in offline mode"},
        {"no USB mount point", true, "/dev/sda5 on /bootbank type vfat (rw)\n", "",
         "Unable to detect floppy mount location"},
        {"no install set", true, "", "",
         "Could not find the installset.json file in all available mount paths"},
        {"not JSON", true, "", "{\"Sequence\": [",
         "installset.json could not be parsed: it is no JSON object, or an empty one, 14 bytes"},
        {"no Sequence", true, "", "{\"Other\": []}",
         "installset.json could not be parsed: it has no \"Sequence\" list, 13 bytes"},
        {"no usable element", true, "", installSet({element("a.zqexe", "", "", "[]")}),
         "installset.json could not be parsed: its \"Sequence\" holds no component for this "
         "agent, 111 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one directory tree, so the previous row's install set has to go before a
        // row without one can be tested.
        QFile::remove(rooted(kUsb + QStringLiteral("/installset.json")));
        writeTable(c.table.isEmpty() ? kUsbTable : c.table);
        if (!c.installSet.isEmpty()) {
            writeInstallSet(c.installSet);
        }
        EXPECT_EQ(run(c.offline), 1);
        EXPECT_EQ(1, logCount(QString::fromLatin1(c.logged)));
        // The refusal comes before the staging directory is created, not only before the copy.
        EXPECT_FALSE(exists(kStaging));
    }
    // without the offline mode nothing is even looked for
    EXPECT_EQ(fakeCalls(QStringLiteral("mount")).size(), 5);
    // the damaged content itself never reaches the log
    EXPECT_FALSE(logText().contains(QStringLiteral("{\"Other\"")));
}

// The medium is someone else's: its install set is read once, never through
// a link (one to a file of root's would put that file into the log the
// offline upload sends to the controller), and only within its bound.
TEST_F(OfflineDeployTest, AHostileInstallSetIsNeitherFollowedNorLogged) {
    const QByteArray secret = "root:$6$secret-hash:19000:0:99999:7:::\n";
    writeFile(QStringLiteral("/etc/shadow"), secret);
    writeFile(QStringLiteral("/elsewhere/installset.json"), installSet({element("a.zqexe", "")}));
    QByteArray large = installSet({element("a.zqexe", "")});
    // Blanks after the closing brace leave the JSON valid, so only the size can be the reason for
    // refusing it.
    large.append(QByteArray(int(Executor::kInstallSetMaxBytes), ' '));
    const QString path = kUsb + QStringLiteral("/installset.json");
    // The link rows need the directory to exist before they can put a link in it.
    makeDir(kUsb);
    // The layout is a function without a result because ASSERT_TRUE returns from the function it
    // stands in; a failure there leaves the lambda, not the test.
    struct Row {
        const char* name;
        std::function<void()> lay;
        const char* reason;
    } const rows[] = {
        {"a link to a secret file",
         [&] { ASSERT_TRUE(QFile::link(rooted("/etc/shadow"), rooted(path))); }, "it is a link"},
        {"a link to a good install set",
         [&] { ASSERT_TRUE(QFile::link(rooted("/elsewhere/installset.json"), rooted(path))); },
         "it is a link"},
        {"one beyond the bound", [&] { writeInstallSet(large); },
         "it holds more than 1048576 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString refused = QStringLiteral("Could not read the file %1: %2")
                                    .arg(rooted(path), QLatin1String(row.reason));
        // Both link rows log the same text and the log keeps growing, so a row is judged by the
        // increase of one and not by the total.
        const int before = CLogSession::mentionCount(logText(), refused);
        // Removes the link itself and leaves its target; QFile::link would fail on a name that
        // still exists.
        QFile::remove(rooted(path));
        row.lay();
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(CLogSession::mentionCount(logText(), refused), before + 1);
        EXPECT_FALSE(logText().contains(QStringLiteral("secret-hash")));
        EXPECT_FALSE(logText().contains(QStringLiteral("Deploying component")));
        EXPECT_FALSE(exists(kStaging));
    }
    // a fifo nobody writes to never holds the read (the selection of the
    // mount point lists only files, so the parse is asked directly)
    ASSERT_EQ(::mkfifo(QFile::encodeName(rooted("/usb-fifo")).constData(), 0600), 0);
    QList<Executor::InstallSetEntry> entries;
    // A plain blocking open of a fifo for reading waits for a writer, so a mistake here shows as a
    // test that hangs rather than one that fails.
    Executor::parseInstallSet(rooted(QStringLiteral("/usb-fifo")), entries);
    EXPECT_TRUE(entries.isEmpty());
}

// The second source directory is used once the first is gone; the content "from kx" tells which of
// them was read.
TEST_F(OfflineDeployTest, TakesTheComponentsFromKxSwpackagesWithoutPackages) {
    QDir(rooted(QStringLiteral("/mnt/boot/packages"))).removeRecursively();
    writeFile(QStringLiteral("/mnt/boot/kx/swpackages/a.zqexe"), "from kx");
    writeInstallSet(installSet({element("a.zqexe", "")}));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(readFile(kStaging + QStringLiteral("/a.zqexe")), QByteArray("from kx"));
    EXPECT_EQ(1, logCount(deployed("a.zqexe", "")));

    // neither: nothing is copied, not even from the working directory
    QDir(rooted(QStringLiteral("/mnt/boot"))).removeRecursively();
    // The first run's copy must go, or the check for an empty staging directory below would find
    // it.
    QDir(rooted(kStaging)).removeRecursively();
    const QString saved = QDir::currentPath();
    // A file of the wanted name in the working directory would be picked up if an empty source
    // path were taken as the current directory.
    ASSERT_TRUE(QDir::setCurrent(makeDir(QStringLiteral("/work"))));
    writeFile(QStringLiteral("/work/a.zqexe"), "from the working directory");
    EXPECT_EQ(run(), 1);
    // Restored ahead of the checks, since the working directory belongs to the whole process and
    // later tests would inherit it.
    QDir::setCurrent(saved);
    EXPECT_TRUE(staged().isEmpty());
    EXPECT_EQ(1, logCount(QStringLiteral("Unable to copy folder")));
}

// The copy treats the name as a pattern and the deploy step takes it literally, so all five
// packages are staged but no file is called "*.zqexe".
TEST_F(OfflineDeployTest, AWildcardNameCopiesButDeploysNothing) {
    writeInstallSet(installSet({element("*.zqexe", "")}));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(staged().size(), 5);
    EXPECT_EQ(1,
              logCount(QStringLiteral("Component *.zqexe do not exist in the staging directory")));
}

// The first run deploys into a directory it made itself; the four that follow each meet a staging
// directory that must be refused.
TEST_F(OfflineDeployTest, CopiesOnlyIntoAPrivateStagingDirectory) {
    writeInstallSet(installSet({element("a.zqexe", "")}));
    // created private
    EXPECT_EQ(run(), 1);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(rooted(kStaging)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // its missing parent root's, closed to writes of others
    ASSERT_EQ(::stat(QFile::encodeName(rooted("/var/tmp/orq")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // one others may write to, or a link, is refused
    QDir(rooted(kStaging)).removeRecursively();
    makeDir(kStaging);
    // Qt's flags use one hex digit each for owner, user, group and other, so 0x7777 is mode 0777
    // and not an octal number.
    QFile::setPermissions(rooted(kStaging), QFileDevice::Permissions(0x7777));
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(staged().isEmpty());
    QDir(rooted(kStaging)).removeRecursively();
    makeDir(QStringLiteral("/elsewhere"));
    ASSERT_TRUE(QFile::link(rooted("/elsewhere"), rooted(kStaging)));
    EXPECT_EQ(run(), 1);
    // Nothing was written through the link into its target.
    EXPECT_TRUE(QDir(rooted("/elsewhere")).isEmpty());
    // and so is one of another user, or someone's files without the marker
    QFile::remove(rooted(kStaging));
    makeDir(kStaging);
    // Giving a directory to another user needs privileges, so this step, and with it the test, has
    // to run as root.
    ASSERT_EQ(::chown(QFile::encodeName(rooted(kStaging)).constData(), 65534, 65534), 0);
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(staged().isEmpty());
    QDir(rooted(kStaging)).removeRecursively();
    writeFile(kStaging + "/someone.txt", "s");
    EXPECT_EQ(run(), 1);
    // The refusal also leaves the foreign file where it was.
    EXPECT_EQ(staged(), QStringList{"someone.txt"});
    // One refusal each for the open permissions, the link, the other owner and the unmarked file;
    // the single deploy is that of the first run.
    EXPECT_EQ(4, logCount(QStringLiteral("Unable to copy folder")));
    EXPECT_EQ(1, logCount(deployed("a.zqexe", "")));
}

}  // namespace
