#ifndef ORQ_REPORTTEXTS_H
#define ORQ_REPORTTEXTS_H

// Names the parts of the report writer and the status command share.

#include <QString>
#include <QStringList>

#include "constants/MessageCode.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"

namespace report {

// labels of the summary record read in more than one place, and of the
// status command's server-settings form
inline const QString LABEL_SCHEDULED_STATUS = QStringLiteral("Scheduled Status");
inline const QString LABEL_UPDATE_MANAGER_URL = QStringLiteral("Update Manager URL");
inline const QString LABEL_DEPLOY_TYPE = QStringLiteral("Deploy Type");
inline const QString LABEL_TASK_STATUS = QStringLiteral("Task Status");
inline const QString LABEL_BASELINE_URI = QStringLiteral("Baseline URI");
inline const QString LABEL_FORCE_DEPLOY = QStringLiteral("Force Deploy");
inline const QString LABEL_DOWNGRADE = QStringLiteral("Downgrade");
inline const QString LABEL_REWRITE = QStringLiteral("Rewrite");
inline const QString LABEL_SECURITY_MODE = QStringLiteral("BMX Security Mode");

// members of the agent's records (the namespace and record members from
// their own headers)
using orqdata::MEMBER_MODE;
using orqdata::MEMBER_OPERATION_REQUESTOR;
inline const QString MEMBER_STAGING_DIRECTORY = QStringLiteral("StagingDirectory");
using orqdata::MEMBER_VERIFY;
using orqsettings::MEMBER_REQUEST_STATUS;
inline const QString MEMBER_ADDITIONAL_MESSAGE_IDS = QStringLiteral("AdditionalMessageIDs");
inline const QString MEMBER_MESSAGE_ID = QStringLiteral("MessageID");
inline const QString MEMBER_MESSAGE_ARGS = QStringLiteral("MessageArgs");
inline const QString MEMBER_OPERATION_MODE = QStringLiteral("OperationMode");
inline const QString MEMBER_DIRECT_DEPLOY = QStringLiteral("DirectDeploy");
inline const QString MEMBER_INSTALLATION_OPTIONS = QStringLiteral("InstallationOptions");
inline const QString MEMBER_DOWNGRADE = QStringLiteral("Downgrade");
inline const QString MEMBER_REWRITE = QStringLiteral("Rewrite");
// the agent's update of itself
inline const QString MEMBER_IS_SELF_UPDATE = QStringLiteral("IsSelfUpdate");
inline const QString MEMBER_SELF_UPDATE_STATUS = QStringLiteral("SelfUpdateStatus");
inline const QString MEMBER_OWN_COMPONENT = QStringLiteral("ORQCompName");
inline const QString MEMBER_SAVE_LOGS = QStringLiteral("SaveLogs");
inline const QString SELF_UPDATE_PENDING = QStringLiteral("Pending");
inline const QString SELF_UPDATE_IN_PROGRESS = QStringLiteral("InProgress");
inline const QString SELF_UPDATE_COMPLETED = QStringLiteral("Completed");
// the task list of the task-settings namespaces
inline const QString MEMBER_TASK_SETTINGS = QStringLiteral("TaskSettings");

inline const QString TEXT_YES = QStringLiteral("Yes");
inline const QString TEXT_NO = QStringLiteral("No");

inline const QString& yesNo(bool value) {
    return value ? TEXT_YES : TEXT_NO;
}

// A message id split as the report reads it: the key is the last
// "."-separated part, and a first part "KXORQ" or "ORQ" (any case) marks the
// agent's own messages; anything else is the update manager's.
struct CMessageIdParts {
    QString key;
    bool own = false;
};

inline CMessageIdParts splitMessageId(const QString& messageId) {
    const QStringList parts = messageId.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    CMessageIdParts result;
    result.key = parts.last();
    result.own = parts.first().compare(MESSAGE_ID_PREFIX_UNSUPPORTED, Qt::CaseInsensitive) == 0 ||
                 parts.first().compare(MESSAGE_ID_PREFIX, Qt::CaseInsensitive) == 0;
    return result;
}

}  // namespace report

#endif  // ORQ_REPORTTEXTS_H
