/*
 * Starts the state database: sets up the connection pool with the database's path, then creates
 * the tables of the registered record classes, and last opens the database log.
 */
#include "constants/BaseConstants.h"
#include "database/CDBConnectionPool.h"
#include "global/CGlobal.h"
#include "kintent/CKIntent.h"
#include "platform/CPlatform.h"

namespace {
const char kDatabaseLogName[] = "database.log";
const char kDatabaseLogTitle[] = "Database Log";
}  // namespace

int CGlobal::createStateDatabase() {
    CDBConnectionPool::instance()->initialize(CPlatform::hostPath(STATE_DATABASE_PATH));
    CKIntent::createRegisteredTables();
    // Without a global logger the log is skipped.
    if (s_globalLogger != nullptr) {
        s_globalLogger->openLogFile(s_logDir.filePath(QString::fromLatin1(kDatabaseLogName)),
                                    QString::fromLatin1(kDatabaseLogTitle));
    }
    return 0;
}
