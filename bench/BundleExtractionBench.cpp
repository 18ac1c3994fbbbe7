#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "BenchChild.h"
#include "global/CGlobal.h"
#include "queue/CInstall.h"

// A 1 GiB download nested two levels deep, unpacked by the component
// installer (CInstall::extractBundleZip: two extractions, two depot
// validations by a stand-in esxcli, the owner-execute walk) and by two
// "unzip -q" runs on the same archives. The download is outer.zip, which
// holds mid.zip, which holds pkg.zip, the package (1 GiB of random bytes,
// as a compressed firmware image is; each level deflated, as bundle tools
// do by default). Each run is a child process, so its peak resident memory
// is its own; the archives are made in a temporary directory at the start
// and removed at exit.

namespace {

constexpr qint64 kPayloadBytes = 1024ll * 1024 * 1024;

struct CBundleBenchFiles {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/orq-bundlebench-XXXXXX")};
    QString downloads;  // outer.zip, and where the installer unpacks it
    QString reference;  // where unzip unpacks it
    QString bin;        // the stand-in esxcli
    qint64 packageBytes = 0;
    bool ok = false;
};

// mid.zip is no depot (esxcli's listing fails), pkg.zip is one
const char* const kEsxcliStub =
    "#!/bin/sh\n"
    "case \"$6\" in */mid.zip) exit 1 ;; esac\n"
    "exit 0\n";

const CBundleBenchFiles& benchFiles() {
    static const std::unique_ptr<CBundleBenchFiles> files = [] {
        auto made = std::make_unique<CBundleBenchFiles>();
        const QString base = made->dir.path();
        made->downloads = base + QStringLiteral("/downloads");
        made->reference = base + QStringLiteral("/reference");
        made->bin = base + QStringLiteral("/bin");
        const QString src = base + QStringLiteral("/src");
        const QString cd = QStringLiteral("cd '%1' && ").arg(src);
        QFile stub(made->bin + QStringLiteral("/esxcli"));
        made->ok = made->dir.isValid() && QDir().mkpath(src) && QDir().mkpath(made->bin) &&
                   QDir().mkpath(made->downloads) && QDir().mkpath(made->reference) &&
                   writePayload(src + QStringLiteral("/payload.bin"), kPayloadBytes,
                                CPayload::RandomBytes) &&
                   std::system(qPrintable(cd + QStringLiteral("zip -q -0 pkg.zip payload.bin && "
                                                              "rm payload.bin"))) == 0 &&
                   std::system(qPrintable(cd + QStringLiteral("zip -q mid.zip pkg.zip && "
                                                              "rm pkg.zip"))) == 0 &&
                   std::system(qPrintable(cd + QStringLiteral("zip -q ../downloads/outer.zip "
                                                              "mid.zip"))) == 0 &&
                   stub.open(QIODevice::WriteOnly) && stub.write(kEsxcliStub) > 0;
        stub.close();
        stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QDir(src).removeRecursively();
        made->packageBytes = QFileInfo(made->downloads + QStringLiteral("/outer.zip")).size();
        return made;
    }();
    return *files;
}

int installerExtraction(const CBundleBenchFiles& files) {
    qputenv("PATH", QFile::encodeName(files.bin) + ':' + qgetenv("PATH"));
    CGlobal::s_logDir = QDir(files.dir.path());
    CInstall install;
    QString fileName = QStringLiteral("outer.zip");
    QString location = files.downloads;
    return install.extractBundleZip(fileName, location) && fileName == QLatin1String("pkg.zip") &&
                   location == files.downloads + QStringLiteral("/outer/mid")
               ? 0
               : 1;
}

int unzipExtraction(const CBundleBenchFiles& files) {
    const QString line = QStringLiteral(
                             "cd '%1' && unzip -q -o '%2/outer.zip' -d outer && "
                             "unzip -q -o outer/mid.zip -d outer/mid")
                             .arg(files.reference, files.downloads);
    execlp("sh", "sh", "-c", line.toUtf8().constData(), static_cast<char*>(nullptr));
    return 127;
}

void runExtraction(benchmark::State& state, bool withUnzip) {
    const CBundleBenchFiles& files = benchFiles();
    if (!files.ok) {
        state.SkipWithError("could not make the archives (is zip installed?)");
        return;
    }
    const QString out = (withUnzip ? files.reference : files.downloads) + QStringLiteral("/outer");
    const auto done = [&] {
        return QFileInfo(out + QStringLiteral("/mid/pkg.zip")).size() >= kPayloadBytes;
    };
    if (withUnzip) {
        timeChildRuns(
            state, out, files.packageBytes, [&] { return unzipExtraction(files); }, done);
    } else {
        timeChildRuns(
            state, out, files.packageBytes, [&] { return installerExtraction(files); }, done);
    }
    state.counters["download_MiB"] = static_cast<double>(files.packageBytes) / (1024.0 * 1024.0);
}

void BM_InstallerNestedDownload(benchmark::State& state) {
    runExtraction(state, false);
}
void BM_UnzipNestedDownload(benchmark::State& state) {
    runExtraction(state, true);
}

}  // namespace

BENCHMARK(BM_InstallerNestedDownload)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipNestedDownload)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
