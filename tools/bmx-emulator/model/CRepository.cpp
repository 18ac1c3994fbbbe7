/*
 * Serves the repository's files in two ways: whole over HTTP to a client with a session token, and
 * in chunks through a packet command. load() fills the files from a scenario, and
 * registerRepositoryPackets() connects both readers to the model. The chunked reader keeps one
 * transfer for the whole repository, with its file name and next offset, so its requests must come
 * in order; the HTTP reader does not touch that state.
 */
#include "model/CRepository.h"

#include <algorithm>
#include <cstring>

#include "model/CBmxModel.h"
#include "model/CBmxScenario.h"
#include "model/RedfishExchange.h"

namespace bmxemu {

namespace {

constexpr uint8_t kCommandService = 0;
constexpr uint16_t kRepositoryCommand = 0x0129;
// The name field ends the request: 24 + 128 = 152.
constexpr size_t kRequestBytes = 152;
constexpr size_t kOffsetAt = 16;
constexpr size_t kNameAt = 24;
constexpr size_t kNameRoom = 128;
constexpr size_t kStatusAt = 8;
constexpr size_t kChunkLengthAt = 24;
constexpr size_t kChunkAt = 40;
constexpr uint32_t kChunkBytes = 2048;

// command statuses
constexpr uint32_t kOk = 0;
constexpr uint32_t kNoFile = 1;
constexpr uint32_t kOtherTransfer = 3;  // another file's transfer is under way
constexpr uint32_t kOutOfOrder = 4;     // an offset the transfer has not reached

constexpr const char* kRepositoryPath = "/fwrepo/";

// Gives -1 for a character that is not a hex digit; decodeSegment checks for that before it
// computes with the result.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// the percent-encoded segment as its bytes; false for a broken escape
bool decodeSegment(const std::string& segment, std::string& name) {
    name.clear();
    for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            name += segment[i];
            continue;
        }
        // Both digits must lie inside the segment: "%41" becomes 4 * 16 + 1 = 65, "A", while "%4"
        // is refused.
        if (i + 2 >= segment.size() || hexDigit(segment[i + 1]) < 0 ||
            hexDigit(segment[i + 2]) < 0) {
            return false;
        }
        name += char(hexDigit(segment[i + 1]) * 16 + hexDigit(segment[i + 2]));
        i += 2;
    }
    return true;
}

// GET "/fwrepo/<name>" on the Redfish face: the file whole, for a client
// with a session (an unknown token was refused before the route)
void fetch(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    if (request.header("X-Auth-Token").empty()) {
        answer.setError(401, "NoValidSession", "A session is required.");
        return;
    }
    const std::string path = pathOf(request.target);
    std::string name;
    // A broken escape ends in the same 404 as an unknown name.
    const auto file = decodeSegment(path.substr(std::strlen(kRepositoryPath)), name)
                          ? model.repository().files.find(name)
                          : model.repository().files.end();
    if (file == model.repository().files.end()) {
        answer.setError(404, "ResourceNotFound", "The repository holds no such file.");
        return;
    }
    answer.status = 200;
    answer.body = file->second;
    setHeader(answer.headers, "Content-Type", "application/octet-stream");
}

// Answers one chunk request and moves the shared transfer on. A refused request leaves the
// transfer as it was, and still gets a reply and a note.
void read(CBmxModel& model, const Packet& request, std::vector<std::string>& replies) {
    std::string bytes = request.bytes;
    // A short request is filled up with zeros so that the fixed offsets below can be read; if its
    // name is missing altogether, it counts as the empty name.
    bytes.resize(std::max(bytes.size(), kRequestBytes), '\0');
    const std::string raw = bytes.substr(kNameAt, kNameRoom);
    // Without a NUL the name is all 128 bytes, which no file loaded by load() can have, as names
    // there stop at 127.
    const std::string name = raw.substr(0, raw.find('\0'));
    const uint32_t offset = getU32(bytes, kOffsetAt);
    CRepository& repository = model.repository();
    Json::Value detail(Json::objectValue);
    detail["file"] = name;
    detail["offset"] = offset;
    uint32_t status = kOk;
    std::string chunk;
    const auto file = repository.files.find(name);
    // An empty name ends the transfer under way, whatever the offset, which frees the repository
    // for another file. The status stays kOk and the chunk empty.
    if (name.empty()) {
        detail["operation"] = "reset";
        repository.transferring = false;
    } else if (file == repository.files.end()) {
        status = kNoFile;
    } else if (repository.transferring && repository.transferName != name) {
        status = kOtherTransfer;
    } else if (offset != 0 && (!repository.transferring || offset != repository.transferOffset)) {
        status = kOutOfOrder;
    } else {
        const std::string& content = file->second;
        // Clamped because substr throws when the start lies past the end; at the end itself it
        // gives an empty chunk.
        const size_t at = std::min<size_t>(offset, content.size());
        chunk = content.substr(at, kChunkBytes);
        // A chunk that is not full ends the transfer: 5000 bytes go as 2048, 2048 and 904. A file
        // of 4096 bytes needs a third read at 4096, which returns nothing and closes it.
        repository.transferring = chunk.size() == kChunkBytes;
        repository.transferName = name;
        // Added in 64 bits so that an offset near the 32-bit limit does not wrap.
        repository.transferOffset = uint64_t(offset) + chunk.size();
    }
    std::string packet = makeReply(request, request.command(), uint16_t(kChunkAt + kChunkBytes));
    putU32(packet, kStatusAt, status);
    putU32(packet, kChunkLengthAt, uint32_t(chunk.size()));
    // Replaces as many bytes as it inserts, so the packet keeps its length for short and empty
    // chunks; the chunk length field tells how many bytes count.
    packet.replace(kChunkAt, chunk.size(), chunk);
    replies.push_back(packet);
    detail["chunk"] = Json::UInt(chunk.size());
    detail["status"] = status;
    model.note("repository", detail);
}

}  // namespace

void CRepository::load(const Json::Value& repository, const std::string& where) {
    checkMembers(repository, {"files"}, where);
    // Built apart and assigned at the end, so an error in the scenario leaves the present
    // repository alone. Success also replaces the state of a transfer under way.
    CRepository loaded;
    const Json::Value& files = repository.get("files", Json::Value(Json::objectValue));
    checkObject(files, where + ".files");
    for (const std::string& name : files.getMemberNames()) {
        // The limit leaves room for a terminating NUL in the 128-byte name field of the request.
        if (name.empty() || name.size() >= kNameRoom) {
            throw std::invalid_argument(where + ".files: a name has 1 to 127 characters");
        }
        loaded.files[name] = scenarioContent(files[name], {}, where + ".files." + name);
    }
    *this = loaded;
}

void registerRepositoryPackets(CBmxModel& model) {
    model.registerPacketHandler(kCommandService, kRepositoryCommand, read);
    model.allowMethods(std::string(kRepositoryPath) + "{}", {"GET"});
    model.registerRoute("GET", std::string(kRepositoryPath) + "{}", fetch);
}

}  // namespace bmxemu
