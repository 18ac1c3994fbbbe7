#include "CFuzzRoot.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "FuzzCheck.h"
#include "FuzzWriteGuard.h"
#include "platform/CPlatform.h"

namespace {

QString s_root;

int removeEntry(const char* path, const struct stat*, int, struct FTW* walk) {
    // the root itself stays while the process runs
    if (walk->level == 0) {
        return 0;
    }
    return ::remove(path) == 0 ? 0 : -1;
}

void removeBelow(const QString& directory) {
    const QByteArray path = QFile::encodeName(directory);
    nftw(path.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void removeRoot() {
    FuzzWriteGuard::setActive(false);
    removeBelow(s_root);
    ::rmdir(QFile::encodeName(s_root).constData());
}

// the process's one private root, made before the first input
void makeRoot() {
    const char* temporary = std::getenv("TMPDIR");
    QByteArray pattern =
        QByteArray(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
        "/orq-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("orq fuzz: cannot make the private root");
        std::abort();
    }
    char resolved[PATH_MAX];
    if (realpath(pattern.constData(), resolved) == nullptr) {
        std::perror("orq fuzz: cannot resolve the private root");
        std::abort();
    }
    s_root = QFile::decodeName(resolved);
    setenv(CPlatform::kRootVariable, resolved, 1);
    ::mkdir((QByteArray(resolved) + "/tmp").constData(), 0700);
    FuzzWriteGuard::setRoot(resolved);
    std::atexit(removeRoot);
}

}  // namespace

QString CFuzzRoot::path() {
    return s_root;
}

QString CFuzzRoot::hostPath(const QString& fixedPath) {
    return CPlatform::hostPath(fixedPath);
}

QString CFuzzRoot::writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        std::fprintf(stderr, "orq fuzz: cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

void CFuzzRoot::clear() {
    removeBelow(s_root);
    // the next input's TMPDIR
    ::mkdir(QFile::encodeName(s_root + QStringLiteral("/tmp")).constData(), 0700);
}

void CFuzzRoot::setEscape(Escape escape) {
    FuzzWriteGuard::setRefuse(escape == Escape::Refuse);
}

// libFuzzer's own paths (inputs, corpus, findings) may be relative to the
// working directory it was started in, and it keeps files of its own in
// TMPDIR (fork mode, merges), so both are the root's only while an input runs
CFuzzInput::CFuzzInput(const uint8_t* data, size_t size)
    : m_bytes(reinterpret_cast<const char*>(data), static_cast<int>(size)),
      m_previousDirectory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      m_hadTemporary(qEnvironmentVariableIsSet("TMPDIR")),
      m_previousTemporary(qgetenv("TMPDIR")) {
    if (chdir(QFile::encodeName(s_root).constData()) != 0) {
        std::perror("orq fuzz: cannot enter the private root");
        std::abort();
    }
    qputenv("TMPDIR", QFile::encodeName(s_root + QStringLiteral("/tmp")));
    FuzzWriteGuard::setActive(true);
}

CFuzzInput::~CFuzzInput() {
    FuzzWriteGuard::setActive(false);
    CFuzzRoot::clear();
    if (m_hadTemporary) {
        qputenv("TMPDIR", m_previousTemporary);
    } else {
        qunsetenv("TMPDIR");
    }
    if (m_previousDirectory >= 0) {
        (void)!fchdir(m_previousDirectory);
        ::close(m_previousDirectory);
    }
}

// libFuzzer calls this once before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("LANG", "en_US.utf8", 1);
    if (std::setlocale(LC_ALL, "en_US.utf8") == nullptr) {
        setenv("LANG", "C.UTF-8", 1);
        std::setlocale(LC_ALL, "C.UTF-8");
    }
    makeRoot();
    // the record store prints failed statements; libFuzzer reports on stderr
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    static QCoreApplication application(*argc, *argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    return 0;
}

void fuzzFinding(const char* rule, const QString& seen) {
    std::fprintf(stderr, "orq fuzz: broken: %s\n  seen: %s\n", rule, qPrintable(seen));
    std::abort();
}
