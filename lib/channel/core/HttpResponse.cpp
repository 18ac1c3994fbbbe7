/*
 * Implements the header list on top of the record helpers of the byte buffer. Lookups are linear
 * and ignore case, and the first match wins. Values enter through Add or Set, which strip their
 * front, and SetAll merges another list by calling Set for its entries in order.
 */
#include "core/HttpResponse.h"

#include <cctype>

namespace kxsrv {

namespace {

const char* const kRepeatableHeaders[] = {"Cookie", "Set-Cookie", "Connection", "Server-Timing",
                                          "Via"};

// the text from its first character that is not white space (or a blank only)
TextBuffer skipLeading(const TextBuffer& text, bool blanksOnly) {
    size_t start = 0;
    while (start < text.length &&
           (blanksOnly ? text.data[start] == ' '
                       : std::isspace(static_cast<unsigned char>(text.data[start])) != 0)) {
        ++start;
    }
    return start == 0 ? text : TextBuffer(text, start, text.length - start);
}

}  // namespace

void HttpHeaderList::Add(const TextBuffer& name, const TextBuffer& value) {
    Append(TextBufferPair(skipLeading(name, false), skipLeading(value, false)));
}

void HttpHeaderList::Set(const TextBuffer& name, const TextBuffer& value, bool replace) {
    const TextBuffer trimmed = skipLeading(value, true);
    for (size_t i = 0; i < Count(); ++i) {
        TextBufferPair& pair = At(i);
        if (!pair.first.Equals(name, true)) {
            continue;
        }
        // Checked before the repeatable names, so with replace false not even a second Cookie is
        // appended.
        if (!replace) {
            return;
        }
        // Overwriting would lose an earlier entry such as a first Set-Cookie, so the new one goes
        // to the end.
        for (const char* repeatable : kRepeatableHeaders) {
            if (name.CompareNoCase(repeatable) == 0) {
                Add(name, trimmed);
                return;
            }
        }
        pair.second = trimmed;
        return;
    }
    Add(name, trimmed);
}

void HttpHeaderList::SetAll(const HttpHeaderList& other) {
    for (size_t i = 0; i < other.Count(); ++i) {
        const TextBufferPair& pair = other.At(i);
        Set(pair.first, pair.second, true);
    }
}

size_t HttpHeaderList::Find(const char* name) const {
    for (size_t i = 0; i < Count(); ++i) {
        if (At(i).first.CompareNoCase(name) == 0) {
            return i;
        }
    }
    // No valid index equals the count, so callers must compare with Count() before using At.
    return Count();
}

size_t HttpHeaderList::SerializedSize() const {
    size_t size = 0;
    for (size_t i = 0; i < Count(); ++i) {
        // The 4 covers ": " and the line end CR LF: "Via" with value "x" takes 3 + 1 + 4 = 8.
        size += At(i).first.length + At(i).second.length + 4;
    }
    return size;
}

void HttpHeaderList::GetValue(TextBuffer& value, const HttpHeaderList& list, const char* name) {
    for (size_t i = 0; i < list.Count(); ++i) {
        const TextBufferPair& pair = list.At(i);
        if (pair.first.CompareNoCase(name) == 0) {
            value.Assign(pair.second);
            return;
        }
    }
    value.Clear();
}

}  // namespace kxsrv
