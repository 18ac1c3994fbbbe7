#ifndef ORQ_CQHINSTALLSTATE_H
#define ORQ_CQHINSTALLSTATE_H

#include "kintent/CKIntentInheritor.h"

// The external manager's install state (member "InstallState" of CQHData).
class CQHInstallState : public CKIntentInheritor {
public:
    CQHInstallState();
    CQHInstallState(const CKIntent& other);
    ~CQHInstallState() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CQHINSTALLSTATE_H
