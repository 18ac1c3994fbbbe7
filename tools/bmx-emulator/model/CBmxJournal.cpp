/*
 * Records what the emulator receives as numbered entries in memory and, once a file is set, as one
 * JSON line each in that file. append stores an entry and writes its line; setFile first writes
 * out the entries already held, so the file has them from number 1. Both the file and entries() go
 * through toJson, which picks the members by the entry's event. One mutex guards the list, the
 * descriptor and the body switch; it is not recursive, so code holding it must not call the public
 * methods that lock.
 */
#include "model/CBmxJournal.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bmxemu {

namespace {

// Low byte first: 0x40 0x01 reads as 0x0140. The caller makes sure that both bytes exist.
uint16_t readU16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

// JSON texts must be UTF-8; other bodies are kept as Base64
bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        size_t extra = 0;
        // The lead byte tells how many bytes follow. 0xC0 and 0xC1 could only start overlong forms
        // and 0xF5 and up would pass U+10FFFF, so they fall through to the refusal, as does a
        // stray continuation byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
        } else if (lead >= 0x80) {
            return false;
        }
        // Catches a sequence cut off by the end: a last byte 0xC3 leaves 1 byte and needs 1 more,
        // so 1 <= 1 refuses it. Plain ASCII has extra 0 and passes.
        if (text.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

void putRequest(Json::Value& value, const JournalEntry& entry) {
    value["method"] = entry.method;
    value["path"] = entry.path;
    Json::Value headers(Json::objectValue);
    for (const auto& header : entry.headers) {
        // a name sent twice keeps both values, as a list would join them
        headers[header.first] = headers.isMember(header.first)
                                    ? headers[header.first].asString() + ", " + header.second
                                    : header.second;
    }
    value["headers"] = headers;
    // Taken from the entry and not from the body, so the length is still recorded when the body
    // was dropped.
    value["length"] = Json::Int64(entry.length);
    if (entry.bodyKept && !entry.body.empty()) {
        // The member's name tells a reader which form it has: "body" is the text itself,
        // "bodyBase64" must be decoded first.
        if (isUtf8(entry.body)) {
            value["body"] = entry.body;
        } else {
            value["bodyBase64"] = base64Encode(entry.body);
        }
    }
    value["status"] = entry.status;
    // A negative count means that none was recorded, while 0 is a real value and is written.
    if (entry.overlapping >= 0) {
        value["overlapping"] = entry.overlapping;
    }
}

std::string oneLine(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // With empty indentation jsoncpp puts no line breaks between members, and those inside strings
    // are escaped, so the newline added here is the only one.
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

}  // namespace

std::string base64Encode(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 1 byte gives 3 / 3 * 4 = 4 characters, 4 bytes give 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // Three bytes form 24 bits, read back as four 6-bit indexes. A lone "M" (0x4D) gives 19
        // and 16, so "T" and "Q", and the two missing bytes become "=": "TQ==".
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (left > 1) {
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        }
        if (left > 2) {
            v |= uint8_t(bytes[i + 2]);
        }
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += left > 1 ? kAlphabet[v >> 6 & 63] : '=';
        out += left > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

CBmxJournal::~CBmxJournal() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// May be called again to change files: each call appends all entries so far to the new file, after
// whatever it already holds.
void CBmxJournal::setFile(const std::string& path) {
    // Opened before the old file is closed, so a path that fails throws and leaves the journal
    // writing where it did.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot open the journal file " + path + ": " +
                                 std::strerror(errno));
    }
    // Held until the old entries are written, so an entry arriving meanwhile waits and its line
    // keeps its place in the numbering.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
    // what arrived before the file was named goes there too
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const std::string line = oneLine(toJson(i + 1, m_entries[i]));
        (void)!::write(m_fd, line.data(), line.size());
    }
}

void CBmxJournal::keepBodies(bool keep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Applies to entries appended from now on; a body already cut off does not come back.
    m_bodies = keep;
}

bool CBmxJournal::keepsBodies() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodies;
}

void CBmxJournal::append(JournalEntry entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The cut is made before storing, so memory and file agree. A 5-byte packet keeps its 5 bytes.
    // Eight are enough for toJson to give the header fields, while bodyKept keeps "body" itself
    // out.
    if (!m_bodies) {
        // a packet keeps its header, a request nothing of its body
        entry.body.resize(std::min<size_t>(entry.body.size(), entry.face == "channel" ? 8 : 0));
        entry.plain.clear();
        entry.bodyKept = false;
    }
    m_entries.push_back(std::move(entry));
    if (m_fd >= 0) {
        // The entry has been moved from, so the line is made from the stored one. Its number is
        // the new size of the list, the same index + 1 that entries() uses.
        const std::string line = oneLine(toJson(m_entries.size(), m_entries.back()));
        // one write per line, so a reader never sees half an entry; a failed
        // write loses only the file copy, the entry stays in memory
        (void)!::write(m_fd, line.data(), line.size());
    }
}

// Returns a snapshot: the values are built under the lock and belong to the caller, so later
// entries do not change them.
std::vector<Json::Value> CBmxJournal::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Json::Value> out;
    out.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        out.push_back(toJson(i + 1, m_entries[i]));
    }
    return out;
}

size_t CBmxJournal::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

// Touches no member of the journal, only its arguments; callers hold the lock because the entry
// lies in the shared list. Optional members are left out when unset: a negative device or reply
// count, a rule of 0, an empty fault.
Json::Value CBmxJournal::toJson(uint64_t number, const JournalEntry& entry) {
    // numbers as signed values, so an entry equals the same line read back from the file
    Json::Value value(Json::objectValue);
    value["n"] = Json::Int64(number);
    value["face"] = entry.face;
    value["event"] = entry.event;
    if (entry.device >= 0) {
        value["device"] = entry.device;
    }
    value["connection"] = Json::Int64(entry.connection);
    value["result"] = entry.result;
    if (!entry.fault.empty()) {
        value["fault"] = entry.fault;
    }
    if (entry.rule > 0) {
        value["rule"] = Json::Int64(entry.rule);
    }
    if (entry.event == "write") {
        value["length"] = Json::Int64(entry.length);
        if (entry.bodyKept) {
            value["body"] = base64Encode(entry.body);
        }
        // the header fields, when the packet was long enough to hold them
        if (entry.body.size() >= 8) {
            value["pktLen"] = readU16(entry.body, 0);
            value["sequence"] = readU16(entry.body, 2);
            value["command"] = readU16(entry.body, 4);
            value["service"] = uint8_t(entry.body[6]);
            value["flags"] = uint8_t(entry.body[7]);
        }
        if (!entry.secure.empty()) {
            value["secure"] = entry.secure;
        }
        if (!entry.plain.empty() && entry.bodyKept) {
            value["plain"] = base64Encode(entry.plain);
        }
        if (!entry.sessionKey.empty()) {
            value["sessionKey"] = entry.sessionKey;
        }
        // Details join the entry at its top level and come after the packet's own fields, so a
        // detail of the same name replaces one of those. A null detail adds nothing.
        for (const std::string& member : entry.detail.getMemberNames()) {
            value[member] = entry.detail[member];
        }
    }
    if (entry.event == "read") {
        value["wait"] = Json::Int64(entry.waitMs);
        value["poll"] = entry.poll;
    }
    if (entry.replies >= 0) {
        value["replies"] = entry.replies;
    }
    if (entry.event == "request") {
        putRequest(value, entry);
    }
    if (entry.event == "handshake") {
        if (!entry.serverName.empty()) {
            value["serverName"] = entry.serverName;
        }
        // The member is absent when no versions were recorded, so a reader does not meet an empty
        // list.
        if (!entry.offeredVersions.empty()) {
            Json::Value& offered = value["offeredVersions"];
            offered = Json::Value(Json::arrayValue);
            for (const std::string& version : entry.offeredVersions) {
                offered.append(version);
            }
        }
        if (!entry.clientCertificate.empty()) {
            value["clientCertificate"] = entry.clientCertificate;
        }
    }
    return value;
}

}  // namespace bmxemu
