#ifndef ORQ_BMXEMU_CBMXSCENARIO_H
#define ORQ_BMXEMU_CBMXSCENARIO_H

#include <json/json.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// Reading scenarios: JSON text, strict about names, so a misspelt key in a
// test fails the test instead of being ignored. Every error is a
// std::invalid_argument that says where.
namespace bmxemu {

Json::Value parseScenarioText(const std::string& text);
Json::Value readScenarioFile(const std::string& path);

// fails on a member of object not in allowed
void checkMembers(const Json::Value& object, std::initializer_list<const char*> allowed,
                  const std::string& where);
void checkObject(const Json::Value& value, const std::string& where);
// a member's value, or fallback when absent; numbers may also be given as "0x..." texts
int64_t memberInt(const Json::Value& object, const char* name, int64_t fallback,
                  const std::string& where);
bool memberBool(const Json::Value& object, const char* name, bool fallback,
                const std::string& where);
std::string memberText(const Json::Value& object, const char* name, const std::string& fallback,
                       const std::string& where);
// The bytes of a stored object (a blob, a repository file): a text as it
// stands, or {"text": ...}, {"base64": ...} or {"size": n} (n bytes of
// patternBytes), with extra members allowed only where named in extra.
std::string scenarioContent(const Json::Value& value, std::initializer_list<const char*> extra,
                            const std::string& where);
// a run of bytes that no two offsets of a short stretch share, for large contents
std::string patternBytes(size_t size);
// the largest content a scenario may give (room for the download benchmarks)
inline constexpr int64_t kMaxContentBytes = 1024 * 1024 * 1024;

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CBMXSCENARIO_H
