/*
 * Defines the blank install schedule that CQHData nests, and registers the class by name. Its
 * members are texts, the two dates included, so this class neither parses nor checks a date. It
 * overlaps with CORQSchedule in some member names but is a separate type with its own defaults.
 */
#include "records/CQHInstallSchedule.h"

#include "kintent/CKIntentRegistry.h"

namespace {
const CKIntentRegistration<CQHInstallSchedule> s_registrationQHInstallSchedule(
    "CQHInstallSchedule");
}  // namespace

CQHInstallSchedule::CQHInstallSchedule() {
    setClassName(QStringLiteral("CQHInstallSchedule"));
    setString(QStringLiteral("DateTime"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleOptions"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleType"), QStringLiteral(""));
    setString(QStringLiteral("ScheduledDelayedDateTime"), QStringLiteral(""));
    enableActiveRecord();
}

CQHInstallSchedule::CQHInstallSchedule(const CKIntent& other) : CKIntentInheritor(other) {}

CQHInstallSchedule::~CQHInstallSchedule() = default;

CKIntent* CQHInstallSchedule::clone() const {
    return new CQHInstallSchedule(*this);
}

CKIntent* CQHInstallSchedule::createInstance() const {
    return new CQHInstallSchedule();
}
