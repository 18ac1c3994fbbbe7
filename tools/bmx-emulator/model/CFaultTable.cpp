/*
 * Reads fault rules from JSON and decides which rule, if one, answers a call. FaultRule::parse
 * checks a rule completely before CFaultTable takes it and gives it its id and instance. For a
 * call, match() tests the rules in table order, counts the call on those that fit and returns a
 * copy of the first whose turn it is. Carrying out the answer is left to the caller. The counters
 * in seen drive both match() and armed(), so the order and number of match() calls decide the
 * outcome.
 */
#include "model/CFaultTable.h"

#include <strings.h>

#include <stdexcept>

#include "model/CBmxScenario.h"
#include "model/RedfishExchange.h"

namespace bmxemu {

namespace {

// what one answer of the device socket can still carry
constexpr int64_t kMaxOversizedLength = 65000;
// a delay may outlast any client's time limit; a day bounds a misspelt one
constexpr int64_t kMaxDelayMs = 86400000;
constexpr int64_t kEndlessHeaderBytes = 1048576;
constexpr int64_t kLargestCommand = 0xFFFF;

// Ties the text of "on" to its event and to the answers that event accepts.
struct EventAnswers {
    const char* name;
    FaultEvent event;
    std::vector<std::string> answers;
};

// parse() accepts just what is listed here, so a new answer must be added under its event. The
// same word can be valid for one event and not for another: "busy" fits "open" and "write" but not
// "read".
const std::vector<EventAnswers>& eventTable() {
    static const std::vector<EventAnswers> kTable = {
        {"open", FaultEvent::Open, {"busy", "denied", "io-error"}},
        {"write",
         FaultEvent::Write,
         {"busy", "io-error", "error", "wrong-sequence", "short", "oversized", "drop", "corrupt",
          "refuse", "clear"}},
        {"read", FaultEvent::Read, {"nothing-ready", "io-error"}},
        {"request",
         FaultEvent::Request,
         {"status", "drop", "delay", "stall", "short", "corrupt", "chunked", "endless-header",
          "unframed"}},
    };
    return kTable;
}

}  // namespace

namespace {

// An empty pattern matches any path. With a trailing "*", the rest is compared as a prefix,
// ignoring case: "/redfish/v1/Sys*" compares the first 15 characters, and "*" alone matches every
// path. Without it, both sides are compared through keyOf.
bool pathMatches(const std::string& pattern, const std::string& path) {
    if (pattern.empty()) {
        return true;
    }
    if (pattern.back() == '*') {
        const std::string prefix = pattern.substr(0, pattern.size() - 1);
        return path.size() >= prefix.size() &&
               strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) == 0;
    }
    return keyOf(pattern) == keyOf(path);
}

}  // namespace

// All the conditions must hold; a negative number or an empty method or path sets no limit.
// Session and user are optionals, so an empty text there is still a limit: a session of "" matches
// no call, since the call's session id must not be empty, while a user of "" matches calls that
// name no user.
bool FaultRule::matches(const FaultCall& call) const {
    return on == call.event && (device < 0 || device == call.device) &&
           (service < 0 || service == call.service) && (command < 0 || command == call.command) &&
           (method.empty() || strcasecmp(method.c_str(), call.method.c_str()) == 0) &&
           pathMatches(path, call.path) &&
           (!session || (call.knownSession && !call.session.empty() && *session == call.session)) &&
           (!user || *user == call.user);
}

// Works in order: member names, event, answer, values, then the ranges each answer needs. It
// either returns a complete rule or throws, so a caller never gets half a rule. The id and
// instance stay 0 until a table sets them.
FaultRule FaultRule::parse(const Json::Value& value, const std::string& where) {
    checkMembers(value,
                 {"on",    "device", "service", "command", "skip", "times",  "answer", "count",
                  "bytes", "length", "code",    "method",  "path", "status", "body",   "headers",
                  "ms",    "chunks", "at",      "session", "user", "stamp"},
                 where);
    FaultRule rule;
    rule.given = value;
    const std::string on = memberText(value, "on", "", where);
    const EventAnswers* event = nullptr;
    for (const EventAnswers& candidate : eventTable()) {
        if (on == candidate.name) {
            event = &candidate;
        }
    }
    if (event == nullptr) {
        throw std::invalid_argument(where +
                                    ".on must be \"open\", \"write\", \"read\" or \"request\"");
    }
    rule.on = event->event;
    rule.answer = memberText(value, "answer", "", where);
    bool known = false;
    for (const std::string& answer : event->answers) {
        known = known || answer == rule.answer;
    }
    // A missing "answer" reads as an empty text, which is in no list, so it is refused here too.
    if (!known) {
        throw std::invalid_argument(where + ".answer \"" + rule.answer + "\" is not an answer to " +
                                    on);
    }
    rule.device = int(memberInt(value, "device", -1, where));
    rule.service = int(memberInt(value, "service", -1, where));
    rule.command = int(memberInt(value, "command", -1, where));
    rule.skip = memberInt(value, "skip", 0, where);
    rule.times = memberInt(value, "times", 1, where);
    rule.count = memberInt(value, "count", 1, where);
    rule.bytes = memberInt(value, "bytes", -1, where);
    rule.length = memberInt(value, "length", -1, where);
    rule.code = uint32_t(memberInt(value, "code", 0xFFFF0001, where));
    rule.at = memberInt(value, "at", -1, where);
    rule.stamp = memberInt(value, "stamp", -1, where);
    // Tests for the member and not the value, because the default of -1 must pass for other
    // answers while a "stamp" of -1 written in the rule must not.
    if (value.isMember("stamp") &&
        (rule.answer != "clear" || rule.stamp < 0 || rule.stamp > kLargestCommand)) {
        throw std::invalid_argument(where + ": \"stamp\" is a command from 0 to 0xFFFF, for a " +
                                    "\"clear\" answer");
    }
    rule.method = memberText(value, "method", "", where);
    rule.path = memberText(value, "path", "", where);
    // The optional is set only when the member is present, which keeps "any session" apart from an
    // empty session text.
    if (value.isMember("session")) {
        rule.session = memberText(value, "session", "", where);
    }
    if (value.isMember("user")) {
        rule.user = memberText(value, "user", "", where);
    }
    if ((rule.session || rule.user) && rule.on != FaultEvent::Request) {
        throw std::invalid_argument(where + ": \"session\" and \"user\" limit request rules");
    }
    // One member feeds two fields: the signed status used for HTTP answers and the 32-bit command
    // status of "refuse". Without the member the latter would be 0xFFFFFFFF, hence the check that
    // "refuse" has one.
    const int64_t status = memberInt(value, "status", -1, where);
    rule.status = int(status);
    rule.commandStatus = uint32_t(status);
    if (rule.answer == "refuse" && !value.isMember("status")) {
        throw std::invalid_argument(where + ": \"refuse\" needs the \"status\" to answer");
    }
    rule.body = value.get("body", Json::Value());
    if (value.isMember("headers")) {
        const Json::Value& headers = value["headers"];
        // A value that is not an object yields an empty list of names here, so the loop is skipped
        // and the check after it reports the error.
        for (const std::string& name :
             headers.isObject() ? headers.getMemberNames() : std::vector<std::string>()) {
            if (!headers[name].isString()) {
                throw std::invalid_argument(where + ".headers maps names to texts");
            }
            rule.headers.emplace_back(name, headers[name].asString());
        }
        if (!headers.isObject() || rule.answer != "status") {
            throw std::invalid_argument(where + ".headers: an object, for a \"status\" answer");
        }
    }
    rule.ms = memberInt(value, "ms", 0, where);
    if (value.isMember("chunks")) {
        const Json::Value& chunks = value["chunks"];
        // The isArray() test in the condition keeps a value of another type from being indexed; it
        // is refused below, as is an empty list.
        for (Json::ArrayIndex i = 0; chunks.isArray() && i < chunks.size(); ++i) {
            if (!chunks[i].isIntegral() || chunks[i].asInt64() < 1) {
                throw std::invalid_argument(where + ".chunks holds sizes of 1 or more");
            }
            rule.chunks.push_back(chunks[i].asInt64());
        }
        if (!chunks.isArray() || rule.chunks.empty()) {
            throw std::invalid_argument(where + ".chunks must be a list of sizes");
        }
    }
    // Filled in here because the default of -1 for "bytes" means "not given".
    if (rule.answer == "endless-header" && rule.bytes < 0) {
        rule.bytes = kEndlessHeaderBytes;
    }
    if (rule.skip < 0 || rule.times < 0 || rule.count < 1) {
        throw std::invalid_argument(where +
                                    ": skip and times cannot be negative, count is 1 or more");
    }
    if (rule.answer == "stall" && (rule.bytes < 0 || rule.ms < 0 || rule.ms > kMaxDelayMs)) {
        throw std::invalid_argument(where + ": \"stall\" needs \"bytes\" and \"ms\" up to " +
                                    std::to_string(kMaxDelayMs));
    }
    // The defaults of -1 make these values compulsory: a missing "bytes" is below 0 and a missing
    // "length" below 8.
    if ((rule.answer == "short" && rule.bytes < 0) ||
        (rule.answer == "oversized" && (rule.length < 8 || rule.length > kMaxOversizedLength))) {
        throw std::invalid_argument(where + ": \"short\" needs \"bytes\", \"oversized\" a " +
                                    "\"length\" from 8 to " + std::to_string(kMaxOversizedLength));
    }
    // A missing "status" is -1 and fails the range, but a "delay" without "ms" passes with a wait
    // of 0.
    if ((rule.answer == "status" && (rule.status < 100 || rule.status > 599)) ||
        (rule.answer == "delay" && (rule.ms < 0 || rule.ms > kMaxDelayMs)) ||
        (rule.answer == "chunked" && rule.chunks.empty())) {
        throw std::invalid_argument(where + ": \"status\" needs a \"status\" from 100 to 599, " +
                                    "\"delay\" \"ms\" up to " + std::to_string(kMaxDelayMs) +
                                    ", \"chunked\" its \"chunks\"");
    }
    return rule;
}

// Both counters only go up, so removing or clearing rules does not free an id for reuse. The id is
// read back from the table because rule has been moved from.
int64_t CFaultTable::add(FaultRule rule) {
    rule.id = m_nextId++;
    rule.instance = m_nextInstance++;
    m_rules.push_back(std::move(rule));
    return m_rules.back().id;
}

// Keeps the id and the place in the order, but takes a new instance and the new rule's own seen
// count. A newly parsed rule starts at 0, so its skip and times begin afresh.
bool CFaultTable::replace(int64_t id, FaultRule rule) {
    for (FaultRule& held : m_rules) {
        if (held.id == id) {
            rule.id = id;
            rule.instance = m_nextInstance++;
            held = std::move(rule);
            return true;
        }
    }
    return false;
}

bool CFaultTable::remove(int64_t id) {
    for (auto rule = m_rules.begin(); rule != m_rules.end(); ++rule) {
        if (rule->id == id) {
            m_rules.erase(rule);
            // Returns at once, since erase has made the iterator invalid.
            return true;
        }
    }
    return false;
}

// Tells whether a rule picked earlier is still in force. An id could not show this, because a
// replacement keeps it; the instance is gone after a replacement, a removal or a clear.
bool CFaultTable::holdsInstance(int64_t instance) const {
    for (const FaultRule& rule : m_rules) {
        if (rule.instance == instance) {
            return true;
        }
    }
    return false;
}

// The copies get ids from this table's counters, not those they had in other: if the next id is 4,
// two rules become 4 and 5. The table is emptied first, so other must be a different table.
void CFaultTable::takeRules(const CFaultTable& other) {
    m_rules.clear();
    for (const FaultRule& rule : other.m_rules) {
        add(rule);
    }
}

Json::Value faultRuleJson(const FaultRule& rule) {
    Json::Value value(Json::objectValue);
    value["id"] = Json::Int64(rule.id);
    value["rule"] = rule.given;
    value["seen"] = Json::Int64(rule.seen);
    return value;
}

// A rule is counted even when an earlier one answers, so turns can pass unused: of two rules that
// match the same calls with the default times of 1, the first answers call one and the second
// never answers.
std::optional<FaultRule> CFaultTable::match(const FaultCall& call) {
    std::optional<FaultRule> answering;
    for (FaultRule& rule : m_rules) {
        if (!rule.matches(call)) {
            continue;
        }
        ++rule.seen;
        // With skip 1 and times 2, call 1 passes, calls 2 and 3 are answered and call 4 passes
        // again. With times 0 there is no upper end.
        const bool turn =
            rule.seen > rule.skip && (rule.times == 0 || rule.seen <= rule.skip + rule.times);
        if (turn && !answering) {
            // A copy, so changes to the table afterwards do not alter the answer being given.
            answering = rule;
        }
    }
    return answering;
}

// Counts nothing and looks only at event and device. A rule still in its skip stretch is armed,
// and true does not promise that a given call will match its service or command.
bool CFaultTable::armed(FaultEvent event, int device) const {
    for (const FaultRule& rule : m_rules) {
        if (rule.on == event && (rule.device < 0 || rule.device == device) && rule.armed()) {
            return true;
        }
    }
    return false;
}

}  // namespace bmxemu
