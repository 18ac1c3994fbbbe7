#ifndef ORQ_CSCHEDULECOMMANDEXECUTOR_H
#define ORQ_CSCHEDULECOMMANDEXECUTOR_H

#include <QList>
#include <QString>
#include <QStringList>

#include "executor/CCommandExecutor.h"

// Honours a stage-and-deploy that the external manager scheduled for a point
// in time. Each run takes one decision from the schedule state the metadata
// interface keeps and the controller's own clock: stage, deploy, keep
// waiting, or give the schedule up with a deploy status and a message. It
// never waits; the next run continues from the state this one left.
class CScheduleCommandExecutor : public CCommandExecutor {
public:
    // a schedule is honoured from its time until this many whole minutes after it
    static constexpr int kScheduleWindowMinutes = 15;

    // stageExecutor and installExecutor are the chain's stage and deploy
    CScheduleCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                             const CCommandExecutorSharedPtr& stageExecutor,
                             const CCommandExecutorSharedPtr& installExecutor);
    ~CScheduleCommandExecutor() override;

    // the stage's or the deploy's result when one ran; 1 when the schedule
    // was given up or keeps waiting in a handler; 0 when there was nothing
    // to do, a deploy is in progress, or the mode runs no schedules
    int execute() override;
    // "RequestStatus" is "Pending", "Scheduled" or "Staged"
    bool isCommandAllowed() override;

    // The time rule: the whole minutes from the controller's time to the
    // scheduled one, truncated toward zero (0 when the scheduled text is no
    // date-time); false, minutes untouched, when the controller's time is
    // no date-time.
    static bool minutesToSchedule(const QString& controllerDateTime,
                                  const QString& scheduledDateTime, int& minutes);

    const CCommandExecutorSharedPtr& stageExecutor() const { return m_stageExecutor; }
    const CCommandExecutorSharedPtr& installExecutor() const { return m_installExecutor; }

private:
    int runScheduledStage();
    int runScheduledDeploy();
    bool getMinutesToSchedule(int& minutes) const;
    bool isScheduleTimePassed() const;
    bool isScheduleTimeReached() const;
    bool isAutoDeployMode() const;
    bool isBaselineChanged() const;
    bool isScheduleSuperseded() const;
    int failSchedule(const QString& statusWord, int scheduleState, int messageCode,
                     const QList<int>& messageCodes, const QList<QStringList>& argumentLists);
    // the two fixed forms of giving up
    void failAsMissed();
    void markAsOvertaken();
    // a scheduled date-time that is no date-time gives up with 66: true
    // when it did
    bool failOnInvalidScheduleTime();
    // state 7 during a self-update, else 8
    void applySelfUpdateRule();
    // the schedule state to 7, the deploy, then back to waitState when it
    // was refused, else the self-update rule
    int deployNow(int waitState, const QString& refusedText);
    // step 2 of the waiting handlers, outside the window
    int keepWaitingOrGiveUp();
    int handlePending();
    int handleWaitingForStageAndDeploy();
    int handleWaitingForDeploy();

    CORQMetadataInterface* m_orqMetadataInterface;
    CCommandExecutorSharedPtr m_stageExecutor;
    CCommandExecutorSharedPtr m_installExecutor;
    QString m_controllerDateTime;
};

#endif  // ORQ_CSCHEDULECOMMANDEXECUTOR_H
