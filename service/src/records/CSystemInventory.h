#ifndef ORQ_CSYSTEMINVENTORY_H
#define ORQ_CSYSTEMINVENTORY_H

#include "kintent/CKIntentInheritor.h"

// The namespace "SystemInventory", kept in the record file "CSystemInventory"; it
// carries no sync markers.
class CSystemInventory : public CKIntentInheritor {
public:
    CSystemInventory();
    CSystemInventory(const CKIntent& other);
    ~CSystemInventory() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CSYSTEMINVENTORY_H
