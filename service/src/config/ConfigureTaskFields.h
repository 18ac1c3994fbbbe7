#ifndef ORQ_CONFIGURETASKFIELDS_H
#define ORQ_CONFIGURETASKFIELDS_H

#include <QString>

// The members of the external manager's configuration tasks that the
// configure command reads and writes.
namespace ConfigureTaskFields {

inline const QString kTaskSettings = QStringLiteral("TaskSettings");
inline const QString kProperties = QStringLiteral("Properties");
inline const QString kBaselineSettings = QStringLiteral("BaselineSettings");
inline const QString kTaskResults = QStringLiteral("TaskResults");
inline const QString kType = QStringLiteral("Type");
inline const QString kOrder = QStringLiteral("Order");
inline const QString kSourceUri = QStringLiteral("SourceUri");
inline const QString kProgramName = QStringLiteral("ProgramName");
inline const QString kTaskState = QStringLiteral("TaskState");
inline const QString kMessageId = QStringLiteral("MessageID");

// the two kinds of task, compared without regard to case
inline const QString kBiosType = QStringLiteral("BIOS");
inline const QString kStorageType = QStringLiteral("STORAGE");

inline const QString kPendingState = QStringLiteral("Pending");
inline const QString kRunningState = QStringLiteral("Running");
inline const QString kActivatedState = QStringLiteral("Activated");
inline const QString kFailedState = QStringLiteral("Failed");

}  // namespace ConfigureTaskFields

#endif  // ORQ_CONFIGURETASKFIELDS_H
