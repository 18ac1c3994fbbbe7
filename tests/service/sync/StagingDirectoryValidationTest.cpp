/*
 * Checks which staging directories are accepted and what is published about them in the local
 * records. A typical test plants both record files with store(), runs validateStagingDirectory()
 * and reads the validity flag and "MessageID" back from disk. checkStagingDirectory() is the query
 * beside it: it answers by its result and hands the path out through its argument. The path rules
 * are also tried directly on the policy class. Reasons for a refusal are seen only in the log, so
 * the wording of those lines is part of what is tested.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include "LocalStoreTest.h"
#include "platform/CPlatform.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"

namespace {

// Held by "MessageID" while the directory is unusable; a check that passes replaces it with an
// empty text.
const QString kFailedKey = QStringLiteral("StagingDirectoryValidationFailed");

class StagingDirectoryValidationTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        // No controller view is given, so these tests work on the local records alone.
        m_metadata = std::make_unique<CORQMetadataInterface>(nullptr, m_store.get(), false);
    }
    void TearDown() override {
        // The interface was given the store's raw pointer, so it goes before the base fixture
        // destroys the store.
        m_metadata.reset();
        LocalStoreTest::TearDown();
    }
    // the two records as the check finds them, the validity flag published
    // as the opposite of what the check is to find; a null directory leaves
    // the member out
    void store(const QString& stagingDirectory, const QString& messageId = QStringLiteral("None"),
               bool validBefore = true) {
        QJsonObject tools{{"Mode", "ondemand"}, {"IsStagingPathValid", validBefore}};
        // Null, not empty: a QString() leaves the member out, while an empty but non-null text
        // would be stored as a member.
        if (!stagingDirectory.isNull()) {
            tools["StagingDirectory"] = stagingDirectory;
        }
        // Both files are written whole at each call, so nothing published for one table row is
        // carried into the next.
        writeRecord("CORQData", QJsonDocument(tools).toJson());
        writeRecord("CORQSettingsData",
                    QJsonDocument(QJsonObject{{"RequestStatus", "Idle"}, {"MessageID", messageId}})
                        .toJson());
    }
    bool published() const { return record("CORQData").value("IsStagingPathValid").toBool(); }
    QString messageId() const { return record("CORQSettingsData").value("MessageID").toString(); }

    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

}  // namespace

// the directories a staging directory may never be or lie in, in every form
// the check is given them
TEST_F(StagingDirectoryValidationTest, SafeStagingDirectories) {
    // Real directories and links under the test's root, so that the table can name a refused
    // directory in three ways: by the host's path, by its path under the root, and through a
    // symbolic link that resolves to it.
    makeDir(QStringLiteral("/etc"));
    makeDir(QStringLiteral("/opt/orq/vital"));
    makeDir(QStringLiteral("/opt/links"));
    QFile::link(rooted(QStringLiteral("/etc")), rooted(QStringLiteral("/opt/links/etc")));
    QFile::link(rooted(QStringLiteral("/opt/orq/vital")),
                rooted(QStringLiteral("/opt/links/vital")));
    // Being below a refused directory is not judged alike everywhere: /etc/orq and
    // /opt/orq/vital/staging are refused, but /var/tmp/orq/stagingdirectory passes although /var
    // is refused, and the folder below /opt/orq/tmp passes although /opt/orq/tmp itself does not.
    const struct {
        QString path;
        bool safe;
    } rows[] = {
        {QString(), false},
        {QStringLiteral("stagingdirectory"), false},
        {QStringLiteral("./opt/orq/tmp/stagingdirectory"), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("//"), false},
        {QStringLiteral("/etc"), false},
        {QStringLiteral("/etc/"), false},
        {QStringLiteral("/usr/../etc"), false},
        {QStringLiteral("/bin"), false},
        {QStringLiteral("/boot"), false},
        {QStringLiteral("/dev"), false},
        {QStringLiteral("/lib"), false},
        {QStringLiteral("/proc"), false},
        {QStringLiteral("/sys"), false},
        {QStringLiteral("/usr"), false},
        {QStringLiteral("/var"), false},
        {QStringLiteral("/opt/orq"), false},
        {QStringLiteral("/opt/orq/"), false},
        {QStringLiteral("/opt/orq/bin"), false},
        {QStringLiteral("/opt/orq/vital"), false},
        {QStringLiteral("/opt/orq/data"), false},
        {QStringLiteral("/opt/orq/config"), false},
        {rooted(QStringLiteral("/")), false},
        {rooted(QStringLiteral("/etc")), false},
        {rooted(QStringLiteral("/opt/orq/vital/")), false},
        {rooted(QStringLiteral("/opt/links/etc")), false},
        {rooted(QStringLiteral("/opt/links/vital")), false},
        {QStringLiteral("/etc/orq"), false},
        {QStringLiteral("/var/tmp/orq/stagingdirectory"), true},
        {QStringLiteral("/opt/orq/tmp"), false},
        {QStringLiteral("/opt/orq/vital/staging"), false},
        {rooted(QStringLiteral("/opt/orq/tmp/stagingdirectory")), true},
        {rooted(QStringLiteral("/opt/kx/kxorq/stagingdirectory")), true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CStagingDirectoryPolicy::isRefusedPath(row.path), !row.safe)
            << row.path.toStdString();
    }
    // One path for each of three reasons: a system directory, a folder of the install root, and a
    // path that is not absolute. The log lines expected below are the reasons for these three.
    for (const char* path : {"/etc", "/opt/orq/data", "stagingdirectory"}) {
        EXPECT_EQ(CStagingDirectoryPolicy::check(QLatin1String(path),
                                                 CStagingDirectoryPolicy::Use::Existing),
                  CStagingDirectoryPolicy::Verdict::Refused);
    }
    EXPECT_TRUE(
        m_log->logged(QStringLiteral("Staging directory /etc is refused: it is a system "
                                     "directory")));
    EXPECT_TRUE(
        m_log->logged(QStringLiteral("Staging directory /opt/orq/data is refused: it is "
                                     "the install root or one of its folders")));
    EXPECT_TRUE(
        m_log->logged(QStringLiteral("Staging directory stagingdirectory is refused: it "
                                     "is not an absolute path")));
}

// a path that is not absolute and clean, or names no usable directory, is
// published as not valid with the key of message 51, and nothing is created
TEST_F(StagingDirectoryValidationTest, UnusablePathsArePublished) {
    // The directory exists, so the rows that only spell it differently fail for their spelling and
    // not because nothing is there.
    const QString staging = rooted(QStringLiteral("/opt/orq/tmp/stagingdirectory"));
    makeDir(QStringLiteral("/opt/orq/tmp/stagingdirectory"));
    // A path that starts with a slash but is not in its clean form, with "..", a doubled slash or
    // a slash at the end, gets the same "not an absolute path" message as a relative one. The test
    // root's row drops its last slash for that reason: with it, the spelling rule would answer
    // before the system directory rule.
    const struct {
        const char* what;
        QString stored;
        QString firstError;
    } rows[] = {
        {"trailing slash", staging + "/", "Staging dir path %1 is not an absolute path"},
        {"relative", QStringLiteral("opt/orq/tmp/stagingdirectory"),
         "Staging dir path %1 is not an absolute path"},
        {"a Qt resource name", QStringLiteral(":/opt/orq/tmp/stagingdirectory"),
         "Staging dir path %1 is not an absolute path"},
        {"dot dot", rooted(QStringLiteral("/opt/orq/tmp/../tmp/stagingdirectory")),
         "Staging dir path %1 is not an absolute path"},
        {"doubled slash", rooted(QStringLiteral("/opt/orq//tmp")),
         "Staging dir path %1 is not an absolute path"},
        {"no member", QString(), "Staging dir path from kxorq namespace could not be fetched"},
        {"the host's root", QStringLiteral("/"),
         "Staging directory %1 is refused: it is a system directory"},
        {"the test root", rooted(QStringLiteral("/")).chopped(1),
         "Staging directory %1 is refused: it is a system directory"},
        {"vital", rooted(QStringLiteral("/opt/orq/vital")),
         "Staging directory %1 is refused: it is the install root or one of its folders"},
    };
    for (const auto& row : rows) {
        store(row.stored);
        // Where the log ends before this row; only what is added after it is searched, so a line
        // of an earlier row cannot satisfy this one.
        const int mark = m_log->text().size();
        // A value no row stores, to show that a failed check leaves the caller's variable as it
        // was.
        QString path = QStringLiteral("untouched");
        EXPECT_FALSE(m_metadata->checkStagingDirectory(path)) << row.what;
        EXPECT_EQ(path, QStringLiteral("untouched")) << row.what;
        m_metadata->validateStagingDirectory();
        const QString logged = m_log->text().mid(mark);
        QString firstError = row.firstError;
        // The row without the member has no place for a path in its text, and QString::arg()
        // prints a warning when it finds no marker to fill.
        if (firstError.contains(QLatin1String("%1"))) {
            firstError = firstError.arg(row.stored);
        }
        EXPECT_TRUE(CLogSession::mentions(logged, firstError)) << row.what << logged.toStdString();
        // The two blanks in a row are meant: the line is expected with nothing where the path
        // would stand.
        EXPECT_TRUE(logged.contains(QStringLiteral(":: Staging dir path  is not valid\n")))
            << row.what;
        EXPECT_FALSE(published()) << row.what;
        EXPECT_EQ(messageId(), kFailedKey) << row.what;
    }
    // a relative path is never made, wherever the process runs
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("opt/orq/tmp/stagingdirectory")));
}

// The controller's text may hold a line feed: the path is never made, and
// every line that shows it shows it escaped, so no record is forged.
TEST_F(StagingDirectoryValidationTest, AControlCharacterInThePathIsRefusedAndShownEscaped) {
    // A line feed, a DEL and U+0085, the "next line" control character. The first and the last
    // could start a new line in the log with text that looks like an error record.
    for (const QString& name : {QStringLiteral("x\n[ERROR] :: forged"), QStringLiteral("x\x7f"),
                                QStringLiteral("x\u0085[ERROR] :: forged")}) {
        const QString stored = rooted(QStringLiteral("/opt/orq/tmp/")) + name;
        // The trace takes the escaped form as well, so that a failure's own output is not broken
        // up by the character.
        SCOPED_TRACE(CPlainFileName::printable(stored).toStdString());
        store(stored);
        m_metadata->validateStagingDirectory();
        EXPECT_FALSE(QFileInfo::exists(stored));
        EXPECT_FALSE(published());
        EXPECT_EQ(messageId(), kFailedKey);
        const QString shown = CPlainFileName::printable(stored);
        // If the escaping changed nothing, the searches below would look for the raw path and
        // prove nothing.
        EXPECT_NE(shown, stored);
        // One arg() call fills both places, since QString::arg() replaces every occurrence of the
        // lowest numbered marker.
        EXPECT_TRUE(m_log->mentions(
            QStringLiteral(" Staging dir path is %1 and absolute path of staging dir is %1")
                .arg(shown)))
            << m_log->text().toStdString();
        EXPECT_TRUE(m_log->mentions(
            QStringLiteral("Staging directory %1 is refused: it holds a control character")
                .arg(shown)));
    }
    // the log cuts a record at a fixed width, and where the cut falls
    // depends on the length of the test's root: line breaks and blanks do
    // not count, so a path shown raw reads "x[ERROR]::forged", escaped it
    // holds "\x0a" or "\x85" between
    const QString log = m_log->text();
    // The DEL name is left out here because it has no text behind the character that could pass
    // for a record; it is looked for by its character below.
    for (const QString& raw :
         {QStringLiteral("x\n[ERROR] :: forged"), QStringLiteral("x\u0085[ERROR] :: forged")}) {
        EXPECT_FALSE(CLogSession::mentions(log, raw)) << log.toStdString();
    }
    // These two can be searched for as characters. The line feed cannot, as the log's own lines
    // end in it.
    EXPECT_FALSE(m_log->text().contains(QChar(0x7f)));
    EXPECT_FALSE(m_log->text().contains(QChar(0x85)));
}

// Starts from a published failure, so the check has to do three things to pass: make the
// directory, turn the flag to true and clear the failure key.
TEST_F(StagingDirectoryValidationTest, AMissingDirectoryIsCreated) {
    const QString staging = rooted(QStringLiteral("/var/tmp/orq/stagingdirectory"));
    store(staging, kFailedKey, false);
    m_metadata->validateStagingDirectory();
    EXPECT_TRUE(QFileInfo(staging).isDir());
    // root stages packages there: nobody else may write it
    struct stat info;
    // lstat() does not follow a link, so the mode is that of the entry itself. The mask drops the
    // file type and keeps the set-id and sticky bits, so 0700 has to match exactly.
    ASSERT_EQ(::lstat(QFile::encodeName(staging).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(m_log->logged(QStringLiteral("Staging dir path %1 does not exist").arg(staging)));
    EXPECT_TRUE(published());
    EXPECT_EQ(messageId(), QString());
    QString path;
    // Now that the directory exists, the query accepts it and hands the path out.
    EXPECT_TRUE(m_metadata->checkStagingDirectory(path));
    EXPECT_EQ(path, staging);
}

// The lower-case row shows that the key is compared without regard to case. "ClearStagingFailed"
// belongs to another failure and has to outlive a passing check.
TEST_F(StagingDirectoryValidationTest, AUsableDirectoryClearsOnlyItsOwnMessage) {
    const QString staging = makeDir(QStringLiteral("/opt/orq/tmp/stagingdirectory"));
    const struct {
        QString before;
        QString after;
    } rows[] = {
        {kFailedKey.toLower(), QString()},
        {kFailedKey, QString()},
        {QStringLiteral("ClearStagingFailed"), QStringLiteral("ClearStagingFailed")},
    };
    for (const auto& row : rows) {
        store(staging, row.before, false);
        m_metadata->validateStagingDirectory();
        EXPECT_TRUE(published()) << row.before.toStdString();
        EXPECT_EQ(messageId(), row.after) << row.before.toStdString();
    }
}

// a flag that cannot be published stops before "MessageID" is looked at
TEST_F(StagingDirectoryValidationTest, AFailedPublicationIsLogged) {
    // The directory is usable and the failure key is set, so a check that went on after the failed
    // flag would clear the key.
    store(makeDir(QStringLiteral("/opt/orq/tmp/stagingdirectory")), kFailedKey);
    struct CFlagRefused : CORQMetadataInterface {
        using CORQMetadataInterface::CORQMetadataInterface;
        // Stands in for a store that fails: setBool() is virtual, so the check's own call lands
        // here and gets a non-zero result.
        int setBool(const QString&, const QString&, bool) override { return 1; }
    } refused(nullptr, m_store.get(), false);
    refused.validateStagingDirectory();
    EXPECT_TRUE(m_log->logged(
        QStringLiteral("Failed to update the staging dir path validity flag in TQS")));
    EXPECT_EQ(messageId(), kFailedKey);
    // setString() fails with 1 when there is no store and when the namespace name is not one it
    // accepts.
    CORQMetadataInterface noStore(nullptr, nullptr, false);
    EXPECT_EQ(noStore.setString(QStringLiteral("KXORQ"), QStringLiteral("Mode"), "autostage"), 1);
    EXPECT_EQ(m_metadata->setString(QStringLiteral("tasksettings"), QStringLiteral("Mode"), "x"),
              1);
    // "KXORQ" is kept in the record CORQData. The local write is enough for a 0 here, as this
    // interface has no controller view.
    EXPECT_EQ(m_metadata->setString(QStringLiteral("KXORQ"), QStringLiteral("Mode"), "autostage"),
              0);
    EXPECT_EQ(record("CORQData").value("Mode").toString(), QStringLiteral("autostage"));
}

// an existing directory root cannot trust is unusable and left as it is
TEST_F(StagingDirectoryValidationTest, UntrustedDirectoriesAreUnusable) {
    const QString target = makeDir(QStringLiteral("/opt/orq/tmp/elsewhere"));
    // The link leads to an ordinary directory, so being a link is the only ground for refusing it.
    const QString link = rooted(QStringLiteral("/opt/orq/tmp/linked"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString open = makeDir(QStringLiteral("/opt/orq/tmp/open"));
    ::chmod(QFile::encodeName(open).constData(), 0777);
    // Write permission for the group alone is enough for a refusal; others have no access here at
    // all.
    const QString group = makeDir(QStringLiteral("/opt/orq/tmp/group"));
    ::chmod(QFile::encodeName(group).constData(), 0770);
    const QString foreign = makeDir(QStringLiteral("/opt/orq/tmp/foreign"));
    ::chmod(QFile::encodeName(foreign).constData(), 0700);
    // Giving a directory to another user needs privileges, so the row for it is skipped when the
    // call fails. Its mode was set to 0700 before, which leaves the owner as the only ground for
    // refusing it.
    const bool canChown = ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0;
    const struct {
        QString path;
        const char* reason;
    } rows[] = {
        {link, "it is a symbolic link"},
        {open, "group or others may write it"},
        {group, "group or others may write it"},
        {foreign, "it belongs to another user"},
    };
    for (const auto& row : rows) {
        if (row.path == foreign && !canChown) {
            continue;
        }
        store(row.path);
        QString path;
        EXPECT_FALSE(m_metadata->checkStagingDirectory(path)) << row.reason;
        // The variable started empty and stays so: a refused path is not handed out even though
        // the directory exists.
        EXPECT_EQ(path, QString()) << row.reason;
        m_metadata->validateStagingDirectory();
        EXPECT_TRUE(m_log->logged(
            QStringLiteral("Staging directory %1 is refused: %2").arg(row.path, row.reason)))
            << row.reason;
        EXPECT_FALSE(published()) << row.reason;
        EXPECT_EQ(messageId(), kFailedKey) << row.reason;
    }
    // The check refuses but does not repair: the link is still a link and the open directory can
    // still be written by others.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(open).permissions() & QFileDevice::WriteOther, QFileDevice::WriteOther);
}
