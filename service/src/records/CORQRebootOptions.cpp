/*
 * Supplies the reboot defaults that a new settings record nests.
 */
#include "records/CORQRebootOptions.h"

CORQRebootOptions::CORQRebootOptions() {
    setClassName(QStringLiteral("CORQRebootOptions"));
    setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    // The value is in seconds, so 60 is a one-minute delay. RebootAllowed is a separate member of
    // the parent settings record and starts false there.
    setInt(QStringLiteral("DelaySeconds"), 60);
    setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    enableActiveRecord();
}

CORQRebootOptions::CORQRebootOptions(const CKIntent& other) : CKIntentInheritor(other) {}

CORQRebootOptions::~CORQRebootOptions() = default;

CKIntent* CORQRebootOptions::clone() const {
    return new CORQRebootOptions(*this);
}

CKIntent* CORQRebootOptions::createInstance() const {
    return new CORQRebootOptions();
}
