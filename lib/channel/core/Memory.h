#ifndef ORQ_KXSRV_MEMORY_H
#define ORQ_KXSRV_MEMORY_H

#include <cstddef>

// All storage of the controller library comes from these wrappers, and every
// heap string the library hands out is released with FreeMemory. An exhausted
// heap becomes std::bad_alloc instead of a null pointer.
void* AllocateMemory(size_t size);
void* AllocateZeroedMemory(size_t count, size_t size);
void* ReallocateMemory(void* block, size_t size);
void FreeMemory(void* block);

#endif  // ORQ_KXSRV_MEMORY_H
