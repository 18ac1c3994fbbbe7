/*
 * Hands small records to writeComponentConfigurationFile and reads the result back as bytes, file
 * mode or log text. Paths in the records are absolute as the controller would give them, but land
 * below the test's own root. Between them the tests cover missing directories, replacement of an
 * existing file, relative paths, and failures that must answer false and leave the old content as
 * it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>

#include "CLogSession.h"
#include "CNoFileOverride.h"
#include "ServiceLogTest.h"
#include "queue/CBMXQueuedUpdateExecutor.h"

// A component's configuration written where the controller's record says.

namespace {

class ComponentConfigurationTest : public ServiceLogTest {
protected:
    // The three texts that make up a record here; the tests vary the name and the content and
    // leave Type at "File".
    static KSharedPtr configuration(const QString& fileName, const QString& content) {
        KSharedPtr record(new CKIntent);
        record->setString("Type", "File");
        record->setString("FileName", fileName);
        record->setString("Content", content);
        return record;
    }
    static bool write(const KSharedPtr& record) {
        return CBMXQueuedUpdateExecutor::writeComponentConfigurationFile(record);
    }
    bool logged(const QString& phrase) const { return CLogSession::mentions(logText(), phrase); }
    // Answers -1 when stat fails, a value no mode can equal, so a missing file fails the
    // comparison. The mask drops the file type and keeps the permission and special bits.
    static int modeOf(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                       : -1;
    }
};

}  // namespace

TEST_F(ComponentConfigurationTest, WritesTheContentWhereTheRecordSays) {
    // Mixes both line endings, quotes and a letter outside ASCII, which takes two bytes in UTF-8.
    // The file must hold exactly these bytes, so any conversion of line ends or encoding would
    // show.
    const QString content = QStringLiteral("[driver]\r\nqueue_depth = 64\nname=\"x\" \u00e9\n");
    struct Row {
        const char* what;
        QString fileName;
        QByteArray before;  // null: no file before
        QString content;
    };
    // The older file has 4096 bytes, far more than the new content, so a write that did not cut
    // the file would leave a tail of "o". The last row must end with an empty file in place of
    // "old".
    const Row rows[] = {
        {"a directory chain that does not exist yet", "/etc/vmware/drv/a/b.conf", QByteArray(),
         content},
        {"an older, longer file", "/etc/drv.conf", QByteArray(4096, 'o'), content},
        {"an empty content", "/etc/empty.conf", "old", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.before.isNull()) {
            writeFile(row.fileName, row.before);
        }
        EXPECT_TRUE(write(configuration(row.fileName, row.content)));
        EXPECT_EQ(readFile(row.fileName), row.content.toUtf8());
    }
    // nothing lands in the host's own /etc
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/vmware/drv/a/b.conf")));
    // The mode expected of a file that did not exist before.
    EXPECT_EQ(modeOf(rooted(QStringLiteral("/etc/vmware/drv/a/b.conf"))), 0644);
}

TEST_F(ComponentConfigurationTest, ReplacingKeepsTheModeAndRelativePathsStartHere) {
    const QString path = writeFile(QStringLiteral("/etc/secret.conf"), "old");
    ::chmod(QFile::encodeName(path).constData(), 0600);
    EXPECT_TRUE(write(configuration(QStringLiteral("/etc/secret.conf"), QStringLiteral("new"))));
    // 0600 differs from the 0644 a new file gets, so a replacement that forgot to carry over the
    // old mode would be noticed.
    EXPECT_EQ(modeOf(path), 0600);

    // The current directory belongs to the whole process, so it is put back before the results are
    // checked and later tests start from the usual place.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(makeDir(QStringLiteral("/work"))));
    const bool written = write(configuration(QStringLiteral("conf/rel.conf"), QStringLiteral("r")));
    QDir::setCurrent(before);
    EXPECT_TRUE(written);
    EXPECT_EQ(readFile(QStringLiteral("/work/conf/rel.conf")), QByteArray("r"));
}

TEST_F(ComponentConfigurationTest, FailuresAnswerFalseAndLeaveTheOldFile) {
    // A null record is answered with false, not dereferenced. The empty name next to it leaves a
    // gap in the message, between "edit " and the full stop.
    EXPECT_FALSE(write(KSharedPtr()));
    EXPECT_FALSE(write(configuration(QString(), QStringLiteral("x"))));
    EXPECT_TRUE(logged(QStringLiteral("Unable to open component configuration file for edit .")));

    // a file where a directory of the path belongs
    writeFile(QStringLiteral("/etc/blocked"), "a file");
    EXPECT_FALSE(write(configuration(QStringLiteral("/etc/blocked/x.conf"), QStringLiteral("x"))));
    EXPECT_TRUE(logged(
        QStringLiteral("Unable to create directory for generating component configuration files "
                       "/etc/blocked/x.conf")));

    // a directory that cannot be written: the old file stays whole (it was
    // appended to, and the answer was true)
    const QString dir = makeDir(QStringLiteral("/etc/readonly"));
    writeFile(QStringLiteral("/etc/readonly/drv.conf"), "old content\n");
    ::chmod(QFile::encodeName(dir).constData(), 0555);
    // Starts as true so that the later check can pass only through the answer of the call.
    bool written = true;
    {
        // A process that overrides file permissions could write here in spite of 0555, so the
        // override is given up for this one call. The block ends it before the mode is restored.
        const CNoFileOverride obeyPermissions;
        written = write(configuration(QStringLiteral("/etc/readonly/drv.conf"),
                                      QStringLiteral("new content\n")));
    }
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(QStringLiteral("/etc/readonly/drv.conf")), QByteArray("old content\n"));
    // Hidden files are listed as well, so a temporary file left behind by the failed write would
    // be found.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"drv.conf"});
}
