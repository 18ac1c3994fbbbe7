#ifndef ORQ_KXSRV_TEXTBUFFER_H
#define ORQ_KXSRV_TEXTBUFFER_H

#include <cstdint>
#include <cstring>

// The controller library's text type, in the least form the program's
// constants need: a text that refers to a literal without owning it
// (capacity 0). The growable operations arrive with the library core.
namespace kxsrv {

struct TextBuffer {
    uint32_t length;
    uint32_t capacity;  // 0: the characters are borrowed, not owned
    char* data;         // never null

    // A borrowed view of a literal; destroying it frees nothing.
    static TextBuffer borrowed(const char* literal) {
        return TextBuffer{static_cast<uint32_t>(std::strlen(literal)), 0,
                          const_cast<char*>(literal)};
    }
};

}  // namespace kxsrv

#endif  // ORQ_KXSRV_TEXTBUFFER_H
