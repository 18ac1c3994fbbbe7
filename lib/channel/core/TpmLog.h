#ifndef ORQ_KXSRV_TPMLOG_H
#define ORQ_KXSRV_TPMLOG_H

#include "core/TextBuffer.h"

// Who writes a TPMLOG line: copied by value into a sub-step, so the
// sub-step's lines carry its caller's module and function names.
struct TpmLogContext {
    kxsrv::TextBuffer moduleName;
    kxsrv::TextBuffer functionName;
    kxsrv::TextBuffer hostAppId;

    TpmLogContext(const char* hostApplicationId, const char* module, const char* function)
        : moduleName(module), functionName(function), hostAppId(hostApplicationId) {}
};

enum TpmLogSeverity : int { kTpmLogInformation = 0, kTpmLogWarning = 1, kTpmLogError = 2 };

// One progress or error line in the debug log; never throws.
void WriteTpmLog(const TpmLogContext& context, int severity, const char* message) noexcept;

#endif  // ORQ_KXSRV_TPMLOG_H
