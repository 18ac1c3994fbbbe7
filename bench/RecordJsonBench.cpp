/*
 * Measures converting one large record tree to JSON and back, in memory and through files, with
 * JsonCpp as the reference. The benchmarks share one record and the JSON text made from it, so
 * whichever of them run, they work on the same content. Each reports its byte rate from the length
 * of that shared text, which makes the rates comparable. Preparation such as building the record,
 * converting text or writing the file to be loaded stays outside the timed loops.
 */
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <memory>

#include "BenchRecords.h"
#include "kintent/CKIntent.h"

// A record with 10,000 child records, each of a few members of the common
// kinds, saved and loaded through the record files; beside it the same
// document parsed and written with plain JsonCpp, for comparison.

namespace {

constexpr int kChildren = 10000;

// The record is built on the first call and kept until exit; later calls return the same one, so
// it must not be changed by a benchmark.
const KSharedPtr& sharedRecord() {
    static const KSharedPtr s_record = benchRecord(kChildren);
    return s_record;
}

// The text comes from sharedRecord(), so the two always match. toStdString gives UTF-8, so size()
// counts bytes, not QString characters.
const std::string& sharedDocument() {
    static const std::string s_document = CKIntent::toJson(sharedRecord().data()).toStdString();
    return s_document;
}

}  // namespace

static void BM_RecordToJson(benchmark::State& state) {
    const KSharedPtr& record = sharedRecord();
    for (auto _ : state) {
        // Keeps the result observable, so the compiler cannot drop the conversion as unused.
        benchmark::DoNotOptimize(CKIntent::toJson(record.data()));
    }
    state.SetBytesProcessed(state.iterations() * sharedDocument().size());
}
BENCHMARK(BM_RecordToJson)->Unit(benchmark::kMillisecond);

static void BM_RecordSaveToJsonFile(benchmark::State& state) {
    benchRecordRoot();
    const KSharedPtr& record = sharedRecord();
    for (auto _ : state) {
        // Reset in each iteration, so an earlier success cannot hide a later failure.
        bool ok = false;
        CKIntent::saveToJsonFile(record, QStringLiteral("CBenchInventory"), &ok);
        if (!ok) {
            state.SkipWithError("save failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * sharedDocument().size());
}
BENCHMARK(BM_RecordSaveToJsonFile)->Unit(benchmark::kMillisecond);

static void BM_RecordFromJson(benchmark::State& state) {
    // Converted once before the loop, so the change from UTF-8 to QString's UTF-16 is not counted
    // as parsing.
    const QString text = QString::fromStdString(sharedDocument());
    for (auto _ : state) {
        benchmark::DoNotOptimize(CKIntent::fromJson(text));
    }
    state.SetBytesProcessed(state.iterations() * sharedDocument().size());
}
BENCHMARK(BM_RecordFromJson)->Unit(benchmark::kMillisecond);

// The file is written once before timing and then loaded in every iteration. Its name differs from
// the one the save benchmark uses, so neither depends on the other having run.
static void BM_RecordLoadFromJsonFile(benchmark::State& state) {
    benchRecordRoot();
    bool ok = false;
    CKIntent::saveToJsonFile(sharedRecord(), QStringLiteral("CBenchLoad"), &ok);
    for (auto _ : state) {
        const KSharedPtr record = CKIntent::loadFromJsonFile(QStringLiteral("CBenchLoad"), &ok);
        if (!ok) {
            state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(state.iterations() * sharedDocument().size());
}
BENCHMARK(BM_RecordLoadFromJsonFile)->Unit(benchmark::kMillisecond);

static void BM_JsonCppParse(benchmark::State& state) {
    const std::string& document = sharedDocument();
    Json::CharReaderBuilder builder;
    // newCharReader hands ownership to the caller, hence the unique_ptr. One reader serves all
    // iterations, so its construction is not timed.
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        // Declared inside the loop, so every parse starts from a new value and freeing the
        // previous tree counts towards the time.
        Json::Value root;
        std::string errors;
        if (!reader->parse(document.data(), document.data() + document.size(), &root, &errors)) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * document.size());
}
BENCHMARK(BM_JsonCppParse)->Unit(benchmark::kMillisecond);

// The tree is parsed once up front, so only writing is timed. The byte rate uses the size of the
// parsed document, not of the text JsonCpp writes.
static void BM_JsonCppWrite(benchmark::State& state) {
    const std::string& document = sharedDocument();
    Json::CharReaderBuilder readerBuilder;
    const std::unique_ptr<Json::CharReader> reader(readerBuilder.newCharReader());
    Json::Value root;
    std::string errors;
    reader->parse(document.data(), document.data() + document.size(), &root, &errors);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::writeString(writer, root));
    }
    state.SetBytesProcessed(state.iterations() * document.size());
}
BENCHMARK(BM_JsonCppWrite)->Unit(benchmark::kMillisecond);
