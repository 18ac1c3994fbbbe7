#ifndef ORQ_CKINTENTINHERITOR_H
#define ORQ_CKINTENTINHERITOR_H

#include "kintent/CKIntent.h"

// The base of every record class. A record class adds no fields; its default
// constructor sets its class name and declares its members with their
// defaults (enableActiveRecord last when it is persisted), its copy
// constructor takes any record and deep-copies it, and it overrides clone
// and createInstance to make instances of itself. It registers a prototype
// with a CKIntentRegistration in its own source file.
class CKIntentInheritor : public CKIntent {
public:
    CKIntentInheritor() = default;
    explicit CKIntentInheritor(const QString& className) : CKIntent(className) {}
    CKIntentInheritor(const CKIntent& other) : CKIntent(other) {}
    CKIntentInheritor(const CKIntentInheritor& other) : CKIntent(other) {}
    CKIntentInheritor& operator=(const CKIntentInheritor& other) {
        CKIntent::operator=(other);
        return *this;
    }
    using CKIntent::operator=;

    CKIntent* clone() const override = 0;
    CKIntent* createInstance() const override = 0;
};

#endif  // ORQ_CKINTENTINHERITOR_H
