#include "core/ByteBuffer.h"

#include <cstring>

#include "core/Memory.h"

namespace kxsrv {

namespace {

// allocation in bytes for a wanted size n
uint64_t byteAllocation(uint64_t n, bool exact) {
    // the rounding works on 32 bits; above them it would give less than was
    // asked for, so such a request is kept as it is
    const uint64_t r = exact || n > 0xFFFFFFFFu ? n : PowerOfTwoAbove(n);
    return r < kSmallBlockLimit ? SmallBlockFor(r) : r;
}

}  // namespace

ByteBuffer::ByteBuffer(const void* bytes, size_t n) {
    Assign(bytes, n);
}

ByteBuffer::~ByteBuffer() {
    Release();
}

void ByteBuffer::Release() {
    if (capacity != 0) {
        FreeMemory(data);
    }
    data = nullptr;
    length = 0;
    capacity = 0;
}

void ByteBuffer::Reserve(size_t n, bool exact) {
    if (capacity >= n) {
        return;
    }
    const uint64_t allocation = byteAllocation(n, exact);
    uint8_t* block;
    if (capacity != 0) {
        block = static_cast<uint8_t*>(ReallocateMemory(data, size_t(allocation)));
    } else {
        block = static_cast<uint8_t*>(AllocateMemory(size_t(allocation)));
        if (data != nullptr && length != 0) {
            std::memcpy(block, data, size_t(length < allocation ? length : allocation));
        }
    }
    data = block;
    capacity = allocation;
}

void ByteBuffer::Resize(size_t n, bool exact) {
    if (capacity < n) {
        Reserve(n, exact);
    }
    length = n;
}

void ByteBuffer::ResizeZeroed(size_t n, bool exact) {
    const uint64_t old = length;
    Resize(n, exact);
    if (n > old) {
        std::memset(data + old, 0, size_t(n - old));
    }
}

void ByteBuffer::Assign(const void* bytes, size_t n) {
    Resize(n, true);
    if (n != 0) {
        std::memmove(data, bytes, n);
    }
}

}  // namespace kxsrv
