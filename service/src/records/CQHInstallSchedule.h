#ifndef ORQ_CQHINSTALLSCHEDULE_H
#define ORQ_CQHINSTALLSCHEDULE_H

#include "kintent/CKIntentInheritor.h"

// The external manager's install schedule (member "InstallSchedule" of CQHData).
class CQHInstallSchedule : public CKIntentInheritor {
public:
    CQHInstallSchedule();
    CQHInstallSchedule(const CKIntent& other);
    ~CQHInstallSchedule() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CQHINSTALLSCHEDULE_H
