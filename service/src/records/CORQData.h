#ifndef ORQ_CORQDATA_H
#define ORQ_CORQDATA_H

#include "kintent/CKIntentInheritor.h"

// The agent's root namespace "KXORQ", kept in the record file "CORQData".
class CORQData : public CKIntentInheritor {
public:
    CORQData();
    CORQData(const CKIntent& other);
    ~CORQData() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CORQDATA_H
