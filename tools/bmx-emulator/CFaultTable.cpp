/*
 * Reads fault rules from JSON and decides which rule answers a call. parse checks a rule against
 * the table of answers each event allows, so the table holds only answers that fit their event
 * when its rules come from there. match then counts every matching call in the rule's seen, and
 * that count together with skip and times decides whose turn it is. armed reads the same count
 * without changing it.
 */
#include "CFaultTable.h"

#include <stdexcept>

#include "CBmxScenario.h"

namespace bmxemu {

namespace {

// what one answer of the device socket can still carry
constexpr int64_t kMaxOversizedLength = 65000;

struct EventAnswers {
    const char* name;
    FaultEvent event;
    std::vector<std::string> answers;
};

const std::vector<EventAnswers>& eventTable() {
    static const std::vector<EventAnswers> kTable = {
        {"open", FaultEvent::Open, {"busy", "denied", "io-error"}},
        {"write",
         FaultEvent::Write,
         {"busy", "io-error", "error", "wrong-sequence", "short", "oversized", "drop", "corrupt"}},
        {"read", FaultEvent::Read, {"nothing-ready", "io-error"}},
    };
    return kTable;
}

}  // namespace

// A negative field in the rule matches anything, but a negative argument is no wildcard: a rule
// with service 4 does not match a call reported with service -1.
bool FaultRule::matches(FaultEvent event, int deviceNumber, int serviceId, int commandCode) const {
    return on == event && (device < 0 || device == deviceNumber) &&
           (service < 0 || service == serviceId) && (command < 0 || command == commandCode);
}

FaultRule FaultRule::parse(const Json::Value& value, const std::string& where) {
    checkMembers(value,
                 {"on", "device", "service", "command", "skip", "times", "answer", "count", "bytes",
                  "length", "code", "at"},
                 where);
    FaultRule rule;
    const std::string on = memberText(value, "on", "", where);
    const EventAnswers* event = nullptr;
    for (const EventAnswers& candidate : eventTable()) {
        if (on == candidate.name) {
            event = &candidate;
        }
    }
    if (event == nullptr) {
        throw std::invalid_argument(where + ".on must be \"open\", \"write\" or \"read\"");
    }
    rule.on = event->event;
    rule.answer = memberText(value, "answer", "", where);
    bool known = false;
    // The answer must belong to this event, so "short" is refused for "open". A missing answer is
    // an empty text and is refused here too.
    for (const std::string& answer : event->answers) {
        known = known || answer == rule.answer;
    }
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
    // times may be 0, which stands for no end, whereas a count of 0 is refused.
    if (rule.skip < 0 || rule.times < 0 || rule.count < 1) {
        throw std::invalid_argument(where +
                                    ": skip and times cannot be negative, count is 1 or more");
    }
    // The defaults of -1 let these tests catch an absent "bytes" or "length" as well as a bad one.
    if ((rule.answer == "short" && rule.bytes < 0) ||
        (rule.answer == "oversized" && (rule.length < 8 || rule.length > kMaxOversizedLength))) {
        throw std::invalid_argument(where + ": \"short\" needs \"bytes\", \"oversized\" a " +
                                    "\"length\" from 8 to " + std::to_string(kMaxOversizedLength));
    }
    return rule;
}

std::optional<FaultRule> CFaultTable::match(FaultEvent event, int device, int service,
                                            int command) {
    std::optional<FaultRule> answering;
    for (FaultRule& rule : m_rules) {
        if (!rule.matches(event, device, service, command)) {
            continue;
        }
        // Counted even when an earlier rule already answers. Of two rules that both match and have
        // skip 0 and times 1, the first answers call 1 and the second has used up its turn by call
        // 2.
        ++rule.seen;
        // With skip 2 and times 3, calls 1 and 2 pass, calls 3 to 5 are answered and call 6 passes
        // again.
        const bool turn =
            rule.seen > rule.skip && (rule.times == 0 || rule.seen <= rule.skip + rule.times);
        if (turn && !answering) {
            answering = rule;
        }
    }
    return answering;
}

// Leaves service and command out, so true means only that some call of this event on this device
// might still be answered.
bool CFaultTable::armed(FaultEvent event, int device) const {
    for (const FaultRule& rule : m_rules) {
        if (rule.on == event && (rule.device < 0 || rule.device == device) && rule.armed()) {
            return true;
        }
    }
    return false;
}

}  // namespace bmxemu
