/*
 * Defines the install state that CQHData nests, and registers the class by name. A new state
 * starts with an empty list of additional messages.
 */
#include "records/CQHInstallState.h"

#include "kintent/CKIntentRegistry.h"

namespace {
const CKIntentRegistration<CQHInstallState> s_registrationQHInstallState("CQHInstallState");
}  // namespace

CQHInstallState::CQHInstallState() {
    setClassName(QStringLiteral("CQHInstallState"));
    setIntentList(QStringLiteral("AdditionalMessageIDs"), KIntentList(), true);
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral(""));
    setString(QStringLiteral("InstalledStateTimestamp"), QStringLiteral(""));
    setString(QStringLiteral("MessageID"), QStringLiteral(""));
    // The state is not empty at first: code that asks whether an install state was ever set has to
    // compare with "Uninitialized", as a test for an empty text would fail.
    setString(QStringLiteral("State"), QStringLiteral("Uninitialized"));
    enableActiveRecord();
}

CQHInstallState::CQHInstallState(const CKIntent& other) : CKIntentInheritor(other) {}

CQHInstallState::~CQHInstallState() = default;

CKIntent* CQHInstallState::clone() const {
    return new CQHInstallState(*this);
}

CKIntent* CQHInstallState::createInstance() const {
    return new CQHInstallState();
}
