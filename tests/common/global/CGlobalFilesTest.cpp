#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "COrqTest.h"
#include "ImmutableFile.h"
#include "ProcessProbe.h"
#include "global/CGlobal.h"

namespace {

class CGlobalFilesTest : public COrqTest {
protected:
    mode_t modeOf(const QString& path) const {
        struct stat info;
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    }
    void link(const QString& target, const QString& linkPath) const {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(linkPath).constData()),
                  0);
    }
    QStringList entries(const QString& hostDir) const {
        QStringList names =
            QDir(rooted(hostDir))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
};

// Swaps each watched directory for a link to the canary directory at the
// first change the removal makes inside it (a mode set or an entry removed):
// the directory and a link made aside trade names. Runs on a thread of its
// own between start and stop.
class CDirectorySwapper {
public:
    CDirectorySwapper(const QStringList& directories, const QString& canary, const QString& aside)
        : m_canary(QFile::encodeName(canary)), m_aside(aside) {
        m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        for (const QString& directory : directories) {
            const int watch = ::inotify_add_watch(
                m_inotify, QFile::encodeName(directory).constData(), IN_ATTRIB | IN_DELETE);
            m_watched.insert(watch, directory);
        }
    }
    ~CDirectorySwapper() {
        stop();
        ::close(m_inotify);
        ::close(m_stop);
    }
    bool ready() const {
        return m_inotify >= 0 && m_stop >= 0 && !m_watched.isEmpty() && !m_watched.contains(-1);
    }
    void start() {
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            EXPECT_EQ(::write(m_stop, &one, sizeof one), ssize_t(sizeof one));
            m_thread.join();
        }
    }
    int swaps() const { return m_swaps; }

private:
    void run() {
        alignas(struct inotify_event) char buffer[64 * 1024];
        pollfd waits[2] = {{m_inotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
        while (::poll(waits, 2, -1) >= 0 && (waits[1].revents & POLLIN) == 0) {
            const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += ssize_t(sizeof(struct inotify_event) + event->len);
                swap(event->wd);
            }
        }
    }
    void swap(int watch) {
        const QString directory = m_watched.take(watch);
        if (directory.isEmpty()) {
            return;
        }
        // one step: the name is never missing, so the removal meets the link
        const QByteArray link =
            QFile::encodeName(m_aside + QLatin1Char('/') + QFileInfo(directory).fileName());
        if (::symlink(m_canary.constData(), link.constData()) == 0 &&
            ::renameat2(AT_FDCWD, link.constData(), AT_FDCWD,
                        QFile::encodeName(directory).constData(), RENAME_EXCHANGE) == 0) {
            ++m_swaps;
        }
    }

    QByteArray m_canary;
    QString m_aside;
    int m_inotify = -1;
    int m_stop = -1;
    QHash<int, QString> m_watched;
    std::atomic<int> m_swaps{0};
    std::thread m_thread;
};

// How long the child of runInPrivateMountNamespace may take. The child is a
// fork of a program with threads: a lock another thread held at the fork
// stays held in the child for ever, so the wait has an end.
constexpr std::chrono::seconds kMountNamespaceChildLimit{60};

// Runs body in a child process with a mount namespace of its own, whose
// mounts reach no other process and end with the child. The test's process
// stays where it is: entering a namespace and coming back (setns) would set
// its root and working directory to the namespace's root, which in a chroot
// or container is not the one it ran under. The body answers what failed,
// one line each; failures holds those lines, or why the child had no
// namespace (not root, or a root that is no mount of its own, as in a
// chroot), in which case the answer is false. A child still running at the
// limit is killed, and failures says so.
bool runInPrivateMountNamespace(const std::function<std::string()>& body, std::string& failures,
                                std::chrono::milliseconds limit = kMountNamespaceChildLimit) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        failures = "pipe: " + std::string(std::strerror(errno));
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string answer;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            answer = "-no mount namespace of the test's own: " + std::string(std::strerror(errno));
        } else {
            answer = "+" + body();
        }
        const bool sent =
            ::write(report[1], answer.data(), answer.size()) == ssize_t(answer.size());
        // no exit handlers: they belong to the test program
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    if (child < 0) {
        failures = "fork: " + std::string(std::strerror(errno));
        ::close(report[0]);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [&deadline] {
        return std::max<std::chrono::milliseconds::rep>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
                   .count());
    };
    std::string answer;
    char chunk[4096];
    bool closed = false;
    while (!closed && left() > 0) {
        pollfd ready{report[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left()));
        if (polled <= 0) {
            if (polled < 0 && errno != EINTR) {
                break;
            }
            continue;
        }
        const ssize_t length = ::read(report[0], chunk, sizeof chunk);
        if (length > 0) {
            answer.append(chunk, size_t(length));
        } else if (length == 0 || errno != EINTR) {
            closed = true;
        }
    }
    ::close(report[0]);
    int status = 0;
    pid_t ended = 0;
    while (ended == 0 && left() > 0) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (ended < 0 && errno == EINTR) {
            ended = 0;
        }
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        (void)waitForChild(child, &status);
        failures = "the child did not end within " + std::to_string(limit.count()) +
                   " ms and was killed; it reported: " + answer;
        return true;
    }
    const bool reported =
        ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.empty();
    failures = reported ? answer.substr(1) : "the child ended without its report: " + answer;
    return !reported || answer[0] == '+';
}

}  // namespace

TEST_F(CGlobalFilesTest, TextFiles) {
    QString content = QStringLiteral("untouched");
    EXPECT_FALSE(CGlobal::readTextFile(content, rooted("/missing.txt")));
    EXPECT_EQ(content, "untouched");
    writeFile("/a.txt", "caf\xc3\xa9\nline");
    EXPECT_TRUE(CGlobal::readTextFile(content, rooted("/a.txt")));
    EXPECT_EQ(content, QString::fromUtf8("caf\xc3\xa9\nline"));

    EXPECT_TRUE(CGlobal::writeTextFile(QStringLiteral("ab") + QChar(0) + "cd", rooted("/b.txt")));
    EXPECT_EQ(readFile("/b.txt"), QByteArray("ab"));
    EXPECT_TRUE(CGlobal::writeTextFile(QStringLiteral("x"), rooted("/b.txt")));
    EXPECT_EQ(readFile("/b.txt"), QByteArray("x"));
    EXPECT_FALSE(CGlobal::writeTextFile(QStringLiteral("x"), rooted("/no/such/dir/b.txt")));
    // a write that cannot complete is a failure
    if (QFileInfo::exists("/dev/full")) {
        EXPECT_FALSE(CGlobal::writeTextFile(QStringLiteral("x"), QStringLiteral("/dev/full")));
    }

    QStringList lines{"kept"};
    writeFile("/lines.txt", "  one   two \n\n \t \nthree\n");
    EXPECT_EQ(CGlobal::readTextFileLines(rooted("/lines.txt"), lines), 0);
    EXPECT_EQ(lines, QStringList({"kept", "one two", "three"}));
    QStringList none;
    writeFile("/blank.txt", " \n\n");
    EXPECT_EQ(CGlobal::readTextFileLines(rooted("/blank.txt"), none), 1);
    EXPECT_EQ(CGlobal::readTextFileLines(rooted("/missing.txt"), none), 1);
    EXPECT_TRUE(none.isEmpty());
    // kernel files report size 0 but still have lines to read
    QStringList kernel;
    EXPECT_EQ(CGlobal::readTextFileLines(QStringLiteral("/proc/self/status"), kernel), 0);
    EXPECT_FALSE(kernel.isEmpty());
}

TEST_F(CGlobalFilesTest, BinaryFiles) {
    void* buffer = nullptr;
    int length = -7;
    EXPECT_EQ(CGlobal::readBinaryFile(rooted("/missing.bin"), &buffer, &length), 1);
    writeFile("/empty.bin", "");
    EXPECT_EQ(CGlobal::readBinaryFile(rooted("/empty.bin"), &buffer, &length), 1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, -7);
    const QByteArray data("a\0b\xff", 4);
    writeFile("/data.bin", data);
    ASSERT_EQ(CGlobal::readBinaryFile(rooted("/data.bin"), &buffer, &length), 0);
    EXPECT_EQ(QByteArray(static_cast<const char*>(buffer), length), data);
    std::free(buffer);
    // a name beyond Latin-1
    writeFile(QString::fromUtf8("/\xe4\xb8\xad.bin"), "x");
    buffer = nullptr;
    ASSERT_EQ(
        CGlobal::readBinaryFile(rooted(QString::fromUtf8("/\xe4\xb8\xad.bin")), &buffer, &length),
        0);
    EXPECT_EQ(length, 1);
    std::free(buffer);
}

// a file someone else laid down: read through one descriptor, whole, or not at all
TEST_F(CGlobalFilesTest, ARegularFileIsReadWithoutFollowingALinkAndWithinItsBound) {
    writeFile("/secret", "root's secret");
    writeFile("/four", "four");
    ASSERT_EQ(::chmod(QFile::encodeName(rooted("/four")).constData(), 0640), 0);
    link(rooted("/secret"), rooted("/link"));
    makeDir("/directory");
    ASSERT_EQ(::mkfifo(QFile::encodeName(rooted("/fifo")).constData(), 0600), 0);
    struct Row {
        const char* path;
        qint64 maxBytes;
        const char* reason;  // empty: read
    } const rows[] = {
        {"/four", 4, ""},
        {"/four", 3, "it holds more than 3 bytes"},
        {"/link", 100, "it is a link"},
        {"/directory", 100, "it is not a regular file"},
        // a fifo nobody writes never holds the read
        {"/fifo", 100, "it is not a regular file"},
        {"/missing", 100, "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        QByteArray content = "untouched";
        QString reason;
        uint owner = 77;
        uint mode = 0;
        const bool read = CGlobal::readRegularFile(rooted(QString::fromLatin1(row.path)),
                                                   row.maxBytes, content, &reason, &owner, &mode);
        EXPECT_EQ(read, *row.reason == '\0');
        EXPECT_EQ(reason, QString::fromLatin1(row.reason));
        EXPECT_EQ(content, read ? QByteArray("four") : QByteArray("untouched"));
        if (read) {
            EXPECT_EQ(owner, ::geteuid());
            EXPECT_EQ(mode & 07777, 0640u);
        }
    }
}

TEST_F(CGlobalFilesTest, DeleteNeverActsThroughALink) {
    EXPECT_FALSE(CGlobal::deleteFile(QString()));
    EXPECT_TRUE(CGlobal::deleteFile(rooted("/missing")));
    const QString target = writeFile("/keep/target.txt", "x");
    ::chmod(QFile::encodeName(target).constData(), 0640);
    link(target, rooted("/link"));
    EXPECT_TRUE(CGlobal::deleteFile(rooted("/link")));
    EXPECT_FALSE(exists("/link"));
    EXPECT_EQ(readFile("/keep/target.txt"), QByteArray("x"));
    EXPECT_EQ(modeOf(target), 0640u);
    link(rooted("/nowhere"), rooted("/dangling"));
    EXPECT_TRUE(CGlobal::deleteFile(rooted("/dangling")));
    EXPECT_FALSE(exists("/dangling"));
    EXPECT_TRUE(CGlobal::deleteFile(target));
    EXPECT_FALSE(exists("/keep/target.txt"));
}

TEST_F(CGlobalFilesTest, CopyFileRetries) {
    EXPECT_FALSE(CGlobal::copyFile(rooted("/missing"), rooted("/dst"), true));
    EXPECT_EQ(clock().sleepCount(), 0);
    writeFile("/src", "new");
    writeFile("/dst", "old");
    EXPECT_FALSE(CGlobal::copyFile(rooted("/src"), rooted("/dst"), false));
    EXPECT_EQ(clock().sleepCount(), 2);
    EXPECT_EQ(clock().sleptMs(), 4000);
    EXPECT_EQ(readFile("/dst"), QByteArray("old"));
    EXPECT_TRUE(CGlobal::copyFile(rooted("/src"), rooted("/dst"), true));
    EXPECT_EQ(readFile("/dst"), QByteArray("new"));
    EXPECT_EQ(clock().sleepCount(), 2);
}

TEST_F(CGlobalFilesTest, CopyDirectoryExclusionsFiltersAndFlags) {
    writeFile("/src/a.txt", "a");
    writeFile("/src/b.txt", "b");
    writeFile("/src/c.bin", "c");
    writeFile("/src/.hidden.txt", "h");
    writeFile("/src/A.TXT.d/a.txt", "inner");  // exclusions stop at the top
    writeFile("/src/a.txt2/x.txt", "x");
    makeDir("/src/a.txt3");
    writeFile("/src/a.txt3/a.txt", "in a dir named like an excluded file");
    EXPECT_TRUE(CGlobal::copyDirectory(rooted("/src"), rooted("/dst"), {"*.txt"}, true, true, false,
                                       {"A.TXT"}, 0));
    EXPECT_FALSE(exists("/dst/a.txt"));
    EXPECT_EQ(readFile("/dst/b.txt"), QByteArray("b"));
    EXPECT_FALSE(exists("/dst/c.bin"));
    EXPECT_FALSE(exists("/dst/.hidden.txt"));
    EXPECT_EQ(readFile("/dst/A.TXT.d/a.txt"), QByteArray("inner"));
    EXPECT_EQ(readFile("/dst/a.txt3/a.txt"), QByteArray("in a dir named like an excluded file"));
    EXPECT_TRUE(QFileInfo(rooted("/dst/b.txt")).permissions() & QFileDevice::ExeOwner);
    EXPECT_TRUE(exists("/src/b.txt"));

    // remove source moves the files but keeps the directories
    EXPECT_TRUE(CGlobal::copyDirectory(rooted("/src"), rooted("/moved"), {"*.txt"}, true, false,
                                       true, {}, 0));
    EXPECT_FALSE(exists("/src/b.txt"));
    EXPECT_FALSE(exists("/src/A.TXT.d/a.txt"));
    EXPECT_TRUE(exists("/src/A.TXT.d"));
    EXPECT_EQ(readFile("/moved/A.TXT.d/a.txt"), QByteArray("inner"));

    // a destination whose parent is missing: nothing is copied
    EXPECT_FALSE(CGlobal::copyDirectory(rooted("/src"), rooted("/no/parent"), {}, true, false,
                                        false, {}, 0));
    EXPECT_FALSE(exists("/no"));
    EXPECT_FALSE(
        CGlobal::copyDirectory(rooted("/missing"), rooted("/d2"), {}, true, false, false, {}, 0));
    // an existing destination file is not replaced: the copy fails
    writeFile("/src2/f", "new");
    writeFile("/dst2/f", "old");
    EXPECT_FALSE(
        CGlobal::copyDirectory(rooted("/src2"), rooted("/dst2"), {}, false, false, false, {}, 0));
    EXPECT_EQ(readFile("/dst2/f"), QByteArray("old"));
}

TEST_F(CGlobalFilesTest, CopyDirectoryKeepsContentAndPermissions) {
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 31 + i / 4096);
    }
    writeFile("/src/large.rpm", large);
    writeFile("/src/empty", "");
    writeFile("/src/run.sh", "#!/bin/sh\n");
    QFile::setPermissions(rooted("/src/run.sh"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup);
    EXPECT_TRUE(
        CGlobal::copyDirectory(rooted("/src"), rooted("/dst"), {}, false, false, false, {}, 0));
    EXPECT_EQ(readFile("/dst/large.rpm"), large);
    EXPECT_TRUE(exists("/dst/empty"));
    EXPECT_EQ(readFile("/dst/empty"), QByteArray());
    EXPECT_EQ(QFileInfo(rooted("/dst/run.sh")).permissions(),
              QFileInfo(rooted("/src/run.sh")).permissions());
}

TEST_F(CGlobalFilesTest, CopyDirectoryTimeLimit) {
    for (int i = 0; i < 25; ++i) {
        writeFile(QStringLiteral("/src/f%1").arg(i), "x");
    }
    CGlobal::s_stageTimer.start();
    clock().advance(5000);
    // out of time: the first ten files are copied, then the copy fails
    EXPECT_FALSE(
        CGlobal::copyDirectory(rooted("/src"), rooted("/late"), {}, false, false, false, {}, 4000));
    EXPECT_EQ(entries("/late").size(), 10);
    // in time, or without a limit, everything is copied
    EXPECT_TRUE(CGlobal::copyDirectory(rooted("/src"), rooted("/early"), {}, false, false, false,
                                       {}, 6000));
    EXPECT_EQ(entries("/early").size(), 25);
    EXPECT_TRUE(
        CGlobal::copyDirectory(rooted("/src"), rooted("/free"), {}, false, false, false, {}, 0));
    EXPECT_EQ(entries("/free").size(), 25);

    // sub-directories count against the limit as well
    for (int i = 0; i < 12; ++i) {
        writeFile(QStringLiteral("/tree/d%1/f").arg(i), "x");
    }
    EXPECT_FALSE(CGlobal::copyDirectory(rooted("/tree"), rooted("/treecopy"), {}, true, false,
                                        false, {}, 4000));
    EXPECT_EQ(entries("/treecopy").size(), 10);
}

TEST_F(CGlobalFilesTest, CopyDirectoryDoesNotFollowLinkedDirectories) {
    writeFile("/src/f", "x");
    writeFile("/outside/secret", "s");
    link(rooted("/src"), rooted("/src/loop"));
    link(rooted("/outside"), rooted("/src/out"));
    link(rooted("/outside/secret"), rooted("/src/filelink"));
    EXPECT_TRUE(
        CGlobal::copyDirectory(rooted("/src"), rooted("/dst"), {}, true, false, false, {}, 0));
    EXPECT_EQ(entries("/dst"), QStringList({"f", "filelink"}));
    EXPECT_EQ(readFile("/dst/filelink"), QByteArray("s"));
}

TEST_F(CGlobalFilesTest, RemoveDirectoryRecursively) {
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(rooted("/missing")));

    const QString secret = writeFile("/outside/secret", "s");
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    writeFile("/tree/a", "a");
    writeFile("/tree/sub/b", "b");
    const QString readOnly = writeFile("/tree/sub/readonly", "r");
    ::chmod(QFile::encodeName(readOnly).constData(), 0444);
    link(rooted("/outside"), rooted("/tree/sub/dirlink"));
    link(secret, rooted("/tree/filelink"));
    link(rooted("/nowhere"), rooted("/tree/dangling"));
    link(rooted("/tree"), rooted("/tree/sub/loop"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(rooted("/tree/sub/pipe")).constData(), 0600), 0);
    EXPECT_TRUE(CGlobal::removeDirectoryRecursively(rooted("/tree")));
    EXPECT_FALSE(exists("/tree"));
    EXPECT_EQ(readFile("/outside/secret"), QByteArray("s"));
    EXPECT_EQ(modeOf(secret), 0600u);

    // a hidden file keeps the directory
    writeFile("/hidden/.keep", "k");
    writeFile("/hidden/visible", "v");
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(rooted("/hidden")));
    EXPECT_EQ(entries("/hidden"), QStringList({".keep"}));

    // a file of the tree that is a hard link to one outside: only the name
    // goes, the mode of the file itself stays
    const QString shared = writeFile("/outside/shared", "s");
    ::chmod(QFile::encodeName(shared).constData(), 0640);
    makeDir("/linked");
    ASSERT_EQ(::link(QFile::encodeName(shared).constData(),
                     QFile::encodeName(rooted("/linked/hard")).constData()),
              0);
    EXPECT_TRUE(CGlobal::removeDirectoryRecursively(rooted("/linked")));
    EXPECT_FALSE(exists("/linked"));
    EXPECT_EQ(modeOf(shared), 0640u);
    ASSERT_EQ(::link(QFile::encodeName(shared).constData(),
                     QFile::encodeName(rooted("/hardlink")).constData()),
              0);
    EXPECT_TRUE(CGlobal::deleteFile(rooted("/hardlink")));
    EXPECT_EQ(modeOf(shared), 0640u);

    // a link given as the directory goes as a link
    link(rooted("/outside"), rooted("/given"));
    EXPECT_TRUE(CGlobal::removeDirectoryRecursively(rooted("/given")));
    EXPECT_FALSE(exists("/given"));
    EXPECT_TRUE(exists("/outside/secret"));
}

// Sub-directories swapped for a link to a directory outside the tree while
// the removal empties them: nothing outside the tree is removed or changed.
TEST_F(CGlobalFilesTest, RemovalNeverFollowsADirectorySwappedForALink) {
    constexpr int kDirectories = 8;
    constexpr int kFiles = 200;
    const auto fileName = [](int i) {
        return QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0'));
    };
    QStringList directories;
    for (int i = 0; i < kFiles; ++i) {
        const QString canary = writeFile(QStringLiteral("/canary") + fileName(i), "c");
        ::chmod(QFile::encodeName(canary).constData(), 0640);
    }
    for (int d = 0; d < kDirectories; ++d) {
        const QString directory = QStringLiteral("/tree/d%1").arg(d, 2, 10, QLatin1Char('0'));
        for (int i = 0; i < kFiles; ++i) {
            writeFile(directory + fileName(i), "t");
        }
        directories << rooted(directory);
    }
    CDirectorySwapper swapper(directories, rooted("/canary"), makeDir("/aside"));
    ASSERT_TRUE(swapper.ready());
    swapper.start();
    // the outcome depends on where the swaps fell; only what lies outside counts
    (void)CGlobal::removeDirectoryRecursively(rooted("/tree"));
    swapper.stop();
    EXPECT_GT(swapper.swaps(), 0);
    EXPECT_EQ(entries("/canary").size(), kFiles);
    for (int i = 0; i < kFiles; i += 17) {
        if (exists(QStringLiteral("/canary") + fileName(i))) {
            EXPECT_EQ(modeOf(rooted(QStringLiteral("/canary") + fileName(i))), 0640u);
        }
    }
}

// A file whose removal fails (a bind mount stands on its name) keeps its
// mode: it is never left writable by others, nor its owner's write bit lost.
TEST_F(CGlobalFilesTest, AFileThatCannotBeRemovedKeepsItsMode) {
    const QString source = writeFile("/outside/source", "s");
    ::chmod(QFile::encodeName(source).constData(), 0644);
    const QString single = writeFile("/single/bound", "b");
    const QString inTree = writeFile("/tree/sub/bound", "b");
    writeFile("/tree/other", "o");
    std::string failures;
    const bool entered = runInPrivateMountNamespace(
        [&] {
            std::string failed;
            const auto check = [&failed](bool held, const char* what) {
                if (!held) {
                    failed += std::string(what) + "\n";
                }
            };
            const auto kept = [&source] {
                struct stat info;
                return ::stat(QFile::encodeName(source).constData(), &info) == 0 &&
                       (info.st_mode & 07777) == 0644;
            };
            for (const QString& target : {single, inTree}) {
                if (::mount(QFile::encodeName(source).constData(),
                            QFile::encodeName(target).constData(), nullptr, MS_BIND,
                            nullptr) != 0) {
                    return "bind mount on " + target.toStdString() + ": " + std::strerror(errno);
                }
            }
            check(!CGlobal::deleteFile(single), "deleteFile removed a mounted file");
            check(kept(), "the mode changed after deleteFile");
            check(!CGlobal::removeDirectoryRecursively(rooted("/tree")),
                  "removeDirectoryRecursively removed a tree with a mounted file");
            check(kept(), "the mode changed after removeDirectoryRecursively");
            check(!CGlobal::recreateDirectory(rooted("/tree")),
                  "recreateDirectory emptied a tree with a mounted file");
            check(kept(), "the mode changed after recreateDirectory");
            return failed;
        },
        failures);
    if (!entered) {
        GTEST_SKIP() << "a bind mount needs a mount namespace of the test's own (root): "
                     << failures;
    }
    EXPECT_EQ(failures, "");
    EXPECT_EQ(modeOf(source), 0644u);
    EXPECT_EQ(readFile("/outside/source"), QByteArray("s"));
}

// A child that never answers (a lock held for ever in the fork) is killed
// at the limit and fails the test that ran it, instead of holding the
// program until the test runner's time runs out.
TEST_F(CGlobalFilesTest, AMountNamespaceChildThatHangsIsKilledAtItsLimit) {
    const QString pidFile = rooted("/child.pid");
    std::string failures;
    const auto started = std::chrono::steady_clock::now();
    const bool entered = runInPrivateMountNamespace(
        [&pidFile]() -> std::string {
            QFile file(pidFile);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QByteArray::number(qint64(::getpid())));
                file.close();
            }
            for (;;) {
                ::pause();
            }
        },
        failures, std::chrono::milliseconds(2000));
    if (!entered) {
        GTEST_SKIP() << "no mount namespace of the test's own (root): " << failures;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, kMountNamespaceChildLimit);
    EXPECT_NE(failures.find("did not end within 2000 ms and was killed"), std::string::npos)
        << failures;
    bool ok = false;
    const qint64 pid = readFile("/child.pid").toLongLong(&ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(processGone(pid));
}

TEST_F(CGlobalFilesTest, RecreateDirectory) {
    EXPECT_FALSE(CGlobal::recreateDirectory(rooted("/missing")));
    EXPECT_FALSE(exists("/missing"));

    const QString secret = writeFile("/outside/secret", "s");
    ::chmod(QFile::encodeName(secret).constData(), 0400);
    writeFile("/stage/.hidden", "h");
    writeFile("/stage/sub/.hidden/x", "x");
    writeFile("/stage/file", "f");
    link(rooted("/outside"), rooted("/stage/sub/out"));
    link(secret, rooted("/stage/secretlink"));
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    EXPECT_TRUE(CGlobal::recreateDirectory(rooted("/stage")));
    EXPECT_TRUE(QFileInfo(rooted("/stage")).isDir());
    EXPECT_TRUE(entries("/stage").isEmpty());
    EXPECT_EQ(readFile("/outside/secret"), QByteArray("s"));
    EXPECT_EQ(modeOf(secret), 0400u);
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

// An entry that cannot be removed (here an immutable file, hidden or not)
// leaves the directory unemptied: that is a failure, never a success.
TEST_F(CGlobalFilesTest, RecreateDirectoryThatCannotBeEmptiedFails) {
    for (const char* name : {"/stage/.kept", "/stage/kept"}) {
        SCOPED_TRACE(name);
        const QString kept = writeFile(QString::fromLatin1(name), "k");
        writeFile(QStringLiteral("/stage/other"), "o");
        if (!setImmutable(kept, true)) {
            GTEST_SKIP() << "an immutable file needs root and a file system with the flag";
        }
        const bool recreated = CGlobal::recreateDirectory(rooted("/stage"));
        EXPECT_TRUE(setImmutable(kept, false));
        EXPECT_FALSE(recreated);
        EXPECT_TRUE(exists(QString::fromLatin1(name)));
        QFile::remove(kept);
    }
}

TEST_F(CGlobalFilesTest, CreateAbsolutePath) {
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    const QString below = rooted("/opt/orq/signature_files");
    QDir base(below);
    QString path = below;
    EXPECT_TRUE(CGlobal::createAbsolutePath(base, path));
    EXPECT_EQ(path, ".");
    EXPECT_TRUE(QFileInfo(below).isDir());

    QDir outside(rooted("/var/tmp/x"));
    path = rooted("/var/tmp/x/y");
    EXPECT_TRUE(CGlobal::createAbsolutePath(outside, path));
    EXPECT_TRUE(QFileInfo(rooted("/var/tmp/x/y")).isDir());

    // an absolute path is created at its own place, not below the base
    QDir logDir(rooted("/opt/orq/tmp"));
    path = rooted("/opt/orq/a/b");
    EXPECT_TRUE(CGlobal::createAbsolutePath(logDir, path));
    EXPECT_TRUE(QFileInfo(rooted("/opt/orq/a/b")).isDir());
    EXPECT_FALSE(exists("/opt/orq/tmp"));

    // a relative path is created below the base
    QDir any(rooted("/var"));
    path = QStringLiteral("relative/dir");
    EXPECT_TRUE(CGlobal::createAbsolutePath(any, path));
    EXPECT_TRUE(QFileInfo(rooted("/var/relative/dir")).isDir());

    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

// A folder of the agent's own is made 0700 where none stands; one in its
// place that others could change or that leads elsewhere is refused as it
// stands.
TEST_F(CGlobalFilesTest, APrivateDirectoryIsMadeOrRefusedNeverChanged) {
    const QByteArray path = QFile::encodeName(rooted("/install/config"));
    const QByteArray elsewhere = QFile::encodeName(makeDir("/elsewhere"));
    ASSERT_EQ(::chmod(elsewhere.constData(), 0700), 0);
    // what stands at the path first: a folder of that mode and owner, a
    // link to that target, a file, or nothing
    struct Laid {
        mode_t mode = 0;
        uid_t owner = 0;
        QByteArray linkTarget;
        bool file = false;
    };
    const struct {
        const char* name;
        Laid laid;
        bool usable;
    } rows[] = {
        {"missing", {}, true},
        {"ours", {0700, 0, {}, false}, true},
        // names are no secret: the files in it are 0600
        {"readable by others", {0755, 0, {}, false}, true},
        {"writable by the group", {0770, 0, {}, false}, false},
        {"writable by all", {01777, 0, {}, false}, false},
        {"another user's", {0700, 65534, {}, false}, false},
        {"a link to a folder of ours", {0, 0, elsewhere, false}, false},
        {"a dangling link", {0, 0, QFile::encodeName(rooted("/nowhere")), false}, false},
        {"a file", {0, 0, {}, true}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(rooted("/install")).removeRecursively();
        makeDir("/install");
        const Laid& laid = row.laid;
        if (laid.mode != 0) {
            ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
            ASSERT_EQ(::chmod(path.constData(), laid.mode), 0);
            ASSERT_EQ(::chown(path.constData(), laid.owner, laid.owner), 0);
        } else if (!laid.linkTarget.isEmpty()) {
            ASSERT_EQ(::symlink(laid.linkTarget.constData(), path.constData()), 0);
        } else if (laid.file) {
            writeFile("/install/config", "x");
        }
        struct stat before {};
        const bool stood = ::lstat(path.constData(), &before) == 0;

        EXPECT_EQ(CGlobal::makePrivateDirectory(QFile::decodeName(path)), row.usable);
        struct stat after {};
        ASSERT_EQ(::lstat(path.constData(), &after), 0);
        if (stood) {
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
        } else {
            EXPECT_TRUE(S_ISDIR(after.st_mode));
            EXPECT_EQ(after.st_mode & 07777, mode_t(0700));
        }
    }
    EXPECT_EQ(modeOf(QFile::decodeName(elsewhere)), mode_t(0700));
    EXPECT_TRUE(QDir(QFile::decodeName(elsewhere)).isEmpty());
    EXPECT_FALSE(exists("/nowhere"));
    // the folder above is the caller's to have
    EXPECT_FALSE(CGlobal::makePrivateDirectory(rooted("/missing/config")));
    EXPECT_FALSE(exists("/missing"));
}

TEST_F(CGlobalFilesTest, TreeSizeAndNames) {
    writeFile("/tree/a.txt", "12345");
    writeFile("/tree/b.bin", "123");
    writeFile("/tree/sub/c.txt", "1234567");
    link(rooted("/tree"), rooted("/tree/sub/loop"));
    qint64 total = 0;
    CGlobal::listFilesRecursively(rooted("/tree"), {"*.txt"}, &total);
    EXPECT_EQ(total, 12);
    total = 0;
    CGlobal::listFilesRecursively(rooted("/missing"), {"*"}, &total);
    EXPECT_EQ(total, 0);

    const struct {
        const char* path;
        const char* last;
    } rows[] = {{"a/b/c", "c"}, {"a/b/", ""}, {"plain", "plain"}, {"/opt/orq/", ""}, {"", ""}};
    for (const auto& row : rows) {
        EXPECT_EQ(CGlobal::splitPath(row.path), row.last) << row.path;
    }

    QString name = QStringLiteral("untouched");
    EXPECT_EQ(CGlobal::findSingleZqexeFile(rooted("/tree"), name), 1);
    EXPECT_EQ(name, "untouched");
    writeFile("/bundle/pkg.ZQEXE", "x");
    writeFile("/bundle/other.txt", "x");
    EXPECT_EQ(CGlobal::findSingleZqexeFile(rooted("/bundle"), name), 0);
    EXPECT_EQ(name, "pkg.ZQEXE");
    writeFile("/bundle/second.zqexe", "x");
    EXPECT_EQ(CGlobal::findSingleZqexeFile(rooted("/bundle"), name), 1);
}

TEST_F(CGlobalFilesTest, UpdateManagerFiles) {
    makeDir("/tmp");
    EXPECT_TRUE(CGlobal::removeZAMTempDirectories(true));
    writeFile("/tmp/KXZAM/localhost/x", "x");
    EXPECT_TRUE(CGlobal::removeZAMTempDirectories(false));
    EXPECT_FALSE(exists("/tmp/KXZAM"));
    // another user's, open to all: removed all the same, a link in it as a link
    const QString outside = writeFile("/outside/kept", "k");
    writeFile("/tmp/KXZAM/localhost/x", "x");
    link(rooted("/outside"), rooted("/tmp/KXZAM/localhost/out"));
    for (const char* path : {"/tmp/KXZAM", "/tmp/KXZAM/localhost", "/tmp/KXZAM/localhost/x"}) {
        ASSERT_EQ(::lchown(QFile::encodeName(rooted(path)).constData(), 65534, 65534), 0);
        ::chmod(QFile::encodeName(rooted(path)).constData(), 0777);
    }
    EXPECT_TRUE(CGlobal::removeZAMTempDirectories(true));
    EXPECT_FALSE(exists("/tmp/KXZAM"));
    EXPECT_EQ(readFile("/outside/kept"), QByteArray("k"));
    // one that cannot be removed (a hidden entry stays) is a failure
    writeFile("/tmp/KXZAM/.planted", "p");
    EXPECT_FALSE(CGlobal::removeZAMTempDirectories(true));
    EXPECT_TRUE(exists("/tmp/KXZAM/.planted"));

    QStringList versions{"stale"};
    makeDir("/stage");
    EXPECT_EQ(CGlobal::readZAMVersion(rooted("/stage"), versions), 78);
    EXPECT_TRUE(versions.isEmpty());
    writeFile("/stage/kxzam720_b3.txt", "");
    EXPECT_EQ(CGlobal::readZAMVersion(rooted("/stage"), versions), 78);
    EXPECT_EQ(versions, QStringList({"720"}));
    writeFile("/stage/KXZAM900_b1.TXT", "");  // "zam" is split in exact case
    writeFile("/stage/kxzam800_b12.txt", "");
    EXPECT_EQ(CGlobal::readZAMVersion(rooted("/stage"), versions), 77);
    EXPECT_EQ(versions, QStringList({"720", "800"}));
}

TEST_F(CGlobalFilesTest, DataFilesLieBesideTheProgramsDirectory) {
    // before the application object names the program's directory, the
    // executable's own directory counts, never the working directory
    CGlobal::s_applicationDir = QDir(QString());
    EXPECT_EQ(CGlobal::dataFilePath("NEWBMX5.pem"),
              QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../data/NEWBMX5.pem"));
    CGlobal::s_applicationDir = QDir(makeDir("/opt/orq/bin"));
    EXPECT_EQ(CGlobal::dataFilePath("NEWBMX5.pem"), rooted("/opt/orq/data/NEWBMX5.pem"));
}

TEST_F(CGlobalFilesTest, MaskUriCredentials) {
    const struct {
        const char* uri;
        const char* masked;
    } rows[] = {
        {"https://user:pass@host/path", "https://<********>host/path"},
        {"http://user:pass@host/path", "http://<********>host/path"},
        {"mount http://u:p@a@host/x.iso", "http://<********>host/x.iso"},
        {"http://host/path", "http://host/path"},
        {"https://host:443/path", "https://host:443/path"},
        {"ftp://u:p@host", "ftp://u:p@host"},
    };
    for (const auto& row : rows) {
        QString uri = QString::fromUtf8(row.uri);
        CGlobal::maskUriCredentials(uri);
        EXPECT_EQ(uri, row.masked) << row.uri;
    }
}
