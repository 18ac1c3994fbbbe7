#ifndef ORQ_CORQREBOOTOPTIONS_H
#define ORQ_CORQREBOOTOPTIONS_H

#include "kintent/CKIntentInheritor.h"

// The reboot options of a settings record (member "RebootOptions").
class CORQRebootOptions : public CKIntentInheritor {
public:
    CORQRebootOptions();
    CORQRebootOptions(const CKIntent& other);
    ~CORQRebootOptions() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CORQREBOOTOPTIONS_H
