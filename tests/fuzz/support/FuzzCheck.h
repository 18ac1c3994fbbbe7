#ifndef ORQ_TESTS_FUZZCHECK_H
#define ORQ_TESTS_FUZZCHECK_H

#include <QString>

// A property of a parser that an input broke: prints the rule and what was
// seen, then aborts, so libFuzzer keeps the input like a crash.
[[noreturn]] void fuzzFinding(const char* rule, const QString& seen);

#define ORQ_FUZZ_CHECK(condition, seen)      \
    do {                                     \
        if (!(condition)) {                  \
            fuzzFinding(#condition, (seen)); \
        }                                    \
    } while (false)

#endif  // ORQ_TESTS_FUZZCHECK_H
