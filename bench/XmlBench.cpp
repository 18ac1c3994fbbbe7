#include <benchmark/benchmark.h>

#include <QXmlStreamReader>

#include "kintent/CKIntent.h"

// A document of 999 nested levels with 5,000 records at the bottom (the
// deepest the readers take), read into records in the attribute and the
// plain form; beside it the same document only tokenised by
// QXmlStreamReader, the library underneath, for comparison.

namespace {

constexpr int kLevels = 999;
constexpr int kRecords = 5000;

const QString& deepDocument() {
    static const QString s_document = [] {
        QString xml;
        for (int i = 0; i < kLevels; ++i) {
            xml += QStringLiteral("<level n=\"%1\">").arg(i);
        }
        for (int i = 0; i < kRecords; ++i) {
            xml += QStringLiteral("<component id=\"%1\">Component %1</component>").arg(i);
        }
        for (int i = 0; i < kLevels; ++i) {
            xml += QStringLiteral("</level>");
        }
        return xml;
    }();
    return s_document;
}

void readBack(benchmark::State& state, const QString& document,
              KSharedPtr (*read)(const QString&)) {
    for (auto _ : state) {
        const KSharedPtr record = read(document);
        if (!record) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(state.iterations() * document.size() * 2);
}

}  // namespace

static void BM_XmlDeepAttributeForm(benchmark::State& state) {
    readBack(state, deepDocument(), CKIntent::fromXmlText);
}
BENCHMARK(BM_XmlDeepAttributeForm)->Unit(benchmark::kMillisecond);

static void BM_XmlDeepPlainForm(benchmark::State& state) {
    readBack(state, deepDocument(), CKIntent::fromPlainXmlText);
}
BENCHMARK(BM_XmlDeepPlainForm)->Unit(benchmark::kMillisecond);

// the reference: every token read, its name and text taken
static void BM_XmlDeepTokensOnly(benchmark::State& state) {
    const QString& document = deepDocument();
    for (auto _ : state) {
        QXmlStreamReader reader(document);
        qint64 taken = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            taken += reader.name().size() + reader.text().size() + reader.attributes().size();
        }
        if (reader.hasError()) {
            state.SkipWithError("tokenising failed");
        }
        benchmark::DoNotOptimize(taken);
    }
    state.SetBytesProcessed(state.iterations() * document.size() * 2);
}
BENCHMARK(BM_XmlDeepTokensOnly)->Unit(benchmark::kMillisecond);
