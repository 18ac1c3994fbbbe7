#ifndef ORQ_BMXEMU_CFAULTTABLE_H
#define ORQ_BMXEMU_CFAULTTABLE_H

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bmxemu {

// The calls a fault rule can answer: device calls of the channel, and
// Redfish requests from any face.
enum class FaultEvent { Open, Write, Read, Request };

// One call, as the rules see it; -1 and empty texts stand for "not given".
struct FaultCall {
    FaultEvent event = FaultEvent::Write;
    int device = -1;
    int service = -1;
    int command = -1;
    std::string method;  // a request's, upper case
    std::string path;    // a request's, without query or trailing slash
    // a request's client: the session its token names (its id, empty for a
    // channel login) and that session's user, or the user a login names
    bool knownSession = false;
    std::string session;
    std::string user;
};

// A fault rule: which calls it matches, which of them it answers, and how.
//
//   {"on": "open" | "write" | "read",
//    "device": n, "service": n, "command": n,    (optional: any when absent)
//    "skip": n,     matching calls let through first (default 0)
//    "times": n,    calls answered after those (default 1; 0 for ever)
//    "answer": ..., and the answer's own values}
//
// Answers: open "busy", "denied", "io-error"; write "busy", "io-error"
// (the write fails), "error" (an error packet with "code", default
// 0xFFFF0001), "wrong-sequence" ("count" replies with another sequence
// number before the right one, default 1), "short" (the reply cut to
// "bytes"), "oversized" (the reply declares and carries "length" bytes),
// "drop" (no reply), "corrupt" (the reply's byte "at" flipped as it goes
// out, encrypted or not; a negative "at" counts from the end, default -1:
// the last byte of the tag), "refuse" (the controller does nothing and
// answers with the command status or event-log result "status"), "clear"
// (on a secured connection the reply goes out unsealed, in place of the
// sealed one, whose counter value is used up all the same; with "stamp" the
// reply carries that command); read
// "nothing-ready", "io-error". "bytes" also cuts the reply of "error" and
// "oversized".
//
//   {"on": "request", "method": "PATCH", "path": "/redfish/v1/Systems/1",
//    (optional: any when absent; a path ending in "*" matches what begins so)
//    "session": "3", "user": "admin",   (optional: one client's requests only)
//    "skip": n, "times": n, "answer": ...}
//
// Answers to a request: "status" (answers "status" with "body", a JSON
// value or a text, and "headers", {name: value}, in place of the model;
// nothing changes), "drop" (the
// connection closes without an answer; nothing changes), and, after the
// model did its work: "delay" (the answer waits "ms" on the controller's
// clock, or until the rule is cleared or replaced), "short" (only
// "bytes" of the body go out, then the connection closes), "corrupt" (the
// body's bytes are damaged, its length kept), "chunked" (the body goes in
// chunks of the "chunks" sizes, the rest in one more), "endless-header" (a
// header line of "bytes", default 1 MiB, comes first), "unframed" (the body
// goes without Content-Length or chunks, and the closing of the connection
// ends it).
struct FaultRule {
    int64_t id = 0;        // given by the table, never reused; kept when the rule is replaced
    int64_t instance = 0;  // this rule as it was given, never reused (a replacement is another)
    FaultEvent on = FaultEvent::Write;
    int device = -1;
    int service = -1;
    int command = -1;
    int64_t skip = 0;
    int64_t times = 1;
    std::string answer;
    int64_t count = 1;
    int64_t bytes = -1;
    int64_t length = -1;
    uint32_t code = 0xFFFF0001;
    int64_t at = -1;
    int64_t stamp = -1;  // "clear": the command the reply carries; -1 its own
    std::string method;
    std::string path;
    std::optional<std::string> session;  // only requests under this session
    std::optional<std::string> user;     // only requests of this user
    int status = -1;
    uint32_t commandStatus = 0;  // "refuse": the status word of the reply
    Json::Value body;
    std::vector<std::pair<std::string, std::string>> headers;  // of a "status" answer
    int64_t ms = 0;
    std::vector<int64_t> chunks;
    int64_t seen = 0;   // matching calls so far
    Json::Value given;  // the rule as it was given

    bool matches(const FaultCall& call) const;
    // could still answer a call
    bool armed() const { return times == 0 || seen < skip + times; }

    // throws std::invalid_argument on an unknown member, event or answer
    static FaultRule parse(const Json::Value& rule, const std::string& where);
};

class CFaultTable {
public:
    // the rule's new id
    int64_t add(FaultRule rule);
    // the rule of that id takes the new one's place (and its id); false when none has it
    bool replace(int64_t id, FaultRule rule);
    bool remove(int64_t id);
    void clear() { m_rules.clear(); }
    // the rule given as that instance is in the table
    bool holdsInstance(int64_t instance) const;
    const std::vector<FaultRule>& rules() const { return m_rules; }
    // every rule a scenario gives replaces the table; ids go on from the old one's
    void takeRules(const CFaultTable& other);

    // Counts the call on every rule that matches it and returns the first
    // of those whose turn it is; nothing when no rule answers it.
    std::optional<FaultRule> match(const FaultCall& call);
    // some rule could still answer a call of that event on that device
    bool armed(FaultEvent event, int device) const;

private:
    std::vector<FaultRule> m_rules;
    int64_t m_nextId = 1;
    int64_t m_nextInstance = 1;
};

// a rule as the control endpoint lists it: what was given, its id and the calls it saw
Json::Value faultRuleJson(const FaultRule& rule);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CFAULTTABLE_H
