#ifndef ORQ_CQHDATA_H
#define ORQ_CQHDATA_H

#include "kintent/CKIntentInheritor.h"

// The external manager's namespace "KxServerSettings", kept in the record file
// "CQHData".
class CQHData : public CKIntentInheritor {
public:
    CQHData();
    CQHData(const CKIntent& other);
    ~CQHData() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CQHDATA_H
