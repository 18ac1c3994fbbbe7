#ifndef ORQ_TESTS_KXSRVTEXT_H
#define ORQ_TESTS_KXSRVTEXT_H

#include <string>

#include "core/TextBuffer.h"

// a controller-library text as a std::string, for comparing in tests
inline std::string textOf(const kxsrv::TextBuffer& text) {
    return std::string(text.data, text.length);
}

#endif  // ORQ_TESTS_KXSRVTEXT_H
