// Which packages of the image apply, asked of the update manager's baseline
// database, and the clean-up of the staged packages the inventory did not
// report.
#include <QDir>

#include "database/CDBConnectionPool.h"
#include "database/CDBStatement.h"
#include "deploy/CStageCommandExecutor.h"
#include "deploy/CStagingLayout.h"
#include "global/CGlobal.h"

namespace {

// The update manager's own query text; nothing from outside enters it.
const QString kApplicableTemplate = QStringLiteral("select %1 where %2 AND %3 AND (%4 OR %5)");
// Fills %1 and brings the FROM clause along, because the template has no separate place for the
// tables. DISTINCT gives a file name once, however many CSWKey rows its component has.
const QString kApplicableColumns =
    QStringLiteral("DISTINCT [CComponent].component_file_name_h_STRING FROM CComponent,CSWKey");
// Fills %2 and ties each key to the component it is attached to. Without it the query would pair
// every component with every key, and a package would be selected through the key of another
// component.
const QString kApplicableJoin =
    QStringLiteral("[CComponent].h_id_h_LONGLONG=[CSWKey].attachable_id_h_LONGLONG");
// The parentheses keep this OR together as one operand of the template's AND chain; without them
// the second pattern would escape the join condition.
const QString kApplicablePackages = QStringLiteral(
    "([CComponent].component_file_name_h_STRING like \"%.rpm\" OR "
    "[CComponent].component_file_name_h_STRING like \"%.zpexe\")");
const QString kSelfDiscoveryKeys =
    QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING like \"%:sd:%\"");

// Builds the last alternative of the template: the key path must hold "firmware" and also a colon
// followed directly by one of the classes. "%:NIC%" does not match ":INTEL_NIC", which is why that
// class has an entry of its own.
QString deviceClassCondition() {
    static const char* const kClasses[] = {"QLOGIC",     "EMULEX", "BROCADE", "NIC",   "INTEL_NIC",
                                           "NETXEN_NIC", "TAPE",   "SEP",     "BPM",   "broadcom",
                                           "sashba",     "lom",    "legacy",  "sactrl"};
    const QString column = QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING");
    QString text = QStringLiteral("(") + column + QStringLiteral(" like \"%firmware%\"\t\t\tAND (");
    bool first = true;
    for (const char* deviceClass : kClasses) {
        if (!first) {
            text += QStringLiteral("\t\t\t\tOR ");
        }
        first = false;
        text += column + QStringLiteral(" like \"%:") + QLatin1String(deviceClass) +
                QStringLiteral("%\"");
    }
    // The first parenthesis closes the list of classes and the second the whole condition, so that
    // it stays a single operand of the template's OR.
    return text + QStringLiteral("\t\t\t\t)\t\t\t)\t\t");
}

QString applicableQuery() {
    // one pass: the "%" of the LIKE patterns are never read as place markers
    return kApplicableTemplate.arg(kApplicableColumns, kApplicableJoin, kApplicablePackages,
                                   kSelfDiscoveryKeys, deviceClassCondition());
}

// Names every package the database knows, whether it applies or not. This separates a package the
// database rules out from one it has never heard of.
const QString kKnownPackagesQuery = QStringLiteral(
    "select DISTINCT component_file_name_h_STRING FROM CComponent where "
    "component_file_name_h_STRING like \"%.rpm\" OR component_file_name_h_STRING like "
    "\"%.zpexe\"");

// column 0 of every row, the empty ones left out; false when the query failed
bool readNames(CDBConnection& connection, const QString& sql, QStringList& names) {
    CDBStatement* statement = connection.createStatement(sql);
    if (statement == nullptr) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to create query statement."));
        return false;
    }
    if (!statement->execute()) {
        // A created statement goes back to the connection on every path, here as well as after the
        // rows are read.
        connection.releaseStatement(statement);
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to execute the statement: %1").arg(sql));
        return false;
    }
    const bool read = statement->eachRow([&names](CDBStatement& row) {
        const QString name = row.columnText(0);
        if (!name.isEmpty()) {
            names.append(name);
        }
        return true;
    });
    connection.releaseStatement(statement);
    return read;
}

// listings of the staging and package directories, in name order
constexpr QDir::SortFlags kListingOrder = QDir::Name | QDir::IgnoreCase;

}  // namespace

// Leaves in the list the selected packages that are really in the package directory, followed by
// those in the directory that the database does not name. With a.rpm and b.rpm selected, a.rpm,
// b.rpm and c.rpm known, and a.rpm, c.rpm and d.rpm on disk, the result is a.rpm and d.rpm. The
// list must come in empty, because readNames appends to it; after a return of 1 its content is not
// usable, and chooseComponentSource clears it.
int CStageCommandExecutor::readSelfDiscoveryComponents(QStringList& applicable,
                                                       const QString& databasePath,
                                                       const QString& packageDirectory) {
    // a pool of this call only: a service that stages again never reads an
    // earlier stage's database through a connection kept open
    CDBConnectionPool pool;
    pool.initialize(databasePath);
    const DBConnectionPtr connection = pool.acquire();
    if (connection.isNull()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to connect to Database."));
        return 1;
    }
    const bool applicableRead = readNames(*connection, applicableQuery(), applicable);
    QStringList known;
    // The result is not checked: a package missing from this list counts as unknown and is kept,
    // so a failed read takes in more packages rather than fewer.
    readNames(*connection, kKnownPackagesQuery, known);
    if (!applicableRead) {
        return 1;
    }

    // The name filters ignore case, but the lookups below compare exactly; a file whose name
    // differs from the database's only in case is therefore treated as unknown and kept.
    const QStringList listed = QDir(packageDirectory)
                                   .entryList({QStringLiteral("*.rpm"), QStringLiteral("*.zpexe")},
                                              QDir::Files, kListingOrder);
    QStringList present;
    for (const QString& name : applicable) {
        if (listed.contains(name)) {
            present.append(name);
        }
    }
    for (const QString& name : listed) {
        if (!known.contains(name)) {
            present.append(name);
        }
    }
    applicable = present;
    return 0;
}

// Sweeps the top level of the staging directory and removes the packages, signatures and config
// folders that belong to no component of the list. A failed removal turns the result to 1, but the
// sweep goes on to the remaining entries. An empty component list gives no patterns, and a listing
// without patterns takes everything, so nothing is deleted then.
int CStageCommandExecutor::deleteInapplicableComponents(const QString& stagingDirectory,
                                                        const KIntentList& components) {
    QStringList keepPatterns;
    for (const KSharedPtr& component : components) {
        const QString fileName = component.isNull()
                                     ? QString()
                                     : component->getString(QStringLiteral("filename"), nullptr);
        // The lengths are those of ".zpexe" and ".rpm". "fw-1.2.rpm" has 10 characters, loses 4
        // and becomes "fw-1.2*", which also keeps "fw-1.2.vexmark" and "fw-1.2_conf".
        const int extension =
            fileName.endsWith(QStringLiteral(".zpexe"), Qt::CaseInsensitive) ? 6 : 4;
        // A null component or an empty name ends up as the bare pattern "*", which keeps the whole
        // directory; qMax stops the length from going negative, which left() would read as the
        // full string.
        keepPatterns.append(fileName.left(qMax(0, fileName.size() - extension)) + QLatin1Char('*'));
    }
    const QDir staging(stagingDirectory);
    const QDir::Filters entries = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;
    const QStringList keep = staging.entryList(keepPatterns, entries, kListingOrder);
    const QStringList staged =
        staging.entryList({QStringLiteral("*.rpm"), QStringLiteral("*.zpexe"),
                           QLatin1Char('*') + CStagingLayout::COMPONENT_SIGNATURE_EXTENSION,
                           QLatin1Char('*') + CStagingLayout::COMPONENT_CONFIG_SUFFIX},
                          entries, kListingOrder);
    int result = 0;
    for (const QString& name : staged) {
        if (keep.contains(name, Qt::CaseInsensitive)) {
            continue;
        }
        const QString path = staging.filePath(name);
        // Config entries are folders and need the recursive removal, while packages and signatures
        // are single files.
        if (name.contains(CStagingLayout::COMPONENT_CONFIG_SUFFIX, Qt::CaseInsensitive)) {
            if (!CGlobal::removeDirectoryRecursively(path)) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to delete folder %1").arg(path));
                result = 1;
            }
        } else if (!CGlobal::deleteFile(path)) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to delete component %1").arg(path));
            result = 1;
        }
    }
    return result;
}
