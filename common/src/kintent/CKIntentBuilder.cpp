/*
 * Puts finished records into a parent record without cloning them, and points each stored child
 * back at that parent.
 */
#include "kintent/CKIntentBuilder.h"

#include "kintent/CKIntentKind.h"

bool CKIntentBuilder::adoptChild(CKIntent* record, const QString& name, const KSharedPtr& child) {
    if (child.isNull() || !record->storeValue(name, QVariant::fromValue(child))) {
        return false;
    }
    // Set only after storeValue has accepted the child, so a refused child keeps the parent it
    // had.
    child->m_parent = record;
    return true;
}

bool CKIntentBuilder::adoptList(CKIntent* record, const QString& name,
                                const KIntentList& children) {
    if (!record->storeValue(name, QVariant::fromValue(children))) {
        return false;
    }
    for (const KSharedPtr& child : children) {
        child->m_parent = record;
    }
    return true;
}

bool CKIntentBuilder::appendAdopted(CKIntent* record, const QString& name,
                                    const KSharedPtr& child) {
    QVariant* current = record->findAttribute(name);
    if (child.isNull() || kindOf(current) != Kind::IntentList) {
        return false;
    }
    // The cast relies on the kind check above; appending through the pointer changes the stored
    // list in place.
    static_cast<KIntentList*>(current->data())->append(child);
    child->m_parent = record;
    return true;
}
