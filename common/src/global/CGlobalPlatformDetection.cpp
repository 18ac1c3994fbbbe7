#include "global/CGlobal.h"
#include "platform/CPlatform.h"

// The controller's PCI function as "lspci -p" lists it: the maker's vendor
// id and a device of its controller family, then the maker's subsystem
// vendor id with the subsystem ids of the supported generations.
const char* const CGlobal::kControllerPciPattern = "1e6b:02[0-9a-f][0-9a-f].*1e6b:0a1[0-3]";

namespace {
const QString kDetectPlatformCommand = QStringLiteral("lspci -p | grep %1 > /dev/null");
}  // namespace

void CGlobal::detectSupportedPlatform() {
    s_isSupportedPlatform = false;
    const QString command = kDetectPlatformCommand.arg(
        CPlatform::shellQuote(QString::fromLatin1(kControllerPciPattern)));
    // any other status (no match, lspci or grep missing) is an unsupported host
    if (runSystemCommand(command, false) == 0) {
        s_isSupportedPlatform = true;
    }
}
