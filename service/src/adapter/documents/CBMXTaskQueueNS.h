#ifndef ORQ_CBMXTASKQUEUENS_H
#define ORQ_CBMXTASKQUEUENS_H

#include "kintent/CKIntentInheritor.h"

// The controller's update task queue "updatetaskqueue"; read only, always
// read live.
class CBMXTaskQueueNS : public CKIntentInheritor {
public:
    CBMXTaskQueueNS();
    CBMXTaskQueueNS(const CKIntent& other);
    ~CBMXTaskQueueNS() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CBMXTASKQUEUENS_H
