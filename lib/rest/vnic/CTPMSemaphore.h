#ifndef ORQ_VNIC_CTPMSEMAPHORE_H
#define ORQ_VNIC_CTPMSEMAPHORE_H

#include "core/TpmLog.h"

namespace BMX {
namespace VNIC {

// The place of a cross-process lock around TPM use. This platform has
// none: each step only says so in the log (a null context writes nothing).
class CTPMSemaphore {
public:
    explicit CTPMSemaphore(const TpmLogContext* context);
    virtual ~CTPMSemaphore() = default;

    bool IsCreated() const { return true; }
    // 0: taken
    int WaitSignal(const TpmLogContext* context);
    void ReleaseSignal(const TpmLogContext* context);
};

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_CTPMSEMAPHORE_H
