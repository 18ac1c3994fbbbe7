#ifndef ORQ_BMXEMU_CFAULTTABLE_H
#define ORQ_BMXEMU_CFAULTTABLE_H

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bmxemu {

// The calls a fault rule can answer.
enum class FaultEvent { Open, Write, Read };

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
// the last byte of the tag); read "nothing-ready", "io-error". "bytes" also
// cuts the reply of "error" and "oversized".
struct FaultRule {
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
    int64_t seen = 0;  // matching calls so far

    bool matches(FaultEvent event, int deviceNumber, int serviceId, int commandCode) const;
    // could still answer a call
    bool armed() const { return times == 0 || seen < skip + times; }

    // throws std::invalid_argument on an unknown member, event or answer
    static FaultRule parse(const Json::Value& rule, const std::string& where);
};

class CFaultTable {
public:
    void add(const FaultRule& rule) { m_rules.push_back(rule); }
    void clear() { m_rules.clear(); }

    // Counts the call on every rule that matches it and returns the first
    // of those whose turn it is; nothing when no rule answers it.
    std::optional<FaultRule> match(FaultEvent event, int device, int service = -1,
                                   int command = -1);
    // some rule could still answer a call of that event on that device
    bool armed(FaultEvent event, int device) const;

private:
    std::vector<FaultRule> m_rules;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CFAULTTABLE_H
