#ifndef ORQ_CORQINSTALLATIONOPTIONS_H
#define ORQ_CORQINSTALLATIONOPTIONS_H

#include "kintent/CKIntentInheritor.h"

// The installation options of a settings record (member "InstallationOptions").
class CORQInstallationOptions : public CKIntentInheritor {
public:
    CORQInstallationOptions();
    CORQInstallationOptions(const CKIntent& other);
    ~CORQInstallationOptions() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CORQINSTALLATIONOPTIONS_H
