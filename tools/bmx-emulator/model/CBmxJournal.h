#ifndef ORQ_BMXEMU_CBMXJOURNAL_H
#define ORQ_BMXEMU_CBMXJOURNAL_H

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/RedfishExchange.h"

namespace bmxemu {

// One thing the controller received, and what it answered.
struct JournalEntry {
    std::string face;   // "channel", "https"
    std::string event;  // channel: "open", "write", "read", "close", "hangup";
                        // https: "handshake", "request"
    int device = -1;
    uint64_t connection = 0;
    std::string result;    // "ok", "busy", "denied", "io-error", "nothing-ready", ...
    std::string fault;     // the answer of the fault rule that fired, if one did
    int64_t rule = 0;      // that rule's id
    std::string body;      // the bytes received (a written packet)
    bool bodyKept = true;  // false: only the header of the body was kept
    size_t length = 0;     // how many bytes were received, kept even when the body is not
    uint32_t waitMs = 0;   // read: the caller's wait
    bool poll = false;     // read: the caller polls
    int replies = -1;      // packets handed back with the answer
    // a write on a secured connection: "clear", "encrypted", "refused"
    // (clear where it must be encrypted) or "bad-tag"
    std::string secure;
    std::string plain;       // "encrypted": the header and what it decrypted to
    std::string sessionKey;  // "encrypted": "match" or "mismatch" (the key at its end)
    // what the packet asked of the controller, by family ("blob", "list",
    // "repository", "eventLog"): members added to the entry as they stand
    Json::Value detail{Json::objectValue};
    // a request
    std::string method;
    std::string path;  // the request target as received
    HeaderList headers;
    int status = -1;  // answered; 0 when the connection was dropped
    // the face's other requests in flight (received, not yet answered) when
    // this one arrived; -1 when the face does not count them
    int overlapping = -1;
    // a handshake
    std::string serverName;                    // the name the client asked for, if it did
    std::vector<std::string> offeredVersions;  // the TLS versions its hello offered
    std::string clientCertificate;  // the subject of the certificate it showed, if it did
};

// Append-only, in arrival order. Readable in-process as parsed JSON objects
// and, when a file is set, from that file: one JSON object per line, each
// line written whole as it happens.
class CBmxJournal {
public:
    CBmxJournal() = default;
    ~CBmxJournal();
    CBmxJournal(const CBmxJournal&) = delete;
    CBmxJournal& operator=(const CBmxJournal&) = delete;

    // throws std::runtime_error when the file cannot be opened
    void setFile(const std::string& path);
    // bodies off keeps long runs (benchmarks) small: lengths and packet headers stay
    void keepBodies(bool keep);
    bool keepsBodies() const;
    void append(JournalEntry entry);

    std::vector<Json::Value> entries() const;
    size_t size() const;

    static Json::Value toJson(uint64_t number, const JournalEntry& entry);

private:
    mutable std::mutex m_mutex;
    std::vector<JournalEntry> m_entries;
    int m_fd = -1;
    bool m_bodies = true;
};

std::string base64Encode(const std::string& bytes);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CBMXJOURNAL_H
