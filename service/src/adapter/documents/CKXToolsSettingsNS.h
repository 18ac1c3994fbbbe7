#ifndef ORQ_CKXTOOLSSETTINGSNS_H
#define ORQ_CKXTOOLSSETTINGSNS_H

#include "kintent/CKIntentInheritor.h"

// The agent's settings namespace "Settings", exchanged with CORQSettingsData.
class CKXToolsSettingsNS : public CKIntentInheritor {
public:
    CKXToolsSettingsNS();
    CKXToolsSettingsNS(const CKIntent& other);
    ~CKXToolsSettingsNS() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;

    // examines every member of its list, logs one message per failing one
    bool validate() const;
};

#endif  // ORQ_CKXTOOLSSETTINGSNS_H
