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
#include "CSmbiosTable.h"
#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "http/HttpClient.h"
#include "http/URL.h"
#include "queue/CBMXUpdateTask.h"

// A 256 MiB component (and a 64 MiB one) downloaded from the emulator's repository over the
// virtual NIC ("/fwrepo/"): the agent's controller client (detection, login,
// the download streamed into a part file, renamed) beside curl fetching the
// same file with a session token, against the same emulator program in the
// same run. A 1 GiB one goes the queued-update way: the task access's
// download through the namespace adapter (its cross-process lock, its
// retries) into the staging directory, beside curl again. Each runs in a child process of its own,
// so peak_rss_MiB is the downloader's alone; the emulator holds the file in its own process.

extern char** environ;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// the file of the goal, and a quarter of it to show the memory flat in the size
constexpr int kSizesMiB[] = {64, 256};
// the queued update's component
constexpr int kQueuedSizeMiB = 1024;

QString fileName(int64_t mebibytes) {
    return QStringLiteral("f%1.bin").arg(mebibytes);
}
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "pw";

struct Controller {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/orq-downloadbench-XXXXXX")};
    QProcess emulator;
    int port = 0;
    std::string caFile;
    std::string token;
    QString destination;

    Controller() {
        const QString dir = root.path();
        setenv("ORQ_ROOT", dir.toLocal8Bit().constData(), 1);
        const std::string path = std::string(ORQ_FAKES_DIR) + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        setenv("FAKE_ESXCLI_PCI_CONTROLLER", "newest", 1);
        const QString scenario = dir + QStringLiteral("/scenario.json");
        QFile file(scenario);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(R"({"controller": {"generation": 7},
            "https": {"caFile": "/etc/bmx-ca.pem"}, "sessions": {"limit": 64},
            "accounts": [{"user": "admin", "password": "pw"}],
            "repository": {"files": {)"));
        for (int size : {kSizesMiB[0], kSizesMiB[1], kQueuedSizeMiB}) {
            file.write(QByteArray(size != kSizesMiB[0] ? ", \"" : "\"") +
                       fileName(size).toLatin1() +
                       "\": {\"size\": " + QByteArray::number(size * kMiB) + "}");
        }
        file.write(R"(}}, "journal": {"bodies": false}})");
        file.close();
        emulator.start(QStringLiteral(ORQ_EMULATOR_PROGRAM),
                       {QStringLiteral("--root"), dir, QStringLiteral("--scenario"), scenario});
        bool ready = false;
        while (!ready && (emulator.canReadLine() || emulator.waitForReadyRead(60000))) {
            while (emulator.canReadLine()) {
                const QByteArray line = emulator.readLine().trimmed();
                if (line.startsWith("https ")) {
                    port = line.mid(6).toInt();
                }
                ready = ready || line == "ready";
            }
        }
        caFile = (dir + QStringLiteral("/etc/bmx-ca.pem")).toStdString();
        // the host-interface record that names the virtual NIC
        CSmbiosTable table;
        table.add(1, CSmbiosTable::systemFields(std::string(16, '\x11')));
        table.add(42, CSmbiosTable::hostInterface(
                          {CSmbiosTable::vnicRecord({127, 0, 0, 1}, uint16_t(port))}));
        const std::string smbios = table.file();
        QDir().mkpath(dir + QStringLiteral("/vmfs/devices/char/mem"));
        QFile device(dir + QStringLiteral("/vmfs/devices/char/mem/smbios"));
        device.open(QIODevice::WriteOnly);
        device.write(smbios.data(), qint64(smbios.size()));
        device.close();
        QDir().mkpath(dir + QStringLiteral("/opt/orq/vital"));
        QDir().mkpath(dir + QStringLiteral("/opt/orq/tmp"));
        QDir().mkpath(dir + QStringLiteral("/stage"));
        destination = dir + QStringLiteral("/stage/component.bin");
        token = openSession();
    }
    ~Controller() {
        emulator.terminate();
        emulator.waitForFinished(10000);
    }

    // a session for curl, opened by the library's HTTP client
    std::string openSession() const {
        kxsrv::URL url;
        url.Parse(("https://127.0.0.1:" + std::to_string(port)).c_str());
        kxsrv::HttpClient client;
        client.Connect(url);
        kxsrv::HttpRequest request;
        request.method = "POST";
        request.path = "/redfish/v1/SessionService/Sessions";
        request.body = R"({"UserName": "admin", "Password": "pw"})";
        request.headers.Set("Content-Type", "application/json", true);
        kxsrv::HttpResponse response;
        if (client.SendRequest(request) != 0 || client.ReceiveResponse(response) != 0) {
            return std::string();
        }
        kxsrv::TextBuffer value;
        kxsrv::HttpHeaderList::GetValue(value, response.headers, "X-Auth-Token");
        return std::string(value.data, value.length);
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
    std::vector<std::string> arguments = {"curl",
                                          "--silent",
                                          "--fail",
                                          "--cacert",
                                          c.caFile,
                                          "-H",
                                          "X-Auth-Token: " + c.token,
                                          "--output",
                                          c.destination.toStdString(),
                                          "https://127.0.0.1:" + std::to_string(c.port) +
                                              "/fwrepo/" + fileName(state.range(0)).toStdString()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    timeChildRuns(
        state, out, state.range(0) * kMiB,
        [&] {
            QDir().mkpath(out);
            pid_t child = 0;
            int status = 0;
            if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
                waitpid(child, &status, 0) != child) {
                return 1;
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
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
