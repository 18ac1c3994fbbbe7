/*
 * Builds the inventory record of a run: result flags, counts and two nested component records.
 * Besides its own class it registers the two child classes, whose files hold registrations too.
 * The constants may share names across files because the unnamed namespace keeps them local to
 * each.
 */
#include "records/CSystemInventory.h"

#include "kintent/CKIntentRegistry.h"
#include "records/CComponentInventory.h"
#include "records/CFailedDependencyComponents.h"

namespace {
const CKIntentRegistration<CSystemInventory> s_registrationSystemInventory("CSystemInventory");
const CKIntentRegistration<CFailedDependencyComponents> s_registrationFailedDependencyComponents(
    "CFailedDependencyComponents");
const CKIntentRegistration<CComponentInventory> s_registrationComponentInventory(
    "CComponentInventory");
}  // namespace

CSystemInventory::CSystemInventory() {
    setClassName(QStringLiteral("CSystemInventory"));
    // Despite the plural name this is a single child record, not a list. It is present with blank
    // members from the start, so finding it does not mean that a dependency failed.
    setChild(QStringLiteral("FailedDependencyComponents"),
             KSharedPtr(new CFailedDependencyComponents), true);
    setChild(QStringLiteral("ComponentInventory"), KSharedPtr(new CComponentInventory), true);
    setBool(QStringLiteral("IsInstallerSuccess"), false);
    setBool(QStringLiteral("hasFailedDependency"), false);
    setBool(QStringLiteral("HasOmittedComponents"), false);
    setString(QStringLiteral("NodeStatus"), QStringLiteral(""));
    setBool(QStringLiteral("RebootRequiredAfterDeploy"), false);
    // The counts are plain numbers set apart from the children: a new record says 0 although it
    // already holds one blank ComponentInventory.
    setInt(QStringLiteral("ComponentCount"), 0);
    setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
    setInt(QStringLiteral("FirmwareComponentCount"), 0);
    enableActiveRecord();
}

CSystemInventory::CSystemInventory(const CKIntent& other) : CKIntentInheritor(other) {}

CSystemInventory::~CSystemInventory() = default;

CKIntent* CSystemInventory::clone() const {
    return new CSystemInventory(*this);
}

CKIntent* CSystemInventory::createInstance() const {
    return new CSystemInventory();
}
