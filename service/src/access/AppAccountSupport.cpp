/*
 * Gates the application-account commands: it asks CBMXSeven for the controller type, lets one type
 * through and turns the other outcomes into a message for the user.
 */
#include "access/AppAccountSupport.h"

#include <cstdint>

#include "access/CBMXSeven.h"
#include "executor/CCommandExecutor.h"
#include "redfish/ControllerDetection.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

namespace {
// the controller generations of the channel, which have no application accounts
constexpr uint32_t kChannelTypeFirst = 5;
constexpr uint32_t kChannelTypeSecond = 6;
}  // namespace

void showAppAccountMessage(CCommandExecutor& executor, const QString& message) {
    executor.displayMessage(message, true, true, CCommandExecutor::MessageInformation, 0);
}

bool checkAppAccountController(CCommandExecutor& executor, const QString& action) {
    CBMXSeven bmxSeven;
    uint32_t type = kBmxTypeNotDetected;
    const int result = bmxSeven.detectBMXTypeForAppAccount(type);
    if (result == 0 && type == kBmxTypeVnic) {
        return true;
    }
    // On this code the detection leaves type as it was, so the result alone decides here; the
    // later branches look at type only together with result 0.
    if (result == CBMXSeven::kVnicUnreachable) {
        showAppAccountMessage(
            executor,
            QStringLiteral("Unable to access BMX using virtual NIC. Please ensure virtual "
                           "NIC is enabled in BMX. Ensure that virtual NIC in the host "
                           "OS is configured properly. Refer to documentation for more "
                           "information."));
    } else if (result == 0 && (type == kChannelTypeFirst || type == kChannelTypeSecond)) {
        showAppAccountMessage(executor,
                              QStringLiteral("App account is supported only on Wex12 servers "
                                             "with BMX7"));
    } else {
        // Reached by result 1 and by a successful detection of some other type; with action
        // "remove" the text ends in "Failed to remove the app account".
        showAppAccountMessage(
            executor, QStringLiteral("BMX version detection failed. Failed to %1 the app account")
                          .arg(action));
    }
    return false;
}

CTQSAdapter* adapterBehind(const CORQMetadataInterface* metadataInterface) {
    // Both links are tested before they are followed; the adapter pointer itself goes back as it
    // is, so a caller still has to test it.
    if (metadataInterface == nullptr || metadataInterface->tqsInterface() == nullptr) {
        return nullptr;
    }
    return metadataInterface->tqsInterface()->adapter();
}
