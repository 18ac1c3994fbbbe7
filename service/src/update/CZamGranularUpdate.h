#ifndef ORQ_CZAMGRANULARUPDATE_H
#define ORQ_CZAMGRANULARUPDATE_H

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

class CORQMetadataInterface;

// The update manager's progress watcher, one per manager run, on a thread of
// its own. This is its least form: its thread publishes nothing and ends at
// once, until the execution-details watching is built.
class CZamGranularUpdate : public QThread {
public:
    // the names of the execution-details files present before the run; the
    // metadata interface is not owned
    CZamGranularUpdate(const QStringList& existingFiles, CORQMetadataInterface* metadata);
    ~CZamGranularUpdate() override;
    CZamGranularUpdate(const CZamGranularUpdate&) = delete;
    CZamGranularUpdate& operator=(const CZamGranularUpdate&) = delete;

    // asks the thread to end; does not wait
    void stop();

protected:
    void run() override;

private:
    QStringList m_existingFiles;
    CORQMetadataInterface* m_metadata;
    // the one value the thread shares with its starter
    std::atomic<bool> m_stopRequested{false};
};

#endif  // ORQ_CZAMGRANULARUPDATE_H
