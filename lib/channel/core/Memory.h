#ifndef ORQ_KXSRV_MEMORY_H
#define ORQ_KXSRV_MEMORY_H

#include <cstddef>
#include <cstdint>

// All storage of the controller library comes from these wrappers, and every
// heap string the library hands out is released with FreeMemory. An exhausted
// heap becomes std::bad_alloc instead of a null pointer.
void* AllocateMemory(size_t size);
void* AllocateZeroedMemory(size_t count, size_t size);
void* ReallocateMemory(void* block, size_t size);
void FreeMemory(void* block);

// The allocation classes the text and byte buffers share: sizes below 64
// take a block of 16, 32, 48 or 64 bytes; ordinary growth above that takes
// the smallest power of two strictly greater than the size.
inline constexpr uint64_t kSmallBlockLimit = 64;

inline constexpr uint64_t SmallBlockFor(uint64_t size) {
    return size <= 15 ? 16 : size <= 31 ? 32 : size <= 47 ? 48 : 64;
}

// computed on the low 32 bits; 0xFFFFFFFF once their highest set bit is above bit 30
inline uint64_t PowerOfTwoAbove(uint64_t size) {
    const uint32_t low = uint32_t(size);
    if ((low & 0x80000000u) != 0) {
        return 0xFFFFFFFFu;
    }
    uint64_t power = 1;
    while (power <= low) {
        power <<= 1;
    }
    return power;
}

#endif  // ORQ_KXSRV_MEMORY_H
