// Arbitrary bytes as the controller's listing of application accounts: a
// result (0, -3, -16), and the delete path of every listed account either
// refused or one path segment below the accounts that can go on a request
// line as it stands.
//
// Input: the body of "GET .../AppAccounts/?$expand=.".
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "core/ResultCodes.h"
#include "redfish/AppAccounts.h"
#include "redfish/RedfishClient.h"
#include "vnic/VnicConstants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VNIC::AppAccountList list;
    const char* failure = nullptr;
    const int result =
        VNIC::ReadAppAccountListing(reinterpret_cast<const char*>(data), size, list, failure);
    ORQ_FUZZ_CHECK(result == KXSRV_RC_Success || result == KXSRV_RC_InvalidDataFormat ||
                       result == KXSRV_RC_InvalidData,
                   QString::number(result));
    ORQ_FUZZ_CHECK(result == KXSRV_RC_Success || list.empty(), QString::number(list.size()));
    const size_t prefix = BMX::VNIC::URI_APP_ACCOUNTS.length;
    for (const auto& account : list) {
        kxsrv::TextBuffer path;
        if (!VNIC::AppAccountPath(account.first, path)) {
            continue;
        }
        const QString seen = QString::fromUtf8(path.data, int(path.length));
        ORQ_FUZZ_CHECK(redfish::IsSafeRequestTarget(path.data), seen);
        ORQ_FUZZ_CHECK(std::memcmp(path.data, BMX::VNIC::URI_APP_ACCOUNTS.data, prefix) == 0, seen);
        const char* segment = path.data + prefix;
        ORQ_FUZZ_CHECK(std::strchr(segment, '/') == path.data + path.length - 1, seen);
        ORQ_FUZZ_CHECK(std::strstr(segment, "..") == nullptr &&
                           std::strchr(segment, '?') == nullptr &&
                           std::strchr(segment, '#') == nullptr,
                       seen);
    }
    return 0;
}
