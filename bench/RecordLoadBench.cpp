#include <benchmark/benchmark.h>
#include <json/json.h>
#include <time.h>

#include <memory>
#include <string>

#include "BenchRecords.h"
#include "kintent/CKIntent.h"

// Loading a record file (CKIntent::loadFromJsonFile: read, decode, parse,
// build the records, and free them again) beside a plain JsonCpp parse of
// the same document from memory into a Json::Value (freed again), at 1,000,
// 10,000 and 100,000 child records. Each iteration times both, one after
// the other, by this thread's CPU time, so both see the same machine; the
// reported time is the load's, jsoncpp_ms and ratio_to_jsoncpp the
// reference's. Run one size per process (bench/record-load-bench does), so
// that no size inherits the heap another one left behind.

namespace {

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

static void BM_RecordLoadBesideJsonCpp(benchmark::State& state) {
    benchRecordRoot();
    const int children = static_cast<int>(state.range(0));
    const QString name = QStringLiteral("CBenchLoad%1").arg(children);
    std::string document;
    {
        const KSharedPtr record = benchRecord(children);
        bool ok = false;
        CKIntent::saveToJsonFile(record, name, &ok);
        if (!ok) {
            state.SkipWithError("save failed");
            return;
        }
        document = CKIntent::toJson(record.data()).toStdString();
    }
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const auto load = [&]() {
        bool ok = false;
        const KSharedPtr record = CKIntent::loadFromJsonFile(name, &ok);
        return ok && record->listSize(QStringLiteral("components")) == children;
    };
    const auto parse = [&]() {
        Json::Value root;
        std::string errors;
        return reader->parse(document.data(), document.data() + document.size(), &root, &errors) &&
               root["components"].size() == static_cast<Json::ArrayIndex>(children);
    };
    // Once each untimed, so that neither pays for growing the heap the other
    // then reuses; then the order alternates, so that neither always runs
    // on the memory the other has just freed.
    if (!load() || !parse()) {
        state.SkipWithError("load or parse failed");
        return;
    }
    double loadMs = 0;
    double parseMs = 0;
    bool loadFirst = true;
    for (auto _ : state) {
        double took[2] = {0, 0};
        bool ok = true;
        for (int side = 0; side < 2 && ok; ++side) {
            const bool loading = (side == 0) == loadFirst;
            const double start = threadCpuMs();
            ok = loading ? load() : parse();
            took[loading ? 0 : 1] = threadCpuMs() - start;
        }
        if (!ok) {
            state.SkipWithError("load or parse failed");
            break;
        }
        loadFirst = !loadFirst;
        loadMs += took[0];
        parseMs += took[1];
        state.SetIterationTime(took[0] / 1e3);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["children"] = children;
    state.counters["jsoncpp_ms"] = iterations > 0 ? parseMs / iterations : 0;
    state.counters["ratio_to_jsoncpp"] = parseMs > 0 ? loadMs / parseMs : 0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
    CKIntent::deleteJsonFile(name);
}
BENCHMARK(BM_RecordLoadBesideJsonCpp)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
