// A legacy state database ("orq.pdb" of an older installation) that may be
// damaged: the legacy table transfer reads it without the class registry,
// the start-up migration through it. Nothing may crash, and the start-up
// migration never deletes the database it read.

#include <QFileInfo>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "database/CDBConnectionPool.h"
#include "migrationsequence/CMigrationSequence.h"

namespace {

const QString kDatabase = QStringLiteral("/opt/orq/vital/orq.pdb");
// the record classes of the seeds' tables, read by their table layout
const QStringList kChildClasses = {QStringLiteral("CTransferPart")};
const QString kParentClass = QStringLiteral("CTransferParent");

void readByTableLayout(const QString& path) {
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    pool->initialize(path);
    CMigrationSequence migration;
    QList<KSharedPtr> records;
    migration.readLegacyDetails(records);

    DBConnectionPtr connection = pool->acquire();
    for (const QString& className : kChildClasses) {
        const KSharedPtr prototype = migration.prototypeFromTable(className, connection);
        if (!prototype.isNull()) {
            prototype->setClassName(className);
            migration.prototypes().insert(className, prototype);
        }
    }
    const KSharedPtr parent = migration.prototypeFromTable(kParentClass, connection);
    if (!parent.isNull()) {
        parent->setClassName(kParentClass);
        migration.readAllRecords(kParentClass, parent, connection, records);
    }
    pool->release(connection);
    pool->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QString path = CFuzzRoot::writeFile(CFuzzRoot::hostPath(kDatabase), input.bytes());
    readByTableLayout(path);

    CMigrationSequence().migrateOnStartup();
    CDBConnectionPool::instance()->close();
    ORQ_FUZZ_CHECK(QFileInfo::exists(path), path);
    return 0;
}
