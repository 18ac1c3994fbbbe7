#ifndef ORQ_KXSRV_JSALLOCATOR_H
#define ORQ_KXSRV_JSALLOCATOR_H

#include <cstddef>

// rapidjson 1.1 adds to its parse stack's pointer before the stack has
// memory (null + n, harmless, fixed upstream after the release Debian ships);
// clang's sanitizer would stop every parse on it
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/allocators.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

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
