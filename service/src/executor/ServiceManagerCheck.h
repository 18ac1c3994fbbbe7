#ifndef ORQ_SERVICEMANAGERCHECK_H
#define ORQ_SERVICEMANAGERCHECK_H

#include <stdexcept>

#include "executor/CKXToolsServiceManager.h"

inline const char* const UNINITIALIZED_SERVICE_MANAGER =
    "Uninitialized pointer of type CKXToolsServiceManagerSharedPtr";

// The executors that control the service cannot do anything without the
// service manager: they refuse a null one when they are built.
inline const CKXToolsServiceManagerSharedPtr& requireServiceManager(
    const CKXToolsServiceManagerSharedPtr& serviceManager) {
    if (serviceManager.isNull()) {
        throw std::runtime_error(UNINITIALIZED_SERVICE_MANAGER);
    }
    return serviceManager;
}

#endif  // ORQ_SERVICEMANAGERCHECK_H
