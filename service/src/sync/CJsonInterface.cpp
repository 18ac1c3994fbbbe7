// The first use of the local record files and the reads and writes of single
// members.

#include "sync/CJsonInterface.h"
#include "records/ORQSettingsDataMembers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "global/CFileLock.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "platform/CProcessState.h"
#include "records/CORQData.h"
#include "records/CORQSettingsData.h"
#include "records/CQHData.h"
#include "records/CSystemInventory.h"
#include "sync/CRecordMemberCopy.h"

namespace {

// the record files whose move aside failed, so the failure is logged once
QSet<QString>& unmovedFiles() {
    static QSet<QString> files;
    return files;
}

// Moves a record file that exists but cannot be read out of the way
// ("<file>.damaged"), as its first use does before the defaults; false when
// it could not be moved (then it must not be replaced). The caller holds
// the record's lock.
bool setAsideDamagedFile(const QString& className) {
    const QString path = CKIntent::jsonFilePath(className);
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink()) {
        return true;
    }
    const QString kept = CKIntent::keepDamagedFile(path, true);
    if (kept.isEmpty()) {
        if (!unmovedFiles().contains(path)) {
            unmovedFiles().insert(path);
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("The record file %1 cannot be read and could not be kept as "
                                   "%2; its defaults are not written")
                        .arg(path, path + DAMAGED_FILE_SUFFIX));
        }
        return false;
    }
    unmovedFiles().remove(path);
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("The record file %1 cannot be read; it is kept as %2").arg(path, kept));
    return true;
}

// the record files as last read, each with the version it was read at (by
// path), and the reads of each class's file; the update manager's progress
// thread reads and writes the records too
struct RecordFileCache {
    QMutex mutex;
    QHash<QString, QPair<CJsonInterface::RecordVersion, KSharedPtr>> records;
    QHash<QString, int> reads;
    qint64 settleMs = CJsonInterface::kSettleMs;
};

RecordFileCache& recordFileCache() {
    static RecordFileCache s_cache;
    return s_cache;
}

const bool s_cacheResetRegistered = CProcessState::registerReset([] {
    RecordFileCache& cache = recordFileCache();
    QMutexLocker locker(&cache.mutex);
    cache.records.clear();
    cache.reads.clear();
    cache.settleMs = CJsonInterface::kSettleMs;
});

}  // namespace

CJsonInterface::CJsonInterface(bool offline, bool isRedfish, CTQSAdapter& adapter) {
    Q_UNUSED(offline);
    Q_UNUSED(isRedfish);
    Q_UNUSED(adapter);
}

CJsonInterface::~CJsonInterface() = default;

QString CJsonInterface::lockPath(const QString& className) {
    return CPlatform::hostPath(VITAL_DIRECTORY_PATH) + QLatin1Char('/') + className +
           RECORD_LOCK_SUFFIX;
}

KSharedPtr CJsonInterface::readRecordFile(const QString& className, bool* ok) {
    const QString path = CKIntent::jsonFilePath(className);
    const RecordVersion version = versionOf(className);
    RecordFileCache& cache = recordFileCache();
    {
        QMutexLocker locker(&cache.mutex);
        const auto kept = cache.records.constFind(path);
        if (kept != cache.records.constEnd() && version.inode != 0 && kept->first == version) {
            if (ok != nullptr) {
                *ok = true;
            }
            return KSharedPtr(kept->second->clone());
        }
        cache.records.remove(path);
        if (version.inode != 0) {
            ++cache.reads[className];
        }
    }
    // read after the version was taken: a save in between makes the next
    // read's version differ, so nothing older is ever kept as newer
    bool loaded = false;
    KSharedPtr record = CKIntent::loadFromJsonFile(className, &loaded);
    if (ok != nullptr) {
        *ok = loaded;
    }
    const qint64 sinceChangeMs =
        QDateTime::currentMSecsSinceEpoch() - qMax(version.modifiedNs, version.changedNs) / 1000000;
    if (loaded && !record.isNull() && version.inode != 0) {
        QMutexLocker locker(&cache.mutex);
        if (sinceChangeMs >= cache.settleMs) {
            cache.records.insert(path, qMakePair(version, KSharedPtr(record->clone())));
        }
    }
    return record;
}

void CJsonInterface::setRecordSettleMs(qint64 settleMs) {
    RecordFileCache& cache = recordFileCache();
    QMutexLocker locker(&cache.mutex);
    cache.settleMs = settleMs;
}

int CJsonInterface::recordFileReads(const QString& className) {
    RecordFileCache& cache = recordFileCache();
    QMutexLocker locker(&cache.mutex);
    return cache.reads.value(className);
}

KSharedPtr CJsonInterface::loadRecord(const QString& className) {
    return loadRecord(className, false);
}

KSharedPtr CJsonInterface::loadRecord(const QString& className, bool lockHeld) {
    bool ok = false;
    KSharedPtr record = readRecordFile(className, &ok);
    if (ok && !record.isNull()) {
        return record;
    }
    const QFileInfo file(CKIntent::jsonFilePath(className));
    if (!file.exists() && !file.isSymLink()) {
        return KSharedPtr();
    }
    // a damaged file met at any read is set aside at once: with the record
    // gone its controller's copy is the truth, where an unreadable record
    // would read as defaults
    if (lockHeld) {
        setAsideDamagedFile(className);
        return KSharedPtr();
    }
    const CFileLock lock(lockPath(className));
    if (!lock.isLocked()) {
        return KSharedPtr();
    }
    // another process may have saved it whole meanwhile
    record = readRecordFile(className, &ok);
    if (ok && !record.isNull()) {
        return record;
    }
    setAsideDamagedFile(className);
    return KSharedPtr();
}

int CJsonInterface::withRecord(const QString& className,
                               const std::function<int(KSharedPtr&)>& change) {
    const CFileLock lock(lockPath(className));
    if (!lock.isLocked()) {
        return kNotWritten;
    }
    KSharedPtr record = loadRecord(className, true);
    // a change that leaves the record as it stands costs no save (a save
    // waits for the disk twice)
    const QString before = record.isNull() ? QString() : CKIntent::toJson(record.data());
    const int result = change(record);
    if (result != kWritten) {
        return result;
    }
    if (!record.isNull() && !before.isNull() && CKIntent::toJson(record.data()) == before) {
        return kWritten;
    }
    bool saved = false;
    CKIntent::saveToJsonFile(record, className, &saved);
    return saved ? kWritten : kNotWritten;
}

int CJsonInterface::writeMember(const QString& className, const QString& etag, bool markWriteSynced,
                                const std::function<void(CKIntent&)>& change) {
    ensureRecordFile(className);
    return withRecord(className, [&](KSharedPtr& record) {
        if (record.isNull()) {
            return kNotWritten;
        }
        change(*record);
        if (markWriteSynced) {
            // kept changes still wait for the controller
            record->setBool(KEY_IS_WRITE_SYNCED, !hasPendingChanges(className));
        }
        if (!etag.isEmpty()) {
            record->setString(KEY_ETAG, etag);
        }
        return kWritten;
    });
}

// ---- first use ---------------------------------------------------------------------------

void CJsonInterface::initStore(const QString& className, const QString& existsMessage,
                               const std::function<KSharedPtr()>& makeDefault) {
    // under the lock, so a file another process is rewriting is never taken
    // for a missing one
    withRecord(className, [&](KSharedPtr& record) {
        if (!record.isNull()) {
            ORQ_LOG(LogLevel::Info, existsMessage);
            return kNotWritten;
        }
        if (!setAsideDamagedFile(className)) {
            return kNotWritten;
        }
        const KSharedPtr defaults = makeDefault();
        bool saved = false;
        // the save logs its own failure; every later write reports it
        CKIntent::saveToJsonFile(defaults, className, &saved);
        return kNotWritten;
    });
}

void CJsonInterface::initToolsDataStore() {
    initStore(TOOLS_DATA_CLASS, QStringLiteral("ORQ DB already initialised"),
              [] { return KSharedPtr(new CORQData); });
}

void CJsonInterface::initToolsSettingsStore() {
    initStore(TOOLS_SETTINGS_CLASS, QStringLiteral("ORQSettings DB already initialised"), [] {
        KSharedPtr defaults(new CORQSettingsData);
        bool ok = false;
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("baseline URI: %1")
                    .arg(defaults->getString(orqsettings::MEMBER_URI_BASELINE, &ok)));
        return defaults;
    });
}

void CJsonInterface::initSystemInventoryStore() {
    initStore(SYSTEM_INVENTORY_CLASS,
              QStringLiteral("The System Inventory DB has already been initialized"),
              [] { return KSharedPtr(new CSystemInventory); });
}

void CJsonInterface::initQHDataStore() {
    initStore(SERVER_SETTINGS_CLASS, QStringLiteral("QH DB already initialised"),
              [] { return KSharedPtr(new CQHData); });
}

int CJsonInterface::ensureRecordFile(const QString& className) {
    // each flag is set before its creation runs, whatever the outcome
    if (className == TOOLS_DATA_CLASS && !m_toolsDataChecked) {
        m_toolsDataChecked = true;
        initToolsDataStore();
    } else if (className == TOOLS_SETTINGS_CLASS && !m_toolsSettingsChecked) {
        m_toolsSettingsChecked = true;
        initToolsSettingsStore();
    } else if (className == NS_TASK_SETTINGS && !m_taskSettingsChecked) {
        m_taskSettingsChecked = true;
    } else if (className == SYSTEM_INVENTORY_CLASS && !m_systemInventoryChecked) {
        m_systemInventoryChecked = true;
        initSystemInventoryStore();
    } else if (className == SERVER_SETTINGS_CLASS && !m_serverSettingsChecked) {
        m_serverSettingsChecked = true;
        m_serverSettingsOpened = true;
        initQHDataStore();
    } else if (className == NS_QH_TASK_SETTINGS && !m_qhTaskSettingsChecked) {
        m_qhTaskSettingsChecked = true;
    }
    return 0;
}

// ---- single members ------------------------------------------------------------------------

int CJsonInterface::setString(const QString& className, const QString& member, const QString& value,
                              const QString& etag, bool markWriteSynced) {
    return writeMember(className, etag, markWriteSynced,
                       [&](CKIntent& record) { record.setString(member, value); });
}

int CJsonInterface::setInteger(const QString& className, const QString& member, int value,
                               const QString& etag, bool markWriteSynced) {
    return writeMember(className, etag, markWriteSynced,
                       [&](CKIntent& record) { record.setInt(member, value); });
}

int CJsonInterface::setBool(const QString& className, const QString& member, bool value,
                            const QString& etag, bool markWriteSynced) {
    return writeMember(className, etag, markWriteSynced,
                       [&](CKIntent& record) { record.setBool(member, value); });
}

int CJsonInterface::setRecord(const QString& className, const QString& member,
                              const KSharedPtr& child, const QString& etag, bool markWriteSynced) {
    if (className != TOOLS_SETTINGS_CLASS) {
        return writeMember(className, etag, markWriteSynced,
                           [&](CKIntent& record) { record.setChild(member, child, true); });
    }
    return writeMember(className, etag, markWriteSynced, [&](CKIntent& record) {
        const CRecordMemberCopy::SettingsChild* table = CRecordMemberCopy::settingsChild(member);
        if (table == nullptr || child.isNull() || !child->hasAttribute(table->keyMember())) {
            return;
        }
        // a member the given child lacks keeps the stored one, or takes the
        // class's default: never the framework's missing value
        CRecordMemberCopy::mergeChild(*child, record, *table, CORQSettingsData(),
                                      table->missingOnMerge);
    });
}

int CJsonInterface::setRecordList(const QString& className, const QString& member,
                                  const KIntentList& list, const QString& etag,
                                  bool markWriteSynced) {
    return writeMember(className, etag, markWriteSynced, [&](CKIntent& record) {
        CRecordMemberCopy::setRecordList(record, member, list);
    });
}

bool CJsonInterface::recordExists(const QString& className) const {
    return !loadRecord(className).isNull();
}

bool CJsonInterface::hasMember(const QString& className, const QString& member) const {
    const KSharedPtr record = loadRecord(className);
    return !record.isNull() && record->hasAttribute(member);
}

int CJsonInterface::getInteger(const QString& className, const QString& member) const {
    const KSharedPtr record = loadRecord(className);
    bool ok = false;
    return record.isNull() ? 0 : record->getInt(member, &ok);
}

QString CJsonInterface::getString(const QString& className, const QString& member) const {
    const KSharedPtr record = loadRecord(className);
    bool ok = false;
    return record.isNull() ? QString() : record->getString(member, &ok);
}

bool CJsonInterface::getBool(const QString& className, const QString& member) const {
    const KSharedPtr record = loadRecord(className);
    bool ok = false;
    return !record.isNull() && record->getBool(member, &ok);
}
