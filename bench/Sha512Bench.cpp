#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "update/CSha512.h"

// The list check of the package verification (CSha512::checkList, the path
// of every component and manager list) over a set of package files, beside
// "sha512sum -c" over the same list and "openssl dgst -sha512" over the same
// files, in the same run. Two sets: a few large packages, and many small
// ones, where the cost per file shows. The files are made in a temporary
// directory when the benchmark starts (and are in the page cache for all
// three), and removed at exit.

namespace {

constexpr int kLargeFiles = 4;
constexpr qint64 kLargeFileBytes = 96ll * 1024 * 1024;
constexpr int kSmallFiles = 4000;
constexpr qint64 kSmallFileMaxBytes = 64 * 1024;

struct CPackageSet {
    QString directory;
    QString list;
    std::vector<std::string> names;
    qint64 bytes = 0;
};

struct CSha512BenchFiles {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/orq-sha512bench-XXXXXX")};
    CPackageSet sets[2];  // large, small
    bool ok = false;
};

quint64 s_state = 0x9e3779b97f4a7c15ull;
quint64 next() {
    s_state ^= s_state << 13;
    s_state ^= s_state >> 7;
    s_state ^= s_state << 17;
    return s_state;
}

bool writeNoise(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    std::vector<quint64> chunk(1024 * 1024 / sizeof(quint64));
    for (qint64 written = 0; written < size;) {
        for (quint64& word : chunk) {
            word = next();
        }
        const qint64 piece = std::min<qint64>(size - written, chunk.size() * sizeof(quint64));
        if (file.write(reinterpret_cast<const char*>(chunk.data()), piece) != piece) {
            return false;
        }
        written += piece;
    }
    return true;
}

// the files and the list sha512sum makes of them
bool makeSet(CPackageSet& set, const QString& directory, int count, bool large) {
    set.directory = directory;
    set.list = directory + QStringLiteral("/packages.sha512");
    if (!QDir().mkpath(directory)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const qint64 size = large ? kLargeFileBytes : 1 + next() % kSmallFileMaxBytes;
        const QString name = QStringLiteral("component-%1.rpm").arg(i, 5, 10, QLatin1Char('0'));
        if (!writeNoise(directory + QLatin1Char('/') + name, size)) {
            return false;
        }
        set.names.push_back(name.toStdString());
        set.bytes += size;
    }
    const std::string command =
        "cd '" + directory.toStdString() + "' && sha512sum component-*.rpm > packages.sha512";
    return std::system(command.c_str()) == 0;
}

const CSha512BenchFiles& benchFiles() {
    static const std::unique_ptr<CSha512BenchFiles> files = [] {
        auto made = std::make_unique<CSha512BenchFiles>();
        const QString base = made->dir.path();
        made->ok = made->dir.isValid() &&
                   makeSet(made->sets[0], base + QStringLiteral("/large"), kLargeFiles, true) &&
                   makeSet(made->sets[1], base + QStringLiteral("/small"), kSmallFiles, false);
        return made;
    }();
    return *files;
}

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs the program in the set's directory, its output thrown away; the CPU
// seconds it took (user and system), or a negative number when it did not
// exit 0.
double runTool(const CPackageSet& set, std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        if (::chdir(QFile::encodeName(set.directory).constData()) != 0) {
            _exit(126);
        }
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The time of an iteration is the CPU time the work took, in this process
// or in the tool's: on a shared machine that varies far less than the wall
// time, and each side reads the same files from the page cache.
template <typename Run>
void runOver(benchmark::State& state, Run run) {
    const CSha512BenchFiles& files = benchFiles();
    if (!files.ok) {
        state.SkipWithError("could not make the package files");
        return;
    }
    const CPackageSet& set = files.sets[state.range(0)];
    for (auto _ : state) {
        const double cpuSeconds = run(set);
        if (cpuSeconds < 0) {
            state.SkipWithError("the check failed");
            break;
        }
        state.SetIterationTime(cpuSeconds);
    }
    state.SetBytesProcessed(state.iterations() * set.bytes);
    state.counters["files"] = static_cast<double>(set.names.size());
}

void BM_Sha512CheckList(benchmark::State& state) {
    runOver(state, [](const CPackageSet& set) {
        const double start = threadCpuSeconds();
        const bool passed = CSha512::checkList(set.directory, set.list).passed();
        return passed ? threadCpuSeconds() - start : -1;
    });
}

void BM_Sha512sumCheck(benchmark::State& state) {
    runOver(state, [](const CPackageSet& set) {
        return runTool(set, {"sha512sum", "-c", "--quiet", "packages.sha512"});
    });
}

void BM_OpensslDgstSha512(benchmark::State& state) {
    runOver(state, [](const CPackageSet& set) {
        std::vector<std::string> args = {"openssl", "dgst", "-sha512"};
        args.insert(args.end(), set.names.begin(), set.names.end());
        return runTool(set, args);
    });
}

}  // namespace

// argument 0: four 96 MiB packages; 1: 4,000 packages of up to 64 KiB
BENCHMARK(BM_Sha512CheckList)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512sumCheck)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDgstSha512)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
