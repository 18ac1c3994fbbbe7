/*
 * Takes one SQL text through SQLite: prepare() compiles it, the binders fill its places, execute()
 * makes the first step and nextRow() the further ones. m_resultCode links these stages: each
 * stores its SQLite result there, and the binders and steps check it before going on, so an error
 * stops what follows. Binding belongs between prepare() and execute(), because the code is no
 * longer SQLITE_OK once a step has run.
 */
#include "database/CDBStatement.h"

#include <sqlite3.h>

#include <QRandomGenerator>
#include <cstdio>

#include "database/CDBConnection.h"
#include "platform/CClock.h"

CDBStatement::CDBStatement(CDBConnection* connection, int id, const QString& sql)
    : m_sql(sql.toUtf8()), m_connection(connection), m_id(id) {}

CDBStatement::~CDBStatement() {
    if (m_handle != nullptr) {
        sqlite3_finalize(m_handle);
    }
}

// With an open handle the text describes the connection's latest failed call, which may belong to
// another statement; without one, only m_resultCode can be put into words.
const char* CDBStatement::connectionError() const {
    if (m_connection == nullptr || m_connection->handle() == nullptr) {
        return sqlite3_errstr(m_resultCode);
    }
    return sqlite3_errmsg(m_connection->handle());
}

// Each pause lasts 0 to 249 ms and the number of attempts has no limit, so the calling thread
// stays here until the result is neither busy nor locked.
template <class Attempt>
int CDBStatement::retryWhileBusy(Attempt attempt) {
    int result = attempt();
    while (result == SQLITE_BUSY || result == SQLITE_LOCKED) {
        CClock::sleepMs(QRandomGenerator::global()->bounded(kBusyWaitBoundMs));
        result = attempt();
    }
    return result;
}

bool CDBStatement::prepare() {
    sqlite3* db = m_connection != nullptr ? m_connection->handle() : nullptr;
    if (db == nullptr) {
        m_resultCode = SQLITE_MISUSE;
        return false;
    }
    // a connection that has not read the schema yet meets another
    // connection's lock here already
    m_resultCode = retryWhileBusy([&] {
        // the byte count includes the terminating NUL, which saves SQLite a copy
        return sqlite3_prepare_v2(db, m_sql.constData(), m_sql.size() + 1, &m_handle, &m_tail);
    });
    return m_resultCode == SQLITE_OK;
}

// Works once per statement: a step leaves SQLITE_ROW or SQLITE_DONE behind, and a second call,
// finding no SQLITE_OK, prints an error and returns false. True alone does not promise a row;
// columnCount() is above 0 only when there is one.
bool CDBStatement::execute() {
    if (m_resultCode == SQLITE_OK && m_handle != nullptr) {
        m_resultCode = retryWhileBusy([this] { return sqlite3_step(m_handle); });
        if (m_resultCode == SQLITE_ROW) {
            m_columnCount = sqlite3_data_count(m_handle);
            return true;
        }
        if (m_resultCode == SQLITE_DONE || m_resultCode == SQLITE_OK) {
            m_columnCount = 0;
            return true;
        }
    }
    if (m_resultCode == SQLITE_OK && m_handle == nullptr) {
        // an empty statement text prepares to no handle
        m_resultCode = SQLITE_MISUSE;
    }
    std::printf("Error while executing the statement  %d :: %s\n", m_resultCode, connectionError());
    return false;
}

// After SQLITE_DONE this returns false without stepping, since another sqlite3_step could start
// the statement over. Unlike execute(), it does not wait out a busy database: that result ends the
// rows and hasFailed() reports it.
bool CDBStatement::nextRow() {
    if ((m_resultCode != SQLITE_OK && m_resultCode != SQLITE_ROW) || m_handle == nullptr) {
        return false;
    }
    m_resultCode = sqlite3_step(m_handle);
    if (m_resultCode == SQLITE_ROW) {
        m_columnCount = sqlite3_data_count(m_handle);
        return true;
    }
    m_columnCount = 0;
    if (m_resultCode != SQLITE_DONE) {
        std::printf("Failed getting the next row %d :: %s\n", m_resultCode, connectionError());
    }
    return false;
}

bool CDBStatement::hasFailed() const {
    return m_resultCode != SQLITE_OK && m_resultCode != SQLITE_ROW && m_resultCode != SQLITE_DONE;
}

// Guards the column readers, because SQLite leaves a read without a current row or with an index
// out of range undefined.
bool CDBStatement::readable(int index) const {
    return m_handle != nullptr && m_resultCode == SQLITE_ROW && index >= 0 && index < m_columnCount;
}

static void setOk(bool* ok, bool value) {
    if (ok != nullptr) {
        *ok = value;
    }
}

QString CDBStatement::columnText(int index, bool* ok) const {
    if (!readable(index)) {
        setOk(ok, false);
        return QString();
    }
    setOk(ok, true);
    // The text is fetched before its byte count: fetching may convert the value to UTF-8, and the
    // count must match the converted form. SQL NULL yields a null QString with ok true.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, index));
    const int bytes = sqlite3_column_bytes(m_handle, index);
    if (text == nullptr) {
        return QString();
    }
    return QString::fromUtf8(text, bytes);
}

QString CDBStatement::columnName(int index) const {
    if (!readable(index)) {
        return QString();
    }
    return QString::fromUtf8(sqlite3_column_name(m_handle, index));
}

int CDBStatement::columnType(int index) const {
    return readable(index) ? sqlite3_column_type(m_handle, index) : 0;
}

// A stored value beyond 32 bits keeps only its low 32 bits, with ok still true: 4294967297 reads
// as 1.
int CDBStatement::columnInt(int index, bool* ok) const {
    setOk(ok, readable(index));
    return readable(index) ? sqlite3_column_int(m_handle, index) : 0;
}

qint64 CDBStatement::columnInt64(int index, bool* ok) const {
    setOk(ok, readable(index));
    return readable(index) ? sqlite3_column_int64(m_handle, index) : 0;
}

double CDBStatement::columnDouble(int index, bool* ok) const {
    setOk(ok, readable(index));
    return readable(index) ? sqlite3_column_double(m_handle, index) : 0.0;
}

QByteArray CDBStatement::columnBlob(int index, bool* ok) const {
    if (!readable(index)) {
        setOk(ok, false);
        return QByteArray();
    }
    setOk(ok, true);
    const void* data = sqlite3_column_blob(m_handle, index);
    const int bytes = sqlite3_column_bytes(m_handle, index);
    return data != nullptr ? QByteArray(static_cast<const char*>(data), bytes) : QByteArray();
}

int CDBStatement::parameterIndex(const QString& name) const {
    if (m_resultCode != SQLITE_OK || m_handle == nullptr) {
        return 0;
    }
    return sqlite3_bind_parameter_index(m_handle, name.toUtf8().constData());
}

// a binder refuses once the statement has an error, so that the error code
// survives to the first step
bool CDBStatement::canBind() const {
    return m_resultCode == SQLITE_OK && m_handle != nullptr;
}

// Keeps a refusal for later: binding at 0, the index of an unknown name, stores SQLITE_RANGE, so
// canBind() turns down further values and execute() fails without stepping.
bool CDBStatement::storeBindResult(int result) {
    m_resultCode = result;
    return result == SQLITE_OK;
}

bool CDBStatement::bindInt(int index, int value) {
    return canBind() && storeBindResult(sqlite3_bind_int(m_handle, index, value));
}

bool CDBStatement::bindInt64(int index, qint64 value) {
    return canBind() && storeBindResult(sqlite3_bind_int64(m_handle, index, value));
}

bool CDBStatement::bindDouble(int index, double value) {
    return canBind() && storeBindResult(sqlite3_bind_double(m_handle, index, value));
}

bool CDBStatement::bindText(int index, const char* utf8, int length) {
    // a null pointer would bind SQL NULL; an empty text stays a text
    return canBind() &&
           storeBindResult(sqlite3_bind_text(m_handle, index, utf8 != nullptr ? utf8 : "", length,
                                             SQLITE_TRANSIENT));
}

// Unlike in bindText(), a null pointer binds SQL NULL here.
bool CDBStatement::bindBlob(int index, const void* data, int length) {
    return canBind() &&
           storeBindResult(sqlite3_bind_blob(m_handle, index, data, length, SQLITE_TRANSIENT));
}

// The local buffer may go on return because SQLITE_TRANSIENT makes SQLite copy the bytes. A null
// QString is bound as empty text, not as SQL NULL.
bool CDBStatement::bindText(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return bindText(index, utf8.constData(), utf8.size());
}

QString CDBStatement::errorMessage() const {
    return QString::fromUtf8(connectionError());
}

void CDBStatement::printError(const QString& prefix) const {
    std::printf("%s Error %d :: %s\n", prefix.toUtf8().constData(), m_resultCode,
                connectionError());
}
