// Least forms of the external-manager synchronisation until it is built.
#include "constants/Constants.h"
#include "sync/CTQSInterface.h"

// Rereads the chosen groups of namespaces from the controller, dropping the cached tool and
// settings copies before each load. The first of those loads to fail ends the run with its code,
// so the groups after it are not touched.
int CTQSInterface::refreshFromController(bool toolsAndSettings, bool serverSettings, bool taskQueue,
                                         bool requestor, QString& etag) {
    Q_UNUSED(requestor);
    if (toolsAndSettings) {
        for (const QString& id : {TOOL_NAMESPACE, NS_SETTINGS}) {
            invalidateNamespace(id);
            const int result = loadNamespace(id, etag, true);
            if (result != 0) {
                return result;
            }
        }
    }
    if (serverSettings) {
        invalidateNamespace(NS_SERVER_SETTINGS);
        const int result = loadNamespace(NS_SERVER_SETTINGS, etag, true);
        if (result != 0) {
            return result;
        }
    }
    if (taskQueue) {
        // Neither invalidated beforehand nor checked: a return of 0 says nothing about whether the
        // queue was read.
        loadNamespace(NS_UPDATE_TASK_QUEUE, etag, true);
    }
    return 0;
}

int CTQSInterface::syncFromExternalManager(QString& etag, bool followAllStates) {
    Q_UNUSED(etag);
    Q_UNUSED(followAllStates);
    return 1;
}

int CTQSInterface::validateBaselineSettings() {
    return 1;
}
