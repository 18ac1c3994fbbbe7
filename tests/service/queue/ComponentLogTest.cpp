/*
 * Checks CInstall's static log functions against real files below the test's root: reading the
 * shared log's last section, starting a new section, and writing one log per component. Each test
 * plants files, calls the function and compares the text or the file left behind. A test's rows
 * share one root, so leftovers from one row must be removed or overwritten before the next.
 */
#include <gtest/gtest.h>

#include "InstallTest.h"
#include "constants/Constants.h"

// The shared log the maker's packages append to, and the per-component
// logs in the log directory.

namespace {

class ComponentLogTest : public InstallTest {
protected:
    void writeSharedLog(const QByteArray& text) { writeFile(COMPONENT_LOG_FILE, text); }
};

}  // namespace

TEST_F(ComponentLogTest, ReadsTheSectionAfterTheLastBanner) {
    const QByteArray banner = INSTALL_LOG_BANNER.toUtf8();
    struct Row {
        const char* what;
        QByteArray shared;  // null: no shared log
        QString text;
    };
    // In the control characters row, ESC, 0x0c, 0x01 and 0x7f are dropped while tab, 0x0b, 0x08,
    // CR and LF stay. Only the ESC byte of a colour sequence goes, so "[1m" remains as text. The
    // literals are split after some hex escapes because a following "d" or "e" would be read as
    // another hex digit.
    const Row rows[] = {
        {"no shared log", QByteArray(), INSTALL_LOG_MISSING_TEXT},
        {"two runs", banner + "first run\n" + banner + "second run\n",
         INSTALL_LOG_BANNER + QStringLiteral("second run\n")},
        {"no banner at all", "written by hand\n",
         INSTALL_LOG_BANNER + QStringLiteral("written by hand\n")},
        {"an empty section", "old\n" + banner, INSTALL_LOG_BANNER},
        {"control characters",
         banner + "a\x1b[1mb\x0c\x01\x7f\tc\x0b"
                  "d\x08"
                  "e\rf\n",
         INSTALL_LOG_BANNER + QStringLiteral("a[1mb\tc\x0b"
                                             "d\x08"
                                             "e\rf\n")},
        {"UTF-8",
         banner + "Gr\xc3\xbc\xc3\x9f"
                  "e\n",
         INSTALL_LOG_BANNER + QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                "e\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(rooted(COMPONENT_LOG_FILE));
        if (!row.shared.isNull()) {
            writeSharedLog(row.shared);
        }
        EXPECT_EQ(CInstall::readComponentLog(), row.text);
    }
}

TEST_F(ComponentLogTest, BannerStartsEachRun) {
    EXPECT_EQ(CInstall::beginComponentLog(QStringLiteral("fw.zqexe64")), 0);
    EXPECT_EQ(readFile(COMPONENT_LOG_FILE), INSTALL_LOG_BANNER.toUtf8());
    writeSharedLog(readFile(COMPONENT_LOG_FILE) + "package one\n");
    EXPECT_EQ(CInstall::beginComponentLog(QStringLiteral("fw.zqexe64")), 0);
    // The second banner was appended: the newest section is empty although the first run's line is
    // still in the file.
    EXPECT_EQ(CInstall::readComponentLog(), INSTALL_LOG_BANNER);
    EXPECT_TRUE(readFile(COMPONENT_LOG_FILE).contains("package one\n"));

    // a file where the directory belongs
    QDir(rooted(COMPONENT_LOG_DIR)).removeRecursively();
    writeFile(COMPONENT_LOG_DIR, "in the way");
    EXPECT_EQ(CInstall::beginComponentLog(QStringLiteral("fw.zqexe64")), 1);
    EXPECT_TRUE(
        logged(QStringLiteral("Unable to open/create file %1.").arg(rooted(COMPONENT_LOG_FILE))));
}

TEST_F(ComponentLogTest, PerComponentLogByTheNameBeforeZip) {
    struct Row {
        QString package;
        QString file;  // below the log directory; empty: refused
    };
    // The name is cut at the first ".zip", matched by case: "a.zip.b.zip" gives "a", while
    // "Abc.ZIP" has no match and keeps its whole name before ".log".
    const Row rows[] = {
        {"abc.zip", "localhost/abc.log"},
        {"abc.zqexe", "localhost/abc.zqexe.log"},
        {"a.zip.b.zip", "localhost/a.log"},
        {"Abc.ZIP", "localhost/Abc.ZIP.log"},
        {"../../abc.zip", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.package.toStdString());
        const int result = CInstall::writeComponentLog(row.package, QStringLiteral("first"));
        EXPECT_EQ(result, row.file.isEmpty() ? 1 : 0);
        if (!row.file.isEmpty()) {
            // A second write replaces the first text instead of adding to it.
            EXPECT_EQ(CInstall::writeComponentLog(row.package, QStringLiteral("second")), 0);
            EXPECT_EQ(readFile(QStringLiteral("/opt/orq/tmp/") + row.file), QByteArray("second"));
        }
    }
    // Resolved from /opt/orq/tmp, "../../abc.log" would land here.
    EXPECT_FALSE(exists(QStringLiteral("/opt/abc.log")));
    // without a localhost directory the file goes into the log directory
    QDir(rooted(QStringLiteral("/opt/orq/tmp/localhost"))).removeRecursively();
    writeFile(QStringLiteral("/opt/orq/tmp/localhost"), "a file");
    EXPECT_EQ(CInstall::writeComponentLog(QStringLiteral("abc.zip"), QStringLiteral("text")), 0);
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/tmp/abc.log")), QByteArray("text"));
}
