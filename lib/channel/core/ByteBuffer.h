#ifndef ORQ_KXSRV_BYTEBUFFER_H
#define ORQ_KXSRV_BYTEBUFFER_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace kxsrv {

// The controller library's growable byte array, also raw storage for small
// arrays of records. Bytes are not terminated. A non-null data pointer with
// capacity 0 refers to bytes the buffer does not own; the first growth
// copies them into owned storage.
class ByteBuffer {
public:
    uint8_t* data = nullptr;
    uint64_t length = 0;
    uint64_t capacity = 0;  // 0: no owned storage

    ByteBuffer() = default;
    ByteBuffer(const void* bytes, size_t n);
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    void Release();
    void Reserve(size_t n, bool exact = false);
    void Resize(size_t n, bool exact = false);
    void ResizeZeroed(size_t n, bool exact = false);
    void Assign(const void* bytes, size_t n);
    void Clear() { length = 0; }
};

// Arrays of records kept in a byte buffer: the element count is the length
// divided by the element size; an element is appended by ordinary growth and
// moved into the new slot, leaving the source empty; elements are destroyed
// one by one before the storage is cleared or released.
template <class T>
size_t RecordCount(const ByteBuffer& buffer) {
    return size_t(buffer.length / sizeof(T));
}

template <class T>
T* RecordAt(const ByteBuffer& buffer, size_t index) {
    return reinterpret_cast<T*>(buffer.data) + index;
}

template <class T>
T& AppendRecord(ByteBuffer& buffer, T&& element) {
    const size_t index = RecordCount<T>(buffer);
    buffer.Resize(size_t(buffer.length) + sizeof(T));
    return *new (RecordAt<T>(buffer, index)) T(std::move(element));
}

template <class T>
void DestroyRecords(ByteBuffer& buffer) {
    const size_t count = RecordCount<T>(buffer);
    for (size_t i = 0; i < count; ++i) {
        RecordAt<T>(buffer, i)->~T();
    }
    buffer.length = 0;
}

}  // namespace kxsrv

#endif  // ORQ_KXSRV_BYTEBUFFER_H
