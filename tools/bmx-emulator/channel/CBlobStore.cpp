/*
 * Answers the host's blob and listing packets over a set of named namespaces, each a sorted map
 * from key to blob. A blob packet is padded to its full size, read at fixed offsets and answered
 * with a status at offset 8; the same packet type can also carry a whole HTTP request, which goes
 * to the model's Redfish service and comes back inline or through a blob. Scenario loading
 * replaces the entire store at once. The offsets below depend on each other, so a field cannot
 * grow without moving those after it.
 */
#include "channel/CBlobStore.h"

#include <algorithm>
#include <stdexcept>

#include "model/CBmxModel.h"
#include "model/CBmxScenario.h"

namespace bmxemu {

namespace {

constexpr uint8_t kCommandService = 0;
constexpr uint16_t kBlobCommand = 0x011C;
constexpr uint16_t kListCommand = 0x0108;

// what the blob store answers in the command status (the host maps 2xx to
// its low digits)
constexpr uint32_t kOk = 0;
// Tells the host that names are left: it asks again with its index raised by the count it has
// received.
constexpr uint32_t kListMore = 1;
constexpr uint32_t kNoNamespace = 202;
constexpr uint32_t kNoBlob = 203;
constexpr uint32_t kETagMismatch = 204;
constexpr uint32_t kBlobExists = 205;
constexpr uint32_t kBadRange = 207;
constexpr uint32_t kTooLarge = 208;
constexpr uint32_t kUnknownOperation = 210;

// The values of the operation byte. Create to delete must stay an unbroken run, because the code
// tests for them as a range; a 6 falls outside and is answered as an unknown operation.
enum : uint8_t { kCreate = 1, kWrite = 2, kInformation = 3, kRead = 4, kDelete = 5, kRedfish = 7 };

// the largest blob the store keeps
constexpr size_t kMaxBlobBytes = 64 * 1024 * 1024;
// the most one piece of a write or read carries
constexpr uint32_t kPieceBytes = 3820;
// the most a reply carries, so that it still fits 4096 bytes once encrypted
constexpr size_t kReplyRoom = 4048;

// blob request (offsets from the start of the packet)
constexpr size_t kRequestBytes = 4016;
// Offset 8 is the status in a reply and the operation in a request.
constexpr size_t kStatusAt = 8;
constexpr size_t kOperationAt = 8;
constexpr size_t kNamespaceAt = 12;
constexpr size_t kNamespaceRoom = 16;
constexpr size_t kKeyAt = 28;
constexpr size_t kKeyRoom = 32;
constexpr size_t kETagRoom = 64;
constexpr size_t kPropertiesRoom = 368;
// The create request runs without gaps: the properties take 368 bytes from 60, so the
// If-None-Match field starts at 428.
constexpr size_t kCreatePropertiesAt = 60;
constexpr size_t kCreateIfNoneMatchAt = 428;
constexpr size_t kWriteIfMatchAt = 60;
constexpr size_t kWriteOffsetAt = 124;
constexpr size_t kWriteLengthAt = 128;
constexpr size_t kWriteNewETagAt = 132;
// A full piece ends exactly with the request: 196 + 3820 = 4016. Raising the piece size needs a
// larger request too, or the write would copy fewer bytes than it was asked to.
constexpr size_t kWriteDataAt = 196;
constexpr size_t kReadOffsetAt = 60;
constexpr size_t kReadLengthAt = 64;
constexpr size_t kReadIfMatchAt = 68;
constexpr size_t kDeleteIfMatchAt = 60;
constexpr size_t kRedfishLocationAt = 12;
// A namespace of 16 bytes and then a key of 32 bytes, which brings the length field to 16 + 48 =
// 64.
constexpr size_t kRedfishResponseBlobAt = 16;
constexpr size_t kRedfishLengthAt = 64;
constexpr size_t kRedfishRequestAt = 68;
// blob replies
constexpr size_t kReplyHeadBytes = 16;
constexpr size_t kInfoLengthAt = 12;
constexpr size_t kInfoPropertiesAt = 16;
constexpr size_t kReadCountAt = 12;
constexpr size_t kRedfishReplyLocationAt = 12;
constexpr size_t kRedfishReplyLengthAt = 16;
constexpr size_t kRedfishReplyDataAt = 20;
// 4048 - 20 = 4028 bytes of HTTP text; a longer response goes into a blob.
constexpr size_t kInlineResponseRoom = kReplyRoom - kRedfishReplyDataAt;

// listing request and reply
constexpr size_t kListRequestBytes = 80;
constexpr size_t kListNamespaceAt = 16;
constexpr size_t kListNamespaceRoom = 12;
constexpr size_t kListIndexAt = 32;
constexpr size_t kListCountAt = 40;
constexpr size_t kListNamesAt = 44;

// properties block
constexpr size_t kPropertiesETagAt = 100;
constexpr const char* kDefaultETag = "00000000";

// a fixed field of a request, up to its first NUL
std::string field(const std::string& bytes, size_t at, size_t room) {
    // substr throws when the offset lies beyond the end, so callers pad the bytes first. A field
    // filled to its last byte has no NUL, and then the whole room is the value.
    const std::string raw = bytes.substr(at, room);
    return raw.substr(0, raw.find('\0'));
}

// a write's "no new ETag": the field filled with 0xFF
bool noNewETag(const std::string& bytes) {
    // The first byte decides for the whole field. The cast is needed because a signed char holding
    // 0xFF would compare as -1.
    return uint8_t(bytes[kWriteNewETagAt]) == 0xFF;
}

// The length is that of the whole packet, head included, so callers pass the offset of their
// payload plus its size. Left out, it gives a bare 16-byte head with the status.
std::string reply(const Packet& request, uint32_t status, uint16_t length = kReplyHeadBytes) {
    std::string packet = makeReply(request, request.command(), length);
    putU32(packet, kStatusAt, status);
    return packet;
}

const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 412:
            return "Precondition Failed";
        default:
            return status >= 500 ? "Internal Server Error" : "";
    }
}

// Raw HTTP/1.1 request text as a request of the Redfish service; false when
// it has no request line.
bool parseRequestText(const std::string& text, RedfishRequest& request) {
    // The head ends at the first empty line, written with CRLF or with LF alone, or at the end of
    // the text if there is none. When nothing is found the sum for bodyAt wraps, but the next
    // fallback then sets both values again.
    size_t headEnd = text.find("\r\n\r\n");
    size_t bodyAt = headEnd + 4;
    if (headEnd == std::string::npos) {
        headEnd = text.find("\n\n");
        bodyAt = headEnd + 2;
    }
    if (headEnd == std::string::npos) {
        headEnd = text.size();
        bodyAt = text.size();
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < headEnd;) {
        size_t end = text.find('\n', at);
        // Capped at the head's end, since the next line feed may already belong to the empty line
        // or the body.
        end = end == std::string::npos || end > headEnd ? headEnd : end;
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        at = end + 1;
    }
    // Happens for an empty text and for one that starts with the empty line.
    if (lines.empty()) {
        return false;
    }
    // For "GET /redfish/v1 HTTP/1.1" the blanks are at 3 and 15, so the target is the 11
    // characters from 4. A blank inside the target makes the text after the second blank differ
    // from "HTTP/1.1", and the request is refused.
    const size_t firstBlank = lines[0].find(' ');
    const size_t secondBlank = lines[0].find(' ', firstBlank + 1);
    if (firstBlank == 0 || firstBlank == std::string::npos || secondBlank == std::string::npos ||
        lines[0].compare(secondBlank + 1, std::string::npos, "HTTP/1.1") != 0) {
        return false;
    }
    request.method = lines[0].substr(0, firstBlank);
    std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    request.target = lines[0].substr(firstBlank + 1, secondBlank - firstBlank - 1);
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        // A header line without a colon spoils the whole request. A value of nothing but blanks is
        // kept as an empty one.
        if (colon == std::string::npos) {
            return false;
        }
        const size_t valueAt = lines[i].find_first_not_of(' ', colon + 1);
        request.headers.emplace_back(lines[i].substr(0, colon),
                                     valueAt == std::string::npos ? "" : lines[i].substr(valueAt));
    }
    request.body = bodyAt < text.size() ? text.substr(bodyAt) : std::string();
    const std::string length = request.header("Content-Length");
    if (!length.empty()) {
        try {
            // Cuts the body and does not lengthen it: a length of 10 with 4 bytes present leaves
            // 4. stoul throws on text that is no number or is too large, which makes the request
            // malformed.
            request.body.resize(std::min<size_t>(request.body.size(), std::stoul(length)));
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// the answer as raw HTTP/1.1 text; a "short" delivery sends only part of the body
std::string responseText(const RedfishAnswer& answer) {
    std::string text =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonOf(answer.status) + "\r\n";
    for (const auto& header : answer.headers) {
        text += header.first + ": " + header.second + "\r\n";
    }
    // The length is that of the full body even when the delivery is short. With a body of 100
    // bytes and shortBytes 40, the header says 100 and 40 bytes follow, so the host can tell that
    // the answer was cut.
    if (headerValue(answer.headers, "Content-Length").empty()) {
        text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    }
    text += "\r\n";
    // A negative value means the whole body, 0 sends none of it, and a value at or above the
    // body's size has no effect.
    const int64_t shortBytes = answer.delivery.shortBytes;
    text += shortBytes >= 0 && size_t(shortBytes) < answer.body.size()
                ? answer.body.substr(0, size_t(shortBytes))
                : answer.body;
    return text;
}

// Handles one packet and is then thrown away. It keeps a reference to the packet, which must
// outlive it. answer picks the operation, the method for it returns the finished reply, and
// m_detail gathers along the way what is noted in the model at the end.
class BlobRequest {
public:
    BlobRequest(CBmxModel& model, const Packet& request)
        : m_model(model), m_store(model.blobs()), m_request(request), m_bytes(request.bytes) {
        // With the padding every fixed offset can be read even in a short packet, and what the
        // host left out reads as zero or as empty text. A longer packet keeps its extra bytes.
        m_bytes.resize(std::max(m_bytes.size(), kRequestBytes), '\0');
    }

    void answer(std::vector<std::string>& replies) {
        const uint8_t operation = uint8_t(m_bytes[kOperationAt]);
        m_detail["operation"] = operationName(operation);
        std::string packet;
        if (operation == kRedfish) {
            packet = redfish();
        } else if (operation >= kCreate && operation <= kDelete) {
            // The five blob operations share these two offsets. A Redfish request has its location
            // flag at 12 instead, so the fields are not read before the operation is known.
            m_space = field(m_bytes, kNamespaceAt, kNamespaceRoom);
            m_key = field(m_bytes, kKeyAt, kKeyRoom);
            m_detail["namespace"] = m_space;
            m_detail["key"] = m_key;
            packet = onBlob(operation);
        } else {
            packet = reply(m_request, kUnknownOperation);
        }
        // An empty packet is a dropped answer: the host gets no reply, and the note has no status
        // but is still made.
        if (!packet.empty()) {
            m_detail["status"] = Json::UInt(getU32(packet, kStatusAt));
            replies.push_back(packet);
        }
        m_model.note("blob", m_detail);
    }

private:
    static const char* operationName(uint8_t operation) {
        switch (operation) {
            case kCreate:
                return "create";
            case kWrite:
                return "write";
            case kInformation:
                return "information";
            case kRead:
                return "read";
            case kDelete:
                return "delete";
            case kRedfish:
                return "redfish";
            default:
                return "unknown";
        }
    }

    // The order of the checks decides the status: a missing namespace gives 202 whatever the
    // operation, and a missing blob gives 203 for all but create, which is dealt with before that
    // check.
    std::string onBlob(uint8_t operation) {
        const auto space = m_store.namespaces.find(m_space);
        if (space == m_store.namespaces.end()) {
            return reply(m_request, kNoNamespace);
        }
        std::map<std::string, Blob>& blobs = space->second;
        const auto found = blobs.find(m_key);
        if (operation == kCreate) {
            // An empty field lets create overwrite an existing blob, "*" refuses any existing one,
            // and another value refuses the blob with just that ETag.
            const std::string ifNoneMatch = field(m_bytes, kCreateIfNoneMatchAt, kETagRoom);
            if (found != blobs.end() && !ifNoneMatch.empty() &&
                (ifNoneMatch == "*" || ifNoneMatch == found->second.etag())) {
                return reply(m_request, kBlobExists);
            }
            Blob& blob = blobs[m_key];
            // An existing blob loses its data too, so the first write after a create has to start
            // at offset 0.
            blob.data.clear();
            // The host's block is taken as it is, the ETag inside it included.
            blob.properties = m_bytes.substr(kCreatePropertiesAt, kPropertiesRoom);
            return reply(m_request, kOk);
        }
        if (found == blobs.end()) {
            return reply(m_request, kNoBlob);
        }
        Blob& blob = found->second;
        switch (operation) {
            case kWrite:
                return write(blob);
            case kInformation: {
                std::string packet =
                    reply(m_request, kOk, uint16_t(kInfoPropertiesAt + kPropertiesRoom));
                putU32(packet, kInfoLengthAt, uint32_t(blob.data.size()));
                // The packet keeps its 16 + 368 = 384 bytes because a blob's properties are 368
                // bytes long; create, setEtag and defaultProperties all see to that.
                packet.replace(kInfoPropertiesAt, kPropertiesRoom, blob.properties);
                m_detail["size"] = Json::UInt64(blob.data.size());
                return packet;
            }
            case kRead:
                return read(blob);
            // Only delete is left here, because answer lets nothing but create to delete through.
            default: {
                if (!matches(blob, kDeleteIfMatchAt)) {
                    return reply(m_request, kETagMismatch);
                }
                // After this the reference blob is dead, so the ETag has to be compared before.
                blobs.erase(found);
                return reply(m_request, kOk);
            }
        }
    }

    // an If-Match field that is empty, or names the blob's ETag
    bool matches(const Blob& blob, size_t at) {
        const std::string ifMatch = field(m_bytes, at, kETagRoom);
        if (!ifMatch.empty()) {
            m_detail["ifMatch"] = ifMatch;
        }
        return ifMatch.empty() || ifMatch == blob.etag();
    }

    std::string write(Blob& blob) {
        const uint32_t offset = getU32(m_bytes, kWriteOffsetAt);
        const uint32_t length = getU32(m_bytes, kWriteLengthAt);
        m_detail["offset"] = offset;
        m_detail["length"] = length;
        // A stale ETag is reported ahead of a bad range, here and in read.
        if (!matches(blob, kWriteIfMatchAt)) {
            return reply(m_request, kETagMismatch);
        }
        // An offset equal to the size appends; a larger one would leave a gap and is refused. For
        // a blob of 3820 bytes the next piece may start at 3820 but not at 3821.
        if (length > kPieceBytes || offset > blob.data.size()) {
            return reply(m_request, kBadRange);
        }
        // The limit is on where the piece ends, not on its own length.
        if (size_t(offset) + length > kMaxBlobBytes) {
            return reply(m_request, kTooLarge);
        }
        // Grows the blob when the piece runs past its end and does not shrink it: 10 bytes written
        // at 20 into a blob of 100 leave it at 100.
        if (blob.data.size() < size_t(offset) + length) {
            blob.data.resize(size_t(offset) + length);
        }
        blob.data.replace(offset, length, m_bytes, kWriteDataAt, length);
        // A host that sends a blob in several pieces can fill the field with 0xFF to keep the
        // ETag, so its If-Match still holds for the next piece.
        if (!noNewETag(m_bytes)) {
            blob.setEtag(field(m_bytes, kWriteNewETagAt, kETagRoom));
        }
        return reply(m_request, kOk);
    }

    std::string read(const Blob& blob) {
        const uint32_t offset = getU32(m_bytes, kReadOffsetAt);
        const uint32_t length = getU32(m_bytes, kReadLengthAt);
        m_detail["offset"] = offset;
        m_detail["length"] = length;
        if (!matches(blob, kReadIfMatchAt)) {
            return reply(m_request, kETagMismatch);
        }
        if (length > kPieceBytes || offset > blob.data.size()) {
            return reply(m_request, kBadRange);
        }
        // A read at the very end succeeds with a count of 0. From a blob of 5000 bytes, 3820 bytes
        // asked for at offset 3820 give the remaining 1180, and the count in the reply tells the
        // host so.
        const size_t count = std::min<size_t>(length, blob.data.size() - offset);
        std::string packet = reply(m_request, kOk, uint16_t(kReplyHeadBytes + count));
        putU32(packet, kReadCountAt, uint32_t(count));
        packet.replace(kReplyHeadBytes, count, blob.data, offset, count);
        return packet;
    }

    // One Redfish request, in the packet or in a blob, answered by the model's
    // Redfish service; the answer comes back in the reply when it fits, else
    // in the blob the request names. An empty result: no reply at all.
    std::string redfish() {
        // Any value but 0 means that the packet names a blob holding the request text, not the
        // text itself.
        const bool inBlob = getU32(m_bytes, kRedfishLocationAt) != 0;
        const std::string responseSpace = field(m_bytes, kRedfishResponseBlobAt, kNamespaceRoom);
        const std::string responseKey =
            field(m_bytes, kRedfishResponseBlobAt + kNamespaceRoom, kKeyRoom);
        m_detail["location"] = inBlob ? 1 : 0;
        m_detail["response"] = responseSpace + "/" + responseKey;
        std::string text;
        if (inBlob) {
            // The bytes from 68 hold a namespace and, from 84, a key, where an inline request
            // would have its text.
            const std::string space = field(m_bytes, kRedfishRequestAt, kNamespaceRoom);
            const std::string key = field(m_bytes, kRedfishRequestAt + kNamespaceRoom, kKeyRoom);
            m_detail["request"] = space + "/" + key;
            const auto found = m_store.namespaces.find(space);
            if (found == m_store.namespaces.end()) {
                return reply(m_request, kNoNamespace);
            }
            const auto blob = found->second.find(key);
            if (blob == found->second.end()) {
                return reply(m_request, kNoBlob);
            }
            text = blob->second.data;
        } else {
            const uint32_t length = getU32(m_bytes, kRedfishLengthAt);
            // Measured against the packet as received and not the padded copy, so that padding
            // cannot pass for request text: a packet of 168 bytes allows a length of 100. The
            // length is first compared alone, so the sum that follows stays small.
            if (length > m_request.bytes.size() ||
                kRedfishRequestAt + length > m_request.bytes.size()) {
                return reply(m_request, kBadRange);
            }
            text = m_request.bytes.substr(kRedfishRequestAt, length);
        }
        m_detail["length"] = Json::UInt64(text.size());
        RedfishRequest request;
        // admitSession looks at this name: a login's session key is accepted as a token for the
        // "channel" face.
        request.face = "channel";
        request.connection = m_model.currentConnection();
        RedfishAnswer answer;
        if (parseRequestText(text, request)) {
            answer = m_model.redfishRequest(request);
        } else {
            m_detail["malformed"] = true;
            answer.setError(400, "MalformedJSON", "The request is not HTTP/1.1 text.");
        }
        // The request has been carried out by now; just the answer is lost, as the empty result
        // makes the caller send nothing.
        if (answer.delivery.drop) {
            return std::string();
        }
        // the channel's answer says how long it took; the host waits that on its own clock
        m_model.takeLonger(answer.delivery.delayMs);
        const std::string response = responseText(answer);
        m_detail["responseLength"] = Json::UInt64(response.size());
        // A response of 4028 bytes still goes inline and fills the reply to 4048; one of 4029 goes
        // to the blob.
        if (response.size() <= kInlineResponseRoom) {
            std::string packet =
                reply(m_request, kOk, uint16_t(kRedfishReplyDataAt + response.size()));
            putU32(packet, kRedfishReplyLengthAt, uint32_t(response.size()));
            packet.replace(kRedfishReplyDataAt, response.size(), response);
            m_detail["responseLocation"] = 0;
            return packet;
        }
        // The service has already acted at this point, so a missing namespace costs the host the
        // answer but does not undo a POST or DELETE. The namespace must exist, while the key is
        // created or overwritten.
        const auto space = m_store.namespaces.find(responseSpace);
        if (space == m_store.namespaces.end() || responseKey.empty()) {
            return reply(m_request, kNoNamespace);
        }
        Blob& blob = space->second[responseKey];
        blob.data = response;
        // A blob made by the [] operator has an empty block, on which reading the ETag would
        // throw, so a full one is set here.
        blob.properties = CBlobStore::defaultProperties(kDefaultETag);
        std::string packet = reply(m_request, kOk, uint16_t(kRedfishReplyDataAt));
        // Tells the host to fetch the response with read operations. For 5000 bytes it needs two,
        // of 3820 and 1180.
        putU32(packet, kRedfishReplyLocationAt, 1);
        putU32(packet, kRedfishReplyLengthAt, uint32_t(response.size()));
        m_detail["responseLocation"] = 1;
        return packet;
    }

    CBmxModel& m_model;
    CBlobStore& m_store;
    const Packet& m_request;
    std::string m_bytes;  // the request, zero-filled to its full size
    std::string m_space;
    std::string m_key;
    Json::Value m_detail{Json::objectValue};
};

void blobCommand(CBmxModel& model, const Packet& request, std::vector<std::string>& replies) {
    BlobRequest(model, request).answer(replies);
}

// One page of the names in a namespace, from the index the request asks for:
// as many as the reply holds (or the scenario's page size), "/" between them.
void listing(CBmxModel& model, const Packet& request, std::vector<std::string>& replies) {
    std::string bytes = request.bytes;
    bytes.resize(std::max(bytes.size(), kListRequestBytes), '\0');
    const std::string space = field(bytes, kListNamespaceAt, kListNamespaceRoom);
    const uint32_t index = getU32(bytes, kListIndexAt);
    Json::Value detail(Json::objectValue);
    detail["namespace"] = space;
    detail["index"] = index;
    const CBlobStore& store = model.blobs();
    const auto found = store.namespaces.find(space);
    if (found == store.namespaces.end()) {
        replies.push_back(reply(request, kNoNamespace));
        detail["status"] = kNoNamespace;
        model.note("list", detail);
        return;
    }
    std::string names;
    uint32_t count = 0;
    uint32_t position = 0;
    bool more = false;
    for (const auto& entry : found->second) {
        // The index counts names in key order from the start of the namespace, so pages fit
        // together as long as no blob comes or goes between them. An index past the end gives an
        // empty page with the status kOk.
        if (position++ < index) {
            continue;
        }
        // The separator is counted before every name but the first. With 44 bytes ahead and one
        // NUL behind, the names can take 4003 bytes.
        const size_t grown = names.size() + (count != 0 ? 1 : 0) + entry.first.size();
        // Tested with a name in hand, so "more" means that one is really left. With a page size of
        // 2 and the keys a, b and c, index 0 gives "a/b" with more, and index 2 gives "c" without.
        // A page size of 0 sets no limit.
        if ((store.listPage != 0 && count == store.listPage) ||
            kListNamesAt + grown + 1 > kReplyRoom) {
            more = true;
            break;
        }
        names += (count != 0 ? "/" : "") + entry.first;
        ++count;
    }
    // The one byte beyond the names leaves room for the NUL that ends them.
    std::string packet =
        reply(request, more ? kListMore : kOk, uint16_t(kListNamesAt + names.size() + 1));
    putU32(packet, kListCountAt, count);
    packet.replace(kListNamesAt, names.size(), names);
    replies.push_back(packet);
    detail["names"] = count;
    detail["status"] = more ? kListMore : kOk;
    model.note("list", detail);
}

}  // namespace

std::string Blob::etag() const {
    // The block must reach at least to offset 100, or the field's substr throws; a freshly made
    // Blob has to be given its properties first.
    return field(properties, kPropertiesETagAt, kETagRoom);
}

void Blob::setEtag(const std::string& etag) {
    // Cut to 63 characters so that a NUL remains, then filled to 64 so that the replace wipes a
    // longer old ETag and does not shift the texts behind it.
    std::string value = etag.substr(0, kETagRoom - 1);
    value.resize(kETagRoom, '\0');
    // Comes before the replace, which throws when the block ends before offset 100.
    properties.resize(kPropertiesRoom, '\0');
    properties.replace(kPropertiesETagAt, kETagRoom, value);
}

std::string CBlobStore::defaultProperties(const std::string& etag) {
    struct Text {
        size_t at;
        size_t room;
        const char* value;
    };
    // The spans join up to the full block: 4 to 68, 68 to 100, the ETag up to 164, then 228 and
    // 368. A text must stay shorter than its room to keep a closing NUL.
    const Text texts[] = {{4, 64, "application/json"},
                          {68, 32, "identity"},
                          {164, 64, "libkxsrv"},
                          {228, 140, "none"}};
    std::string block(kPropertiesRoom, '\0');
    block[0] = 2;
    for (const Text& text : texts) {
        // Overwrites as many bytes as it inserts, so the block keeps its length and the offsets
        // hold.
        block.replace(text.at, std::string(text.value).size(), text.value);
    }
    Blob blob;
    blob.properties = block;
    blob.setEtag(etag);
    return blob.properties;
}

CBlobStore::CBlobStore() {
    // The [] operator is enough to make an empty namespace. Both exist before a scenario is
    // loaded, and load starts from them as well.
    namespaces["volatile"];
    namespaces["tmp"];
}

void CBlobStore::load(const Json::Value& blobs, const std::string& where) {
    checkMembers(blobs, {"namespaces", "listPage"}, where);
    // Everything is read into a fresh store that replaces this one as the last step, so a scenario
    // that throws halfway leaves the current blobs as they were. A successful load drops the blobs
    // held before, also in namespaces the scenario does not name.
    CBlobStore loaded;
    const int64_t page = memberInt(blobs, "listPage", 0, where);
    if (page < 0) {
        throw std::invalid_argument(where + ".listPage cannot be negative");
    }
    loaded.listPage = uint32_t(page);
    const Json::Value& given = blobs.get("namespaces", Json::Value(Json::objectValue));
    checkObject(given, where + ".namespaces");
    for (const std::string& space : given.getMemberNames()) {
        const std::string at = where + ".namespaces." + space;
        if (space.empty() || space.size() >= kNamespaceRoom) {
            throw std::invalid_argument(at + ": a namespace has 1 to 15 characters");
        }
        if (given[space].isNull()) {
            // Null takes a namespace away, including a built-in one: with "tmp" set to null,
            // requests for it get kNoNamespace.
            loaded.namespaces.erase(space);
            continue;
        }
        checkObject(given[space], at);
        std::map<std::string, Blob>& keys = loaded.namespaces[space];
        keys.clear();
        for (const std::string& key : given[space].getMemberNames()) {
            if (key.empty() || key.size() >= kKeyRoom) {
                throw std::invalid_argument(at + ": a key has 1 to 31 characters");
            }
            const Json::Value& value = given[space][key];
            Blob blob;
            blob.data = scenarioContent(value, {"etag"}, at + "." + key);
            // A value that is an object may name its own ETag; any other form gets the default
            // one.
            blob.properties = defaultProperties(
                value.isObject() ? memberText(value, "etag", kDefaultETag, at + "." + key)
                                 : kDefaultETag);
            keys[key] = blob;
        }
    }
    *this = loaded;
}

// True for the Redfish operation itself and for create to delete on the namespace "volatile".
// Operations on other namespaces and listings do not count, and a packet too short to hold the
// operation byte is refused before that byte is read.
bool carriesRedfish(const Packet& packet) {
    if (!packet.hasHeader() || packet.service() != kCommandService ||
        (packet.command() & 0x7FFF) != kBlobCommand || packet.bytes.size() <= kOperationAt) {
        return false;
    }
    const uint8_t operation = uint8_t(packet.bytes[kOperationAt]);
    std::string bytes = packet.bytes;
    // Padded for the same reason as in BlobRequest: the namespace field can then be read from a
    // short packet.
    bytes.resize(std::max(bytes.size(), kRequestBytes), '\0');
    return operation == kRedfish || (operation >= kCreate && operation <= kDelete &&
                                     field(bytes, kNamespaceAt, kNamespaceRoom) == "volatile");
}

void registerBlobPackets(CBmxModel& model) {
    // Both handlers share one service and are told apart by the command; carriesRedfish tests for
    // the first pair and must follow if it changes.
    model.registerPacketHandler(kCommandService, kBlobCommand, blobCommand);
    model.registerPacketHandler(kCommandService, kListCommand, listing);
}

}  // namespace bmxemu
