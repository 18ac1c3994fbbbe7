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

CKIntent* CKXToolsNS::clone() const {
    return new CKXToolsNS(*this);
}

CKIntent* CKXToolsNS::createInstance() const {
    return new CKXToolsNS();
}

bool CKXToolsNS::validate() const {
    bool valid = true;
    bool ok = false;

    const int interval = getInt(orqdata::MEMBER_POLLING_INTERVAL, &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Unable to find polling interval in orq settings namespace"));
        valid = false;
    } else if (interval < COptionValueCheck::kPollingIntervalMin ||
               interval > COptionValueCheck::kPollingIntervalMax) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("PollingIntervalInMinutes value %1 is invalid").arg(interval));
        valid = false;
    }

    QString stagingDirectory = getString(QStringLiteral("StagingDirectory"), &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Unable to find Staging directory in orq settings namespace"));
        valid = false;
    } else if (!COptionValueCheck::validate(OptionId::STAGINGDIRECTORY, stagingDirectory, false)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Staging directory value %1 is invalid")
                                    .arg(PrintableText::of(stagingDirectory)));
        valid = false;
    }

    QString mode = getString(orqdata::MEMBER_MODE, &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to find mode in orq namespace"));
        valid = false;
    } else if (!COptionValueCheck::validate(OptionId::MODE, mode, false)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Mode value %1 is invalid").arg(mode));
        valid = false;
    }

    const QString requestor = getString(orqdata::MEMBER_OPERATION_REQUESTOR, &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to find OperationRequestor in kxorq namespace"));
        valid = false;
    } else if (!AsciiCase::listContains(kRequestors, requestor)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("OperationRequestor value %1 is invalid").arg(requestor));
        valid = false;
    }
    return valid;
}
