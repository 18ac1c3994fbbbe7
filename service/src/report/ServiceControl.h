#ifndef ORQ_SERVICECONTROL_H
#define ORQ_SERVICECONTROL_H

// What the START, STOP and REGISTER commands share: the members they read,
// the texts more than one of them shows, their audit record and the shape
// of their deploy-state rules.

#include <QString>

#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "report/ReportTexts.h"

namespace servicecontrol {

using report::MEMBER_IS_SELF_UPDATE;
using report::MEMBER_MODE;
using report::MEMBER_OPERATION_REQUESTOR;
using report::MEMBER_REQUEST_STATUS;
using report::MEMBER_STAGING_DIRECTORY;
inline const QString MEMBER_SERVICE_STATE = QStringLiteral("ServiceState");

// what a refused STOP or REGISTER returns (a refused START returns 1)
constexpr int RESULT_REFUSED = 15;

// the part of "Mode" that marks the automatic modes, and the on-demand mode
inline const QString MODE_AUTO_PART = QStringLiteral("auto");
inline const QString MODE_ON_DEMAND_PART = QStringLiteral("onDemand");

inline const QString TEXT_ON_DEMAND_REFUSAL =
    QStringLiteral("This operation is not allowed as the mode is onDemand");
inline const QString TEXT_NOT_REGISTERED =
    QStringLiteral("Failed to get details of ORQ Service; ORQ may not be registered as a service");

// An in-progress deploy state: the words that end in "ing" ("Staging",
// "Installing", "Activating").
inline bool isInProgress(const QString& requestStatus) {
    return AsciiCase::upper(requestStatus).endsWith(QLatin1String("ING"));
}

// START and STOP go ahead in any deploy state that is not in progress, and
// while a request is only pending or activating
inline bool allowsStartOrStop(const QString& requestStatus) {
    return AsciiCase::equal(requestStatus, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_PENDING)) ||
           AsciiCase::equal(requestStatus, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_ACTIVATING)) ||
           !isInProgress(requestStatus);
}

// one audit event on the controller's event log and the audit log, when the
// process log is up
inline void recordAuditEvent(const QString& text) {
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->logAuditEvent(text, 0, QString(), false, 3, 1);
    }
}

}  // namespace servicecontrol

#endif  // ORQ_SERVICECONTROL_H
