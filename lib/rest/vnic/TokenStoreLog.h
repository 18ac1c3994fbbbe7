#ifndef ORQ_VNIC_TOKENSTORELOG_H
#define ORQ_VNIC_TOKENSTORELOG_H

#include <exception>

#include "core/TextBuffer.h"
#include "core/TpmLog.h"

namespace BMX {
namespace VNIC {

// One TPMLOG line of the token store's classes: the module, the operation
// and the host-application id the operation is about. Never throws.
void StoreLog(const kxsrv::TextBuffer& module, const char* function,
              const kxsrv::TextBuffer& hostAppId, int severity, const char* message) noexcept;
// "Generic Exception " and the exception's text, as an error
void StoreLogException(const kxsrv::TextBuffer& module, const char* function,
                       const kxsrv::TextBuffer& hostAppId, const std::exception& e) noexcept;

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_TOKENSTORELOG_H
