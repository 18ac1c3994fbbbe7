/*
 * Gives a flat record for one install set component its typed starting values. The registration
 * ties the class name to this type, createInstance then supplies a blank record and clone a copy
 * of a filled one. The constructor ends without enableActiveRecord, unlike the records here that
 * do call it.
 */
#include "records/CBMXInstallSetComponent.h"

#include "kintent/CKIntentRegistry.h"

namespace {
// Nothing reads this constant; it exists for the effect of its constructor, which runs during
// static initialization. The text must match the one given to setClassName below.
const CKIntentRegistration<CBMXInstallSetComponent> s_registration("CBMXInstallSetComponent");
}  // namespace

CBMXInstallSetComponent::CBMXInstallSetComponent() {
    setClassName(QStringLiteral("CBMXInstallSetComponent"));
    setString(QStringLiteral("id"), QString());
    setString(QStringLiteral("name"), QString());
    setString(QStringLiteral("filename"), QString());
    setString(QStringLiteral("sequence_name"), QString());
    setInt(QStringLiteral("waittime"), 0);
    setInt(QStringLiteral("action"), 0);
    setString(QStringLiteral("version"), QString());
    setString(QStringLiteral("installed_version"), QString());
    setBool(QStringLiteral("locked"), false);
    setString(QStringLiteral("type"), QString());
    // 1 Optional, 2 Recommended, 3 Critical, 0 none
    setInt(QStringLiteral("criticality"), 0);
    setStringList(QStringLiteral("updatableby"), QStringList());
    setInt(QStringLiteral("size"), 0);
    // 1 Immediately, 2 AfterReboot, 3 AfterDeviceReset, 4 AfterHardPowerCycle, 0 none
    setInt(QStringLiteral("activates"), 0);
    setString(QStringLiteral("deviceGUID"), QString());
    setStringList(QStringLiteral("targetGUIDs"), QStringList());
    setString(QStringLiteral("uri"), QString());
}

CBMXInstallSetComponent::CBMXInstallSetComponent(const CKIntent& other)
    : CKIntentInheritor(other) {}

CBMXInstallSetComponent::~CBMXInstallSetComponent() = default;

// The argument is already of this class, so the implicit copy constructor is chosen, not the one
// that takes a CKIntent.
CKIntent* CBMXInstallSetComponent::clone() const {
    return new CBMXInstallSetComponent(*this);
}

CKIntent* CBMXInstallSetComponent::createInstance() const {
    return new CBMXInstallSetComponent();
}
