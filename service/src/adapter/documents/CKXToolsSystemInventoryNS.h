/*
 * Declares an inventory record without data members of its own, overriding the copy and creation
 * hooks so that callers holding a base pointer still get this type.
 */
#ifndef ORQ_CKXTOOLSSYSTEMINVENTORYNS_H
#define ORQ_CKXTOOLSSYSTEMINVENTORYNS_H

#include "kintent/CKIntentInheritor.h"

// The agent's inventory namespace "SystemInventory", exchanged with
// CSystemInventory.
class CKXToolsSystemInventoryNS : public CKIntentInheritor {
public:
    CKXToolsSystemInventoryNS();
    CKXToolsSystemInventoryNS(const CKIntent& other);
    ~CKXToolsSystemInventoryNS() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CKXTOOLSSYSTEMINVENTORYNS_H
