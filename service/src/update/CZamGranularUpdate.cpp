/*
 * Follows, on its own thread, the execution-details XML file the manager writes and passes each
 * change of status to a publisher. After every pause run calls look, which first adopts a file
 * that was not there before the run and on later passes reads it whenever its modification time
 * has moved on. A node status is tried first, the baseline status only when the node gives nothing
 * new. The last codes and arguments are remembered so that an unchanged status is not sent again.
 */
#include "update/CZamGranularUpdate.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "sync/CORQMetadataInterface.h"

namespace {

// status lines also go to the audit copy
constexpr int kStatusLogFlags = 7;
const QString kCompletedMarker = QStringLiteral("DeploymentCompleted");

CZamGranularUpdate::Publisher metadataPublisher(CORQMetadataInterface* metadata) {
    // The function keeps the bare pointer, so the metadata object must outlive the watcher. With
    // null, statuses are dropped.
    return [metadata](const QString& id, const QString& arguments, bool split) {
        // a failed write is logged there; the next different status is sent
        if (metadata != nullptr) {
            metadata->setAdditionalMessageIds(id, arguments, split);
        }
    };
}

// a child record of a child record, or null
KSharedPtr childAt(const KSharedPtr& root, const QString& outer, const QString& inner) {
    bool ok = false;
    const KSharedPtr first = root->getChild(outer, &ok);
    if (!ok || first.isNull()) {
        return KSharedPtr();
    }
    const KSharedPtr second = first->getChild(inner, &ok);
    return ok ? second : KSharedPtr();
}

}  // namespace

CZamGranularUpdate::CZamGranularUpdate(const QStringList& existingFiles,
                                       CORQMetadataInterface* metadata)
    : CZamGranularUpdate(existingFiles, metadataPublisher(metadata)) {}

CZamGranularUpdate::CZamGranularUpdate(const QStringList& existingFiles, Publisher publisher)
    : QThread(nullptr),
      m_existingFiles(existingFiles),
      m_publish(std::move(publisher)),
      m_lastSeenTime(QDateTime::currentDateTime()) {}

// Neither stops the thread nor waits for it. QThread must not be destroyed while it runs, so the
// owner calls stop and waits first.
CZamGranularUpdate::~CZamGranularUpdate() = default;

void CZamGranularUpdate::stop() {
    // Only sets the flag and returns at once. The thread still finishes its current pause and that
    // pass, then makes the final one.
    m_stopRequested = true;
    ORQ_LOG(LogLevel::Info, QStringLiteral("Stopped File Watcher"));
}

void CZamGranularUpdate::run() {
    while (!m_stopRequested) {
        CClock::sleepOnWorker(kPassPauseMs);
        look(true);
    }
    // the manager has ended: what it wrote last is still published
    look(false);
    // Set after the last publication: a thread that reads true with acquire order also sees what
    // was done before it.
    m_ended.store(true, std::memory_order_release);
}

void CZamGranularUpdate::look(bool mayAdopt) {
    if (m_watchedFile.isEmpty()) {
        if (!mayAdopt) {
            return;
        }
        const QString newest = findNewestExecutionDetailsFile();
        // a file from before the run belongs to an earlier one
        if (!newest.isEmpty() && !m_existingFiles.contains(QFileInfo(newest).fileName())) {
            // The file is adopted for good and first read at the next look, which may be the final
            // one.
            m_watchedFile = newest;
        }
        return;
    }
    const QFileInfo info(m_watchedFile);
    // A file that is missing now is tried again at the next pass; it stays the watched one.
    if (!info.exists()) {
        return;
    }
    const QDateTime modified = info.lastModified();
    if (modified > m_lastSeenTime) {
        // Noted before the file is read: one that cannot be parsed, perhaps half written, is read
        // again only after its next change.
        m_lastSeenTime = modified;
        processExecutionDetailsFile();
    }
}

QString CZamGranularUpdate::newestExecutionDetailsFile() {
    const QDir directory(CPlatform::hostPath(ZAM_EXECUTION_DETAILS_DIR));
    const QFileInfoList entries = directory.entryInfoList(
        QStringList{ZAM_EXECUTION_DETAILS_PATTERN},
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    // newest first, the same time in name order (the sort is stable)
    QFileInfoList sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    return sorted.isEmpty() ? QString() : sorted.first().absoluteFilePath();
}

QString CZamGranularUpdate::findNewestExecutionDetailsFile() {
    const QString path = newestExecutionDetailsFile();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("ZAM_Execution_Details xml %1 exists.\n").arg(path));
    }
    return path;
}

void CZamGranularUpdate::processExecutionDetailsFile() {
    const KSharedPtr root = CKIntent::loadFromXmlFile(m_watchedFile);
    if (root.isNull()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Error in reading the file %1\n").arg(m_watchedFile));
        return;
    }
    // False also stands for a node status that has not changed, so the baseline gets its turn in
    // such a pass.
    if (!publishNodeStatus(root)) {
        publishBaselineStatus(root);
    }
}

bool CZamGranularUpdate::publishNodeStatus(const KSharedPtr& root) {
    // only a single node: a list of nodes is no child record
    const KSharedPtr node = childAt(root, QStringLiteral("noderesults"), QStringLiteral("node"));
    if (node.isNull()) {
        return false;
    }
    bool ok = false;
    const QString code = node->getString(QStringLiteral("status_code"), &ok);
    if (!ok) {
        return false;
    }
    bool hasArguments = false;
    const QString arguments = node->getString(QStringLiteral("status_args"), &hasArguments);
    // A node without arguments is unchanged when its code is the same; with arguments both must be
    // the same.
    if (code == m_lastNodeStatusCode && (!hasArguments || arguments == m_lastNodeStatusArgs)) {
        return false;
    }
    m_lastNodeStatusCode = code;
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("ZAM Granular status update Node Status Code is  %1\n").arg(code),
                  kStatusLogFlags);
    if (!hasArguments) {
        m_publish(m_lastNodeStatusCode, QString(), false);
        return true;
    }
    if (code.contains(kCompletedMarker)) {
        // The code stored after a rewrite is the in-progress one, so the same completed status
        // gets past the comparison above once more. It is stopped here by its unchanged arguments,
        // and the stored code is by then the completed one.
        if (arguments == m_lastNodeStatusArgs) {
            return true;
        }
        // one completed component after another: the deployment goes on
        QStringList pieces = code.split(QLatin1Char('.'));
        // Only the last piece is replaced: "A.B.DeploymentCompleted" becomes "A.B." and
        // kInProgressPiece.
        pieces.last() = kInProgressPiece;
        m_lastNodeStatusCode = pieces.join(QLatin1Char('.'));
    }
    m_lastNodeStatusArgs = arguments;
    // Sends the stored code, which may be the rewritten one, not the code read from the file.
    m_publish(m_lastNodeStatusCode, arguments, true);
    ORQ_LOG_AUDIT(
        LogLevel::Info,
        QStringLiteral("ZAM Granular status update Node Args are is  %1\n").arg(arguments),
        kStatusLogFlags);
    return true;
}

bool CZamGranularUpdate::publishBaselineStatus(const KSharedPtr& root) {
    const KSharedPtr baseline =
        childAt(root, QStringLiteral("baselineresults"), QStringLiteral("baseline"));
    if (baseline.isNull()) {
        return false;
    }
    bool ok = false;
    const QString code = baseline->getString(QStringLiteral("status_code"), &ok);
    // Only the code is compared, as the baseline status is published without arguments.
    if (!ok || code == m_lastBaselineStatusCode) {
        return false;
    }
    m_lastBaselineStatusCode = code;
    m_publish(code, QString(), false);
    ORQ_LOG_AUDIT(
        LogLevel::Info,
        QStringLiteral("ZAM Granular status update Baseline Status Code is  %1\n").arg(code),
        kStatusLogFlags);
    return true;
}
