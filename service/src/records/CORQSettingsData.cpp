/*
 * Assembles the settings record: plain options with their defaults, two empty lists and four
 * nested records. The nested ones are built by their own default constructors, so their defaults
 * are changed in their files and not here. The registration covers the settings class itself, and
 * CORQSchedule registers in its own file. createInstance builds the whole tree anew, while clone
 * starts from the existing record.
 */
#include "records/CORQSettingsData.h"

#include "kintent/CKIntentRegistry.h"
#include "records/CORQInstallationOptions.h"
#include "records/CORQOptionalComponents.h"
#include "records/CORQRebootOptions.h"
#include "records/CORQSchedule.h"
#include "records/ORQSettingsDataMembers.h"

namespace {
const CKIntentRegistration<CORQSettingsData> s_registrationORQSettingsData("CORQSettingsData");
}  // namespace

CORQSettingsData::CORQSettingsData() {
    setClassName(QStringLiteral("CORQSettingsData"));
    setString(QStringLiteral("AdditionalBaseline"), QStringLiteral("None"));
    setBool(QStringLiteral("IgnoreWarnings"), false);
    // A new object is allocated at each construction and handed over in a KSharedPtr, so no raw
    // pointer is left here to delete. Reusing one static child instead would let a change in one
    // settings record show up in another.
    setChild(QStringLiteral("InstallationOptions"), KSharedPtr(new CORQInstallationOptions), true);
    setString(QStringLiteral("MessageID"), QStringLiteral("None"));
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral("None"));
    setChild(QStringLiteral("OptionalComponents"), KSharedPtr(new CORQOptionalComponents), true);
    setChild(QStringLiteral("RebootOptions"), KSharedPtr(new CORQRebootOptions), true);
    // Starts false although the nested RebootOptions already carry the action "IfNeeded", so the
    // presence of those options does not mean that a reboot is allowed.
    setBool(QStringLiteral("RebootAllowed"), false);
    setString(orqsettings::MEMBER_REQUEST_STATUS, QStringLiteral("Idle"));
    setBool(QStringLiteral("SaveLogs"), true);
    setBool(QStringLiteral("TpmByPassFlag"), true);
    setChild(QStringLiteral("Schedule"), KSharedPtr(new CORQSchedule), true);
    setString(QStringLiteral("OperationMode"), QStringLiteral("Online"));
    // Unset is written in two ways in this record: "None" here, but an empty text for
    // UriBaselineVersion. A check for isEmpty alone misses the "None" members.
    setString(orqsettings::MEMBER_URI_BASELINE, QStringLiteral("None"));
    setInt(QStringLiteral("StageRetryCount"), 2);
    setInt(QStringLiteral("StageRetryDelay"), 600);
    setString(QStringLiteral("UriBaselineVersion"), QStringLiteral(""));
    setIntentList(QStringLiteral("InstallSet"), KIntentList(), true);
    setIntentList(QStringLiteral("AdditionalMessageIDs"), KIntentList(), true);
    setBool(QStringLiteral("DirectDeploy"), false);
    setBool(QStringLiteral("EnableBMXQueuedUpdates"), true);
    setInt(QStringLiteral("WaitTimeInSeconds"), 0);
    setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
    setString(QStringLiteral("etag"), QStringLiteral(""));
    setBool(QStringLiteral("isWriteSynced"), true);
    enableActiveRecord();
}

CORQSettingsData::CORQSettingsData(const CKIntent& other) : CKIntentInheritor(other) {}

CORQSettingsData::~CORQSettingsData() = default;

CKIntent* CORQSettingsData::clone() const {
    return new CORQSettingsData(*this);
}

CKIntent* CORQSettingsData::createInstance() const {
    return new CORQSettingsData();
}
