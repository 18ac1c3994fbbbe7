/*
 * Routes RapidJSON's memory requests to the library's wrappers; a zero size yields null, and in
 * Realloc it also frees the block.
 */
#include "core/JSAllocator.h"

#include "core/DebugLog.h"
#include "core/Memory.h"

void* JSAllocator::Malloc(size_t size) {
    return size != 0 ? AllocateMemory(size) : nullptr;
}

void* JSAllocator::Realloc(void* block, size_t /*oldSize*/, size_t newSize) {
    KXSRV_TRACE(kDebugProgress, "JSAllocator::Realloc() start\n");
    if (newSize == 0) {
        FreeMemory(block);
        return nullptr;
    }
    return ReallocateMemory(block, newSize);
}

void JSAllocator::Free(void* block) {
    FreeMemory(block);
}
