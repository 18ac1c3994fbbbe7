#include <benchmark/benchmark.h>

#include "platform/CPlatform.h"

// Every fixed path of the agent is built through hostPath, so it sits on
// every hot path that touches a file.
static void BM_HostPath(benchmark::State& state) {
    const QString path = QStringLiteral("/opt/orq/vital/CORQData.json");
    for (auto _ : state) {
        benchmark::DoNotOptimize(CPlatform::hostPath(path));
    }
}
BENCHMARK(BM_HostPath);
