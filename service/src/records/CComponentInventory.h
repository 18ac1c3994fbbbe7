#ifndef ORQ_CCOMPONENTINVENTORY_H
#define ORQ_CCOMPONENTINVENTORY_H

#include "kintent/CKIntentInheritor.h"

// One component of the inventory (member "ComponentInventory" of CSystemInventory);
// RebootRequired is a text, not a bool.
class CComponentInventory : public CKIntentInheritor {
public:
    CComponentInventory();
    CComponentInventory(const CKIntent& other);
    ~CComponentInventory() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CCOMPONENTINVENTORY_H
