#include "core/TpmLog.h"

#include "core/DebugLog.h"

namespace {
// only the end of the host-application id is shown
constexpr uint32_t kShownIdCharacters = 4;
}  // namespace

void WriteTpmLog(const TpmLogContext& context, int severity, const char* message) noexcept {
    const int level = severity == kTpmLogWarning ? kDebugWarning
                      : severity == kTpmLogError ? kDebugError
                                                 : kDebugProgress;
    try {
        // with the log off nothing is built
        if (!IsDebugLevelEnabled(level)) {
            return;
        }
        kxsrv::TextBuffer prefix("TPMLOG ");
        prefix.Append(context.moduleName);
        prefix.Append("::");
        prefix.Append(context.functionName);
        prefix.Append(" : hostAppId:\"XX");
        prefix.Append(context.hostAppId.Right(kShownIdCharacters));
        prefix.AppendChar('"');
        const char* kind = level == kDebugWarning ? "Warn"
                           : level == kDebugError ? "Error"
                                                  : "Info";
        DebugPrint("%s, %sMessage:\"%s\"\n", prefix.data, kind, message != nullptr ? message : "");
    } catch (...) {
        // a trace line never fails its caller
    }
}
