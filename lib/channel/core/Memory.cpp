/*
 * Forwards to the C heap and turns a null result into std::bad_alloc, so callers use the block
 * without a check.
 */
#include "core/Memory.h"

#include <cstdlib>
#include <new>

void* AllocateMemory(size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* AllocateZeroedMemory(size_t count, size_t size) {
    void* block = std::calloc(count, size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* ReallocateMemory(void* block, size_t size) {
    void* grown = std::realloc(block, size);
    // A failed realloc leaves the old block allocated, and the caller still owns it.
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    return grown;
}

void FreeMemory(void* block) {
    if (block != nullptr) {
        std::free(block);
    }
}
