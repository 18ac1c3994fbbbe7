/*
 * Creates the agent's root record with the values it has before anything else is written to it.
 * Most are fixed, but the mode depends on the global platform flag and the staging directory on a
 * path lookup, so two records built at different times can differ. The registration makes the
 * class available by name, and createInstance evaluates these defaults afresh, whereas clone keeps
 * the values of its source.
 */
#include "records/CORQData.h"

#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "constants/VersionConstants.h"
#include "global/CGlobal.h"
#include "kintent/CKIntentRegistry.h"
#include "platform/CPlatform.h"
#include "records/ORQDataMembers.h"

namespace {
const CKIntentRegistration<CORQData> s_registration("CORQData");
}  // namespace

CORQData::CORQData() {
    setClassName(QStringLiteral("CORQData"));
    setString(QStringLiteral("ServiceState"), QStringLiteral("Disabled"));
    setString(QStringLiteral("ServiceVersion"), TOOL_VERSION_TEXT);
    // the prototype is built before the platform probe, while the flag still
    // holds its initial value; later records read it at their construction
    setString(orqdata::MEMBER_MODE, CGlobal::s_isSupportedPlatform ? QStringLiteral("autostage")
                                                                   : QStringLiteral("ondemand"));
    setInt(orqdata::MEMBER_POLLING_INTERVAL, 5);
    setString(orqdata::MEMBER_OPERATION_REQUESTOR, QStringLiteral("OS Administrator"));
    // The stored text is the result of hostPath, not the bare constant, so it should not be mapped
    // a second time.
    setString(QStringLiteral("StagingDirectory"),
              CPlatform::hostPath(DEFAULT_STAGING_DIRECTORY_PATH));
    setBool(QStringLiteral("IsSelfUpdate"), false);
    setInt(QStringLiteral("KXZAMPID"), 0);
    // "None" is a real text and not an empty one: code that parses these times has to handle it
    // before treating the value as a date.
    setString(QStringLiteral("LastBootUptime"), QStringLiteral("None"));
    setString(QStringLiteral("LastOperationTime"), QStringLiteral("None"));
    setString(QStringLiteral("LastUpdatedBMXTimeStamp"), QStringLiteral("None"));
    setBool(QStringLiteral("IsMaintenanceModeSet"), true);
    setBool(QStringLiteral("IsFirewallLoaded"), true);
    setBool(QStringLiteral("IsFirewallEnabled"), false);
    setString(orqdata::MEMBER_VERIFY, orqdata::VERIFY_AUTO);
    setString(QStringLiteral("SelfUpdateStatus"), QStringLiteral("None"));
    setString(QStringLiteral("ORQCompName"), QStringLiteral(""));
    setString(QStringLiteral("ID"), TOOL_NAMESPACE);
    setString(QStringLiteral("etag"), QStringLiteral(""));
    setBool(QStringLiteral("isWriteSynced"), true);
    setStringList(QStringLiteral("Capabilities"),
                  QStringList{QStringLiteral("BundleRuntimeUpdate")});
    setBool(QStringLiteral("IsStagingPathValid"), true);
    enableActiveRecord();
}

CORQData::CORQData(const CKIntent& other) : CKIntentInheritor(other) {}

CORQData::~CORQData() = default;

CKIntent* CORQData::clone() const {
    return new CORQData(*this);
}

CKIntent* CORQData::createInstance() const {
    return new CORQData();
}
