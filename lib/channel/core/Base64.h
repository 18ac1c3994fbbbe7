#ifndef ORQ_KXSRV_BASE64_H
#define ORQ_KXSRV_BASE64_H

#include <cstddef>

// Standard Base64 (RFC 4648 alphabet, "=" padding). Heap results are
// released with FreeMemory.

// null for length 0; otherwise the prefix (when given), the text and a terminator
char* Base64Encode(const void* bytes, size_t length, const char* prefix);
// null when the text is invalid or decodes to nothing
unsigned char* Base64Decode(const char* text, size_t textLength, size_t* outLength);
// -1 for invalid text; -1 with the needed size in outLength when the buffer is
// null or too small; 0 with the produced size otherwise
int Base64DecodeInto(unsigned char* out, size_t size, size_t* outLength, const char* text,
                     size_t textLength);

#endif  // ORQ_KXSRV_BASE64_H
