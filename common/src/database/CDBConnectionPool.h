#ifndef ORQ_CDBCONNECTIONPOOL_H
#define ORQ_CDBCONNECTIONPOOL_H

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include "database/CDBConnection.h"

// a pooled connection; destroyed (shrunk and closed) with its last holder
using DBConnectionPtr = QSharedPointer<CDBConnection>;

// Connections to one database file. Idle connections are handed out first in,
// first out; a new one is opened when none is idle.
class CDBConnectionPool {
public:
    // pages of cache asked for on the set-up connection
    static constexpr int kCacheSizePages = 10000;

    // the process-wide pool, on the state database once initialised
    static CDBConnectionPool* instance();

    CDBConnectionPool();
    virtual ~CDBConnectionPool();
    CDBConnectionPool(const CDBConnectionPool&) = delete;
    CDBConnectionPool& operator=(const CDBConnectionPool&) = delete;

    // stores the path and switches the file to WAL; callers go on either way
    void initialize(const QString& path);
    DBConnectionPtr acquire();
    // gives a connection back; with discard it goes away with its last holder
    void release(const DBConnectionPtr& connection, bool discard = false);
    void close();

    bool isInitialized() const { return m_initialized; }
    QString path() const { return m_path; }
    int idleCount();

private:
    bool enableWal();

    QList<DBConnectionPtr> m_free;
    QString m_path;
    bool m_initialized = false;
    QMutex m_mutex;
};

#endif  // ORQ_CDBCONNECTIONPOOL_H
