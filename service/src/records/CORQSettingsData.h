#ifndef ORQ_CORQSETTINGSDATA_H
#define ORQ_CORQSETTINGSDATA_H

#include "kintent/CKIntentInheritor.h"

// The namespace "Settings", kept in the record file "CORQSettingsData".
// "Idle" as the request status means that no request is under way.
class CORQSettingsData : public CKIntentInheritor {
public:
    CORQSettingsData();
    CORQSettingsData(const CKIntent& other);
    ~CORQSettingsData() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CORQSETTINGSDATA_H
