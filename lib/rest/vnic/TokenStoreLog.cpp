#include "vnic/TokenStoreLog.h"

#include <string>

namespace BMX {
namespace VNIC {

void StoreLog(const kxsrv::TextBuffer& module, const char* function,
              const kxsrv::TextBuffer& hostAppId, int severity, const char* message) noexcept {
    try {
        WriteTpmLog(TpmLogContext(hostAppId.data, module.data, function), severity, message);
    } catch (...) {
        // building the context can run out of memory; a trace line never fails its caller
    }
}

void StoreLogException(const kxsrv::TextBuffer& module, const char* function,
                       const kxsrv::TextBuffer& hostAppId, const std::exception& e) noexcept {
    try {
        const std::string message = std::string("Generic Exception ") + e.what();
        StoreLog(module, function, hostAppId, kTpmLogError, message.c_str());
    } catch (...) {
        // as above
    }
}

}  // namespace VNIC
}  // namespace BMX
