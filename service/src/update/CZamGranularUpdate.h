#ifndef ORQ_CZAMGRANULARUPDATE_H
#define ORQ_CZAMGRANULARUPDATE_H

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>

#include "kintent/CKIntent.h"

class CORQMetadataInterface;

// The update manager's progress watcher, one per manager run, on a thread of
// its own. It adopts the execution-details file of this run, reads it again
// whenever its modification time moves on, and publishes each new node or
// baseline status as the agent's additional message. It never changes the
// deploy state.
class CZamGranularUpdate : public QThread {
    Q_OBJECT

public:
    // where a status goes: message id, arguments, split the arguments at ","
    using Publisher = std::function<void(const QString&, const QString&, bool)>;

    // the pause between two looks at the file
    static constexpr qint64 kPassPauseMs = 10000;
    // what a completed component is published as while the run goes on
    static inline const QString kInProgressPiece = QStringLiteral("ComponentDeploymentInProgress");

    // the names of the execution-details files present before the run; the
    // metadata interface (not owned) receives the publications
    CZamGranularUpdate(const QStringList& existingFiles, CORQMetadataInterface* metadata);
    // the same with the publications going to publisher
    CZamGranularUpdate(const QStringList& existingFiles, Publisher publisher);
    ~CZamGranularUpdate() override;
    CZamGranularUpdate(const CZamGranularUpdate&) = delete;
    CZamGranularUpdate& operator=(const CZamGranularUpdate&) = delete;

    // asks the thread to end after its current pause and one final look;
    // does not wait
    void stop();
    // true once the thread's body has returned (QThread::wait still joins)
    bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

    // the newest file of "/var/log/zam" matching "ZAM_Execution_Details*.xml"
    // (same times in name order), absolute; empty when there is none
    static QString newestExecutionDetailsFile();
    // the same, logging when the file exists
    QString findNewestExecutionDetailsFile();
    // reads the adopted file and publishes what changed
    void processExecutionDetailsFile();
    // true when the file held a node status worth acting on
    bool publishNodeStatus(const KSharedPtr& root);
    // true when a new baseline status was published
    bool publishBaselineStatus(const KSharedPtr& root);

protected:
    void run() override;

private:
    // one look: adopt a file of this run, or process the adopted one when it
    // changed
    void look(bool mayAdopt);

    QString m_watchedFile;
    // what the thread shares with its starter: the request, and the end of
    // the body, after which the starter may read what the thread wrote
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_ended{false};
    QString m_lastBaselineStatusCode;
    QString m_lastNodeStatusCode;
    QString m_lastNodeStatusArgs;
    QStringList m_existingFiles;
    Publisher m_publish;
    // taken when the watcher is made, just before the manager starts, so a
    // first write that comes before the thread runs still counts as new
    QDateTime m_lastSeenTime;
};

#endif  // ORQ_CZAMGRANULARUPDATE_H
