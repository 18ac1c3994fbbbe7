// A record reader with a planted fault: it trusts the length byte of its
// input, so a length beyond the input reads past its end. The fuzzer must
// find that within its first minute (docs/fuzzing.md).

#include <QByteArray>
#include <cstring>

#include "CFuzzRoot.h"

namespace {

// "ORQN", a length byte, then that many bytes of name
QByteArray recordName(const uint8_t* data, size_t size) {
    if (size < 5 || std::memcmp(data, "ORQN", 4) != 0) {
        return QByteArray();
    }
    const int length = data[4];
    // the planted fault: no check of length against size
    return QByteArray(reinterpret_cast<const char*>(data + 5), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    recordName(data, size);
    return 0;
}
