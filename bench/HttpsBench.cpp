/*
 * Times a thousand HTTPS GETs through the agent's client and the same thousand through one curl
 * process. Both benchmarks draw on one shared fixture, which starts the emulator, opens the
 * session and writes curl's list of requests before either timed loop begins. The client benchmark
 * walks the path table itself, while curl reads the same sequence from its config file. A failed
 * request or curl run ends that benchmark with an error instead of a figure.
 */
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSession.h"
#include "CBmxEmulator.h"
#include "model/CBmxScenario.h"

// 1,000 sequential GETs over one kept-alive TLS connection to the emulator's
// Redfish face: the agent's HTTP client beside curl fetching the same URLs
// in one invocation (one connection, reused), in the same run against the
// same emulator. Both pay one handshake per 1,000 requests; curl also pays
// its start. Both send the token of a session opened before.

extern char** environ;

namespace {

constexpr int kRequests = 1000;
const char* const kPaths[] = {"/redfish/v1", "/redfish/v1/Systems", "/redfish/v1/Systems/1",
                              "/redfish/v1/Managers", "/redfish/v1/Managers/1"};

// Members are destroyed in reverse order, so the emulator goes before the temporary directory it
// was given as its root.
struct Face {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/orq-httpsbench-XXXXXX")};
    std::unique_ptr<bmxemu::CBmxEmulator> emulator;
    std::string base;
    std::string caFile;
    std::string curlConfig;
    std::string token;

    // The order matters: the emulator has to be started before its port is read, the port
    // completes the base URL, and the session is opened against that URL. The token must exist
    // before the curl config is written, since it goes into the header line.
    Face() {
        const std::string dir = root.path().toStdString();
        setenv("ORQ_ROOT", dir.c_str(), 1);
        emulator = std::make_unique<bmxemu::CBmxEmulator>(dir);
        emulator->start(bmxemu::parseScenarioText(
            R"({"https": {"caFile": "/etc/bmx-ca.pem"}, "journal": {"bodies": false},
                "accounts": [{"user": "bench", "password": "pw"}]})"));
        base = "https://127.0.0.1:" + std::to_string(emulator->httpsPort());
        caFile = dir + "/etc/bmx-ca.pem";
        token = openBenchSession(base, "bench", "pw");
        curlConfig = dir + "/curl.conf";
        std::ofstream config(curlConfig);
        config << "header = \"X-Auth-Token: " << token << "\"\n";
        // Gives curl the same order as the client loop: the index modulo 5 repeats the paths, so
        // requests 0 and 5 both fetch /redfish/v1 and each path is fetched 200 times. Each URL has
        // its own output line because curl pairs outputs with URLs; a URL without one would go to
        // standard output.
        for (int i = 0; i < kRequests; ++i) {
            config << "url = \"" << base << kPaths[i % std::size(kPaths)] << "\"\n"
                   << "output = \"/dev/null\"\n";
        }
    }
};

Face& face() {
    static Face s_face;
    return s_face;
}

}  // namespace

static void BM_HttpClientThousandGets(benchmark::State& state) {
    Face& f = face();
    kxsrv::URL url;
    url.Parse(f.base.c_str());
    for (auto _ : state) {
        // Made inside the loop, so every iteration opens its own connection, as every curl process
        // does.
        kxsrv::HttpClient client;
        client.Connect(url);
        client.SetHeader("X-Auth-Token", f.token.c_str());
        for (int i = 0; i < kRequests; ++i) {
            kxsrv::HttpRequest request;
            request.method = "GET";
            request.path = kPaths[i % std::size(kPaths)];
            kxsrv::HttpResponse response;
            // The checks short-circuit, so a response is read only after its request was sent
            // successfully.
            if (client.SendRequest(request) != 0 || client.ReceiveResponse(response) != 0 ||
                response.statusCode != 200) {
                state.SkipWithError("a request failed");
                return;
            }
            benchmark::DoNotOptimize(response.body.length);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_HttpClientThousandGets)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_CurlThousandGets(benchmark::State& state) {
    Face& f = face();
    std::vector<std::string> arguments = {"curl",   "--silent", "--fail",    "--cacert",
                                          f.caFile, "--config", f.curlConfig};
    std::vector<char*> argv;
    // The argv entries point into the strings of arguments, so that vector must stay alive and
    // unchanged while the loop runs.
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        // The wait is part of the timed work, so an iteration lasts from curl's start to its exit.
        // WEXITSTATUS has meaning only once WIFEXITED holds, hence the order.
        if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
// Wall time is needed here because curl's work happens in a child process, outside this thread's
// CPU time.
BENCHMARK(BM_CurlThousandGets)->Unit(benchmark::kMillisecond)->UseRealTime();
