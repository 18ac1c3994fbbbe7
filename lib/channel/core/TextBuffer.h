#ifndef ORQ_KXSRV_TEXTBUFFER_H
#define ORQ_KXSRV_TEXTBUFFER_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kxsrv {

// The one NUL byte every empty text points at; never written, never freed.
extern const char EmptyText[1];

// The controller library's growable text. It can refer to characters it does
// not own (capacity 0: a literal, an environment string or EmptyText) until
// the first change, which copies them into owned storage. Owned storage holds
// capacity + 1 bytes and is always terminated at length.
class TextBuffer {
public:
    static constexpr uint32_t NotFound = 0x7FFFFFFF;

    uint32_t length;
    uint32_t capacity;  // 0: the characters are borrowed, not owned
    char* data;         // never null

    TextBuffer();
    explicit TextBuffer(size_t reserved);
    TextBuffer(const char* text);  // NOLINT: converting by design, like the literals it copies
    // printf-style construction; with the format alone the copying constructor is chosen
    template <class First, class... Rest>
    TextBuffer(const char* format, First first, Rest... rest) : TextBuffer() {
        static_assert(std::is_trivially_copyable<First>::value &&
                          (std::is_trivially_copyable<Rest>::value && ...),
                      "printf arguments are plain values");
        formatNew(format, first, rest...);
    }
    TextBuffer(const TextBuffer& other);
    TextBuffer(const TextBuffer& source, size_t position, size_t count);
    // takes the other's text (borrowed stays borrowed) and leaves the other empty
    TextBuffer(TextBuffer&& other) noexcept;
    ~TextBuffer();

    TextBuffer& operator=(const char* text) { return Assign(text); }
    TextBuffer& operator=(const TextBuffer& other) { return Assign(other); }
    TextBuffer& operator=(TextBuffer&& other) noexcept;

    // A text attached to a literal by static initialisation: never allocates,
    // frees nothing when destroyed.
    static TextBuffer Borrowed(const char* literal) { return TextBuffer(BorrowTag{}, literal); }

    void InitWithCapacity(size_t reserved);
    void Attach(const char* text);
    void MakeOwned();
    void Reserve(size_t n, bool exact = false);
    void SetLength(size_t n, bool exact = false);
    void Resize(size_t n);
    void Clear() { Resize(0); }
    void Swap(TextBuffer& other);

    TextBuffer& Assign(const void* bytes, size_t n);
    TextBuffer& Assign(const char* text);
    TextBuffer& Assign(const TextBuffer& other);
    void AssignText(const char* text, size_t n);
    bool AssignFromEnvironment(const char* name);
    void AssignWide(const wchar_t* text);
    int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int FormatV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

    void Append(const void* bytes, size_t n);
    void Append(const char* text);
    void Append(const TextBuffer& other);
    void AppendChar(char c);
    void Erase(size_t position, size_t count);
    void TrimRight();
    void Trim();
    TextBuffer Right(size_t count) const;

    uint32_t Find(char c, size_t start = 0) const;
    uint32_t FindLast(char c, size_t start = NotFound) const;
    uint32_t FindFirstOf(const char* set, size_t start = 0) const;
    int ToInt(int32_t& value) const;
    int CompareNoCase(const char* text) const;
    bool Equals(const TextBuffer& other, bool ignoreCase) const;
    bool Equals(const char* text) const;
    bool operator==(const TextBuffer& other) const;
    static bool Less(const TextBuffer& a, const TextBuffer& b);

    bool IsEmpty() const { return length == 0; }

private:
    struct BorrowTag {};
    void formatNew(const char* format, ...);
    // the bytes lie inside this buffer's own storage
    bool ownsBytes(const void* bytes) const;
    TextBuffer(BorrowTag, const char* literal);
    void becomeEmpty();
};

TextBuffer MakeFormattedText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Three-way comparisons of two ranges as NUL-terminated strings over the
// shorter length; when that part is equal the shorter range sorts first.
int CompareText(const char* a, size_t aLength, const char* b, size_t bLength);
int CompareTextNoCase(const char* a, size_t aLength, const char* b, size_t bLength);

}  // namespace kxsrv

#endif  // ORQ_KXSRV_TEXTBUFFER_H
