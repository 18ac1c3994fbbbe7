/*
 * Reads scenario JSON strictly and gives the typed accessors with which the parts of a scenario
 * are taken apart. Text is parsed to a root object first; the callers then check the member names
 * of each object and fetch values with a fallback for those left out. The argument naming the
 * place in the scenario is carried along only to build the error message, and what these checks
 * refuse is reported as std::invalid_argument. Content for blobs and the like can be written as
 * text, as Base64 or as a mere size.
 */
#include "model/CBmxScenario.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace bmxemu {

Json::Value parseScenarioText(const std::string& text) {
    Json::CharReaderBuilder builder;
    // Limits the root to an object or an array; the check after parsing then refuses the array.
    builder["strictRoot"] = true;
    // Without this a repeated member would silently override the earlier one.
    builder["rejectDupKeys"] = true;
    // Refuses anything that follows the root value, such as a second object.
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
    // Binary mode keeps the bytes as they are, without newline translation.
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

// Refusing unknown names turns a misspelled member into an error, where the accessors would
// quietly use the fallback. The object check comes first because getMemberNames cannot be used on
// a list or a text.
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

// The fallback stands in only for a missing member; one that is present but null, or a fraction
// such as 1.5, throws. Integers may also be given as text, which allows hexadecimal, a notation
// JSON numbers lack.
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
            // Base 0 takes the base from the prefix: "0x1FF" gives 511, "10" gives 10 and "010"
            // gives 8. The count of characters used exposes trailing text, as in "12ab", where
            // stoll alone would return 12. Its exceptions for no digits or overflow are swallowed
            // and end in the common error below.
            const long long parsed = std::stoll(text, &used, 0);
            if (used == text.size()) {
                return parsed;
            }
        } catch (const std::exception&) {
        }
    }
    throw std::invalid_argument(where + "." + name + " must be an integer");
}

// Strict about the type: 0, 1 and "true" are refused.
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

// Depends on the size alone, so the same content can be produced again for comparison.
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The i / 251 term breaks the repetition every 256 bytes that the multiplication alone
        // would have: byte 0 is 7, but byte 256 is 8. A block put in the wrong place therefore
        // tends to show.
        bytes[i] = char((i * 131 + i / 251 + 7) & 0xFF);
    }
    return bytes;
}

// A plain text stands for itself; otherwise an object names one source. The extra names are merely
// let through for the caller to read, and an object without a source gives empty content.
std::string scenarioContent(const Json::Value& value, std::initializer_list<const char*> extra,
                            const std::string& where) {
    if (value.isString()) {
        return value.asString();
    }
    std::vector<const char*> allowed = {"text", "base64", "size"};
    allowed.insert(allowed.end(), extra.begin(), extra.end());
    checkObject(value, where);
    for (const std::string& name : value.getMemberNames()) {
        bool known = false;
        for (const char* candidate : allowed) {
            known = known || name == candidate;
        }
        if (!known) {
            throw std::invalid_argument(where + " has an unknown member \"" + name + "\"");
        }
    }
    const int given =
        int(value.isMember("text")) + int(value.isMember("base64")) + int(value.isMember("size"));
    if (given > 1) {
        throw std::invalid_argument(where + ": one of \"text\", \"base64\" and \"size\"");
    }
    if (value.isMember("size")) {
        const int64_t size = memberInt(value, "size", 0, where);
        // Checked before the conversion to size_t, where a negative size would become a huge one.
        if (size < 0 || size > kMaxContentBytes) {
            throw std::invalid_argument(where + ".size must be 0 to " +
                                        std::to_string(kMaxContentBytes));
        }
        return patternBytes(size_t(size));
    }
    if (value.isMember("base64")) {
        const std::string text = memberText(value, "base64", "", where);
        // Four characters decode to three bytes; the extra three keep the buffer from being empty
        // for very short input.
        std::string bytes(text.size() / 4 * 3 + 3, '\0');
        const int decoded =
            text.empty() ? 0
                         : EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                           reinterpret_cast<const unsigned char*>(text.data()),
                                           int(text.size()));
        // The length is checked as well because the decoder trims white space at the ends: "QUJD"
        // followed by a newline would decode, but has five characters and is refused.
        if (decoded < 0 || text.size() % 4 != 0) {
            throw std::invalid_argument(where + ".base64 is not Base64");
        }
        // the decoder counts the padding as bytes
        const size_t padding = text.empty()
                                   ? 0
                                   : size_t(text.back() == '=') +
                                         size_t(text.size() > 1 && text[text.size() - 2] == '=');
        // "QQ==" decodes to 3 bytes with 2 of padding, which leaves the single byte "A".
        bytes.resize(size_t(decoded) - padding);
        return bytes;
    }
    return memberText(value, "text", "", where);
}

}  // namespace bmxemu
