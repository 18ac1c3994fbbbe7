/*
 * Exercises CGlobal::extractZipFile with archives built entry by entry, covering normal content,
 * refused names, damage, size bounds, existing links and failed writes. Every test works with the
 * same archive path and the same target directory, so loops clear the target between rounds. Two
 * kinds of refusal show up: a bad entry stops the extraction and keeps the files before it, while
 * an archive over a bound writes nothing at all. Most failure tests also check the log message, so
 * that a refusal for the wrong reason does not pass.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <QScopeGuard>

#include "CLogSession.h"
#include "COrqTest.h"
#include "ZipBuilder.h"
#include "global/CGlobal.h"

class CGlobalZipTest : public COrqTest {
protected:
    QString archive(const QList<ZipEntry>& entries) {
        // The path is fixed, so each call replaces the archive before it; extract one before
        // building the next.
        const QString path = rooted(QStringLiteral("/in/bundle.zip"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(writeZip(path, entries));
        return path;
    }
    // This is the same directory on each call. A loop has to remove it after a round, or leftovers
    // would upset the next round's checks.
    QString target() const { return makeDir(QStringLiteral("/out/target")); }
};

// a payload larger than one copy chunk, not trivially compressible
static QByteArray largePayload() {
    QByteArray data;
    // The size is at least 3 MiB plus 17 bytes, so it does not end on a round chunk boundary. The
    // product wraps modulo 2^32, which is well defined for unsigned values: i = 1 gives 2654435761
    // and i = 2 gives 1013904226, so neighbouring numbers share little.
    for (int i = 0; data.size() < 3 * 1024 * 1024 + 17; ++i) {
        data += QByteArray::number(i * 2654435761u) + ',';
    }
    return data;
}

TEST_F(CGlobalZipTest, ExtractsDirectoriesAndFilesAsListed) {
    const QByteArray big = largePayload();
    // The whole name has 5 + 200 + 1 + 200 = 406 bytes, while each part stays below the 255 bytes
    // that common file systems allow for one name.
    const QByteArray longName =
        QByteArray("deep/") + QByteArray(200, 'n') + '/' + QByteArray(200, 'm');
    // A third field of false stores the bytes without compression. No entry exists for a/ or for
    // the directories of the long name, so the extraction has to create such parents itself.
    const QString zip = archive({{"d/", ""},
                                 {"d/e/", ""},
                                 {"d/e/f.txt", "nested"},
                                 {"a/b.txt", "no directory entries", false},
                                 {"empty.txt", ""},
                                 {"big.bin", big},
                                 {"stored.bin", big, false},
                                 {longName, "long"}});
    const QString out = target();
    ASSERT_EQ(CGlobal::extractZipFile(zip, out), 0);
    EXPECT_TRUE(QFileInfo(out + "/d/e").isDir());
    EXPECT_EQ(readFile("/out/target/d/e/f.txt"), QByteArray("nested"));
    EXPECT_EQ(readFile("/out/target/a/b.txt"), QByteArray("no directory entries"));
    EXPECT_TRUE(QFileInfo(out + "/empty.txt").isFile());
    EXPECT_EQ(QFileInfo(out + "/empty.txt").size(), 0);
    EXPECT_EQ(readFile("/out/target/big.bin"), big);
    EXPECT_EQ(readFile("/out/target/stored.bin"), big);
    EXPECT_EQ(readFile("/out/target/" + QString::fromLatin1(longName)), QByteArray("long"));
}

TEST_F(CGlobalZipTest, RefusesNamesThatLeaveTheTarget) {
    // an absolute name that would land inside the test root if it were taken
    const QByteArray absolute = (root() + "/abs/evil").toUtf8();
    CLogSession log;
    // "a/../b" would resolve to a place inside the target and is refused all the same: a ".." part
    // is enough, wherever the path ends up.
    const QList<QByteArray> names = {"../evil", "d/../../evil", "a/../b", absolute, "/"};
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString out = target();
        // Names are judged as their turn comes, so first.txt is already written when the bad one
        // stops the run, and after.txt is not reached.
        const QString zip = archive({{"first.txt", "kept"}, {name, "bad"}, {"after.txt", "x"}});
        EXPECT_EQ(CGlobal::extractZipFile(zip, out), 1);
        EXPECT_EQ(readFile("/out/target/first.txt"), QByteArray("kept"));
        EXPECT_FALSE(exists("/out/target/after.txt"));
        // Seen from /out/target, both ../evil and d/../../evil would land here.
        EXPECT_FALSE(exists("/out/evil"));
        EXPECT_FALSE(exists("/evil"));
        EXPECT_FALSE(exists("/abs"));
        EXPECT_FALSE(exists("/out/target/b"));
        EXPECT_TRUE(log.text().contains(QStringLiteral("Refusing the zip entry [") + name + "]"));
        QDir(out).removeRecursively();
    }
}

// Qt reads a name that begins with ":" as a resource path and does not join
// it to a directory, so such entries were made in the working directory
// (found by the zip fuzz target).
TEST_F(CGlobalZipTest, NamesLikeResourcePathsStayInTheTarget) {
    const QString previous = QDir::currentPath();
    const QString elsewhere = makeDir(QStringLiteral("/cwd"));
    // The working directory is an empty one made for this test, so an entry that strays there
    // shows up in the last check.
    ASSERT_TRUE(QDir::setCurrent(elsewhere));
    // The working directory belongs to the whole process; the guard puts it back however the test
    // is left.
    auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
    // Three ways to create something: a directory entry, a plain file, and a file whose parent has
    // no entry of its own.
    const QString zip = archive({{":d/", ""}, {":x.txt", "x"}, {":e/f.txt", "f"}});
    const QString out = target();
    EXPECT_EQ(CGlobal::extractZipFile(zip, out), 0);
    EXPECT_TRUE(QFileInfo(out + "/:d").isDir());
    EXPECT_EQ(readFile("/out/target/:x.txt"), QByteArray("x"));
    EXPECT_EQ(readFile("/out/target/:e/f.txt"), QByteArray("f"));
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(CGlobalZipTest, DamagedEntryIsAFailure) {
    CLogSession log;
    for (const bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        const QString out = target();
        const QString zip = archive({{"payload.bin", largePayload(), deflate}});
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // An offset of 4096 into the entry's data leaves the headers intact, so the archive still
        // opens and the damage is met only while the payload is read.
        const int at = firstEntryDataOffset(bytes) + 4096;
        // XOR with a nonzero value changes the byte whatever it was before.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        // readAll left the position at the end. The size is unchanged, so writing from the start
        // replaces the whole file.
        file.seek(0);
        file.write(bytes);
        file.close();
        EXPECT_EQ(CGlobal::extractZipFile(zip, out), 1);
        EXPECT_FALSE(exists("/out/target/payload.bin"));
        EXPECT_TRUE(log.text().contains(QStringLiteral("[ERROR]")));
        QDir(out).removeRecursively();
    }
}

TEST_F(CGlobalZipTest, FailuresStopTheExtraction) {
    CLogSession log;
    const QString out = target();
    EXPECT_EQ(CGlobal::extractZipFile(writeFile("/in/not.zip", "not a zip at all"), out), 1);
    EXPECT_EQ(CGlobal::extractZipFile(rooted("/in/missing.zip"), out), 1);
    // Garbage and a missing file give the same message, hence two in the log.
    EXPECT_EQ(log.text().count(QStringLiteral("Unable to open the zip file")), 2);

    // the target of an entry is already a directory
    makeDir("/out/target/taken");
    // "taken" cannot be opened as a file. The entry before it stays, and the one after it is not
    // tried.
    const QString zip = archive({{"before.txt", "b"}, {"taken", "x"}, {"later.txt", "l"}});
    EXPECT_EQ(CGlobal::extractZipFile(zip, out), 1);
    EXPECT_EQ(readFile("/out/target/before.txt"), QByteArray("b"));
    EXPECT_FALSE(exists("/out/target/later.txt"));
    EXPECT_TRUE(log.text().contains(QStringLiteral("/out/target/taken for writing")));
}

// An archive beyond a bound is refused before anything is written: a small
// archive expanding a thousand times (before, 305 KB wrote 300 MiB and
// reported success), one declaring more bytes than the bound, one of too
// many entries.
TEST_F(CGlobalZipTest, BoundedOutArchivesAreRefusedWhole) {
    QList<ZipEntry> tooMany;
    // The <= gives one entry more than the bound: 100001 against 100000.
    for (qint64 i = 0; i <= CGlobal::kZipMaxEntries; ++i) {
        tooMany.append({QByteArray::number(i), QByteArray(), false});
    }
    // A fourth field is the size an entry claims, here far above its one byte of data. Four claims
    // of 4294967280 bytes add up to 17179869120, still 64 below the bound of 17179869184, and the
    // 13 bytes of first.txt do not close that gap, so the fifth claim is needed. The 20 MiB of
    // zeros deflate roughly a thousandfold, well past the 200 allowed.
    const struct {
        const char* archive;
        QList<ZipEntry> entries;
        const char* message;
    } rows[] = {
        {"expands too far",
         {{"first.txt", "written first"}, {"zeros.bin", QByteArray(20 * 1024 * 1024, '\0')}},
         "more than 200 times"},
        {"declares too much",
         {{"first.txt", "written first"},
          {"a.bin", "x", true, 0xfffffff0},
          {"b.bin", "x", true, 0xfffffff0},
          {"c.bin", "x", true, 0xfffffff0},
          {"d.bin", "x", true, 0xfffffff0},
          {"e.bin", "x", true, 0xfffffff0}},
         "would write more than 17179869184 bytes"},
        {"too many entries", tooMany, "holds 100001 entries, more than 100000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.archive);
        CLogSession log;
        const QString out = target();
        EXPECT_EQ(CGlobal::extractZipFile(archive(row.entries), out), 1);
        // Not even first.txt may exist, which shows that the bounds are checked over the whole
        // archive before the first write.
        EXPECT_TRUE(QDir(out).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
        EXPECT_TRUE(log.mentions(QString::fromLatin1(row.message))) << log.text().toStdString();
        QDir(out).removeRecursively();
    }
}

// A link already in the destination is never written through, neither as
// a directory of an entry's path nor as the entry's file itself.
TEST_F(CGlobalZipTest, LinksInTheDestinationAreNeverWrittenThrough) {
    const QString outside = makeDir(QStringLiteral("/outside"));
    writeFile(QStringLiteral("/outside/target.txt"), "untouched");
    // The first three rows meet a link on the way to the entry, the last two at the entry itself.
    // The dangling link is a case of its own: an existence check follows links and reports nothing
    // there, yet opening the path for writing would create /outside/new.txt.
    const struct {
        const char* link;
        const char* linkTarget;
        QByteArray entry;
    } rows[] = {
        {"linkdir", "/outside", "linkdir/evil.txt"},
        {"linkdir", "/outside", "linkdir/sub/"},
        {"linkdir", "/outside", "linkdir/sub/evil.txt"},
        {"linkfile", "/outside/target.txt", "linkfile"},
        {"dangling", "/outside/new.txt", "dangling"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry.toStdString());
        CLogSession log;
        const QString out = target();
        ASSERT_TRUE(QFile::link(rooted(QString::fromLatin1(row.linkTarget)),
                                out + QLatin1Char('/') + QString::fromLatin1(row.link)));
        EXPECT_EQ(CGlobal::extractZipFile(archive({{row.entry, "evil"}}), out), 1);
        EXPECT_EQ(readFile(QStringLiteral("/outside/target.txt")), QByteArray("untouched"));
        // The listing also catches new files and directories, which the check of the old file's
        // content would miss.
        EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{QStringLiteral("target.txt")});
        EXPECT_TRUE(log.mentions(QStringLiteral("is a link or no directory")))
            << log.text().toStdString();
        // This deletes the link and not what it points to, so /outside is still there for the next
        // row.
        QDir(out).removeRecursively();
    }
}

// A write that fails (here the file-size limit; a full disk alike) is
// reported as a write failure, and the file cut short is not left behind.
TEST_F(CGlobalZipTest, FailedWriteIsReportedAsOne) {
    // The archive is built before the limit is set. Its payload is stored uncompressed and exceeds
    // 3 MiB, so writing it under a limit of 1 MiB would fail too.
    const QString zip = archive({{"big.bin", largePayload(), false}});
    const QString out = target();
    CLogSession log;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, the write fails with EFBIG
    // instead, which is the "File too large" expected below.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without special rights.
    limited.rlim_cur = 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked only after limit and handler are restored, so neither the
    // checks nor later tests run under the limit.
    const int result = CGlobal::extractZipFile(zip, out);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(exists(QStringLiteral("/out/target/big.bin")));
    EXPECT_TRUE(log.mentions(QStringLiteral("Unable to write ") + out +
                             QStringLiteral("/big.bin: File too large")))
        << log.text().toStdString();
    // The failure must not be put down to reading the archive, which is intact here.
    EXPECT_FALSE(log.text().contains(QStringLiteral("bytes are read")));
}
