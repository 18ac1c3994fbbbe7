/*
 * Owns one SQLite handle and the statements prepared on it, from opening the database file to
 * closing it. open() has to succeed before createStatement() hands out anything; each new
 * statement is registered by id in m_statements and stays the connection's property until
 * releaseStatement() or a closing sweep deletes it. m_mutex guards that registry and the id
 * counter, while m_openResult records the state of the handle. Failures are printed to standard
 * output and returned as false, null or an SQLite code.
 */
#include "database/CDBConnection.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QFile>
#include <QMutexLocker>
#include <cstdio>

#include "database/CDBStatement.h"

namespace {
const char kNotInitialized[] = "ERROR :: Database not yet initialized";
}

CDBConnection::CDBConnection(const QString& path) : m_path(path) {}

CDBConnection::~CDBConnection() {
    shrinkMemory();
    close();
    // close leaves a busy handle open; nothing may use it after this point
    destroyStatements();
}

// m_openResult is -1 as long as no attempt is on record. Any other value, a failed result
// included, makes a further call return false; a successful close() sets it back to -1.
bool CDBConnection::open() {
    if (m_path.isEmpty() || m_openResult != -1) {
        return false;
    }
    const QByteArray path = QFile::encodeName(m_path);
    m_openResult = sqlite3_open_v2(
        path.constData(), &m_handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (m_openResult != SQLITE_OK) {
        std::printf("ERROR %d :: %s\n", m_openResult,
                    m_handle != nullptr ? sqlite3_errmsg(m_handle) : sqlite3_errstr(m_openResult));
        return false;
    }
    // Mode 0600, read and write for the owner alone. A failure is only printed, and the open still
    // counts as successful.
    const int changed = ::chmod(path.constData(), S_IRUSR | S_IWUSR);
    if (changed != 0) {
        std::printf("Failed to change permissions on kxzam.pdb to read-only. error: %d", changed);
    }
    return true;
}

CDBStatement* CDBConnection::createStatement(const QString& sql) {
    if (!isOpen()) {
        std::printf("%s", kNotInitialized);
        return nullptr;
    }
    QMutexLocker locker(&m_mutex);
    auto* statement = new CDBStatement(this, ++m_statementCounter, sql);
    m_statements.insert(statement->id(), statement);
    // a failed prepare shows at the first step
    statement->prepare();
    return statement;
}

// Takes the pointer by reference so that the caller's variable becomes null with the deletion;
// other copies of it dangle. An id that is not registered gives false and leaves the pointer as it
// was.
bool CDBConnection::releaseStatement(CDBStatement*& statement) {
    QMutexLocker locker(&m_mutex);
    if (statement == nullptr || !isOpen()) {
        std::printf("%s", kNotInitialized);
        return false;
    }
    if (m_statements.remove(statement->id()) == 0) {
        return false;
    }
    delete statement;
    statement = nullptr;
    return true;
}

// Locks m_mutex itself, so close() calls it without holding the lock.
void CDBConnection::destroyStatements() {
    QMutexLocker locker(&m_mutex);
    qDeleteAll(m_statements);
    m_statements.clear();
}

void CDBConnection::finalizeStatements() {
    if (isOpen()) {
        destroyStatements();
    }
}

void CDBConnection::shrinkMemory() {
    CDBStatement* statement = createStatement(QStringLiteral("PRAGMA shrink_memory"));
    if (statement == nullptr) {
        return;
    }
    if (!statement->execute()) {
        std::printf("Warning :: Failed to shrink memory");
    }
    releaseStatement(statement);
}

bool CDBConnection::close() {
    if (!isOpen()) {
        return true;
    }
    // sqlite3_close answers SQLITE_BUSY while prepared statements remain, so they go first. After
    // a busy result the handle and m_openResult are kept and close() can be called again, but the
    // statements are already gone.
    destroyStatements();
    const int result = sqlite3_close(m_handle);
    if (result == SQLITE_BUSY) {
        std::printf("Warning :: Sqlite database at %s is busy. Please try again.\n",
                    m_path.toUtf8().constData());
        return false;
    }
    if (result != SQLITE_OK) {
        std::printf("ERROR %d :: %s\n", result, sqlite3_errmsg(m_handle));
        return false;
    }
    m_handle = nullptr;
    m_openResult = -1;
    return true;
}

int CDBConnection::changes() const {
    return m_handle != nullptr ? sqlite3_changes(m_handle) : 0;
}

int CDBConnection::backupTo(const QString& path) {
    if (path.isEmpty()) {
        return SQLITE_ERROR;
    }
    sqlite3* target = nullptr;
    int result = sqlite3_open(QFile::encodeName(path).constData(), &target);
    if (result == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", m_handle, "main");
        if (backup != nullptr) {
            // -1 copies all remaining pages in a single step.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        result = sqlite3_errcode(target);
    }
    // sqlite3_open normally supplies a handle even when it fails, so the target is closed on both
    // paths; closing null does nothing.
    sqlite3_close(target);
    return result;
}

void CDBConnection::printStatistics() const {
    if (!isOpen()) {
        std::printf("Database not yet initialized");
        return;
    }
    static const char* const labels[] = {
        "Lookaside used", "Cache used",          "Schema overflow",     "Statements used",
        "Lookaside hit",  "Lookaside miss size", "Lookaside miss full", "Cache hit",
        "Cache miss",     "Cache write"};
    std::printf("Database usage statistics for file %s\n", m_path.toUtf8().constData());
    std::printf("-----------------------------------------\n");
    // op doubles as SQLite's status code and the index into labels, so the label order is fixed: 7
    // is SQLITE_DBSTATUS_CACHE_HIT and prints "Cache hit". The final 0 leaves the high-water marks
    // unreset.
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(m_handle, op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", labels[op], current, highest);
    }
}

// These counters cover the whole process, so no open database is needed.
void CDBConnection::printGlobalStatistics() {
    static const char* const labels[] = {
        "Memory used", "Pagecache used", "Pagecache overflow", "Scratch used", "Scratch overflow",
        "Malloc size", "Parser stack",   "Pagecache size",     "Scratch size", "Malloc count"};
    std::printf("SQLlite usage statistics\n");
    std::printf("---------------------------\n");
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        sqlite3_status(op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", labels[op], current, highest);
    }
}
