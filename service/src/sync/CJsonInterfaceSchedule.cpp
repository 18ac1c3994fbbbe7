// The schedule state of a staged or deployed baseline, its display text in
// the settings' "Schedule", and the time of the last operation.

#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "sync/CJsonInterface.h"
#include "sync/ScheduleState.h"

namespace {

const QString kSchedule = QStringLiteral("Schedule");
const QString kDefaultScheduleOptions = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
// T and Z are quoted, so they are printed as they stand; the format itself converts no time zone.
const QString kOperationTimeFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");

}  // namespace

// Looks only at the state held in memory, not at the record. The range test relies on the numeric
// order of the ScheduleState codes: a code placed between its two ends counts as pending too.
bool CJsonInterface::isSchedulePending() const {
    return m_scheduleState == ScheduleState::Pending ||
           (m_scheduleState >= ScheduleState::WaitingForStageAndDeploy &&
            m_scheduleState <= ScheduleState::ScheduleDeployInProgress);
}

QString CJsonInterface::getScheduleStatusText() const {
    return ScheduleState::statusText(m_scheduleState);
}

void CJsonInterface::setScheduleState(int code) {
    // Set first, since the status text below is derived from it. The new state stays in memory
    // even when the record cannot be read or saved.
    m_scheduleState = code;
    const QString text = getScheduleStatusText();
    const KSharedPtr schedule = getRecord(TOOLS_SETTINGS_CLASS, kSchedule);
    if (schedule.isNull()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Schedule is null in ORQ settings unable to set status = %1.")
                    .arg(text));
        return;
    }
    schedule->setString(QStringLiteral("ScheduleStatus"), text);
    // getRecord gave a copy, so the text reaches the file only through this write. The empty etag
    // and false leave the record's sync markers as they are.
    const int result = setRecord(TOOLS_SETTINGS_CLASS, kSchedule, schedule, QString(), false);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Schedule status set = %1. retCode=%2").arg(text).arg(result));
}

QString CJsonInterface::getScheduledDateTime() const {
    // Without a record the result is null and nothing is logged.
    if (!recordExists(TOOLS_SETTINGS_CLASS)) {
        return QString();
    }
    const KSharedPtr schedule = getRecord(TOOLS_SETTINGS_CLASS, kSchedule);
    if (schedule.isNull()) {
        ORQ_LOG(
            LogLevel::Info,
            QStringLiteral("Schedule is null in ORQ settings unable to get scheduled date time"));
        return QString();
    }
    bool ok = false;
    QString dateTime = schedule->getString(QStringLiteral("DateTime"), &ok);
    if (dateTime.isNull()) {
        // empty, not null: the schedule was read
        dateTime = QString::fromLatin1("");
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Schedule time read from DB = %1.").arg(dateTime));
    return dateTime;
}

QString CJsonInterface::getScheduleOptions() const {
    const KSharedPtr settings = loadRecord(TOOLS_SETTINGS_CLASS);
    bool ok = false;
    // The child is read directly because getRecord answers a missing settings child with an empty
    // record, which would hide that the default is due. The default does not cover a stored
    // schedule that merely lacks "ScheduleOptions".
    const KSharedPtr schedule =
        settings.isNull() ? KSharedPtr() : settings->getChild(kSchedule, &ok);
    if (schedule.isNull()) {
        return kDefaultScheduleOptions;
    }
    return schedule->getString(QStringLiteral("ScheduleOptions"), &ok);
}

QString CJsonInterface::operationTimeText(const QDateTime& time) {
    // The conversion must come before the formatting, or the literal Z would label a local time as
    // UTC: 14:30:05 at UTC+2 becomes 12:30:05Z. Fractions of a second are dropped.
    return time.toUTC().toString(kOperationTimeFormat);
}

void CJsonInterface::setLastOperationTime() {
    const QString text = operationTimeText(QDateTime::currentDateTime());
    // A failed write is only logged, so callers do not learn of it.
    if (setString(TOOLS_DATA_CLASS, QStringLiteral("LastOperationTime"), text, QString(), false) !=
        kWritten) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Setting Last Operation Time is failed"));
        return;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Last Operation Time is set to %1").arg(text));
}
