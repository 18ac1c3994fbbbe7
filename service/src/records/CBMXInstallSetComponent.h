#ifndef ORQ_CBMXINSTALLSETCOMPONENT_H
#define ORQ_CBMXINSTALLSETCOMPONENT_H

#include "kintent/CKIntentInheritor.h"

// One component of an install set as the controller's component repository
// lists it. Registered, so the readers build it by its class name; it is
// kept in no record file of its own and has no standard members.
class CBMXInstallSetComponent : public CKIntentInheritor {
public:
    CBMXInstallSetComponent();
    CBMXInstallSetComponent(const CKIntent& other);
    ~CBMXInstallSetComponent() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CBMXINSTALLSETCOMPONENT_H
