/*
 * Sets up the blank form of one inventory component and registers the class, so that a record can
 * be made from its name. The defaults are set first and enableActiveRecord comes last;
 * createInstance repeats that whole path, while clone bypasses it and copies the current object.
 */
#include "records/CComponentInventory.h"

#include "kintent/CKIntentRegistry.h"

namespace {
const CKIntentRegistration<CComponentInventory> s_registrationComponentInventory(
    "CComponentInventory");
}  // namespace

CComponentInventory::CComponentInventory() {
    setClassName(QStringLiteral("CComponentInventory"));
    setString(QStringLiteral("ComponentFile"), QStringLiteral(""));
    setString(QStringLiteral("ComponentName"), QStringLiteral(""));
    setString(QStringLiteral("ComponentType"), QStringLiteral(""));
    // The versions are texts, so a plain string comparison does not order them: "10.0" sorts
    // before "9.0".
    setString(QStringLiteral("VersionInBaseline"), QStringLiteral(""));
    setString(QStringLiteral("InstalledVersion"), QStringLiteral(""));
    setString(QStringLiteral("PreviousInstalledVersion"), QStringLiteral(""));
    setString(QStringLiteral("RebootRequired"), QStringLiteral(""));
    setString(QStringLiteral("DeploymentResult"), QStringLiteral(""));
    enableActiveRecord();
}

CComponentInventory::CComponentInventory(const CKIntent& other) : CKIntentInheritor(other) {}

CComponentInventory::~CComponentInventory() = default;

CKIntent* CComponentInventory::clone() const {
    return new CComponentInventory(*this);
}

CKIntent* CComponentInventory::createInstance() const {
    return new CComponentInventory();
}
