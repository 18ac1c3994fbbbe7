#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include "BenchChild.h"
#include "constants/MessageCode.h"
#include "deploy/CStageCommandExecutor.h"
#include "global/CGlobal.h"

// The stage's component copy (CStageCommandExecutor::copyComponents with the
// fallback filters: every package, the bundle description and every
// configuration tree) of an image's package directory into an empty staging
// directory, beside "cp -r" of the same tree. The fixture: 2400 packages of
// 400 KiB, a bundle description and 300 configuration trees of two files and
// a subdirectory with one more (3301 files, about 950 MiB), made in a
// temporary directory at the start and removed at exit. Each copy is a child
// process; its staging directory is removed before every copy.

namespace {

constexpr int kPackages = 2400;
constexpr qint64 kPackageBytes = 400 * 1024;
constexpr int kConfigurationTrees = 300;
constexpr qint64 kConfigurationFileBytes = 16 * 1024;

struct CCopyBenchFiles {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/orq-copybench-XXXXXX")};
    QString packages;
    QString staging;
    qint64 bytes = 0;
    bool ok = false;
};

bool writeSlice(const QString& path, const std::vector<char>& noise, qint64 offset, qint64 size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(noise.data() + offset % (static_cast<qint64>(noise.size()) - size), size) ==
               size;
}

const CCopyBenchFiles& benchFiles() {
    static const std::unique_ptr<CCopyBenchFiles> files = [] {
        auto made = std::make_unique<CCopyBenchFiles>();
        made->packages = made->dir.path() + QStringLiteral("/image/packages");
        made->staging = made->dir.path() + QStringLiteral("/staging");
        // packages are compressed already: random bytes, sliced from one buffer
        std::vector<char> noise(static_cast<size_t>(4 * kPackageBytes));
        quint64 state = 0x9e3779b97f4a7c15ull;
        for (char& c : noise) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state >> 56);
        }
        bool ok = made->dir.isValid() && QDir().mkpath(made->packages);
        const QDir packages(made->packages);
        for (int i = 0; ok && i < kPackages; ++i) {
            ok = writeSlice(packages.filePath(QStringLiteral("comp-%1-1.0.x86_64.rpm").arg(i)),
                            noise, i * 4099, kPackageBytes);
            made->bytes += kPackageBytes;
        }
        for (int i = 0; ok && i < kConfigurationTrees; ++i) {
            const QString tree =
                packages.filePath(QStringLiteral("comp-%1-1.0.x86_64_conf").arg(i));
            ok = QDir().mkpath(tree + QStringLiteral("/sub")) &&
                 writeSlice(tree + QStringLiteral("/a.cfg"), noise, i, kConfigurationFileBytes) &&
                 writeSlice(tree + QStringLiteral("/b.cfg"), noise, i + 7,
                            kConfigurationFileBytes) &&
                 writeSlice(tree + QStringLiteral("/sub/c.cfg"), noise, i + 13,
                            kConfigurationFileBytes);
            made->bytes += 3 * kConfigurationFileBytes;
        }
        ok = ok && writeSlice(packages.filePath(QStringLiteral("bp001.xml")), noise, 0, 4096);
        // the fixture on disk before the first run, so that neither side
        // pays for writing it back
        ::sync();
        made->ok = ok;
        return made;
    }();
    return *files;
}

int componentCopy(const CCopyBenchFiles& files) {
    CStageCommandExecutor executor(true, true, nullptr, nullptr, CCommandExecutorSharedPtr(),
                                   QSharedPointer<CSecurityUtility>(), false, false);
    KIntentList installSet;
    bool noComponents = false;
    const int result = executor.copyComponents(files.packages, files.staging, installSet,
                                               QStringList(), false, true, noComponents);
    return result == MessageCode::Success && !noComponents ? 0 : 1;
}

int cpCopy(const CCopyBenchFiles& files) {
    execlp("cp", "cp", "-r", QFile::encodeName(files.packages).constData(),
           QFile::encodeName(files.staging).constData(), static_cast<char*>(nullptr));
    return 127;
}

// One iteration copies with the agent, then with cp, each into an empty
// staging directory: on a machine shared with other work, both sides of one
// iteration see the same load. The iteration time is the agent's; cp's time
// and the ratio are counters.
void BM_StageComponentCopyBesideCp(benchmark::State& state) {
    const CCopyBenchFiles& files = benchFiles();
    if (!files.ok) {
        state.SkipWithError("could not make the image fixture");
        return;
    }
    const auto done = [&] {
        return QFileInfo(files.staging + QStringLiteral("/comp-299-1.0.x86_64_conf/sub/c.cfg"))
            .isFile();
    };
    double agentSeconds = 0;
    double cpSeconds = 0;
    double peak = 0;
    for (auto _ : state) {
        QDir(files.staging).removeRecursively();
        const CRunResult agent = runInChild([&] { return componentCopy(files); });
        const bool agentDone = agent.ok && done();
        QDir(files.staging).removeRecursively();
        const CRunResult cp = runInChild([&] { return cpCopy(files); });
        if (!agentDone || !cp.ok || !done()) {
            state.SkipWithError("a copy failed");
            break;
        }
        state.SetIterationTime(agent.seconds);
        agentSeconds += agent.seconds;
        cpSeconds += cp.seconds;
        peak = std::max(peak, agent.peakMiB);
    }
    QDir(files.staging).removeRecursively();
    const double runs = static_cast<double>(state.iterations());
    state.counters["cp_ms"] = runs > 0 ? 1000.0 * cpSeconds / runs : 0;
    state.counters["ratio_to_cp"] = cpSeconds > 0 ? agentSeconds / cpSeconds : 0;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["image_MiB"] = static_cast<double>(files.bytes) / (1024.0 * 1024.0);
    state.SetBytesProcessed(state.iterations() * files.bytes);
}

}  // namespace

BENCHMARK(BM_StageComponentCopyBesideCp)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
