/*
 * Implements a growable text whose storage is either owned or merely borrowed, with capacity 0 as
 * the mark of borrowed. Changes to the size go through Reserve, which allocates or copies, and
 * SetLength, which then records the length and writes the terminator; assignment, formatting and
 * appending are built on these two. Code that writes characters must first make sure the storage
 * is owned, since a borrowed pointer may refer to a literal. Resizing to 0 gives the storage back
 * and returns to the shared empty text. Searches and comparisons read the characters in place and
 * never copy.
 */
#include "core/TextBuffer.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Memory.h"

namespace kxsrv {

const char EmptyText[1] = {'\0'};

namespace {

// lengths are 32-bit, and m = n + 1 must fit as well
constexpr size_t kMaxTextLength = 0xFFFFFFFEu;

// allocation in bytes, terminator included, for n characters
size_t textAllocation(size_t n, bool exact) {
    if (n > kMaxTextLength) {
        throw std::bad_alloc();
    }
    // One byte more than the characters, for the terminator: 20 characters need m = 21. An exact
    // request above the small-block limit gets just m bytes, while the others are rounded up so
    // that repeated appends reallocate less often.
    const size_t m = n + 1;
    if (m < kSmallBlockLimit) {
        return size_t(SmallBlockFor(m));
    }
    return exact ? m : size_t(PowerOfTwoAbove(m));
}

char* emptyData() {
    // The cast only satisfies the type of data; capacity 0 goes with this pointer and keeps
    // writers and FreeMemory away from it.
    return const_cast<char*>(EmptyText);
}

// ends an argument list however the formatting ends (it may throw std::bad_alloc)
struct ArgumentsEnd {
    va_list& arguments;
    ~ArgumentsEnd() { va_end(arguments); }
};

}  // namespace

TextBuffer::TextBuffer() : length(0), capacity(0), data(emptyData()) {}

TextBuffer::TextBuffer(size_t reserved) : TextBuffer() {
    InitWithCapacity(reserved);
}

TextBuffer::TextBuffer(const char* text) : TextBuffer() {
    if (text != nullptr && text[0] != '\0') {
        // The delegated constructor has already finished, so if this allocation throws, the
        // destructor still runs on a valid empty text.
        SetLength(std::strlen(text), true);
        std::memcpy(data, text, length);
    }
}

void TextBuffer::formatNew(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ArgumentsEnd end{arguments};
    try {
        FormatV(format, arguments);
    } catch (...) {
        becomeEmpty();
        throw;
    }
}

TextBuffer::TextBuffer(const TextBuffer& other) : TextBuffer() {
    if (other.length != 0) {
        SetLength(other.length, true);
        std::memcpy(data, other.data, length);
    }
}

TextBuffer::TextBuffer(const TextBuffer& source, size_t position, size_t count) : TextBuffer() {
    // Clamping position first keeps the subtraction below from wrapping: a position past the end
    // gives count 0 and an empty text.
    position = std::min<size_t>(position, source.length);
    count = std::min<size_t>(count, source.length - position);
    if (count != 0) {
        SetLength(count, true);
        std::memcpy(data, source.data + position, count);
    }
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : length(other.length), capacity(other.capacity), data(other.data) {
    other.length = 0;
    other.capacity = 0;
    other.data = emptyData();
}

TextBuffer::TextBuffer(BorrowTag, const char* literal) : TextBuffer() {
    if (literal != nullptr && literal[0] != '\0') {
        length = uint32_t(std::strlen(literal));
        // Capacity stays 0, so the literal is neither written nor freed; it must outlive this text
        // and any text moved from it.
        data = const_cast<char*>(literal);
    }
}

TextBuffer::~TextBuffer() {
    if (capacity != 0) {
        FreeMemory(data);
    }
}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
        // Frees the old storage before taking the other's, hence the self check: without it a text
        // moved onto itself would lose its characters.
        becomeEmpty();
        length = other.length;
        capacity = other.capacity;
        data = other.data;
        other.length = 0;
        other.capacity = 0;
        other.data = emptyData();
    }
    return *this;
}

void TextBuffer::becomeEmpty() {
    if (capacity != 0) {
        FreeMemory(data);
    }
    length = 0;
    capacity = 0;
    data = emptyData();
}

void TextBuffer::InitWithCapacity(size_t reserved) {
    // an initialiser of raw storage: whatever the fields held is not freed
    length = 0;
    capacity = 0;
    data = emptyData();
    if (reserved != 0) {
        Reserve(reserved, true);
        data[0] = '\0';
    }
}

// Refers to the caller's characters without copying them. They must stay alive and unchanged until
// the first change or MakeOwned, and must not lie in this buffer's own storage, which is freed
// first.
void TextBuffer::Attach(const char* text) {
    becomeEmpty();
    if (text != nullptr && text[0] != '\0') {
        length = uint32_t(std::strlen(text));
        data = const_cast<char*>(text);
    }
}

void TextBuffer::MakeOwned() {
    if (capacity != 0) {
        return;
    }
    const char* old = data;
    const uint32_t oldLength = length;
    // With capacity 0 this frees nothing, so old stays readable for the copy below. An empty text
    // ends here and still owns no storage.
    becomeEmpty();
    if (oldLength != 0) {
        Reserve(oldLength, true);
        std::memcpy(data, old, oldLength);
        length = oldLength;
        data[length] = '\0';
    }
}

// Makes room for n characters and keeps the present text. Any n above 0 turns a borrowed text into
// an owned one, because capacity 0 is always below n.
void TextBuffer::Reserve(size_t n, bool exact) {
    if (capacity >= n) {
        if (n == 0) {
            becomeEmpty();  // Reserve(0) is how a buffer gives its storage back
        }
        return;
    }
    const size_t allocation = textAllocation(n, exact);
    char* block;
    if (capacity != 0) {
        block = static_cast<char*>(ReallocateMemory(data, allocation));
    } else {
        block = static_cast<char*>(AllocateMemory(allocation));
        // Copies the terminator as well when it fits. With an allocation of 16 and a borrowed text
        // of 40, 16 bytes are copied, length drops to 15 and the last byte becomes the terminator.
        std::memcpy(block, data, std::min<size_t>(size_t(length) + 1, allocation));
        // a borrowed text longer than the storage asked for keeps what fits,
        // so that length never passes capacity
        if (length >= allocation) {
            length = uint32_t(allocation - 1);
        }
    }
    data = block;
    capacity = uint32_t(allocation - 1);
    block[allocation - 1] = '\0';
}

// Characters between the old length and a larger n are not initialised; the caller fills them in.
void TextBuffer::SetLength(size_t n, bool exact) {
    Reserve(n, exact);
    length = uint32_t(n);
    // After SetLength(0) the storage has been given back and data is EmptyText, which must not be
    // written.
    if (capacity != 0) {
        data[n] = '\0';
    }
}

void TextBuffer::Resize(size_t n) {
    if (n == 0 && capacity == 0) {
        becomeEmpty();
        return;
    }
    SetLength(n, false);
}

// Takes over the other's text rather than exchanging the two: this text is cleared first, so other
// comes out empty. With "a" here and "b" there, the result is "b" here and "" there.
void TextBuffer::Swap(TextBuffer& other) {
    Clear();
    std::swap(length, other.length);
    std::swap(capacity, other.capacity);
    std::swap(data, other.data);
}

bool TextBuffer::ownsBytes(const void* bytes) const {
    const char* p = static_cast<const char*>(bytes);
    // The upper bound includes the terminator's byte, the last one of the allocation. A borrowed
    // text counts as not owned, since growing it does not free its characters.
    return capacity != 0 && p >= data && p <= data + capacity;
}

TextBuffer& TextBuffer::Assign(const void* bytes, size_t n) {
    if (n != 0 && ownsBytes(bytes)) {
        // a part of this very text: move it first, the new length's
        // terminator would land inside it otherwise
        std::memmove(data, bytes, n);
        Resize(n);
        return *this;
    }
    Resize(n);
    MakeOwned();
    if (n != 0) {
        std::memmove(data, bytes, n);
    }
    return *this;
}

TextBuffer& TextBuffer::Assign(const char* text) {
    if (text == nullptr) {
        Resize(0);
        return *this;
    }
    return Assign(text, std::strlen(text));
}

TextBuffer& TextBuffer::Assign(const TextBuffer& other) {
    if (&other != this) {
        Assign(other.data, other.length);
    }
    return *this;
}

void TextBuffer::AssignText(const char* text, size_t n) {
    // A leading NUL counts as an empty text even when n is larger.
    if (text == nullptr || n == 0 || text[0] == '\0') {
        Resize(0);
        return;
    }
    if (ownsBytes(text)) {
        std::memmove(data, text, n);
        SetLength(n, true);
        return;
    }
    SetLength(n, true);
    std::memmove(data, text, n);
}

bool TextBuffer::AssignFromEnvironment(const char* name) {
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    if (value == nullptr) {
        // A variable that is not set leaves the present text untouched; one set to "" empties it
        // and returns true.
        return false;
    }
    Assign(value);
    return true;
}

void TextBuffer::AssignWide(const wchar_t* text) {
    if (text == nullptr) {
        Resize(0);
        return;
    }
    // The first call only measures; size_t(-1) means a character the current locale cannot
    // convert, and the text then becomes the fixed message below.
    const size_t needed = std::wcstombs(nullptr, text, 0);
    if (needed == size_t(-1)) {
        Assign("wcstombs failure!");
        return;
    }
    if (needed == 0) {
        Resize(0);
        return;
    }
    SetLength(needed, true);
    std::wcstombs(data, text, needed + 1);
}

int TextBuffer::Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ArgumentsEnd end{arguments};
    return FormatV(format, arguments);
}

// Formats into the present storage if there is some, otherwise measures first, and repeats after
// growing. No argument may point into this buffer's owned characters, because the first pass
// writes over them. An empty result and a formatting error both leave an empty text and return 0.
int TextBuffer::FormatV(const char* format, va_list arguments) {
    const uint32_t before = capacity;
    MakeOwned();
    // nothing is ever written into EmptyText: a buffer that owned nothing measures first
    size_t room = before != 0 ? size_t(capacity) + 1 : 0;
    va_list pass;
    // vsnprintf uses up the list it is given, so each pass works on a fresh copy and the caller's
    // list remains for the next.
    va_copy(pass, arguments);
    int formatted = std::vsnprintf(room != 0 ? data : nullptr, room, format, pass);
    va_end(pass);
    while (true) {
        if (formatted <= 0) {
            Resize(0);
            return 0;
        }
        Resize(size_t(formatted));
        // Strictly less, since the terminator needs a byte: with room 16, a result of 15 is
        // complete, while 20 was cut short, so the buffer grows and the loop formats again.
        if (size_t(formatted) < room) {
            return formatted;
        }
        room = size_t(capacity) + 1;
        va_copy(pass, arguments);
        formatted = std::vsnprintf(data, room, format, pass);
        va_end(pass);
    }
}

TextBuffer MakeFormattedText(const char* format, ...) {
    TextBuffer text;
    va_list arguments;
    va_start(arguments, format);
    ArgumentsEnd end{arguments};
    text.FormatV(format, arguments);
    return text;
}

void TextBuffer::Append(const void* bytes, size_t n) {
    if (n == 0) {
        return;
    }
    // appending a part of this buffer to itself: its storage may move
    const char* source = static_cast<const char*>(bytes);
    const bool inside = ownsBytes(source);
    // The offset survives a reallocation where the pointer would not: appending 2 bytes from
    // offset 1 of "abc" gives "abcbc".
    const size_t offset = inside ? size_t(source - data) : 0;
    const size_t old = length;
    Resize(old + n);
    MakeOwned();
    std::memmove(data + old, inside ? data + offset : source, n);
}

void TextBuffer::Append(const char* text) {
    if (text != nullptr && text[0] != '\0') {
        Append(text, std::strlen(text));
    }
}

void TextBuffer::Append(const TextBuffer& other) {
    if (other.length != 0) {
        Append(other.data, other.length);
    }
}

void TextBuffer::AppendChar(char c) {
    Append(&c, 1);
}

void TextBuffer::Erase(size_t position, size_t count) {
    position = std::min<size_t>(position, length);
    // An oversized count means up to the end: Erase(4, 10) on "abcdef" removes 2 characters and
    // leaves "abcd".
    count = std::min<size_t>(count, length - position);
    if (count == 0) {
        return;
    }
    MakeOwned();
    std::memmove(data + position, data + position + count, length - position - count);
    Resize(length - count);
}

void TextBuffer::TrimRight() {
    // Trailing NUL bytes go as well as white space. The cast to unsigned char is needed because
    // isspace is undefined for negative values other than EOF.
    size_t end = length;
    while (end > 0 &&
           (data[end - 1] == '\0' || std::isspace(static_cast<unsigned char>(data[end - 1])))) {
        --end;
    }
    if (end != length) {
        Resize(end);
    }
}

void TextBuffer::Trim() {
    size_t start = 0;
    while (start < length && std::isspace(static_cast<unsigned char>(data[start]))) {
        ++start;
    }
    // A text of nothing but white space is emptied here, and TrimRight then finds length 0.
    Erase(0, start);
    TrimRight();
}

TextBuffer TextBuffer::Right(size_t count) const {
    if (count >= length) {
        return TextBuffer(*this);
    }
    // The last 4 of "abcdef" start at position 2 and give "cdef".
    return TextBuffer(*this, length - count, count);
}

uint32_t TextBuffer::Find(char c, size_t start) const {
    for (size_t i = start; i < length; ++i) {
        if (data[i] == c) {
            return uint32_t(i);
        }
    }
    return NotFound;
}

uint32_t TextBuffer::FindLast(char c, size_t start) const {
    if (length == 0) {
        return NotFound;
    }
    // Counts down without an unsigned index passing 0. The default start is clamped to the last
    // character: for length 5, i begins at 5 and the first one examined is 4.
    for (size_t i = std::min<size_t>(start, length - 1) + 1; i-- > 0;) {
        if (data[i] == c) {
            return uint32_t(i);
        }
    }
    return NotFound;
}

uint32_t TextBuffer::FindFirstOf(const char* set, size_t start) const {
    if (set == nullptr) {
        return NotFound;
    }
    for (size_t i = start; i < length; ++i) {
        // strchr also finds the set's own terminator, so without the first test a NUL in the text
        // would match any set.
        if (data[i] != '\0' && std::strchr(set, data[i]) != nullptr) {
            return uint32_t(i);
        }
    }
    return NotFound;
}

int TextBuffer::ToInt(int32_t& value) const {
    // Conversion stops at the first character that is not part of a number: "12ab" gives 12 and
    // "abc" gives 0, with the same return value.
    value = int32_t(std::strtol(data, nullptr, 10));
    return 0;
}

int TextBuffer::CompareNoCase(const char* text) const {
    if (text == nullptr) {
        text = EmptyText;
    }
    return CompareTextNoCase(data, length, text, std::strlen(text));
}

bool TextBuffer::Equals(const TextBuffer& other, bool ignoreCase) const {
    if (length != other.length) {
        return false;
    }
    if (ignoreCase) {
        return strncasecmp(data, other.data, length) == 0;
    }
    return std::memcmp(data, other.data, length) == 0;
}

bool TextBuffer::Equals(const char* text) const {
    if (text == nullptr) {
        text = EmptyText;
    }
    return std::strlen(text) == length && std::memcmp(data, text, length) == 0;
}

bool TextBuffer::operator==(const TextBuffer& other) const {
    // Lengths come first, so memcmp never reads past the shorter text; two texts sharing one
    // pointer need no comparison.
    return length == other.length &&
           (data == other.data || std::memcmp(data, other.data, length) == 0);
}

bool TextBuffer::Less(const TextBuffer& a, const TextBuffer& b) {
    return CompareText(a.data, a.length, b.data, b.length) < 0;
}

namespace {
int shorterFirst(size_t aLength, size_t bLength) {
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}
}  // namespace

int CompareText(const char* a, size_t aLength, const char* b, size_t bLength) {
    // "ab" against "abc" is equal over 2 characters, so the lengths decide and the result is -1.
    const int result = std::strncmp(a, b, std::min(aLength, bLength));
    return result != 0 ? result : shorterFirst(aLength, bLength);
}

int CompareTextNoCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    const int result = strncasecmp(a, b, std::min(aLength, bLength));
    return result != 0 ? result : shorterFirst(aLength, bLength);
}

}  // namespace kxsrv
