/*
 * Defines a blank schedule record and registers it by name. It is also created directly as a child
 * of CORQSettingsData, so these defaults show up inside each newly built settings record.
 */
#include "records/CORQSchedule.h"

#include "kintent/CKIntentRegistry.h"

namespace {
const CKIntentRegistration<CORQSchedule> s_registrationORQSchedule("CORQSchedule");
}  // namespace

CORQSchedule::CORQSchedule() {
    setClassName(QStringLiteral("CORQSchedule"));
    setString(QStringLiteral("DateTime"), QStringLiteral(""));
    // The one number among the schedule's own members; the date and time beside it is kept as
    // text.
    setInt(QStringLiteral("Recurrence"), 0);
    setString(QStringLiteral("ScheduleType"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleStatus"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleOptions"), QStringLiteral(""));
    enableActiveRecord();
}

CORQSchedule::CORQSchedule(const CKIntent& other) : CKIntentInheritor(other) {}

CORQSchedule::~CORQSchedule() = default;

CKIntent* CORQSchedule::clone() const {
    return new CORQSchedule(*this);
}

CKIntent* CORQSchedule::createInstance() const {
    return new CORQSchedule();
}
