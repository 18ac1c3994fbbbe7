/*
 * Gives each test its own temporary host root and puts the process back afterwards. SetUp records
 * the starting directories, then redirects the environment, the clock and the fake commands;
 * TearDown undoes this from what was saved. The file helpers turn host paths into paths under that
 * root, and the fake helpers pass answers through environment variables and read calls back from a
 * log file. Changes to the environment go through setEnv or unsetEnv, which remember the old state
 * first.
 */
#include "COrqTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "platform/CProcessState.h"

QString orqFakesDir() {
    return QStringLiteral(ORQ_FAKES_DIR);
}

QString orqSourceDir() {
    return QStringLiteral(ORQ_SOURCE_DIR);
}

namespace {

// the directory open at fd is the one path names now
bool sameDirectory(int fd, const char* path) {
    // Device and inode together identify a directory, so a changed root is noticed although its
    // path is still "/". A descriptor that never opened counts as different.
    struct stat held;
    struct stat named;
    return fd >= 0 && ::fstat(fd, &held) == 0 && ::stat(path, &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void COrqTest::SetUp() {
    // O_PATH descriptors keep hold of both directories even if the test changes root or working
    // directory, so TearDown can return to them.
    m_rootAtStart = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    m_cwdAtStart = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // what an earlier case left process-wide (its SMBIOS table, its
    // controller's credentials) is not this case's
    CProcessState::resetAll();
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orq-test-XXXXXX"));
    ASSERT_TRUE(m_dir->isValid());
    setEnv(QString::fromLatin1(CPlatform::kRootVariable), QFile::encodeName(m_dir->path()));
    QDir().mkpath(fakeBinDir());
    const QByteArray path = qgetenv("PATH");
    // Search order is the test's own scripts, then the shared fakes, then the previous PATH, so a
    // script written by a test hides a shared fake of the same name.
    setEnv(QStringLiteral("PATH"),
           QFile::encodeName(fakeBinDir()) + ':' + QFile::encodeName(orqFakesDir()) + ':' + path);
    setEnv(QStringLiteral("FAKE_LOG"), QFile::encodeName(m_dir->path() + "/fake-calls.log"));
    CClock::setInstance(&m_clock);
    // TearDown restores these by position, so the order here and there must match.
    m_savedDirs = {CGlobal::s_logDir, CGlobal::s_tempDir, CGlobal::s_applicationDir,
                   CGlobal::s_brandedInstallDir};
}

void COrqTest::TearDown() {
    // The clock is a member of this fixture and dies with it, so its pointer must not stay
    // installed.
    CClock::setInstance(nullptr);
    // The list is still empty when SetUp stopped at its assertion, and TearDown runs even then.
    if (m_savedDirs.size() == 4) {
        CGlobal::s_logDir = m_savedDirs.at(0);
        CGlobal::s_tempDir = m_savedDirs.at(1);
        CGlobal::s_applicationDir = m_savedDirs.at(2);
        CGlobal::s_brandedInstallDir = m_savedDirs.at(3);
    }
    for (int i = m_savedEnv.size() - 1; i >= 0; --i) {
        qputenv(m_savedEnv[i].first.constData(), m_savedEnv[i].second);
    }
    for (const QByteArray& name : m_unsetEnv) {
        qunsetenv(name.constData());
    }
    m_savedEnv.clear();
    m_unsetEnv.clear();
    m_dir.reset();
    // entering a mount namespace and coming back moves the root to that
    // namespace's: the rest of the program would run elsewhere (in a chroot,
    // where the fake commands are not)
    if (!sameDirectory(m_rootAtStart, "/")) {
        // chroot takes a path and not a descriptor, so the process first steps into the old root
        // and then makes "." its root.
        ADD_FAILURE() << "the test left the process with another root directory";
        (void)!(::fchdir(m_rootAtStart) == 0 && ::chroot(".") == 0);
    }
    // the agent moves its working directory by design (into its program
    // directory for the provider's registration), here one under the root
    // just removed: the next test starts where this one did
    if (!sameDirectory(m_cwdAtStart, ".")) {
        (void)!::fchdir(m_cwdAtStart);
    }
    for (int* fd : {&m_rootAtStart, &m_cwdAtStart}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

QString COrqTest::root() const {
    return m_dir->path();
}

QStringList COrqTest::entriesBelowRoot() const {
    QStringList entries;
    QDirIterator it(root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries << it.next();
    }
    // Directory iteration has no fixed order; sorting lets tests compare the list directly.
    entries.sort();
    return entries;
}

// "/opt/orq/tmp" and "opt/orq/tmp" both give "<root>/opt/orq/tmp".
QString COrqTest::rooted(const QString& hostPath) const {
    if (hostPath.startsWith(QLatin1Char('/'))) {
        return root() + hostPath;
    }
    return root() + QLatin1Char('/') + hostPath;
}

QString COrqTest::makeDir(const QString& hostPath) const {
    const QString path = rooted(hostPath);
    QDir().mkpath(path);
    return path;
}

// Replaces existing content. A failed write marks the test as failed but does not stop it, and the
// path is returned either way.
QString COrqTest::writeFile(const QString& hostPath, const QByteArray& content) const {
    const QString path = rooted(hostPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
    return path;
}

QByteArray COrqTest::readFile(const QString& hostPath) const {
    QFile file(rooted(hostPath));
    // A file that cannot be opened reads the same as an empty one; use exists() to tell them
    // apart.
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

bool COrqTest::exists(const QString& hostPath) const {
    // QFileInfo::exists follows links and is false for a dangling one, so links are asked about
    // separately.
    return QFileInfo::exists(rooted(hostPath)) || QFileInfo(rooted(hostPath)).isSymLink();
}

QStringList COrqTest::existing(const QStringList& hostPaths) const {
    QStringList found;
    for (const QString& path : hostPaths) {
        if (exists(path)) {
            found << path;
        }
    }
    return found;
}

QString COrqTest::fakeBinDir() const {
    return m_dir->path() + QStringLiteral("/fakebin");
}

QString COrqTest::writeFakeScript(const QString& name, const QByteArray& body) const {
    const QString path = fakeBinDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }
    file.write("#!/bin/sh\n");
    file.write(body);
    // Closed before it is made executable, so the content is flushed and no writer is left, which
    // would make running it fail.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Upper-cases the fake's name and turns "-" and "." into "_", leaving the key as given:
// "my-tool.sh" with "EXIT" sets FAKE_MY_TOOL_SH_EXIT.
void COrqTest::setFakeAnswer(const QString& fake, const QString& key, const QByteArray& value) {
    QString var = fake.toUpper();
    var.replace(QLatin1Char('-'), QLatin1Char('_')).replace(QLatin1Char('.'), QLatin1Char('_'));
    setEnv(QStringLiteral("FAKE_%1_%2").arg(var, key), value);
}

QList<QStringList> COrqTest::fakeCalls() const {
    QList<QStringList> calls;
    QFile file(m_dir->path() + "/fake-calls.log");
    if (!file.open(QIODevice::ReadOnly)) {
        return calls;
    }
    // Calls end with byte 036 and their parts are separated by 037. "a 037 x 036 newline" splits
    // into "a 037 x" and a lone newline; the newline is stripped, the empty rest skipped, and one
    // call {a, x} remains.
    const QList<QByteArray> records = file.readAll().split('\036');
    for (QByteArray record : records) {
        if (record.startsWith('\n')) {
            record.remove(0, 1);
        }
        if (record.isEmpty()) {
            continue;
        }
        QStringList call;
        for (const QByteArray& part : record.split('\037')) {
            call << QString::fromUtf8(part);
        }
        calls << call;
    }
    return calls;
}

QList<QStringList> COrqTest::fakeCalls(const QString& fake) const {
    QList<QStringList> calls;
    for (QStringList call : fakeCalls()) {
        if (call.value(0) == fake) {
            call.removeFirst();
            calls << call;
        }
    }
    return calls;
}

// Only the first change of a name is recorded, so TearDown returns to the value from before the
// test however often it is set. A variable that was set but empty is kept apart from one that was
// not set.
void COrqTest::rememberEnv(const QByteArray& name) {
    for (const auto& saved : m_savedEnv) {
        if (saved.first == name) {
            return;
        }
    }
    if (m_unsetEnv.contains(name)) {
        return;
    }
    if (qEnvironmentVariableIsSet(name.constData())) {
        m_savedEnv.append({name, qgetenv(name.constData())});
    } else {
        m_unsetEnv.append(name);
    }
}

void COrqTest::setEnv(const QString& name, const QByteArray& value) {
    const QByteArray key = name.toLatin1();
    rememberEnv(key);
    qputenv(key.constData(), value);
}

void COrqTest::unsetEnv(const QString& name) {
    const QByteArray key = name.toLatin1();
    // Must come before the change, or the old value is lost.
    rememberEnv(key);
    qunsetenv(key.constData());
}
