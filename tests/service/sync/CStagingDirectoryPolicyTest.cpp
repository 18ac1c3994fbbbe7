// The staging-directory policy over real directories under the test's root:
// each class of refused directory is left as it was found, each accepted one
// ends private and adopted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <functional>
#include <memory>

#include "CLogSession.h"
#include "COrqTest.h"
#include "constants/BaseConstants.h"
#include "sync/CStagingDirectoryPolicy.h"

namespace {

using Policy = CStagingDirectoryPolicy;
using Verdict = CStagingDirectoryPolicy::Verdict;
using Use = CStagingDirectoryPolicy::Use;

// the user tests give what root must not trust
constexpr uid_t kNobody = 65534;

class StagingPolicyTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_log = std::make_unique<CLogSession>();
    }
    void TearDown() override {
        m_log.reset();
        COrqTest::TearDown();
    }
    QString dir(const QString& path, mode_t mode = 0755, uid_t owner = 0) const {
        const QString made = makeDir(path);
        EXPECT_EQ(::chmod(QFile::encodeName(made).constData(), mode), 0) << path.toStdString();
        EXPECT_EQ(::chown(QFile::encodeName(made).constData(), owner, owner), 0);
        return made;
    }
    QString link(const QString& path, const QString& target, uid_t owner = 0) const {
        const QString made = rooted(path);
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(made)), 0);
        EXPECT_EQ(::lchown(QFile::encodeName(made).constData(), owner, owner), 0);
        return made;
    }
    static mode_t modeOf(const QString& path) {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    static bool isMarked(const QString& directory) {
        return QFileInfo(directory + '/' + STAGING_DIRECTORY_MARKER).isFile();
    }
    // what the marker of the directory says
    static QByteArray markerOf(const QString& directory) {
        QFile marker(directory + '/' + STAGING_DIRECTORY_MARKER);
        return marker.open(QIODevice::ReadOnly) ? marker.readAll() : QByteArray("<none>");
    }
    // a directory as the agent left it: marked with what the marker says,
    // holding a file and a hidden folder
    QString adopted(const QString& path, const QByteArray& marker) const {
        const QString made = dir(path, 0700);
        writeFile(path + '/' + STAGING_DIRECTORY_MARKER, marker);
        writeFile(path + "/component.zip", "zip");
        writeFile(path + "/.hidden/file", "h");
        return made;
    }
    // every entry of the directory, hidden ones too
    static QStringList entriesOf(const QString& directory) {
        return QDir(directory).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // every entry below the root with its mode: what a refusal must not change
    QStringList snapshot() const {
        QStringList entries;
        for (const QString& path : entriesBelowRoot()) {
            // the log is written meanwhile
            if (!path.contains(QLatin1String("/opt/orq/tmp/orq_"))) {
                entries << path + ' ' + QString::number(modeOf(path), 8);
            }
        }
        return entries;
    }

    std::unique_ptr<CLogSession> m_log;
};

// Every refused class: the verdict, its reason logged once, and nothing on
// disk changed (no marker, no mode narrowed, nothing made).
TEST_F(StagingPolicyTest, RefusedDirectoriesAreLeftAsTheyWere) {
    writeFile("/etc/passwd", "root");
    dir("/opt/orq/bin");
    dir("/root", 0700);
    dir("/home/alice", 0700);
    const QString passing = dir("/data/real");
    writeFile("/data/real/kept", "k");
    const struct {
        const char* what;
        std::function<QString()> make;  // the directory as the agent names it
        Use use;
        Verdict verdict;
        QString reason;
    } rows[] = {
        {"a system directory", [&] { return rooted("/etc"); }, Use::Existing, Verdict::Refused,
         "it is a system directory"},
        {"inside a system directory", [&] { return rooted("/etc/orq"); }, Use::Create,
         Verdict::Refused, "it lies in a system directory"},
        {"a system directory named without the root", [] { return QStringLiteral("/usr/lib"); },
         Use::Create, Verdict::Refused, "it lies in a system directory"},
        {"the install root's parent", [&] { return rooted("/opt"); }, Use::Existing,
         Verdict::Refused, "it is a system directory"},
        {"the host's root", [&] { return root(); }, Use::Existing, Verdict::Refused,
         "it is a system directory"},
        {"the install root", [&] { return rooted("/opt/orq"); }, Use::Existing, Verdict::Refused,
         "it is the install root or one of its folders"},
        {"the agent's temporary directory", [&] { return rooted("/opt/orq/tmp"); }, Use::Existing,
         Verdict::Refused, "it is the install root or one of its folders"},
        {"inside the program's directory", [&] { return rooted("/opt/orq/bin/staging"); },
         Use::Create, Verdict::Refused, "it lies in the install root or one of its folders"},
        {"root's home", [&] { return rooted("/root"); }, Use::Existing, Verdict::Refused,
         "it is a home directory"},
        {"a user's home", [&] { return rooted("/home/alice"); }, Use::Existing, Verdict::Refused,
         "it is a home directory"},
        // root's ".ssh" made 0700 and marked would take the controller's
        // "authorized_keys"
        {"below root's home, to be made", [&] { return rooted("/root/.ssh"); }, Use::Create,
         Verdict::Refused, "it lies in a home directory"},
        {"below root's home, found empty and named", [&] { return dir("/root/keys", 0700); },
         Use::Adopt, Verdict::Refused, "it lies in a home directory"},
        // as an earlier version left it: still refused, left as it is
        {"below root's home, adopted before", [&] { return adopted("/root/staging", "made"); },
         Use::Existing, Verdict::Refused, "it lies in a home directory"},
        {"below a user's home", [&] { return dir("/home/alice/staging", 0700); }, Use::Adopt,
         Verdict::Refused, "it lies in a home directory"},
        {"below a user's home through a link",
         [&] {
             dir("/home/alice/empty", 0700);
             return link("/data/alice", rooted("/home/alice/empty"));
         },
         Use::Existing, Verdict::Refused, "it lies in a home directory"},
        {"a link below which a user's home lies",
         [&] {
             dir("/home/alice/inner", 0700);
             link("/data/homes", rooted("/home/alice"));
             return rooted("/data/homes/inner");
         },
         Use::Adopt, Verdict::Refused, "it lies in a home directory"},
        // a mount point, someone's empty folder: only the administrator
        // naming it makes it the agent's
        {"an empty directory the agent did not make",
         [&] { return dir("/data/empty-found", 0755); }, Use::Existing, Verdict::NotAdopted,
         "it holds no marker " + STAGING_DIRECTORY_MARKER + " of the agent"},
        {"an empty directory the agent did not make, to stage into",
         [&] { return dir("/data/empty-stage", 0750); }, Use::Create, Verdict::NotAdopted,
         "it holds no marker " + STAGING_DIRECTORY_MARKER + " of the agent"},
        {"a link to a passing directory", [&] { return link("/data/staging-link", passing); },
         Use::Existing, Verdict::Refused, "it is a symbolic link"},
        {"a link to a system directory", [&] { return link("/data/etc", rooted("/etc")); },
         Use::Existing, Verdict::Refused, "it is a system directory"},
        {"another owner", [&] { return dir("/data/foreign", 0700, kNobody); }, Use::Existing,
         Verdict::Refused, "it belongs to another user"},
        {"another owner, open to all", [&] { return dir("/data/open-foreign", 0777, kNobody); },
         Use::Existing, Verdict::Refused, "it belongs to another user"},
        {"group-writable", [&] { return dir("/data/group", 0770); }, Use::Existing,
         Verdict::Refused, "group or others may write it"},
        {"other-writable", [&] { return dir("/data/world", 0777); }, Use::Existing,
         Verdict::Refused, "group or others may write it"},
        {"a writable parent without the sticky bit",
         [&] {
             dir("/data/open", 0777);
             return dir("/data/open/staging", 0700);
         },
         Use::Existing, Verdict::Refused, "group or others may write " + rooted("/data/open")},
        {"a missing directory below a writable parent",
         [&] {
             dir("/data/open2", 0777);
             return rooted("/data/open2/staging");
         },
         Use::Create, Verdict::Refused, "group or others may write " + rooted("/data/open2")},
        {"a parent of another owner",
         [&] {
             dir("/data/theirs", 0755, kNobody);
             return dir("/data/theirs/staging", 0700);
         },
         Use::Existing, Verdict::Refused, rooted("/data/theirs") + " belongs to another user"},
        {"a link among the parts that is not root's",
         [&] {
             link("/data/via-theirs", passing, kNobody);
             dir("/data/real/staging-a", 0700);
             return rooted("/data/via-theirs/staging-a");
         },
         Use::Existing, Verdict::Refused,
         rooted("/data/via-theirs") + " is a link root does not own"},
        {"a root link to a writable directory",
         [&] {
             const QString open = dir("/data/open3", 0777);
             link("/data/via-open", open);
             return rooted("/data/via-open/staging");
         },
         Use::Create, Verdict::Refused, "group or others may write " + rooted("/data/open3")},
        // the kernel takes "sub/../data" part by part: ".." leads up from
        // where the link sub led, into the other user's directory, not to
        // the root's "/srv/data" the text suggests
        {"a link whose \"..\" climbs out of a further link",
         [&] {
             dir("/srv");
             dir("/srv/data");
             dir("/data/bob", 0755, kNobody);
             dir("/data/bob/x", 0755, kNobody);
             dir("/data/bob/x/y", 0755, kNobody);
             dir("/data/bob/x/data", 0755, kNobody);
             link("/srv/sub", rooted("/data/bob/x/y"));
             link("/srv/L", "sub/../data");
             return rooted("/srv/L/stage");
         },
         Use::Create, Verdict::Refused, rooted("/data/bob") + " belongs to another user"},
        {"a link that leads through itself before its \"..\"",
         [&] {
             dir("/data/real/staging-l", 0700);
             link("/data/loop", "loop/../real");
             return rooted("/data/loop/staging-l");
         },
         Use::Existing, Verdict::Refused, rooted("/data/loop") + " leads through too many links"},
        {"a non-empty directory without the marker",
         [&] {
             const QString full = dir("/data/full", 0700);
             writeFile("/data/full/someone", "s");
             return full;
         },
         Use::Existing, Verdict::NotAdopted,
         "it holds files and no marker " + STAGING_DIRECTORY_MARKER + " of the agent"},
        {"a marker that is a link",
         [&] {
             const QString marked = dir("/data/marked", 0700);
             link("/data/marked/" + STAGING_DIRECTORY_MARKER, rooted("/data/real/kept"));
             return marked;
         },
         Use::Existing, Verdict::Refused,
         "its marker " + STAGING_DIRECTORY_MARKER + " is not a plain file of the agent"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = row.make();
        const QStringList before = snapshot();
        QString real = QStringLiteral("untouched");
        EXPECT_EQ(Policy::check(path, row.use, &real), row.verdict);
        EXPECT_EQ(real, QStringLiteral("untouched"));
        EXPECT_EQ(snapshot(), before);
        const QString line =
            QStringLiteral("Staging directory %1 is refused: %2").arg(path, row.reason);
        EXPECT_EQ(m_log->mentionCount(line), 1) << m_log->text().toStdString();
    }
}

// Accepted directories end the agent's: private, marked, and the path to use
// given back.
TEST_F(StagingPolicyTest, AcceptedDirectoriesAreAdoptedAndPrivate) {
    const QString real = dir("/data/real");
    const QString staged = dir("/data/staged", 0700);
    writeFile("/data/staged/" + STAGING_DIRECTORY_MARKER, "");
    writeFile("/data/staged/component.zip", "zip");
    const struct {
        const char* what;
        std::function<QString()> make;
        Use use;
        QString realPath;   // where the directory stands
        QByteArray marker;  // what its marker says
    } rows[] = {
        {"the default, made by the policy", [&] { return rooted(DEFAULT_STAGING_DIRECTORY_PATH); },
         Use::Create, rooted(DEFAULT_STAGING_DIRECTORY_PATH), "made"},
        {"the default as the agent names it", [] { return DEFAULT_STAGING_DIRECTORY_PATH; },
         Use::Existing, rooted(DEFAULT_STAGING_DIRECTORY_PATH), "made"},
        {"a fresh directory with fresh parents", [&] { return rooted("/srv/a/b/staging"); },
         Use::Create, rooted("/srv/a/b/staging"), "made"},
        {"an empty directory, found and named", [&] { return dir("/data/empty", 0755); },
         Use::Adopt, rooted("/data/empty"), "found 0755"},
        {"an empty directory with the setgid bit, found and named",
         [&] { return dir("/data/empty-sgid", 02750); }, Use::Adopt, rooted("/data/empty-sgid"),
         "found 2750"},
        {"an adopted directory with staged files", [&] { return staged; }, Use::Existing, staged,
         ""},
        {"the old default below world-writable /var/tmp",
         [&] {
             dir("/var/tmp", 01777);
             return rooted("/var/tmp/orq/stagingdirectory");
         },
         Use::Create, rooted("/var/tmp/orq/stagingdirectory"), "made"},
        {"below a root link to a passing directory",
         [&] {
             link("/data/via", real);
             dir("/data/real/staging", 0700);
             return rooted("/data/via/staging");
         },
         Use::Adopt, rooted("/data/real/staging"), "found 0700"},
        {"a fresh directory below a root link",
         [&] {
             link("/data/via2", real);
             return rooted("/data/via2/new");
         },
         Use::Create, rooted("/data/real/new"), "made"},
        {"below a relative link climbing from its own directory",
         [&] {
             dir("/data/deep");
             link("/data/deep/up", "../real");
             dir("/data/real/staging-up", 0700);
             return rooted("/data/deep/up/staging-up");
         },
         Use::Adopt, rooted("/data/real/staging-up"), "found 0700"},
        // made and handed back where the kernel goes: "sub/.." is the parent
        // of sub's target, not "/data" again
        {"a fresh directory below a link whose \"..\" follows a further link",
         [&] {
             dir("/data/data");
             dir("/data/x/y");
             dir("/data/x/data");
             link("/data/sub", rooted("/data/x/y"));
             link("/data/L", "sub/../data");
             return rooted("/data/L/stage");
         },
         Use::Create, rooted("/data/x/data/stage"), "made"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = row.make();
        QString given;
        EXPECT_EQ(Policy::check(path, row.use, &given), Verdict::Usable)
            << m_log->text().toStdString();
        EXPECT_EQ(given, row.realPath);
        EXPECT_TRUE(QFileInfo(row.realPath).isDir());
        EXPECT_EQ(modeOf(row.realPath), 0700u);
        EXPECT_EQ(markerOf(row.realPath), row.marker);
        // asked again, the same answer and nothing new
        const QStringList before = snapshot();
        EXPECT_TRUE(Policy::admit(path, Use::Existing));
        EXPECT_EQ(snapshot(), before);
    }
    // missing parents are made 0755, the directory itself 0700
    EXPECT_EQ(modeOf(rooted("/srv/a")), 0755u);
    EXPECT_EQ(modeOf(rooted("/srv/a/b")), 0755u);
    EXPECT_EQ(modeOf(rooted("/var/tmp/orq")), 0755u);
    EXPECT_TRUE(QFileInfo::exists(rooted("/data/staged/component.zip")));
    EXPECT_FALSE(QFileInfo::exists(rooted("/data/data/stage")));
    EXPECT_FALSE(m_log->mentions(QStringLiteral("is refused")));
}

// The default directory as an earlier version left it, staged into before
// markers existed: it is the agent's own and is adopted with what it holds.
TEST_F(StagingPolicyTest, TheDefaultFilledByAnEarlierVersionIsAdopted) {
    const QString staging = dir(DEFAULT_STAGING_DIRECTORY_PATH, 0700);
    writeFile(DEFAULT_STAGING_DIRECTORY_PATH + "/component.zip", "zip");
    EXPECT_EQ(Policy::check(DEFAULT_STAGING_DIRECTORY_PATH, Use::Existing), Verdict::Usable)
        << m_log->text().toStdString();
    EXPECT_EQ(markerOf(staging), "found 0700");
    EXPECT_TRUE(QFileInfo::exists(staging + "/component.zip"));
}

// The agent's own fixed directories (the default, the offline deploy's) are
// taken when found empty, whoever asks; one with someone's files is not.
TEST_F(StagingPolicyTest, TheAgentsFixedDirectoriesAreTakenWhenFound) {
    dir("/var/tmp", 01777);
    dir("/var/tmp/orq");
    const struct {
        QString path;  // as the agent names it
        Use use;
        bool filled;
        Verdict verdict;
    } rows[] = {
        {DEFAULT_STAGING_DIRECTORY_PATH, Use::Existing, false, Verdict::Usable},
        {OFFLINE_STAGING_DIRECTORY_PATH, Use::Create, false, Verdict::Usable},
        {OFFLINE_STAGING_DIRECTORY_PATH, Use::Existing, true, Verdict::NotAdopted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        QDir(rooted(row.path)).removeRecursively();
        const QString staging = dir(row.path, 0750);
        if (row.filled) {
            writeFile(row.path + "/theirs", "t");
        }
        EXPECT_EQ(Policy::check(row.path, row.use), row.verdict) << m_log->text().toStdString();
        EXPECT_EQ(markerOf(staging), row.verdict == Verdict::Usable ? "found 0750" : "<none>");
        EXPECT_EQ(modeOf(staging), row.verdict == Verdict::Usable ? 0700u : 0750u);
    }
}

// An empty directory the agent did not make is left as it was found until
// the administrator names it; the refusal says how.
TEST_F(StagingPolicyTest, AnEmptyDirectoryIsTakenOnlyWhenNamed) {
    const QString found = dir("/srv/www", 0755);
    for (const Use use : {Use::Existing, Use::Create}) {
        EXPECT_EQ(Policy::check(found, use), Verdict::NotAdopted);
        EXPECT_EQ(Policy::lastRefusal(),
                  QStringLiteral("Staging directory %1 is refused: it holds no marker %2 of the "
                                 "agent. Name it with orq -set stagingdirectory=... for the agent "
                                 "to take it")
                      .arg(found, STAGING_DIRECTORY_MARKER));
        EXPECT_EQ(entriesOf(found), QStringList());
        EXPECT_EQ(modeOf(found), 0755u);
    }
    EXPECT_EQ(Policy::check(found, Use::Adopt), Verdict::Usable);
    EXPECT_EQ(markerOf(found), "found 0755");
    // adopted, it is the agent's for every use
    EXPECT_EQ(Policy::check(found, Use::Create), Verdict::Usable);
}

// Letting go of a directory: one the agent made goes whole; one it found is
// emptied, loses its marker and gets back the mode its marker names (a mode
// unknown, or one the agent never adopts, stays 0700); a refused one, or
// one never adopted, is left whole.
TEST_F(StagingPolicyTest, OnlyADirectoryTheAgentMadeIsRemoved) {
    dir("/root", 0700);
    const struct {
        const char* what;
        std::function<QString()> make;
        Policy::Release release;
        mode_t mode;  // afterwards, when it stays
        QStringList left;
    } rows[] = {
        {"made", [&] { return adopted("/data/made", "made"); }, Policy::Release::Removed, 0, {}},
        {"made, with a line end",
         [&] { return adopted("/data/made-nl", "made\n"); },
         Policy::Release::Removed,
         0,
         {}},
        {"found",
         [&] { return adopted("/data/found", "found 0755"); },
         Policy::Release::LeftAsFound,
         0755,
         {}},
        {"found with the setgid bit",
         [&] { return adopted("/data/found-sgid", "found 2750"); },
         Policy::Release::LeftAsFound,
         02750,
         {}},
        // every marker an earlier version wrote
        {"an empty marker",
         [&] { return adopted("/data/empty-marker", ""); },
         Policy::Release::LeftAsFound,
         0700,
         {}},
        {"a mode open to others",
         [&] { return adopted("/data/open-mode", "found 0777"); },
         Policy::Release::LeftAsFound,
         0700,
         {}},
        {"a mode of no octal form",
         [&] { return adopted("/data/odd-mode", "found 9x"); },
         Policy::Release::LeftAsFound,
         0700,
         {}},
        {"refused", [&] { return adopted("/root/staging", "made"); }, Policy::Release::Failed, 0700,
         QStringList{".hidden", STAGING_DIRECTORY_MARKER, "component.zip"}},
        {"never adopted",
         [&] {
             const QString theirs = dir("/data/theirs", 0755);
             writeFile("/data/theirs/file", "f");
             return theirs;
         },
         Policy::Release::Failed, 0755, QStringList{"file"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = row.make();
        EXPECT_EQ(Policy::release(path), row.release) << m_log->text().toStdString();
        if (row.release == Policy::Release::Removed) {
            EXPECT_FALSE(QFileInfo::exists(path));
            continue;
        }
        ASSERT_TRUE(QFileInfo(path).isDir());
        EXPECT_EQ(entriesOf(path), row.left);
        EXPECT_EQ(modeOf(path), row.mode);
    }
}

// A missing directory is only made when the use allows it; an existing
// non-directory is never replaced.
TEST_F(StagingPolicyTest, AMissingDirectoryIsMadeOnlyForUseCreate) {
    const QString staging = rooted("/data/later/staging");
    EXPECT_EQ(Policy::check(staging, Use::Existing), Verdict::Missing);
    EXPECT_FALSE(QFileInfo::exists(rooted("/data/later")));
    EXPECT_FALSE(m_log->mentions(QStringLiteral("is refused")));

    const QString file = writeFile("/data/file", "f");
    EXPECT_EQ(Policy::check(file, Use::Create), Verdict::Refused);
    EXPECT_EQ(readFile("/data/file"), QByteArray("f"));
    EXPECT_EQ(Policy::check(file + "/below", Use::Create), Verdict::Refused);
    EXPECT_FALSE(QFileInfo(file).isDir());
}

// The path handling: only an absolute, clean path the file system can name
// is a staging directory; every other form is refused before anything on
// disk is made.
TEST_F(StagingPolicyTest, PathForms) {
    dir("/data");
    const auto longPath = [this](int length) {
        QString path = rooted("/data/");
        while (path.size() < length) {
            path += QStringLiteral("abcdefghi/");
        }
        return path + QStringLiteral("end");
    };
    const struct {
        QString path;
        bool refused;
    } rows[] = {
        {QString(), true},
        {QStringLiteral(" "), true},
        {QStringLiteral("."), true},
        {QStringLiteral(".."), true},
        {QStringLiteral("data/staging"), true},
        {QStringLiteral("./data/staging"), true},
        {QStringLiteral(":="), true},
        {QStringLiteral(":/data/staging"), true},
        {rooted("/data/./staging"), true},
        {rooted("/data/../data/staging"), true},
        {rooted("/data/staging/.."), true},
        {rooted("/data/staging/."), true},
        {rooted("/data//staging"), true},
        {QLatin1Char('/') + rooted("/data/staging"), true},
        {rooted("/data/staging/"), true},
        {rooted("/data/staging//"), true},
        {QStringLiteral("/"), true},
        {QStringLiteral("//"), true},
        {QStringLiteral("/.."), true},
        {QStringLiteral("/../data"), true},
        {rooted("/data/st") + QChar(0) + QStringLiteral("aging"), true},
        // a control character forges the lines that show the path
        {rooted("/data/st\naging"), true},
        {rooted("/data/st\raging"), true},
        {rooted("/data/st\taging"), true},
        {rooted("/data/st\x1b[2Jaging"), true},
        {rooted("/data/st\x7f"), true},
        {rooted("/data/st\u0085aging"), true},
        {rooted("/data/st\u009baging"), true},
        {rooted("/data/") + QString(256, QLatin1Char('n')), true},
        {longPath(5000), true},
        {longPath(PATH_MAX), true},
        {rooted("/data/staging"), false},
        {rooted("/data/stag ing"), false},
        {rooted("/data/caf\u00e9\u00a0"), false},
        {rooted("/data/") + QString(255, QLatin1Char('n')), false},
        {longPath(3000), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.left(120).toStdString());
        EXPECT_EQ(Policy::isRefusedPath(row.path), row.refused);
        if (row.refused) {
            EXPECT_EQ(Policy::check(row.path, Use::Create), Verdict::Refused);
        }
    }
    EXPECT_EQ(QDir(rooted("/data"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.left(120).toStdString());
        if (!row.refused) {
            EXPECT_EQ(Policy::check(row.path, Use::Create), Verdict::Usable);
            EXPECT_TRUE(isMarked(row.path));
        }
    }
}

// A path with a control character is refused whatever stands on disk, and
// the refusal shows it escaped: the log keeps one line per record.
TEST_F(StagingPolicyTest, AControlCharacterIsRefusedAndShownEscaped) {
    dir("/data");
    const QString made = dir("/data/a\n[ERROR] :: forged", 0700);
    // a link whose target holds a line feed: the reason quotes the target
    link("/data/via", rooted("/data/b\n[ERROR] :: forged too"));
    const struct {
        QString path;
        Use use;
        QString shown;
        QString reason;
    } rows[] = {
        {made, Use::Existing, rooted("/data/a\\x0a[ERROR] :: forged"),
         "it holds a control character"},
        {rooted("/data/c\u0085[ERROR] :: forged"), Use::Create,
         rooted("/data/c\\x85[ERROR] :: forged"), "it holds a control character"},
        {rooted("/data/via/staging"), Use::Create, rooted("/data/via/staging"),
         "a link leads to " + rooted("/data/b\\x0a[ERROR] :: forged too") + ", which is missing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown.toStdString());
        const QStringList before = snapshot();
        EXPECT_EQ(Policy::check(row.path, row.use), Verdict::Refused);
        EXPECT_EQ(snapshot(), before);
        const QString line =
            QStringLiteral("Staging directory %1 is refused: %2").arg(row.shown, row.reason);
        EXPECT_EQ(m_log->mentionCount(line), 1) << m_log->text().toStdString();
        EXPECT_EQ(Policy::lastRefusal(), line + QStringLiteral(". Name another staging directory"));
    }
    EXPECT_FALSE(isMarked(made));
    EXPECT_EQ(modeOf(made), 0700u);
    // the log cuts a record at a fixed width, and where the cut falls
    // depends on the length of the test's root: line breaks and blanks do
    // not count, so a path shown raw reads "/data/a[ERROR]::forged",
    // escaped it holds "\x0a" or "\x85" between
    const QString log = m_log->text();
    for (const QString& raw : {QStringLiteral("/data/a\n[ERROR] :: forged"),
                               QStringLiteral("/data/b\n[ERROR] :: forged"),
                               QStringLiteral("/data/c\u0085[ERROR] :: forged")}) {
        EXPECT_FALSE(CLogSession::mentions(log, raw)) << log.toStdString();
    }
    EXPECT_FALSE(m_log->text().contains(QChar(0x85)));
}

}  // namespace
