/*
 * Checks four members of a root settings document: polling interval, staging directory, mode and
 * requestor. validate reads each one through an inherited getter and then tests it against a
 * range, an option check or a word list. A failure does not end the run: each failing member gets
 * its own log line, while the caller's Fault describes only the first.
 */
#include "adapter/documents/CKXToolsNS.h"

#include "constants/Constants.h"
#include "constants/OptionId.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/COptionValueCheck.h"
#include "global/PrintableText.h"
#include "records/ORQDataMembers.h"

namespace {

const QStringList kRequestors = {REQUESTOR_EXTERNAL_MANAGER, REQUESTOR_OS_ADMINISTRATOR,
                                 REQUESTOR_LUMEN_PACK};

}  // namespace

CKXToolsNS::CKXToolsNS() {
    setClassName(QStringLiteral("CKXToolsNS"));
}

CKXToolsNS::CKXToolsNS(const CKIntent& other) : CKIntentInheritor(other) {}

CKXToolsNS::~CKXToolsNS() = default;

// The argument is already a CKXToolsNS, so the implicit copy constructor is chosen here, not the
// converting one that takes a CKIntent.
CKIntent* CKXToolsNS::clone() const {
    return new CKXToolsNS(*this);
}

CKIntent* CKXToolsNS::createInstance() const {
    return new CKXToolsNS();
}

// fault stays untouched when everything passes, so a caller must look at the result before reading
// it.
bool CKXToolsNS::validate(Fault* fault) const {
    bool valid = true;
    bool ok = false;
    // the first failure is the one reported; a member present with a value
    // of another type is a value, not a missing member
    const auto fail = [&](const QString& member) {
        // valid is still true only at the first failure. If mode and requestor both fail, fault
        // names the mode.
        if (valid && fault != nullptr) {
            fault->member = member;
            fault->missing = !hasAttribute(member);
            fault->value = fault->missing ? QString() : getString(member, nullptr);
        }
        // Must come after the test above; clearing valid first would leave fault unfilled.
        valid = false;
    };

    // Both bounds are accepted values; ok is rewritten by each getter, so it has to be tested
    // before the next read.
    const int interval = getInt(orqdata::MEMBER_POLLING_INTERVAL, &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Unable to find polling interval in orq settings namespace"));
        fail(orqdata::MEMBER_POLLING_INTERVAL);
    } else if (interval < COptionValueCheck::kPollingIntervalMin ||
               interval > COptionValueCheck::kPollingIntervalMax) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("PollingIntervalInMinutes value %1 is invalid").arg(interval));
        fail(orqdata::MEMBER_POLLING_INTERVAL);
    }

    QString stagingDirectory = getString(orqdata::MEMBER_STAGING_DIRECTORY, &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Unable to find Staging directory in orq settings namespace"));
        fail(orqdata::MEMBER_STAGING_DIRECTORY);
    } else if (!COptionValueCheck::validate(OptionId::STAGINGDIRECTORY, stagingDirectory, false)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Staging directory value %1 is invalid")
                                    .arg(PrintableText::of(stagingDirectory)));
        fail(orqdata::MEMBER_STAGING_DIRECTORY);
    }

    QString mode = getString(orqdata::MEMBER_MODE, &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to find mode in orq namespace"));
        fail(orqdata::MEMBER_MODE);
    } else if (!COptionValueCheck::validate(OptionId::MODE, mode, false)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Mode value %1 is invalid").arg(PrintableText::of(mode)));
        fail(orqdata::MEMBER_MODE);
    }

    // Failures of this member are logged as errors, those of the three above as information.
    const QString requestor = getString(orqdata::MEMBER_OPERATION_REQUESTOR, &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to find OperationRequestor in kxorq namespace"));
        fail(orqdata::MEMBER_OPERATION_REQUESTOR);
    } else if (!AsciiCase::listContains(kRequestors, requestor)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("OperationRequestor value %1 is invalid")
                                     .arg(PrintableText::of(requestor)));
        fail(orqdata::MEMBER_OPERATION_REQUESTOR);
    }
    return valid;
}
