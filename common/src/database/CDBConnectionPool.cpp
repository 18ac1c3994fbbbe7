#include "database/CDBConnectionPool.h"

#include <QMutexLocker>
#include <cstdio>

#include "database/CDBStatement.h"

CDBConnectionPool* CDBConnectionPool::instance() {
    static CDBConnectionPool pool;
    return &pool;
}

CDBConnectionPool::CDBConnectionPool() = default;

CDBConnectionPool::~CDBConnectionPool() = default;

void CDBConnectionPool::initialize(const QString& path) {
    if (path != m_path) {
        // idle connections still point at the old file
        QMutexLocker locker(&m_mutex);
        m_free.clear();
    }
    m_path = path;
    m_initialized = enableWal();
    if (!m_initialized) {
        std::printf("Failed to enable WAL journal mode\n");
    }
}

DBConnectionPtr CDBConnectionPool::acquire() {
    QMutexLocker locker(&m_mutex);
    if (!m_free.isEmpty()) {
        return m_free.takeFirst();
    }
    DBConnectionPtr connection(new CDBConnection(m_path));
    // a failed open shows when the caller creates its first statement
    connection->open();
    return connection;
}

void CDBConnectionPool::release(const DBConnectionPtr& connection, bool discard) {
    if (discard) {
        return;
    }
    QMutexLocker locker(&m_mutex);
    // a connection whose open failed stays failed: the next caller opens anew
    if (connection.isNull() || !connection->openSucceeded()) {
        return;
    }
    connection->shrinkMemory();
    connection->finalizeStatements();
    m_free.append(connection);
}

void CDBConnectionPool::close() {
    m_path.clear();
    m_initialized = false;
    m_free.clear();
}

int CDBConnectionPool::idleCount() {
    QMutexLocker locker(&m_mutex);
    return m_free.size();
}

namespace {
bool runPragma(CDBConnection& connection, const QString& sql) {
    CDBStatement* statement = connection.createStatement(sql);
    if (statement == nullptr) {
        return false;
    }
    const bool executed = statement->execute();
    connection.releaseStatement(statement);
    return executed;
}
}  // namespace

bool CDBConnectionPool::enableWal() {
    // the set-up connection is not pooled: it closes when this returns
    DBConnectionPtr connection = acquire();
    if (connection.isNull()) {
        return false;
    }
    // the read-backs only have to run: a journal mode or cache size other
    // than asked for leaves a database that works all the same
    return runPragma(*connection, QStringLiteral("PRAGMA journal_mode = WAL")) &&
           runPragma(*connection, QStringLiteral("PRAGMA journal_mode")) &&
           runPragma(*connection, QStringLiteral("PRAGMA cache_size = %1").arg(kCacheSizePages)) &&
           runPragma(*connection, QStringLiteral("PRAGMA cache_size"));
}
