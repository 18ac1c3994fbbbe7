#ifndef ORQ_CORQBMXDETAILS_H
#define ORQ_CORQBMXDETAILS_H

#include "kintent/CKIntentInheritor.h"

// The controller access details of the credential store, kept in the record
// file "CORQBMXDetails" and mirrored nowhere on the controller. The credential
// members hold their stored (encrypted) forms.
class CORQBMXDetails : public CKIntentInheritor {
public:
    CORQBMXDetails();
    CORQBMXDetails(const CKIntent& other);
    ~CORQBMXDetails() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CORQBMXDETAILS_H
