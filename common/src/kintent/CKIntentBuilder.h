#ifndef ORQ_CKINTENTBUILDER_H
#define ORQ_CKINTENTBUILDER_H

// Stores records a reader built itself into their parent as they are. A
// clone of a record nobody else holds would be the same record, and cloning
// at every level made reading a deep document quadratic. Internal to the
// record framework's readers.

#include <QString>

#include "kintent/CKIntent.h"

class CKIntentBuilder {
public:
    CKIntentBuilder() = delete;

    // by the kind rules of the setters; false when the attribute refuses
    static bool adoptChild(CKIntent* record, const QString& name, const KSharedPtr& child);
    static bool adoptList(CKIntent* record, const QString& name, const KIntentList& children);
    // appends to an existing record list; false when the attribute is none
    static bool appendAdopted(CKIntent* record, const QString& name, const KSharedPtr& child);
    // true when the record holds no attribute (no declared member either)
    static bool isEmpty(const CKIntent* record) { return record->m_attributes.isEmpty(); }
};

#endif  // ORQ_CKINTENTBUILDER_H
