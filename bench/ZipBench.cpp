/*
 * Times the extraction of two archives by the program's own extractor and by unzip, in child
 * processes. The first benchFiles() call writes the text payload, packs it twice with zip and
 * keeps the result for the whole process, so the four benchmarks share one pair of archives.
 * runExtraction() then gives timeChildRuns() the body of the child and a check of the extracted
 * file. When the preparation failed, it reports an error and starts no child.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "BenchChild.h"
#include "global/CGlobal.h"

// Extraction of one 512 MiB archive (stored, and deflated) by
// CGlobal::extractZipFile and by unzip on the same file. Each run is a child
// process, so its peak resident memory (ru_maxrss) is its own; the archives
// are made in a temporary directory at the start and removed at exit.

namespace {

constexpr qint64 kPayloadBytes = 512ll * 1024 * 1024;

struct CZipBenchFiles {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/orq-zipbench-XXXXXX")};
    QString stored;
    QString deflated;
    // Stays false until every step of the preparation has succeeded; the two paths are filled in
    // regardless, so they say nothing about the files being there.
    bool ok = false;
};

const CZipBenchFiles& benchFiles() {
    static const std::unique_ptr<CZipBenchFiles> files = [] {
        auto made = std::make_unique<CZipBenchFiles>();
        const QString base = made->dir.path();
        made->stored = base + QStringLiteral("/stored.zip");
        made->deflated = base + QStringLiteral("/deflated.zip");
        const QString cd = QStringLiteral("cd '%1' && ").arg(base);
        // The && chain stops at the first failure, so zip never runs on a missing payload. Both
        // commands start in src, which makes the entry name bundle/payload.bin, the path the size
        // check in runExtraction() expects below the output directory.
        made->ok = made->dir.isValid() && QDir().mkpath(base + QStringLiteral("/src/bundle")) &&
                   writePayload(base + QStringLiteral("/src/bundle/payload.bin"), kPayloadBytes,
                                CPayload::HexText) &&
                   std::system(qPrintable(
                       cd + QStringLiteral("cd src && zip -q -0 -r ../stored.zip bundle"))) == 0 &&
                   std::system(qPrintable(
                       cd + QStringLiteral("cd src && zip -q -6 -r ../deflated.zip bundle"))) == 0;
        // Only the archives are needed from here on; this gives back the 512 MiB of the unpacked
        // payload.
        QDir(base + QStringLiteral("/src")).removeRecursively();
        return made;
    }();
    return *files;
}

void runExtraction(benchmark::State& state, const QString& archive, bool withUnzip) {
    const CZipBenchFiles& files = benchFiles();
    if (!files.ok) {
        state.SkipWithError("could not make the archives (is zip installed?)");
        return;
    }
    const QString out = files.dir.path() + QStringLiteral("/out");
    const auto done = [&] {
        return QFileInfo(out + QStringLiteral("/bundle/payload.bin")).size() == kPayloadBytes;
    };
    if (withUnzip) {
        timeChildRuns(
            state, out, kPayloadBytes,
            [&] {
                QDir().mkpath(out);
                const QByteArray path = QFile::encodeName(archive);
                const QByteArray target = QFile::encodeName(out);
                execlp("unzip", "unzip", "-q", "-o", path.constData(), "-d", target.constData(),
                       static_cast<char*>(nullptr));
                // Reached only when execlp() could not start unzip, since a successful call does
                // not return; 127 is the shell's status for a command not found.
                return 127;
            },
            done);
    } else {
        timeChildRuns(
            state, out, kPayloadBytes,
            [&] {
                QDir().mkpath(out);
                return CGlobal::extractZipFile(archive, out);
            },
            done);
    }
}

void BM_ZipExtractStored(benchmark::State& state) {
    runExtraction(state, benchFiles().stored, false);
}
void BM_UnzipStored(benchmark::State& state) {
    runExtraction(state, benchFiles().stored, true);
}
void BM_ZipExtractDeflated(benchmark::State& state) {
    runExtraction(state, benchFiles().deflated, false);
}
void BM_UnzipDeflated(benchmark::State& state) {
    runExtraction(state, benchFiles().deflated, true);
}

}  // namespace

// The count is fixed at three because one run unpacks 512 MiB; with manual time the library
// reports the durations handed to it, not its own clock.
BENCHMARK(BM_ZipExtractStored)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipStored)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipExtractDeflated)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipDeflated)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
