#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchChannel.h"
#include "bmx/BmxBlob.h"
#include "core/ByteBuffer.h"
#include "plnk/PlnkChannel.h"

// A 16 MiB blob written and read back through the emulator's blob store
// (create, the write in pieces, the information request and the read in
// pieces), beside as many 4,096-byte round trips over a bare SOCK_SEQPACKET
// pair in the same run.

namespace {

constexpr size_t kBlobBytes = 16 * 1024 * 1024;
constexpr size_t kReferenceBytes = 4096;

// the exchanges of one write and read: create, the write's pieces, the
// information request, the read's pieces
constexpr int64_t kExchanges =
    1 + 2 * int64_t((kBlobBytes + kBlobPieceBytes - 1) / kBlobPieceBytes) + 1;

}  // namespace

static void BM_BlobWriteRead16MiB(benchmark::State& state) {
    {
        BenchEmulator bench("blobbench");
        PLNK::Channel channel{int(kPlnkKindDefault)};
        std::vector<uint8_t> data(kBlobBytes);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = uint8_t(i * 31 + 7);
        }
        kxsrv::ByteBuffer read;
        for (auto _ : state) {
            BlobResult result = 0;
            BMX::BLOB::Create(result, &channel, "tmp", "bench", nullptr, nullptr);
            if (result == 0) {
                BMX::BLOB::Write(result, &channel, "tmp", "bench", data.data(), data.size(),
                                 nullptr, nullptr);
            }
            if (result == 0) {
                BMX::BLOB::Read(result, &channel, "tmp", "bench", read, nullptr, nullptr);
            }
            if (result != 0 || size_t(read.length) != kBlobBytes) {
                state.SkipWithError("blob write or read failed");
                break;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlobBytes) * 2);
    state.counters["exchanges"] = double(kExchanges);
}
BENCHMARK(BM_BlobWriteRead16MiB)->Unit(benchmark::kMillisecond);

static void BM_SeqpacketEchoAsManyAsABlob(benchmark::State& state) {
    SeqpacketEcho pair;
    if (!pair.ok()) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::vector<char> request(kReferenceBytes, 0x5A);
    std::vector<char> reply(kReferenceBytes);
    for (auto _ : state) {
        for (int64_t i = 0; i < kExchanges; ++i) {
            if (!pair.roundTrip(request, reply)) {
                state.SkipWithError("echo failed");
                return;
            }
        }
    }
    state.counters["exchanges"] = double(kExchanges);
}
BENCHMARK(BM_SeqpacketEchoAsManyAsABlob)->Unit(benchmark::kMillisecond);
