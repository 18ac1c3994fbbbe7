#ifndef ORQ_CDBSTATEMENT_H
#define ORQ_CDBSTATEMENT_H

#include <QByteArray>
#include <QString>

struct sqlite3_stmt;
class CDBConnection;

// One prepared statement, created and owned by its connection. Preparing and
// the first step wait out a busy or locked database; the column readers work
// on the current row only.
class CDBStatement {
public:
    // upper bound (exclusive) of one random pause while the database is busy
    static constexpr int kBusyWaitBoundMs = 250;

    CDBStatement(CDBConnection* connection, int id, const QString& sql);
    ~CDBStatement();
    CDBStatement(const CDBStatement&) = delete;
    CDBStatement& operator=(const CDBStatement&) = delete;

    bool prepare();
    // the first step; true on a row, on done or ok
    bool execute();
    // each further step; false after the last row and on an error
    bool nextRow();
    // Hands the current row and every further one to reader (a callable
    // taking the statement, returning false to stop early). False when a
    // step failed: a row error is never the end of the rows.
    template <class Reader>
    bool eachRow(Reader reader) {
        while (m_columnCount > 0) {
            if (!reader(*this) || !nextRow()) {
                break;
            }
        }
        return !hasFailed();
    }
    // the last prepare, bind or step gave an error
    bool hasFailed() const;

    int id() const { return m_id; }
    int columnCount() const { return m_columnCount; }
    QString columnText(int index, bool* ok = nullptr) const;
    QString columnName(int index) const;
    int columnType(int index) const;
    int columnInt(int index, bool* ok = nullptr) const;
    qint64 columnInt64(int index, bool* ok = nullptr) const;
    double columnDouble(int index, bool* ok = nullptr) const;
    QByteArray columnBlob(int index, bool* ok = nullptr) const;

    // position of a named parameter (":name"); 0 when unknown
    int parameterIndex(const QString& name) const;
    bool bindInt(int index, int value);
    bool bindInt64(int index, qint64 value);
    bool bindDouble(int index, double value);
    bool bindText(int index, const char* utf8, int length);
    bool bindBlob(int index, const void* data, int length);
    // binds the text as UTF-8 with its byte length
    bool bindText(int index, const QString& text);

    int resultCode() const { return m_resultCode; }
    QString errorMessage() const;
    // "<prefix> Error <code> :: <message>"
    void printError(const QString& prefix) const;

private:
    // waits out a busy or locked database, each pause random so that
    // competing connections fall out of step; the last result
    template <class Attempt>
    int retryWhileBusy(Attempt attempt);
    bool readable(int index) const;
    bool canBind() const;
    bool storeBindResult(int result);
    const char* connectionError() const;

    QByteArray m_sql;
    sqlite3_stmt* m_handle = nullptr;
    CDBConnection* m_connection = nullptr;
    int m_id = 0;
    int m_resultCode = 0;
    int m_columnCount = 0;
    const char* m_tail = nullptr;
};

#endif  // ORQ_CDBSTATEMENT_H
