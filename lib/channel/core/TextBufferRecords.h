#ifndef ORQ_KXSRV_TEXTBUFFERRECORDS_H
#define ORQ_KXSRV_TEXTBUFFERRECORDS_H

#include <cstdint>
#include <vector>

#include "core/TextBuffer.h"

// Small records made of text buffers. Members are destroyed in the reverse
// order of their construction, so each record gives its texts back last to first.
namespace kxsrv {

struct TextBufferPair {
    TextBuffer first;   // a header's name, or a key
    TextBuffer second;  // its value

    TextBufferPair() = default;
    TextBufferPair(const TextBuffer& name, const TextBuffer& value) : first(name), second(value) {}
    TextBufferPair(const TextBufferPair& other) = default;
    // moves both texts (a borrowed one stays borrowed) and leaves the source empty
    TextBufferPair(TextBufferPair&& other) noexcept = default;
    TextBufferPair& operator=(const TextBufferPair& other) = default;
    TextBufferPair& operator=(TextBufferPair&& other) noexcept = default;
};
static_assert(sizeof(TextBufferPair) == 32, "pairs are kept 32 bytes each in header lists");
static_assert(sizeof(TextBuffer) == 16, "text buffers are kept 16 bytes each in lists");

// the value of a map from a text to a pair
struct TextBufferTriple {
    TextBuffer text;
    TextBufferPair pair;

    TextBufferTriple() = default;
    TextBufferTriple(const TextBufferTriple& other) = default;
};

// any record of three consecutive text buffers
struct TextBufferRecord3 {
    TextBuffer first;
    TextBuffer second;
    TextBuffer third;
};

struct NamedValue16 {
    TextBuffer name;
    TextBuffer text;
    uint16_t value = 0;
};

class TextBufferVector : public std::vector<TextBuffer> {
public:
    using std::vector<TextBuffer>::vector;
    TextBufferVector() = default;
    TextBufferVector(const TextBufferVector&) = default;
    TextBufferVector& operator=(const TextBufferVector&) = default;
    ~TextBufferVector() {
        while (!empty()) {
            pop_back();
        }
    }
};

}  // namespace kxsrv

namespace BMX {
namespace VNIC {

// how a function is to log in to the controller; all empty and kind 0 when constructed
struct LoginCredentials {
    kxsrv::TextBuffer salt;      // for an application-token login
    kxsrv::TextBuffer userName;  // for a user-name login
    kxsrv::TextBuffer password;
    uint8_t kind = 0;  // 0 user name and password, 1 application token with the salt
};

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_KXSRV_TEXTBUFFERRECORDS_H
