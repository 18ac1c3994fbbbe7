// Arbitrary bytes as the controller's raw answer to a Redfish request over
// the channel: a result (0 or -3), never a crash; on 0 a status of three
// digits, at least one header, and a body that is the input's tail.
//
// Input: the raw reply the blob store's Redfish command hands back.
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "core/ResultCodes.h"
#include "redfish/LocalTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxsrv::HttpResponse response;
    // a name with a colon: no reply can hold it
    response.headers.Add("Stale:", "from an earlier reply");
    redfish::LocalTransport::ParseHttpResponse(data, size, response);
    const QString seen = QString::number(response.result);
    ORQ_FUZZ_CHECK(
        response.result == KXSRV_RC_Success || response.result == KXSRV_RC_InvalidDataFormat, seen);
    ORQ_FUZZ_CHECK(response.headers.Find("Stale:") == response.headers.Count(), seen);
    if (response.result == KXSRV_RC_Success) {
        ORQ_FUZZ_CHECK(response.statusCode >= 100 && response.statusCode <= 999, seen);
        ORQ_FUZZ_CHECK(response.headers.Count() > 0, seen);
        ORQ_FUZZ_CHECK(response.body.length <= size &&
                           std::memcmp(response.body.data, data + size - response.body.length,
                                       response.body.length) == 0,
                       seen);
    } else {
        ORQ_FUZZ_CHECK(response.body.length == 0, seen);
    }
    return 0;
}
