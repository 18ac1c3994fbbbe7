/*
 * Compares the SHA-512 code with the sha512sum command on the same files, so no expected digest is
 * written down here. The fixture gives each test a directory, writes files into it and runs the
 * command there, which makes the names in both outputs relative to the same place. Digests,
 * listings and list checks are then compared as text, and the overall verdict with the command's
 * exit code. The last test covers paths that are not regular files, and there the expected output
 * is spelled out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>

#include "COrqTest.h"
#include "HostCommand.h"
#include "update/CSha512.h"

// The sha512sum command is the reference for every digest, listing and
// list check.

namespace {

class Sha512Test : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_dir = makeDir(QStringLiteral("/files"));
    }
    // sha512sum with the arguments, run in the files' directory
    QByteArray sha512sum(const QStringList& args, int* exitCode = nullptr) const {
        QProcess process;
        // The command prints names as they were given, so running it here lets short names be used
        // and compared directly with listings made for m_dir.
        process.setWorkingDirectory(m_dir);
        process.start(QStringLiteral("sha512sum"), args);
        EXPECT_TRUE(commandEnded(process, 60000));
        // Callers that want only the output leave the pointer null; a list check needs the code as
        // well.
        if (exitCode != nullptr) {
            *exitCode = process.exitCode();
        }
        return process.readAllStandardOutput();
    }
    // Returns the path of the written file, which can be handed straight to hashFile.
    QString put(const QString& name, const QByteArray& content) const {
        return writeFile(QStringLiteral("/files/") + name, content);
    }
    // The output starts with the 128 hex digits of the digest. This holds for names without a
    // backslash or line end, for which sha512sum puts a backslash in front.
    QByteArray digestOf(const QString& name) const { return sha512sum({name}).left(128); }

    QString m_dir;
};

// bytes from a xorshift generator: no run repeats
QByteArray noise(qint64 size) {
    QByteArray bytes(static_cast<int>(size), '\0');
    // A xorshift state of zero would stay zero, so the size is mixed into a non-zero constant. The
    // same size gives the same bytes in every run.
    quint64 state = 0x9e3779b97f4a7c15ull ^ static_cast<quint64>(size);
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
    }
    return bytes;
}

}  // namespace

TEST_F(Sha512Test, DigestsAndListingAgreeWithSha512sum) {
    // The sizes lie on and next to the edge of a read block, where a loop is likely to lose or
    // repeat bytes. The last one takes three full blocks and a rest of 17 bytes, and 0 covers the
    // empty file.
    const qint64 block = CSha512::kReadBlockBytes;
    QStringList names;
    for (const qint64 size : {qint64(0), qint64(1), qint64(4095), qint64(4096), block - 1, block,
                              block + 1, 3 * block + 17}) {
        const QString name = QStringLiteral("f%1").arg(size);
        const QByteArray content = noise(size);
        QByteArray digest;
        ASSERT_TRUE(CSha512::hashFile(put(name, content), digest)) << size;
        EXPECT_EQ(digest, digestOf(name)) << size;
        // Data in memory and the file with the same content must give one digest, whatever the
        // block size.
        EXPECT_EQ(CSha512::hashData(content), digest) << size;
        names << name;
    }
    // A blank and a subdirectory in the name must come out of the listing unchanged.
    names << QStringLiteral("sub dir/with blank");
    put(names.last(), "x");
    QByteArray listing;
    ASSERT_TRUE(CSha512::listing(m_dir, names, listing));
    EXPECT_EQ(listing, sha512sum(names));

    // Receives the name as it was passed in, without the directory.
    QString failed;
    EXPECT_FALSE(
        CSha512::listing(m_dir, {names.first(), QStringLiteral("missing")}, listing, &failed));
    EXPECT_EQ(failed, QStringLiteral("missing"));
}

TEST_F(Sha512Test, ListChecksAgreeWithSha512sumCheck) {
    put(QStringLiteral("a"), "alpha");
    put(QStringLiteral("b"), "beta");
    // The name itself starts with a blank, so its list line has three blanks after the digest: two
    // as separator and one that belongs to the name.
    put(QStringLiteral(" lead"), "leading blank");
    put(QStringLiteral("sub/c"), "in a directory");
    const QByteArray a = digestOf(QStringLiteral("a"));
    const QByteArray b = digestOf(QStringLiteral("b"));
    const QByteArray c = digestOf(QStringLiteral("sub/c"));
    const QByteArray lead = digestOf(QStringLiteral(" lead"));
    // The first list mixes comments, leading blanks and tabs, carriage returns, an upper-case
    // digest, a digest of 129 digits, a wrong digest, a missing file and a directory. Each line is
    // judged as sha512sum judges it, so a new form can be added without working out its result.
    const QByteArray lists[] = {
        // every form sha512sum takes, beside lines it refuses or cannot check
        a + "  a\r\n" + b + " *b\n#" + a + "  a\n\n  " + c + "  sub/c\n\t" + a + "\t a\n" +
            a.toUpper() + "  a\n" + lead + "   lead\n" + a + " a\n" + a + " \ta\n" + a +
            "0  a\nbogus\n" + b + "  a\n" + a + "  missing\n" + a + "  a\r\r\n  #" + a + "  a\n" +
            c + "  sub",
        // all good, without a final line end
        a + "  a\n" + b + "  b",
        // the first line has no mode mark, so none is taken
        "# a comment\n\n" + a + " a\n" + b + "  b\n" + a + "\t*a\n" + b + " b\n",
        // nothing to check
        "bogus\n" + a + "  \n",
        "",
    };
    for (const QByteArray& list : lists) {
        put(QStringLiteral("list"), list);
        int exitCode = -1;
        // Only standard output is kept. sha512sum sends its warnings to standard error, which is
        // why the verdict lines are compared here and not the whole output().
        const QByteArray reference =
            sha512sum({QStringLiteral("-c"), QStringLiteral("list")}, &exitCode);
        const CSha512::CheckResult check =
            CSha512::checkList(m_dir, m_dir + QStringLiteral("/list"));
        QStringList lines;
        for (const CSha512::Verdict& verdict : check.verdicts) {
            lines << verdict.line();
        }
        const QString expected = QString::fromUtf8(reference);
        // join puts no line end after the last line but the command does, so one is added unless
        // there are no verdicts.
        EXPECT_EQ(lines.join(QLatin1Char('\n')) + (lines.isEmpty() ? "" : "\n"), expected)
            << list.toStdString();
        // Covers lists without a valid line too, which the command ends with an error.
        EXPECT_EQ(check.passed(), exitCode == 0) << list.toStdString();
    }
}

TEST_F(Sha512Test, OnlyRegularFilesAreRead) {
    put(QStringLiteral("a"), "alpha");
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_dir + QStringLiteral("/pipe")).constData(), 0600), 0);
    QByteArray digest;
    // a pipe without a writer or an endless device would never end
    for (const QString& path : {m_dir + QStringLiteral("/pipe"), QStringLiteral("/dev/zero"), m_dir,
                                m_dir + QStringLiteral("/missing")}) {
        EXPECT_FALSE(CSha512::hashFile(path, digest)) << path.toStdString();
    }
    // The absolute path is used as it is and not looked up under m_dir. The good line comes last
    // to show that unreadable entries do not end the check.
    put(QStringLiteral("list"), digestOf(QStringLiteral("a")) + "  pipe\n" +
                                    digestOf(QStringLiteral("a")) + "  /dev/zero\n" +
                                    digestOf(QStringLiteral("a")) + "  a\n");
    const CSha512::CheckResult check = CSha512::checkList(m_dir, m_dir + QStringLiteral("/list"));
    // One entry that cannot be read fails the whole list, even beside a good one.
    EXPECT_FALSE(check.passed());
    EXPECT_EQ(check.output(),
              QStringLiteral("pipe: FAILED open or read\n/dev/zero: FAILED open or "
                             "read\na: OK\nWARNING: 2 listed files could not be read"));
    const CSha512::CheckResult missing =
        CSha512::checkList(m_dir, m_dir + QStringLiteral("/nolist"));
    EXPECT_FALSE(missing.passed());
    // The message names the list by its file name alone, without the directory.
    EXPECT_EQ(missing.output(), QStringLiteral("nolist: the list cannot be read"));
}
