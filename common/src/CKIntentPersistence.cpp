#include "CKIntent.h"

// Persistence in the state database belongs to the database layer, which
// replaces these bodies. Until it exists they fail closed: nothing is stored
// and nothing is reported as stored.

int CKIntent::save(qlonglong attachableId, const QString& attachableType) {
    Q_UNUSED(attachableId);
    Q_UNUSED(attachableType);
    return 0;
}

int CKIntent::update(bool write) {
    Q_UNUSED(write);
    return 0;
}

bool CKIntent::remove() {
    return false;
}
