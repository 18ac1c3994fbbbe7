// The agent's provider entry on the controller. Least form: the lookup of
// the entry comes with the provider registration.
#include "adapter/CTQSAdapter.h"

// fails closed: a migration must not go on as if the old provider were gone
int CTQSAdapter::deregisterProvider(QString& etag) {
    etag.clear();
    return 1;
}
