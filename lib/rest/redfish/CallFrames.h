#ifndef ORQ_REDFISH_CALLFRAMES_H
#define ORQ_REDFISH_CALLFRAMES_H

#include <cstdint>
#include <exception>
#include <memory>

#include "core/ResultCodes.h"
#include "core/TextBuffer.h"
#include "core/TpmLog.h"
#include "vnic/TPMUtilityCFGImpl.h"

namespace redfish {

// Runs work(context); an exception becomes its TPMLOG line (the prefix,
// then "Generic Exception " and its text, or "Unknown Exception") and -35.
template <class Work>
int RunLogged(const TpmLogContext& context, Work work, const char* prefix = "") {
    try {
        return work(context);
    } catch (const std::exception& error) {
        WriteTpmLog(context, kTpmLogError,
                    kxsrv::MakeFormattedText("%sGeneric Exception %s", prefix, error.what()).data);
    } catch (...) {
        WriteTpmLog(context, kTpmLogError,
                    kxsrv::MakeFormattedText("%sUnknown Exception", prefix).data);
    }
    return KXSRV_RC_ExceptionCaught;
}

// call(store) on a store object of its own, deleted on every way out
template <class Call>
int32_t OnFreshStore(Call call) {
    std::unique_ptr<BMX::VNIC::TPMUtility> store;
    BMX::VNIC::CreateTPMUtility(store);
    struct Deleter {
        std::unique_ptr<BMX::VNIC::TPMUtility>& held;
        ~Deleter() { BMX::VNIC::DeleteTPMUtility(held); }
    } deleter{store};
    return call(*store);
}

}  // namespace redfish

#endif  // ORQ_REDFISH_CALLFRAMES_H
