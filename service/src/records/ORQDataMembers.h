#ifndef ORQ_ORQDATAMEMBERS_H
#define ORQ_ORQDATAMEMBERS_H

// Members of the agent's root namespace "KXORQ" and of its local record
// CORQData, as every reader and writer of the agent names them.

#include <QString>

namespace orqdata {

inline const QString MEMBER_MODE = QStringLiteral("Mode");
inline const QString MEMBER_POLLING_INTERVAL = QStringLiteral("PollingIntervalInMinutes");
inline const QString MEMBER_OPERATION_REQUESTOR = QStringLiteral("OperationRequestor");
inline const QString MEMBER_STAGING_DIRECTORY = QStringLiteral("StagingDirectory");
inline const QString MEMBER_VERIFY = QStringLiteral("Verify");
// the value of "Verify" that lets a deploy verify itself
inline const QString VERIFY_AUTO = QStringLiteral("autoVerify");

}  // namespace orqdata

#endif  // ORQ_ORQDATAMEMBERS_H
