#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "BenchEmulator.h"
#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "queue/CBMXUpdateTask.h"

// A 256 MiB component (and a 64 MiB one) downloaded from the emulator's repository over the
// virtual NIC ("/fwrepo/"): the agent's controller client (detection, login,
// the download streamed into a part file, renamed) beside curl fetching the
// same file with a session token, against the same emulator program in the
// same run. A 1 GiB one goes the queued-update way: the task access's
// download through the namespace adapter (its cross-process lock, its
// retries) into the staging directory, beside curl again. Each runs in a child process of its own,
// so peak_rss_MiB is the downloader's alone; the emulator holds the file in its own process.

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// the file of the goal, and a quarter of it to show the memory flat in the size
constexpr int kSizesMiB[] = {64, 256};
// the queued update's component
constexpr int kQueuedSizeMiB = 1024;

QString fileName(int64_t mebibytes) {
    return QStringLiteral("f%1.bin").arg(mebibytes);
}
constexpr const char* kUser = CBenchEmulator::kUser;
constexpr const char* kPassword = CBenchEmulator::kPassword;

// the scenario: the repository's files of every size
QByteArray scenario() {
    QByteArray text(R"({"controller": {"generation": 7},
        "https": {"caFile": "/etc/bmx-ca.pem"}, "sessions": {"limit": 64},
        "accounts": [{"user": "admin", "password": "pw"}],
        "repository": {"files": {)");
    for (int size : {kSizesMiB[0], kSizesMiB[1], kQueuedSizeMiB}) {
        text += QByteArray(size != kSizesMiB[0] ? ", \"" : "\"") + fileName(size).toLatin1() +
                "\": {\"size\": " + QByteArray::number(size * kMiB) + "}";
    }
    return text + R"(}}, "journal": {"bodies": false}})";
}

struct Controller {
    CBenchEmulator server{QStringLiteral("orq-downloadbench-XXXXXX"), scenario()};
    QTemporaryDir& root = server.root;
    QString destination;

    Controller() {
        QDir().mkpath(root.path() + QStringLiteral("/stage"));
        destination = root.path() + QStringLiteral("/stage/component.bin");
    }
    bool downloaded(int64_t mebibytes) const {
        return QFileInfo(destination).size() == mebibytes * kMiB;
    }
};

Controller& controller() {
    static Controller s_controller;
    return s_controller;
}

}  // namespace

namespace {

// Downloads in a child each, timed by the child itself: download(destination)
// returns its code and the seconds its download alone took.
void timeOwnDownloads(benchmark::State& state,
                      const std::function<int(const QString&, double&)>& download) {
    Controller& c = controller();
    const QString out = QFileInfo(c.destination).path();
    const QString timeFile = c.root.path() + QStringLiteral("/download-seconds");
    double peak = 0;
    for (auto _ : state) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const CRunResult run = runInChild([&] {
            double seconds = 0;
            const int code = download(c.destination, seconds);
            QFile file(timeFile);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray::number(seconds, 'f', 6));
            return code;
        });
        QFile file(timeFile);
        if (!run.ok || !c.downloaded(state.range(0)) || !file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("the run failed");
            break;
        }
        state.SetIterationTime(file.readAll().toDouble());
        peak = std::max(peak, run.peakMiB);
    }
    QDir(out).removeRecursively();
    state.counters["peak_rss_MiB"] = peak;
    state.SetBytesProcessed(state.iterations() * state.range(0) * kMiB);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The client is built (detection, the endpoint test, the login) before the
// clock starts: an agent does that once per process, not per component.
// The child writes the download's own time where the parent reads it.
static void BM_RedfishLibComponentDownload(benchmark::State& state) {
    timeOwnDownloads(state, [&](const QString& destination, double& seconds) {
        CRedfishLib lib(QString::fromLatin1(kUser), QString::fromLatin1(kPassword), true, QString(),
                        QString(), QString());
        QString response;
        QString etag;
        const auto start = std::chrono::steady_clock::now();
        const int code = lib.executeRedfishCall(REST_TOOL_DOWNLOADCOMP, fileName(state.range(0)),
                                                destination, response, etag, 0);
        seconds = secondsSince(start);
        return code;
    });
}
BENCHMARK(BM_RedfishLibComponentDownload)
    ->Arg(kSizesMiB[0])
    ->Arg(kSizesMiB[1])
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

static void BM_CurlComponentDownload(benchmark::State& state) {
    Controller& c = controller();
    const QString out = QFileInfo(c.destination).path();
    timeChildRuns(
        state, out, state.range(0) * kMiB,
        [&] {
            QDir().mkpath(out);
            return c.server.curl(
                {"--output", c.destination.toStdString(),
                 c.server.url("/fwrepo/" + fileName(state.range(0)).toStdString())});
        },
        [&] { return c.downloaded(state.range(0)); });
}
BENCHMARK(BM_CurlComponentDownload)
    ->Arg(kSizesMiB[0])
    ->Arg(kSizesMiB[1])
    ->Arg(kQueuedSizeMiB)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The queued-update download: the adapter and its client are made (the
// login included) by a first small download before the clock starts.
static void BM_UpdateTaskComponentDownload(benchmark::State& state) {
    const QString bin = controller().root.path() + QStringLiteral("/opt/orq/bin");
    timeOwnDownloads(state, [&](const QString& destination, double& seconds) {
        CTQSAdapter adapter(bin, false, true);
        adapter.setBMXCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        CBMXUpdateTask task(&adapter);
        if (task.downloadComponent(fileName(kSizesMiB[0]), destination) != 0) {
            return 1;
        }
        QFile::remove(destination);
        const auto start = std::chrono::steady_clock::now();
        const int code = task.downloadComponent(fileName(state.range(0)), destination);
        seconds = secondsSince(start);
        return code;
    });
}
BENCHMARK(BM_UpdateTaskComponentDownload)
    ->Arg(kSizesMiB[0])
    ->Arg(kQueuedSizeMiB)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
