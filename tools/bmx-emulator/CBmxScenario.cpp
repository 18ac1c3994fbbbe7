/*
 * Turns scenario text into a JSON object and gives the readers of its parts strict access to the
 * members. The file reader hands its text to the parser, and the member helpers return a fallback
 * for an absent member but throw std::invalid_argument for one of the wrong type. The where
 * argument is the path put into each message, so an error names the spot in the scenario.
 */
#include "CBmxScenario.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bmxemu {

Json::Value parseScenarioText(const std::string& text) {
    Json::CharReaderBuilder builder;
    // With these settings {"a": 1, "a": 2} is refused instead of one value quietly winning, and so
    // is text that follows the root value.
    builder["strictRoot"] = true;
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    Json::Value root;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &root, &errors)) {
        throw std::invalid_argument("scenario is not JSON: " + errors);
    }
    checkObject(root, "scenario");
    return root;
}

Json::Value readScenarioFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::invalid_argument("cannot read the scenario file " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseScenarioText(text.str());
}

void checkObject(const Json::Value& value, const std::string& where) {
    if (!value.isObject()) {
        throw std::invalid_argument(where + " must be a JSON object");
    }
}

// Absent members are fine here; only names outside the allowed list are refused, so a misspelt
// setting cannot pass as a default.
void checkMembers(const Json::Value& object, std::initializer_list<const char*> allowed,
                  const std::string& where) {
    checkObject(object, where);
    for (const std::string& name : object.getMemberNames()) {
        bool known = false;
        for (const char* candidate : allowed) {
            known = known || name == candidate;
        }
        if (!known) {
            throw std::invalid_argument(where + " has an unknown member \"" + name + "\"");
        }
    }
}

int64_t memberInt(const Json::Value& object, const char* name, int64_t fallback,
                  const std::string& where) {
    if (!object.isMember(name)) {
        return fallback;
    }
    const Json::Value& value = object[name];
    if (value.isIntegral()) {
        return value.asInt64();
    }
    if (value.isString()) {
        const std::string text = value.asString();
        size_t used = 0;
        try {
            // Base 0 lets the prefix choose the base: "0x10" gives 16 and "010" gives 8. For
            // "12ab" only two of four characters are used, so it falls through to the throw, as do
            // empty and overflowing texts, whose exceptions are swallowed below.
            const long long parsed = std::stoll(text, &used, 0);
            if (used == text.size()) {
                return parsed;
            }
        } catch (const std::exception&) {
        }
    }
    throw std::invalid_argument(where + "." + name + " must be an integer");
}

bool memberBool(const Json::Value& object, const char* name, bool fallback,
                const std::string& where) {
    if (!object.isMember(name)) {
        return fallback;
    }
    if (!object[name].isBool()) {
        throw std::invalid_argument(where + "." + name + " must be true or false");
    }
    return object[name].asBool();
}

std::string memberText(const Json::Value& object, const char* name, const std::string& fallback,
                       const std::string& where) {
    if (!object.isMember(name)) {
        return fallback;
    }
    if (!object[name].isString()) {
        throw std::invalid_argument(where + "." + name + " must be a text");
    }
    return object[name].asString();
}

}  // namespace bmxemu
