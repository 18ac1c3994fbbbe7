#ifndef ORQ_RAPIDJSON_H
#define ORQ_RAPIDJSON_H

// RapidJSON's reader, documents and writer, for every user of the library.
// rapidjson 1.1 adds to its parse stack's pointer before the stack has
// memory (null + n, harmless, fixed upstream after the release Debian ships);
// clang's sanitizer would stop every parse on it.
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/allocators.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

#endif  // ORQ_RAPIDJSON_H
