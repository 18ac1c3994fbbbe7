#ifndef ORQ_KXSRV_JSALLOCATOR_H
#define ORQ_KXSRV_JSALLOCATOR_H

#include <cstddef>

#include "platform/RapidJson.h"

// The allocator the library gives to RapidJSON, so that JSON documents draw
// their memory from the library's allocation wrappers.
class JSAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size);
    void* Realloc(void* block, size_t oldSize, size_t newSize);
    static void Free(void* block);
};

// The library's JSON documents: a memory pool of 64 KiB chunks drawn from
// JSAllocator, and a parse stack that starts at 1,024 bytes.
using JSPoolAllocator = rapidjson::MemoryPoolAllocator<JSAllocator>;
using JSDocumentBase = rapidjson::GenericDocument<rapidjson::UTF8<>, JSPoolAllocator, JSAllocator>;

struct JSDocumentPool {
    static constexpr size_t kChunkBytes = 65536;
    JSPoolAllocator pool{kChunkBytes};
};

// the pool is a base listed first, so it exists before the document that uses it
class JSDocument : private JSDocumentPool, public JSDocumentBase {
public:
    static constexpr size_t kStackBytes = 1024;

    JSDocument() : JSDocumentPool(), JSDocumentBase(&pool, kStackBytes) {}
};

#endif  // ORQ_KXSRV_JSALLOCATOR_H
