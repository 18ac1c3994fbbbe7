/*
 * Checks a settings document member by member and reports what fails in the log. validate sends
 * the two baseline locations through one helper and the nested reboot options through another, and
 * tests the remaining members itself. The partial results are combined so that a failure does not
 * keep later members from being examined, and the caller gets a single bool. Messages reach the
 * log unchanged through logInfo, so text taken from the document has to be escaped before it is
 * passed in.
 */
#include "adapter/documents/CKXToolsSettingsNS.h"

#include "constants/Constants.h"
#include "constants/OptionId.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/COptionValueCheck.h"
#include "global/PrintableText.h"
#include "records/ORQSettingsDataMembers.h"

namespace {

const QStringList kOperationModes = {OPERATION_MODE_OFFLINE, OPERATION_MODE_ONLINE};

// every value logged below is the controller's text, shown escaped: a line
// end in it must not forge a line of the log
void logInfo(const QString& message) {
    ORQ_LOG(LogLevel::Info, message);
}

// the baseline check; the logged copy has its credentials masked
bool checkBaseline(const CKIntent& document, const QString& member, const QString& missing,
                   const QString& invalid) {
    bool ok = false;
    QString value = document.getString(member, &ok);
    // Only an unreadable member fails here; an empty string goes on to the BASELINEURI check,
    // which decides about it.
    if (!ok) {
        logInfo(missing);
        return false;
    }
    if (COptionValueCheck::validate(OptionId::BASELINEURI, value, false)) {
        return true;
    }
    // Masking comes first so that it works on the URI as written, and escaping is applied to the
    // masked text. The result fills the %1 of the caller's message.
    logInfo(invalid.arg(PrintableText::of(CGlobal::maskedUri(value))));
    return false;
}

// Each member is tested even after another has failed, so one call can log up to three messages,
// one for each of delay, message and action.
bool checkRebootOptions(const CKIntent& options) {
    bool valid = true;
    bool ok = false;
    // A delay equal to either bound passes; only values outside the range are refused.
    const int delay = options.getInt(QStringLiteral("DelaySeconds"), &ok);
    if (!ok) {
        logInfo(QStringLiteral("Unable to find reboot delay in orq settings namespace"));
        valid = false;
    } else if (delay < COptionValueCheck::kRebootDelayMin ||
               delay > COptionValueCheck::kRebootDelayMax) {
        logInfo(QStringLiteral("Reboot delay value %1 is invalid").arg(delay));
        valid = false;
    }

    QString message = options.getString(QStringLiteral("RebootMessage"), &ok);
    if (!ok) {
        logInfo(QStringLiteral("Unable to find reboot message in orq settings namespace"));
        valid = false;
    } else if (!COptionValueCheck::validate(OptionId::REBOOTMESSAGE, message, false)) {
        logInfo(
            QStringLiteral("Reboot message value %1 is invalid").arg(PrintableText::of(message)));
        valid = false;
    }

    const QString action = options.getString(QStringLiteral("Action"), &ok);
    if (!ok) {
        logInfo(QStringLiteral("Unable to find reboot action in orq settings namespace"));
        valid = false;
    } else if (!COptionValueCheck::isRebootAction(action)) {
        logInfo(QStringLiteral("Reboot action value %1 is invalid").arg(PrintableText::of(action)));
        valid = false;
    }
    return valid;
}

}  // namespace

CKXToolsSettingsNS::CKXToolsSettingsNS() {
    setClassName(QStringLiteral("CKXToolsSettingsNS"));
}

CKXToolsSettingsNS::CKXToolsSettingsNS(const CKIntent& other) : CKIntentInheritor(other) {}

CKXToolsSettingsNS::~CKXToolsSettingsNS() = default;

CKIntent* CKXToolsSettingsNS::clone() const {
    return new CKXToolsSettingsNS(*this);
}

CKIntent* CKXToolsSettingsNS::createInstance() const {
    return new CKXToolsSettingsNS();
}

bool CKXToolsSettingsNS::validate() const {
    bool valid =
        checkBaseline(*this, orqsettings::MEMBER_URI_BASELINE,
                      QStringLiteral("Unable to find Baseline uri in orq settings namespace"),
                      QStringLiteral("Baseline uri value %1 is invalid"));
    // &= on bools does not short-circuit, so the second baseline is checked and logged even when
    // the first has failed. Writing valid && checkBaseline(...) would skip it.
    valid &= checkBaseline(
        *this, QStringLiteral("AdditionalBaseline"),
        QStringLiteral("Unable to find Additional Baseline uri in orq settings namespace"),
        QStringLiteral("Additional Baseline uri value %1 is invalid"));

    bool ok = false;
    // Two sources of words are accepted: the idle status and the deploy state names. A status
    // found in neither is refused.
    const QString status = getString(orqsettings::MEMBER_REQUEST_STATUS, &ok);
    if (!ok) {
        logInfo(QStringLiteral("Unable to find request status in orq settings namespace"));
        valid = false;
    } else if (!AsciiCase::equal(status, REQUEST_STATUS_IDLE) &&
               !AsciiCase::listContains(DEPLOY_STATE_NAMES, status)) {
        logInfo(
            QStringLiteral("Request Status value %1 is invalid").arg(PrintableText::of(status)));
        valid = false;
    }

    const QString operationMode = getString(QStringLiteral("OperationMode"), &ok);
    if (!ok) {
        logInfo(QStringLiteral("Unable to find Operation Mode in orq settings namespace"));
        valid = false;
    } else if (!AsciiCase::listContains(kOperationModes, operationMode)) {
        logInfo(QStringLiteral("Operation Mode value %1 is invalid")
                    .arg(PrintableText::of(operationMode)));
        valid = false;
    }

    // The pointer is dereferenced below, so a child reported as present but null counts as missing
    // too. The nested checks are then skipped, and the absent object gives one message instead of
    // three.
    const KSharedPtr rebootOptions = getChild(QStringLiteral("RebootOptions"), &ok);
    if (!ok || rebootOptions.isNull()) {
        logInfo(QStringLiteral("Unable to find reboot options in orq settings namespace"));
        valid = false;
    } else {
        valid &= checkRebootOptions(*rebootOptions);
    }

    // Only readability as a bool is required. Both true and false are valid settings, so the
    // returned value is dropped.
    getBool(QStringLiteral("RebootAllowed"), &ok);
    if (!ok) {
        logInfo(QStringLiteral("Unable to find reboot allowed flag in orq settings namespace"));
        valid = false;
    }
    return valid;
}
