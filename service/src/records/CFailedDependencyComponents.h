#ifndef ORQ_CFAILEDDEPENDENCYCOMPONENTS_H
#define ORQ_CFAILEDDEPENDENCYCOMPONENTS_H

#include "kintent/CKIntentInheritor.h"

// A component whose dependency failed (member "FailedDependencyComponents" of CSystemInventory).
class CFailedDependencyComponents : public CKIntentInheritor {
public:
    CFailedDependencyComponents();
    CFailedDependencyComponents(const CKIntent& other);
    ~CFailedDependencyComponents() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CFAILEDDEPENDENCYCOMPONENTS_H
