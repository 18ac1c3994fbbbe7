#ifndef ORQ_TASKPAYLOAD_H
#define ORQ_TASKPAYLOAD_H

#include <QString>

#include "kintent/CKIntent.h"
#include "report/ReportTexts.h"

// The members of the body the queued updates send back into a task item,
// and the agent's self-update flag in "KXORQ".
namespace TaskPayload {

inline const QString kState = QStringLiteral("State");
inline const QString kResultLog = QStringLiteral("ResultLog");
inline const QString kResult = QStringLiteral("Result");
inline const QString kMessageId = QStringLiteral("MessageId");
inline const QString kStateComplete = QStringLiteral("Complete");
inline const QString kStateException = QStringLiteral("Exception");
inline const QString& kIsSelfUpdate = report::MEMBER_IS_SELF_UPDATE;

// "Result" becomes a new record that holds only the message id
inline void setResult(CKIntent& payload, const QString& messageId) {
    KSharedPtr result(new CKIntent());
    result->setString(kMessageId, messageId);
    payload.setChild(kResult, result, false);
}

}  // namespace TaskPayload

#endif  // ORQ_TASKPAYLOAD_H
