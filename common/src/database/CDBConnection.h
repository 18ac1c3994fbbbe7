#ifndef ORQ_CDBCONNECTION_H
#define ORQ_CDBCONNECTION_H

#include <QHash>
#include <QMutex>
#include <QString>

struct sqlite3;
class CDBStatement;

// One SQLite connection (serialized mode) that owns the statements created
// on it until they are released.
class CDBConnection {
public:
    explicit CDBConnection(const QString& path);
    virtual ~CDBConnection();
    CDBConnection(const CDBConnection&) = delete;
    CDBConnection& operator=(const CDBConnection&) = delete;

    // opens read-write, creating the file, and restricts it to its owner
    bool open();
    bool close();
    bool isOpen() const { return m_openResult != -1; }
    // opened, and the open succeeded
    bool openSucceeded() const { return m_openResult == 0; }

    // a prepared statement owned by this connection; null when never opened
    CDBStatement* createStatement(const QString& sql);
    // finalizes the statement and nulls the caller's pointer
    bool releaseStatement(CDBStatement*& statement);
    void finalizeStatements();
    void shrinkMemory();

    // rows changed by the last INSERT, UPDATE or DELETE on this connection
    int changes() const;

    // copies the whole main database into the file at path; an SQLite code
    int backupTo(const QString& path);
    void printStatistics() const;
    static void printGlobalStatistics();

    sqlite3* handle() const { return m_handle; }
    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }

private:
    void destroyStatements();

    QString m_path;
    sqlite3* m_handle = nullptr;
    QHash<int, CDBStatement*> m_statements;
    int m_statementCounter = 0;
    int m_openResult = -1;
    QMutex m_mutex;
};

#endif  // ORQ_CDBCONNECTION_H
