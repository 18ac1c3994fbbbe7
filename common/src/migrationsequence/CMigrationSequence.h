#ifndef ORQ_CMIGRATIONSEQUENCE_H
#define ORQ_CMIGRATIONSEQUENCE_H

#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "kintent/CKIntent.h"

// Carries the controller access details ("CORQBMXDetails") of older stores
// into their record file and stamps them with the current version: at every
// start from the legacy state database, and with "-migratedb" from the
// directory of a previous installation beside the application directory.
// Both entry operations return 0 on every path; the outcome shows in the log
// and on disk. The details are never lost: legacy data is removed only after
// the record file was written and read back, or when it positively holds no
// credentials; a legacy store that cannot be read is left for the next start.
//
// The record class itself lives in the service layer; it is reached by its
// class name through the class registry, so this layer includes nothing of
// it. Without that class registered nothing is written.
class CMigrationSequence : public QObject {
    Q_OBJECT

public:
    CMigrationSequence();
    ~CMigrationSequence() override;

    int migrateOnStartup();
    int migrateFromPreviousInstallation();

    // (major, minor, patch) of candidate greater than reference's; dotted texts
    static bool isNewerVersion(const QString& candidate, const QString& reference);
    static bool isBeforeVersion27(const QString& version);
    // the previous-installation directories under base holding fileName
    static QStringList findVersionDirectories(const QDir& base, const QString& fileName);
    // the name with the highest four-field version; empty when all are 0
    static QString latestVersionDirectory(const QStringList& names);
    // the directory named by the version hint, else the latest
    static QString selectSourceVersion(const QStringList& names);

    // ---- legacy table transfer -----------------------------------------------------
    // Records of stores laid out by the table mapping, read and written
    // without the class registry. Nothing in the program uses it.
    bool readLegacyDetails(QList<KSharedPtr>& out);
    void readAllRecords(const QString& className, const KSharedPtr& prototype,
                        const DBConnectionPtr& connection, QList<KSharedPtr>& out);
    KSharedPtr prototypeFromTable(const QString& className, const DBConnectionPtr& connection);
    IntList readRowIds(const QString& className, const DBConnectionPtr& connection);
    bool readRow(const QString& className, const KSharedPtr& record,
                 const DBConnectionPtr& connection, qlonglong id);
    bool readChildren(const QString& className, const KSharedPtr& record,
                      const DBConnectionPtr& connection);
    bool transferRecords();
    KSharedPtr convertToTableSchema(const KSharedPtr& record, const DBConnectionPtr& connection);
    qlonglong insertRecord(const KSharedPtr& record, const DBConnectionPtr& connection,
                           qlonglong attachableId, const QString& attachableType);
    bool insertChild(const DBConnectionPtr& connection, const KSharedPtr& child,
                     const QString& parentClass, qlonglong parentId, const QString& memberName);
    bool bindMember(const QString& memberName, int parameterIndex, CDBStatement* statement,
                    const KSharedPtr& record);
    static QString columnName(const KSharedPtr& record, const QString& memberName);
    bool beginOrCommit(const DBConnectionPtr& connection, bool begin);
    bool rollbackTransaction(const DBConnectionPtr& connection);
    bool executeSql(const DBConnectionPtr& connection, const CSqlQuery& sql,
                    bool rollbackOnFailure);

    QList<KSharedPtr>& transferList() { return m_transferList; }
    QHash<QString, KSharedPtr>& prototypes() { return m_prototypes; }

protected:
    // the version gate of a row found in a database the start-up created
    void migrateRowOfNewDatabase(const KSharedPtr& row);

private:
    // a default record of the details class; null when it is not registered
    static KSharedPtr defaultDetails();
    // the "localbmx" row of the database the pool is on; *read false when
    // the database could not be read (null with *read true: no such row)
    static KSharedPtr findLocalDetails(bool* read);
    // true only when every details store in the directory could be read and
    // none of them holds a credential
    static bool holdsNoCredentials(const QString& directory);
    static bool databaseHoldsNoCredentials(const QString& path);
    // runs a query and hands every row to the reader; false when it did not
    // run or a row could not be read
    static bool eachRow(const DBConnectionPtr& connection, const CSqlQuery& sql,
                        const std::function<void(CDBStatement&)>& reader);
    // writes the record file and reads it back; keeps an unreadable file it
    // replaces beside it first
    static bool saveDetails(const KSharedPtr& record);
    static bool detailsFileReadable();

    QString m_currentVersion;
    QDir m_baseDir;
    QList<KSharedPtr> m_transferList;
    QHash<QString, KSharedPtr> m_prototypes;
    int m_sharedPtrTypeId = 0;
    int m_intentListTypeId = 0;
    int m_intListTypeId = 0;
    int m_doubleListTypeId = 0;
    int m_boolListTypeId = 0;
};

#endif  // ORQ_CMIGRATIONSEQUENCE_H
