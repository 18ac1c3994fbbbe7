// Arbitrary bytes as the body of the virtual NIC's service root: a result
// (0, -3, -16) with the line to write for a failure, and a controller type
// of 1 to 7 or 101 when one was read; the type stays as it was otherwise.
//
// Input: the body of "GET /redfish/v1".
#include <cstdint>

#include "FuzzCheck.h"
#include "core/ResultCodes.h"
#include "redfish/ControllerDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kUntouched = 0;
    uint32_t type = kUntouched;
    const char* failure = "unset";
    const int result =
        ReadServiceRootGeneration(reinterpret_cast<const char*>(data), size, type, failure);
    const QString seen = QStringLiteral("%1 %2").arg(result).arg(type);
    ORQ_FUZZ_CHECK(result == KXSRV_RC_Success || result == KXSRV_RC_InvalidDataFormat ||
                       result == KXSRV_RC_InvalidData,
                   seen);
    ORQ_FUZZ_CHECK((result == KXSRV_RC_Success) == (failure == nullptr), seen);
    ORQ_FUZZ_CHECK(type == kUntouched || (type >= 1 && type <= 7) || type == kBmxTypeAboveVnic,
                   seen);
    ORQ_FUZZ_CHECK(result == KXSRV_RC_Success || type == kUntouched, seen);
    return 0;
}
