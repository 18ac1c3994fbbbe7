/*
 * Builds the external manager's settings record with its install state and install schedule nested
 * inside. Both children exist from the start with their own defaults, so a reader finds them
 * before any install was requested.
 */
#include "records/CQHData.h"

#include "kintent/CKIntentRegistry.h"
#include "records/CQHInstallSchedule.h"
#include "records/CQHInstallState.h"
#include "records/QHDataMembers.h"

namespace {
const CKIntentRegistration<CQHData> s_registrationQHData("CQHData");
}  // namespace

CQHData::CQHData() {
    setClassName(QStringLiteral("CQHData"));
    setString(QStringLiteral("BaselineUri"), QStringLiteral(""));
    setBool(QStringLiteral("EnableBMXQueuedUpdates"), true);
    // The key comes from a shared constant, while InstallSchedule below is spelled out; renaming
    // either affects the code that looks the child up.
    setChild(qhdata::MEMBER_INSTALL_STATE, KSharedPtr(new CQHInstallState), true);
    setChild(QStringLiteral("InstallSchedule"), KSharedPtr(new CQHInstallSchedule), true);
    setString(QStringLiteral("InstallType"), QStringLiteral(""));
    setString(QStringLiteral("etag"), QStringLiteral(""));
    setBool(QStringLiteral("isWriteSynced"), true);
    enableActiveRecord();
}

CQHData::CQHData(const CKIntent& other) : CKIntentInheritor(other) {}

CQHData::~CQHData() = default;

CKIntent* CQHData::clone() const {
    return new CQHData(*this);
}

CKIntent* CQHData::createInstance() const {
    return new CQHData();
}
