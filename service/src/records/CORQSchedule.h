#ifndef ORQ_CORQSCHEDULE_H
#define ORQ_CORQSCHEDULE_H

#include "kintent/CKIntentInheritor.h"

// The schedule of a settings record (member "Schedule").
class CORQSchedule : public CKIntentInheritor {
public:
    CORQSchedule();
    CORQSchedule(const CKIntent& other);
    ~CORQSchedule() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CORQSCHEDULE_H
