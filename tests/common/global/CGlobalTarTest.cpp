/*
 * Checks how CGlobal::extractTarFile unpacks an archive and how CTarListing::parse reads the two
 * listings of one. The fixture builds numbered archives, each with a target directory of the same
 * number, and keeps a log session open for the whole test. The extraction tests compare the
 * entries found below the target with those expected, since an archive with one bad member must
 * leave nothing there. The parser test needs no files and feeds listing text directly.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "CLogSession.h"
#include "COrqTest.h"
#include "TarTool.h"
#include "global/CGlobal.h"
#include "global/CTarListing.h"

using TarTool::Member;

namespace {

class CGlobalTarTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        // The session is opened after the base set-up and closed before the base tear-down, so it
        // lives entirely within the base fixture.
        m_log = std::make_unique<CLogSession>();
    }
    void TearDown() override {
        m_log.reset();
        COrqTest::TearDown();
    }
    // an archive made in a scratch directory of its own
    QString archive(const QList<Member>& members) {
        // The counter is raised here and read again by the next statement and by target(). The
        // first archive gets /scratch/1/inner and /in/bundle1.tar.gz. Thanks to the extra level, a
        // member called ../x.pub still resolves to a place inside /scratch/1.
        const QString scratch = rooted(QStringLiteral("/scratch/%1/inner").arg(++m_archives));
        const QString path = rooted(QStringLiteral("/in/bundle%1.tar.gz").arg(m_archives));
        EXPECT_TRUE(TarTool::make(scratch, path, members));
        return path;
    }
    // Takes the number of the latest archive, so call archive() first: after the first one this is
    // /out/target1. With no archive made it is /out/target0.
    QString target() { return makeDir(QStringLiteral("/out/target%1").arg(m_archives)); }
    // everything below a directory
    static QStringList entriesBelow(const QString& directory) {
        QStringList entries;
        // QDir::System brings in pipes and dangling links, which the listing would otherwise pass
        // over.
        QDirIterator it(directory, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // The extra 1 skips the slash after the directory, so /out/target1/d/b.pub is listed
            // as d/b.pub.
            entries << it.next().mid(directory.size() + 1);
        }
        // The iterator promises no order, so the list is sorted before it is compared.
        entries.sort();
        return entries;
    }

    std::unique_ptr<CLogSession> m_log;
    int m_archives = 0;
};

}  // namespace

TEST_F(CGlobalTarTest, UnpacksFilesAndDirectories) {
    const QString tar = archive({{QStringLiteral("a.pub"), "key a"},
                                 {QStringLiteral("d"), "", Member::Directory},
                                 {QStringLiteral("d/b.pub"), "key b"}});
    const QString out = target();
    ASSERT_EQ(CGlobal::extractTarFile(tar, out), 0);
    EXPECT_EQ(entriesBelow(out), (QStringList{QStringLiteral("a.pub"), QStringLiteral("d"),
                                              QStringLiteral("d/b.pub")}));
    EXPECT_EQ(readFile(QStringLiteral("/out/target1/d/b.pub")), QByteArray("key b"));
}

TEST_F(CGlobalTarTest, AnArchiveWithOneUnsafeEntryIsNotUnpackedAtAll) {
    const Member good{QStringLiteral("good.pub"), "key"};
    struct Row {
        const char* what;
        QList<Member> bad;
    };
    const Row rows[] = {
        {"a name above the destination", {{QStringLiteral("../x.pub"), "key"}}},
        {"a name in a directory above it",
         {{QStringLiteral("d"), "", Member::Directory}, {QStringLiteral("d/../../x.pub"), "key"}}},
        {"an absolute name", {{rooted(QStringLiteral("/abs/x.pub")), "key"}}},
        {"a link", {{QStringLiteral("x.pub"), "", Member::SymLink, QStringLiteral("/etc/passwd")}}},
        {"a hard link",
         {{QStringLiteral("x.pub"), "", Member::HardLink, QStringLiteral("good.pub")}}},
        {"a pipe", {{QStringLiteral("x.pub"), "", Member::Pipe}}},
    };
    for (const Row& row : rows) {
        // The good member stands first. Code that unpacked up to the bad one would leave good.pub
        // behind, so an empty target shows that the whole listing is checked beforehand.
        const QString tar = archive(QList<Member>{good} + row.bad);
        const QString out = target();
        // The log grows across the rows; only text after this mark counts, or the message of an
        // earlier row would satisfy a later one.
        const int mark = m_log->text().size();
        EXPECT_EQ(CGlobal::extractTarFile(tar, out), 1) << row.what;
        EXPECT_EQ(entriesBelow(out), QStringList()) << row.what;
        EXPECT_TRUE(
            CLogSession::mentions(m_log->text().mid(mark), QStringLiteral("which is not unpacked")))
            << row.what;
    }
    // From a target directly below /out, both ../x.pub and d/../../x.pub would end up here.
    EXPECT_FALSE(exists(QStringLiteral("/out/x.pub")));
}

TEST_F(CGlobalTarTest, WhatTarCannotListIsAFailure) {
    writeFile(QStringLiteral("/in/broken.tar.gz"), "not an archive");
    EXPECT_EQ(CGlobal::extractTarFile(rooted(QStringLiteral("/in/broken.tar.gz")), target()), 1);
    EXPECT_EQ(CGlobal::extractTarFile(rooted(QStringLiteral("/in/missing.tar.gz")), target()), 1);
}

// The plain listing supplies the names, and the first character of the verbose line at the same
// position supplies the type. That is why the link row yields l.pub without its "-> /etc/passwd".
// A missing or blank verbose line makes the parse fail.
TEST(CTarListingTest, NamesAndTypesLineUp) {
    struct Row {
        const char* names;
        const char* verbose;
        bool parsed;
        QString firstName;
        char firstType;
    };
    const Row rows[] = {
        {"", "", true, QString(), 0},
        {"a.pub\nd/\n", "-rw-r--r-- u/g 3 2024-01-02 10:00 a.pub\ndrwx------ u/g 0 2024 d/\n", true,
         QStringLiteral("a.pub"), '-'},
        {"l.pub", "lrwxrwxrwx u/g 0 2024 l.pub -> /etc/passwd", true, QStringLiteral("l.pub"), 'l'},
        {"a.pub\nb.pub", "-rw-r--r-- u/g 3 2024 a.pub", false, QString(), 0},
        {"a.pub\nb.pub", "-rw-r--r-- u/g 3 2024 a.pub\n\n", false, QString(), 0},
    };
    for (const Row& row : rows) {
        QList<CTarListing::Entry> entries;
        EXPECT_EQ(CTarListing::parse(row.names, row.verbose, entries), row.parsed) << row.names;
        // The first row parses well but holds no entries, so there is no first one to look at.
        if (row.parsed && !entries.isEmpty()) {
            EXPECT_EQ(entries.first().name, row.firstName);
            EXPECT_EQ(entries.first().type, QLatin1Char(row.firstType));
        }
        // In both refused rows a.pub has a matching line, yet no partial result may remain.
        if (!row.parsed) {
            EXPECT_TRUE(entries.isEmpty()) << row.names;
        }
    }
}
