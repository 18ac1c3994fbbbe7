/*
 * Describes one component with a failed dependency as a record of text members and registers the
 * class under its name. A new record passes through the default constructor, which ends with
 * enableActiveRecord; a copy does not run that body.
 */
#include "records/CFailedDependencyComponents.h"

#include "kintent/CKIntentRegistry.h"

namespace {
const CKIntentRegistration<CFailedDependencyComponents> s_registrationFailedDependencyComponents(
    "CFailedDependencyComponents");
}  // namespace

CFailedDependencyComponents::CFailedDependencyComponents() {
    setClassName(QStringLiteral("CFailedDependencyComponents"));
    setString(QStringLiteral("ComponentFile"), QStringLiteral(""));
    setString(QStringLiteral("ComponentName"), QStringLiteral(""));
    setString(QStringLiteral("ComponentType"), QStringLiteral(""));
    setString(QStringLiteral("VersionInBaseline"), QStringLiteral(""));
    setString(QStringLiteral("InstalledVersion"), QStringLiteral(""));
    setString(QStringLiteral("ReasonForFailedDependency"), QStringLiteral(""));
    enableActiveRecord();
}

// Sets no defaults and no class name here: what the record holds depends on what the base
// constructor makes of the other record.
CFailedDependencyComponents::CFailedDependencyComponents(const CKIntent& other)
    : CKIntentInheritor(other) {}

CFailedDependencyComponents::~CFailedDependencyComponents() = default;

CKIntent* CFailedDependencyComponents::clone() const {
    return new CFailedDependencyComponents(*this);
}

CKIntent* CFailedDependencyComponents::createInstance() const {
    return new CFailedDependencyComponents();
}
