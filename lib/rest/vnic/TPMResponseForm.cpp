#include "vnic/TPMResponseForm.h"

#include "core/Utilities.h"

namespace BMX {
namespace VNIC {

void WipeBytes(ByteVector& bytes) {
    WipeMemory(bytes.data(), bytes.size());
}

}  // namespace VNIC
}  // namespace BMX
