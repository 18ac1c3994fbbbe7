/*
 * Lets TPMUtility keep its take, use and release sequence where no cross-process lock exists.
 * Nothing is held: WaitSignal returns 0 at once and never blocks, so callers must not count on it
 * to keep two processes apart.
 */
#include "vnic/CTPMSemaphore.h"

namespace BMX {
namespace VNIC {

namespace {

void inform(const TpmLogContext* context, const char* message) {
    if (context != nullptr) {
        WriteTpmLog(*context, kTpmLogInformation, message);
    }
}

}  // namespace

CTPMSemaphore::CTPMSemaphore(const TpmLogContext* context) {
    inform(context, "Semaphore object is not implemented for VMWare");
}

int CTPMSemaphore::WaitSignal(const TpmLogContext* context) {
    inform(context, "Semaphore lock operation is not implemented for VMWare");
    return 0;
}

void CTPMSemaphore::ReleaseSignal(const TpmLogContext* context) {
    inform(context, "ReleaseSignal is not implemented for VMWare");
}

}  // namespace VNIC
}  // namespace BMX
