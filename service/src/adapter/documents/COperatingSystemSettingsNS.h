#ifndef ORQ_COPERATINGSYSTEMSETTINGSNS_H
#define ORQ_COPERATINGSYSTEMSETTINGSNS_H

#include "kintent/CKIntentInheritor.h"

// The external manager's baseline-settings page of "KxServerSettings",
// exchanged with CQHData.
class COperatingSystemSettingsNS : public CKIntentInheritor {
public:
    COperatingSystemSettingsNS();
    COperatingSystemSettingsNS(const CKIntent& other);
    ~COperatingSystemSettingsNS() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_COPERATINGSYSTEMSETTINGSNS_H
