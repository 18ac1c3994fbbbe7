/*
 * Registers the two test record classes under their own names.
 */
#include "TestRecords.h"

#include "kintent/CKIntentRegistry.h"

namespace {
const CKIntentRegistration<CTestOwner> s_ownerRegistration("CTestOwner");
const CKIntentRegistration<CTestRecord> s_recordRegistration("CTestRecord");
}  // namespace
