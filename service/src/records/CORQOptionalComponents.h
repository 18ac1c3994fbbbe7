#ifndef ORQ_CORQOPTIONALCOMPONENTS_H
#define ORQ_CORQOPTIONALCOMPONENTS_H

#include "kintent/CKIntentInheritor.h"

// The optional components of a settings record (member "OptionalComponents").
class CORQOptionalComponents : public CKIntentInheritor {
public:
    CORQOptionalComponents();
    CORQOptionalComponents(const CKIntent& other);
    ~CORQOptionalComponents() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CORQOPTIONALCOMPONENTS_H
