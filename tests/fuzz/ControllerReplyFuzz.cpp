// The controller's replies to the command set and the event-log client: the
// blob store (information and read, write, listing pages, Redfish inline or
// through a blob), the repository download, the status reply's facts, and
// the event-log service's registration, file and directory replies. The
// emulator answers each request of the operation with the next reply of the
// input, its header made to answer the request; when they run out, with a
// refusal (status 9). Every operation must end with a result, never a crash,
// a hang or a leak, and keep to what it promises of its output.
//
// Input: byte 0 picks the operation; then replies, each a little-endian u16
// length and that many bytes, put behind the reply's 8-byte header.
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ChannelFuzzHarness.h"
#include "bmx/BmxBlob.h"
#include "bmx/BmxFacts.h"
#include "bmx/BmxRepository.h"
#include "core/ByteBuffer.h"
#include "core/TextBuffer.h"
#include "eventlog/Tallybox.h"
#include "model/PacketBytes.h"
#include "plnk/PlnkChannel.h"

namespace {

constexpr size_t kMaxReplies = 24;
constexpr size_t kMaxReplyBytes = 4088;  // behind the header, a reply of at most 4096
constexpr size_t kReplyBudget = 60000;
constexpr uint32_t kRefusal = 9;
constexpr int kRunsPerEmulator = 500;
constexpr uint8_t kEventLogService = 0x11;
const uint16_t kCommands[] = {0x011C, 0x0108, 0x0129, 0x0002};

std::deque<std::string> s_replies;
bool s_fuzzing = false;

void answer(const bmxemu::PacketHandler& model, bmxemu::CBmxModel& state,
            const bmxemu::Packet& request, std::vector<std::string>& replies) {
    if (!s_fuzzing) {
        model(state, request, replies);
        return;
    }
    if (s_replies.empty()) {
        std::string refusal = bmxemu::makeReply(request, request.command(), 12);
        bmxemu::putU32(refusal, 8, kRefusal);
        replies.push_back(refusal);
        return;
    }
    const std::string& payload = s_replies.front();
    std::string reply = bmxemu::makeReply(request, request.command(),
                                          uint16_t(bmxemu::kHeaderBytes + payload.size()));
    reply.replace(bmxemu::kHeaderBytes, payload.size(), payload);
    replies.push_back(reply);
    s_replies.pop_front();
}

ChannelFuzzHarness& harness() {
    static ChannelFuzzHarness s_harness(
        "controller-reply",
        // a controller that does not secure the channel: the replies arrive as they are
        R"({"controller": {"generation": 4}, "channel": {"devices": 2},
            "journal": {"bodies": false}})",
        [](bmxemu::CBmxModel& model) {
            for (const uint16_t command : kCommands) {
                const bmxemu::PacketHandler own = model.packetHandler(0, command);
                model.registerPacketHandler(
                    0, command,
                    [own](bmxemu::CBmxModel& state, const bmxemu::Packet& request,
                          std::vector<std::string>& replies) {
                        answer(own, state, request, replies);
                    });
            }
            const bmxemu::PacketHandler own = model.packetHandler(kEventLogService, 0);
            model.registerPacketHandler(
                kEventLogService, 0,
                [own](bmxemu::CBmxModel& state, const bmxemu::Packet& request,
                      std::vector<std::string>& replies) { answer(own, state, request, replies); });
        },
        kRunsPerEmulator);
    return s_harness;
}

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void blobOperations(uint8_t pick, PLNK::Channel& channel) {
    BlobResult result = 0;
    switch (pick) {
        case 0: {
            kxsrv::ByteBuffer data;
            uint8_t properties[kBlobPropertiesBytes];
            BMX::BLOB::Read(result, &channel, "fuzz", "blob", data, properties, "etag");
            check(uint64_t(data.length) <= kBlobMaxReadBytes, "a read beyond the cap");
            check(result != 0 || data.length == 0 || data.data != nullptr, "a read without data");
            break;
        }
        case 1: {
            const std::vector<uint8_t> data(kBlobPieceBytes + 1, 0x42);
            BMX::BLOB::Create(result, &channel, "fuzz", "blob", nullptr, nullptr);
            BMX::BLOB::Write(result, &channel, "fuzz", "blob", data.data(), data.size(), "old",
                             "new");
            BMX::BLOB::Delete(result, &channel, "fuzz", "blob", nullptr);
            break;
        }
        case 2: {
            kxsrv::TextBufferVector names;
            BMX::BLOB::List(result, &channel, "fuzz", names);
            break;
        }
        default: {
            // inline, then through a request blob
            for (const size_t length : {size_t(64), size_t(kBlobPieceBytes + 1)}) {
                const std::string request(length, 'r');
                kxsrv::ByteBuffer response;
                BMX::BLOB::Redfish(result, &channel, request.data(), request.size(), response);
                check(result == 0 || response.length == 0, "a failed exchange with a response");
            }
            break;
        }
    }
}

void repositoryAndFacts(uint8_t pick, PLNK::Channel& channel) {
    if (pick == 4) {
        const std::string path = std::string(std::getenv("ORQ_ROOT")) + "/component.bin";
        const bool failed = BMX::GetFileFromRepo(&channel, "fw.bin", path.c_str());
        check(!failed || !QFile::exists(QString::fromStdString(path)),
              "a failed download left its file");
        QFile::remove(QString::fromStdString(path));
        return;
    }
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t generation = 0;
    uint32_t date = 0;
    BMX::GetFirmwareVersion(&channel, &major, &minor, &generation, &date);
    BMX::GetSecurityState(&channel);
    kxsrv::TextBuffer text;
    BMX::GetFirmwareVersionString(text, &channel);
}

void eventLog() {
    if (!InitTallyboxLibrary()) {
        TerminateTallyboxLibrary();
        return;
    }
    int32_t handle = 0;
    const int32_t classNumber = AllocateTallyboxClass("ORQ");
    RegisterTallyboxFeeder("ORQ", classNumber > 0 && classNumber < 256 ? classNumber : 1, 0, 976,
                           &handle);
    const char record[] = "record";
    LogTallyboxData(handle != 0 ? handle : 1, record, sizeof record);
    uint8_t buffer[kTallyboxMaxFileBytes + 16];
    std::memset(buffer, 0xEE, sizeof buffer);
    const int32_t read = ReadTallyboxFile(1, buffer, 100);
    check(read <= 100, "a file read beyond what was asked");
    for (size_t i = 100; i < sizeof buffer; ++i) {
        check(buffer[i] == 0xEE, "a file read wrote past its length");
    }
    uint8_t entry[kTallyboxDirEntryBytes + 16];
    std::memset(entry, 0xEE, sizeof entry);
    ReadTallyboxDir(1, entry);
    for (size_t i = kTallyboxDirEntryBytes; i < sizeof entry; ++i) {
        check(entry[i] == 0xEE, "a directory entry wrote past its size");
    }
    GetTallyboxFileSize("file");
    TerminateTallyboxLibrary();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ChannelFuzzHarness& h = harness();
    const ChannelFuzzHarness::Input input(h);
    if (size == 0) {
        return 0;
    }
    // each input starts on a prepared channel, answered by the emulator's own model
    if (PlnkNeedsReset(h.channel()) == 1 && PlnkReset(h.channel()) != 0) {
        std::abort();
    }
    const std::vector<std::string> replies =
        ChannelFuzzHarness::readReplies(data, size, 1, kMaxReplies, kMaxReplyBytes, kReplyBudget);
    s_replies.assign(replies.begin(), replies.end());
    const uint8_t pick = data[0] % 7;
    PLNK::Channel channel(h.channel());
    s_fuzzing = true;
    if (pick < 4) {
        blobOperations(pick, channel);
    } else if (pick < 6) {
        repositoryAndFacts(pick, channel);
    } else {
        eventLog();
    }
    s_fuzzing = false;
    s_replies.clear();
    return 0;
}
