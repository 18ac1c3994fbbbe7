/*
 * Brings the details record, a JSON file, up to the running version and fetches it from an older
 * place if needed. migrateOnStartup stays within this installation: a readable record file settles
 * the matter, otherwise the state database is asked. migrateFromPreviousInstallation picks one of
 * the version directories beside the application, carries its record over and then clears old
 * directories away. Both save through saveDetails, which reads the file back, and its result helps
 * decide whether a source may be deleted. An existing database that cannot be read is told apart
 * from one without a matching row, so that defaults do not cover up stored details.
 */
#include "migrationsequence/CMigrationSequence.h"

#include <json/json.h>

#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QTextCodec>
#include <memory>

#include "constants/BaseConstants.h"
#include "constants/BmxDetailsConstants.h"
#include "constants/VersionConstants.h"
#include "database/CDBConnectionPool.h"
#include "database/CDBStatement.h"
#include "global/CGlobal.h"
#include "kintent/CKIntentRegistry.h"
#include "platform/CPlatform.h"

namespace {

const QString kJsonExtension = QStringLiteral(".json");
// written by the installer into the log directory: the version to migrate from
const QString kVersionHintFile = QStringLiteral("orqversion.txt");
// names of previous installations' directories, e.g. 6_1_0_123
const QString kVersionDirectoryPattern = QStringLiteral("\\d+_\\d+_\\d+_\\d+");
// the code type of the service log, under which most records here go to
// the controller's event log as well
const int kServiceLog = 7;
// the members of the details record that hold a credential or the way to it
const QStringList kCredentialMembers = {KEY_BMX_USERNAME, KEY_BMX_PASSWORD,
                                        KEY_BMX_CERTIFICATE_PATH, KEY_BMX_PRIVATE_KEY_PATH,
                                        KEY_BMX_PRIVATE_KEY_PASSWORD};

// One filled member is enough: a record with just a user name or a key path counts as holding a
// credential, even without a password.
bool holdsCredential(const CKIntent& record) {
    bool ok = false;
    for (const QString& member : kCredentialMembers) {
        if (!record.getString(member, &ok).isEmpty()) {
            return true;
        }
    }
    return false;
}

QString recordFileName() {
    return BMX_DETAILS_CLASS + kJsonExtension;
}

QList<int> versionFields(const QString& text, QChar separator, int count) {
    const QStringList parts = text.split(separator);
    QList<int> fields;
    for (int i = 0; i < count; ++i) {
        // A missing field, or one that is not a number, becomes 0, so the list has exactly count
        // entries and callers may index it freely. "6.2" with a count of 3 gives 6, 2, 0.
        fields << parts.value(i).toInt(nullptr, 10);
    }
    return fields;
}

// The setting holds for the whole process and governs Qt's local 8-bit conversions. If the codec
// is not found, the locale's own stays in force.
void useUtf8Locale() {
    if (QTextCodec* utf8 = QTextCodec::codecForName("UTF-8")) {
        QTextCodec::setCodecForLocale(utf8);
    }
}

// the two documents as parsed trees, compared exactly (64-bit integers too)
bool sameDocument(const QString& first, const QString& second) {
    // Comparing trees instead of text makes white space and the order of members irrelevant. A
    // text that does not parse gives false, even against an identical one.
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value a;
    Json::Value b;
    const QByteArray x = first.toUtf8();
    const QByteArray y = second.toUtf8();
    return reader->parse(x.constData(), x.constData() + x.size(), &a, nullptr) &&
           reader->parse(y.constData(), y.constData() + y.size(), &b, nullptr) && a == b;
}

}  // namespace

CMigrationSequence::CMigrationSequence()
    : QObject(nullptr),
      m_baseDir(QString()),
      m_sharedPtrTypeId(CKIntentRegistry::sharedPtrTypeId()),
      m_intentListTypeId(CKIntentRegistry::intentListTypeId()),
      m_intListTypeId(CKIntentRegistry::intListTypeId()),
      m_doubleListTypeId(CKIntentRegistry::doubleListTypeId()),
      m_boolListTypeId(CKIntentRegistry::boolListTypeId()) {}

CMigrationSequence::~CMigrationSequence() = default;

// ---- helpers over the details record ------------------------------------------------

KSharedPtr CMigrationSequence::defaultDetails() {
    KSharedPtr record(CKIntent::createByClassName(BMX_DETAILS_CLASS, false));
    // The null record is passed on to the caller, and saveDetails refuses it, so the result can go
    // straight from here to there.
    if (record.isNull()) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("ERROR :: record class %1 is not registered").arg(BMX_DETAILS_CLASS));
    }
    return record;
}

// A null result has two meanings, which read tells apart: false when the table could not be read,
// true when it has no row for the local name. Callers need the difference before they write
// defaults.
KSharedPtr CMigrationSequence::findLocalDetails(bool* read) {
    return CKIntent::findBy(BMX_DETAILS_CLASS, read, KEY_BMX_NAME, LOCAL_BMX_NAME);
}

// Answers true only on proof. A record file or database that is present must be readable and free
// of credentials; one that cannot be read counts as holding some. A directory with neither of them
// passes.
bool CMigrationSequence::holdsNoCredentials(const QString& directory) {
    const QDir dir(directory);
    const QString recordPath = dir.filePath(recordFileName());
    if (QFileInfo::exists(recordPath)) {
        QString text;
        const KSharedPtr record =
            CGlobal::readTextFile(text, recordPath) ? CKIntent::fromJson(text) : KSharedPtr();
        if (record.isNull() || holdsCredential(*record)) {
            return false;
        }
    }
    const QString databasePath = dir.filePath(STATE_DATABASE_FILE_NAME);
    return !QFileInfo::exists(databasePath) || databaseHoldsNoCredentials(databasePath);
}

bool CMigrationSequence::databaseHoldsNoCredentials(const QString& path) {
    // its own connection: the process-wide pool stays where it is
    const DBConnectionPtr connection(new CDBConnection(path));
    if (!connection->open()) {
        return false;
    }
    bool holds = false;
    // every row counts, not only the local controller's; a table that cannot
    // be read proves nothing
    const bool read = eachRow(
        connection,
        CSqlQuery(QStringLiteral("SELECT * FROM %1").arg(CSqlQuery::name(BMX_DETAILS_CLASS))),
        [&holds](CDBStatement& row) {
            for (int i = 0; i < row.columnCount(); ++i) {
                // A column name may carry a suffix that begins with "_h_"; only the part before it
                // is compared with the member names. A name without the suffix is compared whole.
                const QString member = row.columnName(i).section(QStringLiteral("_h_"), 0, 0);
                // Once set, the flag stays set, so a later empty column or row cannot clear an
                // earlier find.
                holds =
                    holds || (kCredentialMembers.contains(member) && !row.columnText(i).isEmpty());
            }
        });
    return read && !holds;
}

bool CMigrationSequence::detailsFileReadable() {
    bool ok = false;
    const KSharedPtr record = CKIntent::loadFromJsonFile(BMX_DETAILS_CLASS, &ok);
    return ok && !record.isNull();
}

// Returns true only when the record is in the file and has been read back equal. A null record is
// refused before anything on disk is touched.
bool CMigrationSequence::saveDetails(const KSharedPtr& record) {
    if (record.isNull()) {
        return false;
    }
    const QString path = CKIntent::jsonFilePath(BMX_DETAILS_CLASS);
    // A file that is present but unreadable may still contain details, so it is put aside before
    // the save takes its place. The save goes ahead even if that did not work.
    if (QFileInfo::exists(path) && !detailsFileReadable()) {
        const QString kept = CKIntent::keepDamagedFile(path, false);
        if (!kept.isEmpty()) {
            ORQ_LOG_AUDIT(LogLevel::Info,
                          QStringLiteral("The unreadable JSON file is kept as %1").arg(kept),
                          kServiceLog);
        }
    }
    bool ok = false;
    CKIntent::saveToJsonFile(record, BMX_DETAILS_CLASS, &ok);
    // The save's own flag is not enough, because callers delete the old database or installation
    // on the strength of this result. The file is loaded again and compared as a document with the
    // record meant to be stored.
    const KSharedPtr readBack =
        ok ? CKIntent::loadFromJsonFile(BMX_DETAILS_CLASS, &ok) : KSharedPtr();
    if (!ok || readBack.isNull() ||
        !sameDocument(CKIntent::toJson(record.data()), CKIntent::toJson(readBack.data()))) {
        ORQ_LOG_AUDIT(LogLevel::Error,
                      QStringLiteral("ERROR :: the JSON file %1 could not be written").arg(path),
                      kServiceLog);
        return false;
    }
    return true;
}

// ---- start-up check -------------------------------------------------------------------

int CMigrationSequence::migrateOnStartup() {
    // Comes first so that the file and database work below already runs with UTF-8 as the locale
    // codec.
    useUtf8Locale();
    m_currentVersion = TOOL_VERSION_TEXT;
    const QString databasePath = CPlatform::hostPath(STATE_DATABASE_PATH);
    m_baseDir = QDir(QFileInfo(databasePath).path());
    // Noted before the pool is initialized: opening a missing database creates an empty one, after
    // which the two cases would look alike.
    const bool databaseExists =
        QFileInfo::exists(m_baseDir.absolutePath() + QLatin1Char('/') + STATE_DATABASE_FILE_NAME);

    bool ok = false;
    const KSharedPtr stored = CKIntent::loadFromJsonFile(BMX_DETAILS_CLASS, &ok);
    // The record file takes precedence: when it holds a record, the database is not opened here,
    // even if there is one.
    if (!stored.isNull()) {
        // every start of the same version would write the same file again,
        // at the cost of a flush to disk before anything else runs
        if (stored->getString(KEY_BMX_VERSION_DB, nullptr) != m_currentVersion) {
            stored->setString(KEY_BMX_VERSION_DB, m_currentVersion);
            saveDetails(stored);
        }
        return 0;
    }
    ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("The JSON file is empty"), kServiceLog);

    CDBConnectionPool* pool = CDBConnectionPool::instance();
    if (databaseExists) {
        pool->initialize(databasePath);
        bool read = false;
        const KSharedPtr row = findLocalDetails(&read);
        if (!read) {
            // defaults now would hide the stored details for good
            ORQ_LOG_AUDIT(LogLevel::Error,
                          QStringLiteral("ERROR :: the database %1 could not be read; nothing is "
                                         "written, it is read again at the next start")
                              .arg(databasePath),
                          kServiceLog);
        } else if (!row.isNull()) {
            // the database stays: nothing is deleted on this path
            row->setString(KEY_BMX_VERSION_DB, m_currentVersion);
            saveDetails(row);
        } else {
            ORQ_LOG_AUDIT(LogLevel::Info,
                          QStringLiteral("No entry in the DB..adding default values"), kServiceLog);
            // The file is tried once more right before writing, so that defaults do not replace a
            // record that can be read.
            if (!detailsFileReadable()) {
                if (saveDetails(defaultDetails())) {
                    ORQ_LOG(LogLevel::Info, QStringLiteral("updated the JSON file"));
                }
            } else {
                ORQ_LOG(LogLevel::Info, QStringLiteral("ORQ DB already initialised"));
            }
        }
        // The pool is closed on this path whatever the outcome, unlike on the path for a new
        // database further down.
        pool->close();
        return 0;
    }

    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("No previous version of ORQ DB detected to migrate"), kServiceLog);
    // The database has to be created before the pool is pointed at it, and the lookup below goes
    // through that pool.
    CGlobal::createStateDatabase();
    pool->initialize(databasePath);
    // the database was created just now: there is nothing in it to lose
    bool read = false;
    const KSharedPtr row = findLocalDetails(&read);
    if (row.isNull()) {
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("No entry in the DB..adding default values"),
                      kServiceLog);
        const KSharedPtr present = CKIntent::loadFromJsonFile(BMX_DETAILS_CLASS, &ok);
        if (present.isNull()) {
            if (saveDetails(defaultDetails())) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("written to JSON file"));
            }
        } else {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("JSON file is already present, updating the version"));
            // Only the version changes here; the other details in the file stay as they are.
            present->setString(KEY_BMX_VERSION_DB, m_currentVersion);
            saveDetails(present);
        }
    } else {
        // Reached only if the database just created already has a row for the local name.
        migrateRowOfNewDatabase(row);
    }
    // the pool stays on the new state database
    return 0;
}

// Moves the row into the record file if its version is older than the running one. A row without a
// version, or with an equal or newer one, leaves both the file and the database alone.
void CMigrationSequence::migrateRowOfNewDatabase(const KSharedPtr& row) {
    bool ok = false;
    QString stored = row->getString(KEY_BMX_VERSION_DB, &ok);
    if (stored.isEmpty()) {
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("l_orqVersionFromDB is empty"), kServiceLog);
        return;
    }
    ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("l_orqVersionFromDB is %1").arg(stored),
                  kServiceLog);
    stored.replace(QLatin1Char('_'), QLatin1Char('.'));
    // Changes the member itself, so the version stored in the record below is the dotted form:
    // "6_1_0" would be saved as "6.1.0".
    m_currentVersion.replace(QLatin1Char('_'), QLatin1Char('.'));
    if (!isNewerVersion(m_currentVersion, stored)) {
        ORQ_LOG_AUDIT(
            LogLevel::Info,
            QStringLiteral("Migration not allowed from %1 to %2.").arg(stored, m_currentVersion),
            kServiceLog);
        return;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("DB Migration allowed"));
    row->setString(KEY_BMX_VERSION_DB, m_currentVersion);
    // the database goes only once its details are safe in the record file
    if (!saveDetails(row)) {
        return;
    }
    if (CGlobal::deleteFile(CPlatform::hostPath(STATE_DATABASE_PATH))) {
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("Deleted DB file"), kServiceLog);
    }
}

// ---- migration from a previous installation -------------------------------------------

int CMigrationSequence::migrateFromPreviousInstallation() {
    useUtf8Locale();
    m_currentVersion = TOOL_VERSION_TEXT;
    // Previous installations are looked for in the parent of the application directory, where each
    // has a directory named after its version.
    m_baseDir = QDir(CGlobal::applicationDirPath() + QStringLiteral("/../"));

    QStringList names = findVersionDirectories(m_baseDir, STATE_DATABASE_FILE_NAME);
    // Record files are looked for only when no directory has a database. If some do, directories
    // with just a record file are not in the list, so they are neither chosen nor removed below.
    if (names.isEmpty()) {
        names = findVersionDirectories(m_baseDir, recordFileName());
    }
    if (names.isEmpty()) {
        ORQ_LOG_AUDIT(
            LogLevel::Info,
            QStringLiteral(
                "No previous version of ORQ detected to migrate, migration is not needed."),
            kServiceLog);
        // a record file that can be read holds this host's details: keep it
        if (detailsFileReadable()) {
            ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("The JSON file is kept."), kServiceLog);
        } else if (saveDetails(defaultDetails())) {
            ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("Created JSON file with default values."),
                          kServiceLog);
        }
        return 0;
    }

    const QString chosen = selectSourceVersion(names);
    QString previous = chosen;
    previous.replace(QLatin1Char('_'), QLatin1Char('.'));
    if (!isNewerVersion(m_currentVersion, previous)) {
        ORQ_LOG_AUDIT(
            LogLevel::Info,
            QStringLiteral("Migration not allowed from %1 to %2.").arg(previous, m_currentVersion),
            kServiceLog);
        return 0;
    }

    const QString chosenDir = m_baseDir.filePath(chosen);
    // Becomes true only when the chosen installation's own record has been saved and read back.
    // Writing defaults, or refreshing the record already in place, leaves it false, and the chosen
    // directory must then pass the credential check like the others.
    bool carried = false;
    bool ok = false;
    // From 2.7 on the details are taken from the record file of the old installation, before that
    // from its database.
    if (!isBeforeVersion27(previous)) {
        ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("Version is greater than or equal to 270"),
                      kServiceLog);
        // the previous record goes to the record file every later step reads
        const QString source = chosenDir + QLatin1Char('/') + recordFileName();
        const QString target = CKIntent::jsonFilePath(BMX_DETAILS_CLASS);
        ORQ_LOG(LogLevel::Info, QStringLiteral("Paths are %1 %2").arg(source, target));
        QString text;
        const KSharedPtr record =
            CGlobal::readTextFile(text, source) ? CKIntent::fromJson(text) : KSharedPtr();
        if (!record.isNull()) {
            record->setString(KEY_BMX_VERSION_DB, m_currentVersion);
            carried = saveDetails(record);
            if (carried) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("File copied successfully"));
            }
        } else {
            ORQ_LOG_AUDIT(LogLevel::Error,
                          QStringLiteral("ERROR :: %1 could not be read").arg(source), kServiceLog);
            // With the source unreadable, a record already in place keeps its details and only
            // gets the new version.
            const KSharedPtr present = CKIntent::loadFromJsonFile(BMX_DETAILS_CLASS, &ok);
            if (!present.isNull()) {
                present->setString(KEY_BMX_VERSION_DB, m_currentVersion);
                saveDetails(present);
            }
        }
    } else {
        ORQ_LOG_AUDIT(
            LogLevel::Info,
            QStringLiteral("Migration will be done from %1 to %2").arg(previous, m_currentVersion),
            kServiceLog);
        const QString databasePath = chosenDir + QLatin1Char('/') + STATE_DATABASE_FILE_NAME;
        // opening a missing database would create an empty one in its place
        const bool databaseExists = QFileInfo(databasePath).isFile();
        CDBConnectionPool* pool = CDBConnectionPool::instance();
        if (databaseExists) {
            pool->initialize(databasePath);
        } else {
            ORQ_LOG_AUDIT(LogLevel::Error,
                          QStringLiteral("ERROR :: %1 does not exist").arg(databasePath),
                          kServiceLog);
        }
        CGlobal::createVersionBackupDirectory();
        KSharedPtr row;
        bool read = false;
        if (databaseExists) {
            row = findLocalDetails(&read);
        }
        if (databaseExists && !read) {
            ORQ_LOG_AUDIT(LogLevel::Error,
                          QStringLiteral("ERROR :: the database %1 could not be read; nothing is "
                                         "written")
                              .arg(databasePath),
                          kServiceLog);
        } else if (row.isNull()) {
            // A missing database leads here as well: the lookup was skipped, so the row is null.
            ORQ_LOG_AUDIT(LogLevel::Info,
                          QStringLiteral("No entry in the DB..adding default values"), kServiceLog);
            if (!detailsFileReadable()) {
                if (saveDetails(defaultDetails())) {
                    ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("updated the JSON file"),
                                  kServiceLog);
                }
            } else {
                ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("ORQ DB already initialised"),
                              kServiceLog);
            }
        } else {
            // The result of setString decides only about the log line; the row is saved in either
            // case.
            if (row->setString(KEY_BMX_VERSION_DB, m_currentVersion)) {
                ORQ_LOG_AUDIT(LogLevel::Info,
                              QStringLiteral("Updated the version in the JSON file"), kServiceLog);
            }
            carried = saveDetails(row);
        }
        // The pool has to let go of the file before the loop below may remove the directory it
        // lies in.
        if (databaseExists) {
            pool->close();
        }
    }

    // An installation goes only once its credentials are safe in the record
    // file, or when it positively holds none: an older installation can hold
    // the only copy when the chosen one had no details.
    for (const QString& name : names) {
        const QString path = m_baseDir.filePath(name);
        if (!QFileInfo(path).isDir()) {
            continue;
        }
        // The carried installation goes without a check, since its credentials are now in the
        // record file as well. With 6_0_0_1 and 6_1_0_5 found and the latter carried over, 6_1_0_5
        // is removed at once and 6_0_0_1 only if it is shown to hold none.
        if ((name == chosen && carried) || holdsNoCredentials(path)) {
            CGlobal::removeDirectoryRecursively(path);
        } else {
            ORQ_LOG_AUDIT(LogLevel::Error,
                          QStringLiteral("ERROR :: %1 holds controller credentials that were not "
                                         "carried over; it is kept")
                              .arg(path),
                          kServiceLog);
        }
    }
    return 0;
}

// ---- versions and directories ---------------------------------------------------------

bool CMigrationSequence::isNewerVersion(const QString& candidate, const QString& reference) {
    const QList<int> c = versionFields(candidate, QLatin1Char('.'), 3);
    const QList<int> r = versionFields(reference, QLatin1Char('.'), 3);
    for (int i = 0; i < 3; ++i) {
        // The first field that differs decides; later ones are not looked at. Equal versions fall
        // through to false.
        if (c.at(i) != r.at(i)) {
            return c.at(i) > r.at(i);
        }
    }
    return false;
}

bool CMigrationSequence::isBeforeVersion27(const QString& version) {
    const QList<int> fields = versionFields(version, QLatin1Char('.'), 2);
    const int major = fields.at(0);
    const int minor = fields.at(1);
    ORQ_LOG(LogLevel::Info, QStringLiteral("major = %1 minor=%2").arg(major).arg(minor));
    // The minor number matters only for major 2: 1.9 and 2.6 are before 2.7, but 2.10 is not,
    // because 10 is compared as a number.
    return major < 2 || (major == 2 && minor < 7);
}

QStringList CMigrationSequence::findVersionDirectories(const QDir& base, const QString& fileName) {
    const QRegExp pattern(kVersionDirectoryPattern, Qt::CaseSensitive, QRegExp::RegExp);
    QStringList found;
    // The names come sorted as text, which puts 10_0_0_1 before 9_0_0_1, so callers cannot take
    // the last one for the latest version.
    for (const QString& name : base.entryList(QDir::AllDirs, QDir::Name)) {
        // The whole name has to match, which rules out "..", as well as a name like 6_1_0_123_old.
        // The file only has to exist; whether it can be read is found out later.
        if (!pattern.exactMatch(name) ||
            !QFileInfo::exists(QDir(base.filePath(name)).filePath(fileName))) {
            continue;
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Found a DB file in %1 directory.").arg(name));
        found << name;
    }
    return found;
}

QString CMigrationSequence::latestVersionDirectory(const QStringList& names) {
    QList<int> best{0, 0, 0, 0};
    QString result;
    for (int i = 0; i < names.size(); ++i) {
        // An entry may be a path: the part after its last slash is compared, but the entry is
        // returned as it was given.
        const QString last = names.at(i).section(QLatin1Char('/'), -1);
        ORQ_LOG(LogLevel::Info, QStringLiteral("%1. Version %2 exists.").arg(i + 1).arg(last));
        const QList<int> fields = versionFields(last, QLatin1Char('_'), 4);
        // Lists compare field by field from the left, so 6_1_0_123 beats 6_1_0_45, although as
        // text it would sort lower. All four fields count here, unlike in isNewerVersion. Of equal
        // entries the first one wins, and an empty list gives an empty string.
        if (fields > best) {
            best = fields;
            result = names.at(i);
        }
    }
    return result;
}

QString CMigrationSequence::selectSourceVersion(const QStringList& names) {
    QString text;
    CGlobal::readTextFile(text, CGlobal::s_logDir.filePath(kVersionHintFile));
    // the installer ends the hint with a line break
    text = text.trimmed();
    if (!text.isEmpty()) {
        text.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (names.contains(text)) {
            return text;
        }
    }
    return latestVersionDirectory(names);
}
