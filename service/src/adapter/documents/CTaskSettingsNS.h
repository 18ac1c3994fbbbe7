#ifndef ORQ_CTASKSETTINGSNS_H
#define ORQ_CTASKSETTINGSNS_H

#include "kintent/CKIntentInheritor.h"

// The agent's own task settings "tasksettings"; always read live.
class CTaskSettingsNS : public CKIntentInheritor {
public:
    CTaskSettingsNS();
    CTaskSettingsNS(const CKIntent& other);
    ~CTaskSettingsNS() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;

    // accepts every document
    bool validate() const;
};

#endif  // ORQ_CTASKSETTINGSNS_H
