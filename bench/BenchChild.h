#ifndef ORQ_BENCH_BENCHCHILD_H
#define ORQ_BENCH_BENCHCHILD_H

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <vector>

// What the benchmarks that run their work in a child process share: the
// child's wall time and peak resident memory (ru_maxrss, which covers the
// child's own children), and a large payload file to work on.

struct CRunResult {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

// runs body in a child process; its exit status 0 is success
template <class Body>
CRunResult runInChild(Body body) {
    CRunResult result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    if (pid < 0) {
        return result;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return result;
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// One benchmark of work done in a child: before each iteration the output
// directory is removed, then body runs in a child and done() checks its
// result; the iteration's time is the child's wall time. Sets the counter
// peak_rss_MiB and the bytes processed per iteration.
template <class Body, class Done>
void timeChildRuns(benchmark::State& state, const QString& out, qint64 bytes, Body body,
                   Done done) {
    double peak = 0;
    for (auto _ : state) {
        QDir(out).removeRecursively();
        const CRunResult run = runInChild(body);
        if (!run.ok || !done()) {
            state.SkipWithError("the run failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMiB);
    }
    QDir(out).removeRecursively();
    state.counters["peak_rss_MiB"] = peak;
    state.SetBytesProcessed(state.iterations() * bytes);
}

// How a payload looks: hex digits compress to about half, like a typical
// firmware bundle; random bytes do not compress, like an image that is
// compressed already. Both come from a xorshift generator, so no run is
// trivially repeated.
enum class CPayload { HexText, RandomBytes };

inline bool writePayload(const QString& path, qint64 bytes, CPayload kind) {
    constexpr qint64 kWriteChunk = 4 * 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    std::vector<char> chunk(static_cast<size_t>(kWriteChunk));
    quint64 state = 0x9e3779b97f4a7c15ull;
    for (qint64 written = 0; written < bytes; written += kWriteChunk) {
        for (char& c : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = kind == CPayload::HexText ? digits[state & 0xf] : static_cast<char>(state >> 56);
        }
        const qint64 size = qMin(kWriteChunk, bytes - written);
        if (file.write(chunk.data(), size) != size) {
            return false;
        }
    }
    return true;
}

#endif  // ORQ_BENCH_BENCHCHILD_H
