/*
 * Builds the controller access record with its starting values and registers it by name. Member
 * names come from shared constants, so code that reads the record should use the same constants
 * and not spell the names out.
 */
#include "records/CORQBMXDetails.h"

#include "constants/BmxDetailsConstants.h"
#include "constants/VersionConstants.h"
#include "kintent/CKIntentRegistry.h"

namespace {
const CKIntentRegistration<CORQBMXDetails> s_registration("CORQBMXDetails");
}  // namespace

CORQBMXDetails::CORQBMXDetails() {
    // The class name comes from a constant while the registration above uses a literal, so a
    // rename has to touch both.
    setClassName(BMX_DETAILS_CLASS);
    setString(KEY_BMX_NAME, LOCAL_BMX_NAME);
    setString(KEY_BMX_PASSPHRASE, QStringLiteral(""));
    setString(KEY_BMX_USERNAME, QStringLiteral(""));
    setString(KEY_BMX_PASSWORD, QStringLiteral(""));
    setString(KEY_BMX_CERTIFICATE_PATH, QStringLiteral(""));
    setString(KEY_BMX_PRIVATE_KEY_PATH, QStringLiteral(""));
    setString(KEY_BMX_PRIVATE_KEY_PASSWORD, QStringLiteral(""));
    setInt(KEY_BMX_PROVIDER_TYPE, 0);
    setString(KEY_BMX_VERSION_DB, TOOL_VERSION_TEXT);
    setBool(KEY_BMX_IS_READ, false);
    enableActiveRecord();
}

CORQBMXDetails::CORQBMXDetails(const CKIntent& other) : CKIntentInheritor(other) {}

CORQBMXDetails::~CORQBMXDetails() = default;

CKIntent* CORQBMXDetails::clone() const {
    return new CORQBMXDetails(*this);
}

CKIntent* CORQBMXDetails::createInstance() const {
    return new CORQBMXDetails();
}
