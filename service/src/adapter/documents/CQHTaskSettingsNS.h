#ifndef ORQ_CQHTASKSETTINGSNS_H
#define ORQ_CQHTASKSETTINGSNS_H

#include "kintent/CKIntentInheritor.h"

// The external manager's task settings "qhtasksettings"; always read live.
class CQHTaskSettingsNS : public CKIntentInheritor {
public:
    CQHTaskSettingsNS();
    CQHTaskSettingsNS(const CKIntent& other);
    ~CQHTaskSettingsNS() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;

    // examines every member of its list, logs one message per failing one
    bool validate() const;
};

#endif  // ORQ_CQHTASKSETTINGSNS_H
