/*
 * Carries requests to the management controller, one at a time, over a CRedfishLib client.
 * performRequest calls requestWithRetry, which runs the attempts through attemptUnderLock and
 * reads a resource back after a write; it then examines the error body to decide whether a session
 * reset and one more try are worthwhile. Two locks guard this: a recursive mutex for threads and
 * copies of the adapter, and a flock on a shared file for other processes. Request paths and data
 * file names come from a table filled at construction.
 */
#include "adapter/CTQSAdapter.h"

#include <fcntl.h>
#include <sys/file.h>

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include "adapter/CCryptoInterface.h"
#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "kintent/CKIntent.h"
#include "platform/CPlatform.h"
#include "platform/CProcessState.h"

// performRequest overwrites this when an error body yields a message ID; a success, or an error
// without an ID, leaves the previous value there.
QString g_lastBMXMessageId;

namespace {

// a test case starts with no controller error seen
const bool s_resetRegistered = CProcessState::registerReset([] { g_lastBMXMessageId.clear(); });

const QString kToolDir = QStringLiteral("/opt/orq/bin");
const QString kNoValidSession = QStringLiteral("NoValidSession");
const QString kErrorMember = QStringLiteral("error");

bool isWrite(const QString& operation) {
    return operation == REST_TOOL_RAWPATCH || operation == REST_TOOL_RAWPUT ||
           operation == REST_TOOL_RAWPOST;
}

// the codes that end the attempts as done
bool endsAttempts(int result) {
    // Unauthorized ends the attempts although it is no success, since the same login would be
    // refused again; writeTaken therefore leaves it out.
    return result == CRedfishLib::kCodeSuccess || result == CRedfishLib::kCodeNoContent ||
           result == CRedfishLib::kCodeUnauthorized;
}

// a write the controller took; any other is reported by its own code
bool writeTaken(int result) {
    return result == CRedfishLib::kCodeSuccess || result == CRedfishLib::kCodeNoContent;
}

// the error body's JSON object (from the first "{" up to a NUL byte); null without one
KSharedPtr errorOf(const QByteArray& response) {
    // With the bytes xx{"error":{}} followed by a NUL and more data, start is 2 and end is 14, so
    // the 12 characters of the object are parsed and the rest is dropped.
    const int start = response.indexOf('{');
    if (start < 0) {
        return KSharedPtr();
    }
    int end = response.indexOf('\0', start);
    if (end < 0) {
        end = response.size();
    }
    const KSharedPtr parsed =
        CKIntent::fromJson(QString::fromUtf8(response.constData() + start, end - start));
    return parsed.isNull() ? KSharedPtr() : parsed->getChild(kErrorMember, nullptr);
}

}  // namespace

CTQSAdapter::CTQSAdapter(const QString& applicationDir, bool flag, bool isRedfish)
    : m_applicationDir(applicationDir),
      m_toolDir(CPlatform::hostPath(kToolDir)),
      m_keyFile(CPlatform::hostPath(VITAL_DIRECTORY_PATH + AES_KEY_FILE_NAME.mid(1))),
      m_flag(flag),
      m_isRedfish(isRedfish),
      m_mutex(std::make_shared<QRecursiveMutex>()) {
    openLockFile();
    fillResourceTable();
}

CTQSAdapter::~CTQSAdapter() {
    QMutexLocker locker(m_mutex.get());
    m_cryptoInterface.reset();
    // the last holder's client logs out under the lock, before the lock file goes
    releaseClient();
    closeLockFile();
}

// Copies share the mutex and the lock file through their shared pointers. This matters because a
// flock belongs to the open file: a second copy would get it at once, so it is the shared mutex
// that keeps copies apart within the process.
CTQSAdapter::CTQSAdapter(const CTQSAdapter& other) = default;
CTQSAdapter& CTQSAdapter::operator=(const CTQSAdapter& other) = default;

void CTQSAdapter::fillResourceTable() {
    // The two sets differ in more than their prefix: the Redfish resource paths end in a slash and
    // the others do not, so code that appends to a path must allow for both forms.
    if (m_isRedfish) {
        m_providersPath = QStringLiteral("/redfish/v1/Providers/");
        m_managersPath = QStringLiteral("/redfish/v1/Managers/");
        m_registryPathEN =
            QStringLiteral("/redfish/v1/registrystore/registries/en/orqreg.v6_2_1.orqreg/");
        m_registryPathJP =
            QStringLiteral("/redfish/v1/registrystore/registries/jp/orqreg.v6_2_1.orqreg/");
        m_toolSchemaPathEN = QStringLiteral("/redfish/v1/schemastore/en/ORQ.v6_2_1.json/");
        m_settingsSchemaPathEN =
            QStringLiteral("/redfish/v1/schemastore/en/ORQSettings.v6_2_1.json/");
        m_taskSettingsSchemaPathEN =
            QStringLiteral("/redfish/v1/schemastore/en/ORQTaskSettings.v6_2_1.json/");
        m_systemInventorySchemaPathEN =
            QStringLiteral("/redfish/v1/schemastore/en/ORQSystemInventory.v6_2_1.json/");
        m_toolSchemaPathJP = QStringLiteral("/redfish/v1/schemastore/jp/ORQ.v6_2_1.json/");
        m_settingsSchemaPathJP =
            QStringLiteral("/redfish/v1/schemastore/jp/ORQSettings.v6_2_1.json/");
        m_taskSettingsSchemaPathJP =
            QStringLiteral("/redfish/v1/schemastore/jp/ORQTaskSettings.v6_2_1.json/");
        m_systemInventorySchemaPathJP =
            QStringLiteral("/redfish/v1/schemastore/jp/ORQSystemInventory.v6_2_1.json/");
        m_dateTimePath = QStringLiteral("/redfish/v1/Managers/1/DateTime/");
        m_providerFile = QStringLiteral("../data/ORQProvider_Wex10.json");
        m_registryFileEN = QStringLiteral("../data/ORQRegistryEN_Redfish_zipped.json_gz");
        m_registryFileJP = QStringLiteral("../data/ORQRegistryJP_Redfish_zipped.json_gz");
        m_toolSchemaFile = QStringLiteral("../data/ORQSchema_Redfish_zipped.json_gz");
        m_settingsSchemaFile = QStringLiteral("../data/ORQSettingsSchema_Redfish_zipped.json_gz");
        m_taskSettingsSchemaFile = QStringLiteral("../data/ORQTasksettings_Redfish_zipped.json_gz");
        m_systemInventorySchemaFile =
            QStringLiteral("../data/ORQSystemInventorySchema_Redfish_zipped.json_gz");
        m_settingsDefaultsFile = QStringLiteral("../data/ORQSettings_Wex10.json");
        m_oemWord = QStringLiteral("Kdx");
        m_toolNamespaceRoot = QStringLiteral("/redfish/v1/systems/1/kxorq/");
        m_serverSettingsRoot = QStringLiteral("/redfish/v1/systems/1/kxserversettings/");
        return;
    }
    m_providersPath = QStringLiteral("/rest/v1/Providers");
    m_managersPath = QStringLiteral("/rest/v1/Managers");
    m_registryPathEN = QStringLiteral("/rest/v1/registrystore/registries/en/orqreg.6.2.1");
    m_registryPathJP = QStringLiteral("/rest/v1/registrystore/registries/jp/orqreg.6.2.1");
    m_toolSchemaPathEN = QStringLiteral("/rest/v1/schemastore/en/orq.6.2.1");
    m_settingsSchemaPathEN = QStringLiteral("/rest/v1/schemastore/en/orqsettings.6.2.1");
    // the controller serves the task-settings schema under "/redfish/v1/" in both sets
    m_taskSettingsSchemaPathEN = QStringLiteral("/redfish/v1/schemastore/en/ORQTaskSettings.6.2.1");
    m_systemInventorySchemaPathEN =
        QStringLiteral("/rest/v1/schemastore/en/orqsysteminventory.6.2.1");
    m_toolSchemaPathJP = QStringLiteral("/rest/v1/schemastore/jp/orq.6.2.1");
    m_settingsSchemaPathJP = QStringLiteral("/rest/v1/schemastore/jp/orqsettings.6.2.1");
    m_taskSettingsSchemaPathJP = QStringLiteral("/redfish/v1/schemastore/jp/ORQTaskSettings.6.2.1");
    m_systemInventorySchemaPathJP =
        QStringLiteral("/rest/v1/schemastore/jp/orqsysteminventory.6.2.1");
    m_dateTimePath = QStringLiteral("/rest/v1/Managers/1/DateTime");
    m_providerFile = QStringLiteral("../data/ORQProvider.json");
    m_registryFileEN = QStringLiteral("../data/ORQRegistryEN_Legacy_zipped.json.gz");
    m_registryFileJP = QStringLiteral("../data/ORQRegistryJP_Legacy_zipped.json.gz");
    m_toolSchemaFile = QStringLiteral("../data/ORQSchema_Legacy_zipped.json.gz");
    m_settingsSchemaFile = QStringLiteral("../data/ORQSettingsSchema_Legacy_zipped.json.gz");
    m_taskSettingsSchemaFile = QStringLiteral("../data/ORQTasksettings_Legacy_zipped.json.gz");
    m_systemInventorySchemaFile =
        QStringLiteral("../data/ORQSystemInventorySchema_Legacy_zipped.json.gz");
    m_settingsDefaultsFile = QStringLiteral("../data/ORQSettings.json");
    m_oemWord = QStringLiteral("Kx");
    m_toolNamespaceRoot = QStringLiteral("/rest/v1/systems/1/kxorq");
    m_serverSettingsRoot = QStringLiteral("/rest/v1/systems/1/kxserversettings");
}

// ---- the cross-process lock ---------------------------------------------------------

void CTQSAdapter::openLockFile() {
    // The file is created with mode 0600 and opened so that a symbolic link in its place is
    // refused and an executed program does not inherit it; an inherited descriptor would share the
    // lock and could keep it held.
    const QString directory = CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH);
    QString path;
    if (QDir(directory).exists()) {
        // held around every controller request, so the service and the
        // command line never talk to the controller at the same time
        path = directory + QLatin1Char('/') + BMX_REST_LOCK_FILE_NAME;
    } else {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to get temp path"));
    }
    // only its lock is used: the file is never read, written or removed
    const int fd = path.isEmpty() ? -1
                                  : ::open(QFile::encodeName(path).constData(),
                                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to create %1 file").arg(path));
        return;
    }
    // The shared object owns the descriptor; m_lockFd is the bare number for flock and is valid as
    // long as the object lives.
    m_lockFile = std::make_shared<CFileDescriptor>(fd);
    m_lockFd = fd;
}

void CTQSAdapter::closeLockFile() {
    // the last holder's release closes it
    m_lockFile.reset();
    m_lockFd = -1;
}

int CTQSAdapter::lockRestFile() {
    // -1 stands for no lock file. The 1 returned here makes attemptUnderLock give up before it
    // sends anything.
    if (m_lockFd == -1) {
        return 1;
    }
    int result = 0;
    // flock waits without a time limit for the other holder. A signal can interrupt the wait with
    // EINTR, which is no failure, so the call is repeated; another error gives 1.
    do {
        result = ::flock(m_lockFd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : 1;
}

int CTQSAdapter::unlockRestFile() {
    if (m_lockFd == -1) {
        return 1;
    }
    // Releases at once, however often the lock was taken: flock does not count, so locked sections
    // must not be nested.
    return ::flock(m_lockFd, LOCK_UN) == 0 ? 0 : 1;
}

// ---- requests ----------------------------------------------------------------------

bool CTQSAdapter::isRefusal(int result) {
    return result == CRedfishLib::kCodeBadRequest || result == CRedfishLib::kCodeUnsupportedMedia;
}

// Sorts a failed answer into four cases, from no JSON at all to a readable message ID. messageId
// is written in the MessageId case alone, so the caller's string keeps its value otherwise.
CTQSAdapter::ErrorBody CTQSAdapter::readErrorBody(const QByteArray& response, QString& messageId) {
    const int start = response.indexOf('{');
    if (start < 0) {
        return ErrorBody::NoDetails;
    }
    int end = response.indexOf('\0', start);
    if (end < 0) {
        end = response.size();
    }
    if (end == start) {
        return ErrorBody::NoDetails;
    }
    const KSharedPtr error = errorOf(response);
    if (error.isNull()) {
        return ErrorBody::NoError;
    }
    const KIntentList details = error->getIntentList(KEY_MESSAGE_EXTENDED_INFO, nullptr);
    if (details.isEmpty()) {
        return ErrorBody::NoDetails;
    }
    bool read = false;
    // Only the first entry is looked at. A null entry leaves read false, so it ends as
    // NoMessageId, like an entry whose ID cannot be read.
    const QString id =
        details.first().isNull() ? QString() : details.first()->getString(KEY_MESSAGE_ID, &read);
    if (!read) {
        return ErrorBody::NoMessageId;
    }
    messageId = id;
    return ErrorBody::MessageId;
}

QString CTQSAdapter::readErrorMessage(const QByteArray& response) {
    const KSharedPtr error = errorOf(response);
    if (error.isNull()) {
        return QString();
    }
    bool read = false;
    const QString message = error->getString(QStringLiteral("message"), &read);
    // The error's own text wins; an absent or empty one falls back to the first detail entry, and
    // without a usable entry the result is an empty string.
    if (read && !message.isEmpty()) {
        return message;
    }
    const KIntentList details = error->getIntentList(KEY_MESSAGE_EXTENDED_INFO, nullptr);
    return details.isEmpty() || details.first().isNull()
               ? QString()
               : details.first()->getString(QStringLiteral("Message"), nullptr);
}

int CTQSAdapter::performRequest(const QString& operation, const QString& path, QByteArray& response,
                                QString& etag, const CKIntent& body, WriteExchange* exchange) {
    QMutexLocker locker(m_mutex.get());
    ORQ_LOG(LogLevel::Info, QStringLiteral("Performing %1 onto %2").arg(operation, path));
    // Without a known controller type nothing is sent and the lock file is not touched; the 1 is
    // still noted, so lastRequestCode reflects the skipped request.
    if (typeUndetected()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Bmx type detection failed. Operation %1 onto %2 "
                                               "skipped.")
                                    .arg(operation, path));
        return noteRequest(1);
    }
    const QString bodyText = CKIntent::toJson(&body);
    int result = requestWithRetry(operation, path, response, bodyText, etag, exchange);
    if (result == 0) {
        return noteRequest(0);
    }
    // response still holds the write's own answer here, because requestWithRetry keeps the
    // read-back of a refused write apart.
    if (isWrite(operation) &&
        (isRefusal(result) || result == CRedfishLib::kCodePreconditionFailed)) {
        const QString message = readErrorMessage(response);
        ORQ_LOG(LogLevel::Error, QStringLiteral("The controller refused %1 onto %2 (%3): %4")
                                     .arg(operation, path)
                                     .arg(result)
                                     .arg(message));
        if (exchange != nullptr) {
            exchange->refusal = message;
        }
    }
    // a missing external-manager namespace is not examined further
    if (operation == REST_TOOL_RAWGET && path.contains(NS_SERVER_SETTINGS, Qt::CaseInsensitive)) {
        return noteRequest(result);
    }
    QString messageId;
    // The first two cases return at once. NoMessageId goes on with an empty ID, which cannot
    // contain the session text below, so it ends with the original result too.
    switch (readErrorBody(response, messageId)) {
        case ErrorBody::NoDetails:
            ORQ_LOG(LogLevel::Info, QStringLiteral("No error details in response"));
            return noteRequest(result);
        case ErrorBody::NoError:
            return noteRequest(result);
        case ErrorBody::MessageId:
            g_lastBMXMessageId = messageId;
            break;
        case ErrorBody::NoMessageId:
            break;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("BMX Error Msg ID is %1").arg(messageId));
    // A lost session is renewed once: the request is repeated after a successful reset, and the
    // second result is returned without looking at its error body, so this cannot loop. Without an
    // app account or a complete user name and password there is nothing to log in with, and the
    // first result stands.
    if (isBMX7() && messageId.contains(kNoValidSession, Qt::CaseInsensitive)) {
        QString userName;
        QString password;
        getBMXCredentials(userName, password);
        if (hasAppAccount(true) || (!userName.isEmpty() && !password.isEmpty())) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Reset session..."));
            if (resetSession(userName, password)) {
                result = requestWithRetry(operation, path, response, bodyText, etag, exchange);
            }
        }
    }
    return noteRequest(result);
}

// Takes the mutex again while performRequest holds it, which works because the mutex is recursive.
int CTQSAdapter::noteRequest(int code) {
    QMutexLocker locker(m_mutex.get());
    m_lastRequestCode = code;
    return code;
}

int CTQSAdapter::lastRequestCode() const {
    QMutexLocker locker(m_mutex.get());
    return m_lastRequestCode;
}

// Blob commands share the attempts and the locking of the path requests but have no read-back, and
// their result is not recorded for lastRequestCode.
int CTQSAdapter::performBlobCommand(const BlobCommand& command, QByteArray& response) {
    QMutexLocker locker(m_mutex.get());
    const QString text = blobCommandText(command);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Performing %1 onto %2")
                                .arg(REST_TOOL_BLOB_COMMAND, CGlobal::maskSecrets(text)));
    if (typeUndetected()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Bmx type detection failed. Operation %1 onto %2 "
                                               "skipped.")
                                    .arg(REST_TOOL_BLOB_COMMAND, CGlobal::maskSecrets(text)));
        return 1;
    }
    bool done = false;
    return attemptUnderLock(
        [&command](CRedfishLib& lib, QString& answer, QString& etag) {
            return lib.executeBlobCall(command, answer, etag, 0);
        },
        response, done);
}

// Runs call up to kRequestAttempts times with the lock file held and returns the last code. done
// becomes true when an attempt gave a final answer, which includes not being connected; false
// means that the attempts ran out, were cut short or could not start. response holds the text of
// the last attempt.
int CTQSAdapter::attemptUnderLock(const ClientCall& call, QByteArray& response, bool& done,
                                  bool conditional) {
    done = false;
    if (lockRestFile() != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to lock bmxrest.lock"));
        return 1;
    }
    // a new client logs in under the lock, after the other processes' requests
    CRedfishLib& lib = client(true);
    int result = 1;
    QString etag;
    for (int attempt = 1; attempt <= kRequestAttempts; ++attempt) {
        QString text;
        result = call(lib, text, etag);
        response = text.toUtf8();
        if (endsAttempts(result) || result == CRedfishLib::kCodeNotConnected) {
            done = true;
            break;
        }
        // another writer changed the resource since the version the request
        // named: a repeat would be refused alike
        if (result == CRedfishLib::kCodePreconditionFailed && conditional) {
            break;
        }
        if (typeUndetected()) {
            break;
        }
        // a channel controller that refuses the driver or the access will not
        // change its mind within seconds; the virtual NIC may
        if (lib.recheckBMXDetection(false) && !lib.isAppAccountLogin() &&
            (result == CRedfishLib::kCodeDriverNotInstalled ||
             result == CRedfishLib::kCodeAccessDenied)) {
            break;
        }
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n")
                    .arg(attempt));
        // The lock stays held during the pause, so other processes wait for the whole series of
        // attempts.
        CGlobal::sleepMilliseconds(kRetryPauseMs);
    }
    // Every exit from the loop is a break, so the lock taken above is released on each of them; a
    // return inside the loop would leave it held.
    unlockRestFile();
    return result;
}

// Adds the read-back to the attempts. After a write this method calls itself with a GET once the
// lock file has been released, so another process can act between the write and its read-back.
int CTQSAdapter::requestWithRetry(const QString& operation, const QString& path,
                                  QByteArray& response, const QString& body, QString& etag,
                                  WriteExchange* exchange) {
    QMutexLocker locker(m_mutex.get());
    // A version condition applies to writes alone; a GET, or a write without exchange, leaves it
    // empty and so unconditional.
    const QString ifMatch =
        exchange != nullptr && isWrite(operation) ? exchange->ifMatch : QString();
    bool done = false;
    const int result = attemptUnderLock(
        [&](CRedfishLib& lib, QString& text, QString& tag) {
            const int code = lib.executeRedfishCall(operation, path, body, text, tag, 0, ifMatch);
            etag = tag;
            return code;
        },
        response, done, !ifMatch.isEmpty());
    if (!done && result == CRedfishLib::kCodeNotFound) {
        return result;
    }
    // This also ends the recursion: the read-back is a GET, so it goes no deeper than one level.
    if (!isWrite(operation)) {
        return result;
    }
    // The read-back's code and body replace those of the write: when a write is taken but the GET
    // after it ends in kCodeNotFound, the caller receives kCodeNotFound.
    if (writeTaken(result)) {
        // the resource as it now reads, and its new ETag
        const int readBack = requestWithRetry(REST_TOOL_RAWGET, path, response, body, etag);
        if (exchange != nullptr) {
            exchange->readBackResult = readBack;
            exchange->readBack = response;
            exchange->readBackEtag = etag;
        }
        return readBack;
    }
    // a refusal keeps its own answer: its error body is what the caller
    // examines; the read-back tells what the controller holds instead
    QByteArray readBackResponse;
    QString readBackEtag;
    const int readBack =
        requestWithRetry(REST_TOOL_RAWGET, path, readBackResponse, body, readBackEtag);
    if (exchange != nullptr) {
        exchange->readBackResult = readBack;
        exchange->readBack = readBackResponse;
        exchange->readBackEtag = readBackEtag;
    }
    return result;
}

// record is assigned only after the file was read and parsed, so a failure leaves it as it was.
int CTQSAdapter::readJsonFileRecord(const QString& filePath, CKIntent& record) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("inside getKIntentFromJSONFile"));
    QString text;
    if (!CGlobal::readTextFile(text, filePath)) {
        return 1;
    }
    const KSharedPtr parsed = CKIntent::fromJson(text);
    if (parsed.isNull()) {
        return 1;
    }
    record = *parsed;
    return 0;
}

// kind selects the getter and setter pair and has to match the member's type in source. The setter
// runs whether or not the read worked, so target may be changed even when false is returned.
bool CTQSAdapter::copyMember(const CKIntent& source, CKIntent& target, const QString& member,
                             int kind) {
    bool read = false;
    switch (kind) {
        case 0:
            target.setBool(member, source.getBool(member, &read));
            break;
        case 1:
            target.setInt(member, source.getInt(member, &read));
            break;
        case 2:
            target.setDouble(member, source.getDouble(member, &read));
            break;
        case 3:
            target.setString(member, source.getString(member, &read));
            break;
        case 4:
            target.setLongLong(member, source.getLongLong(member, &read));
            break;
        case 5:
            target.setChild(member, source.getChild(member, &read), true);
            break;
        case 6:
            target.setIntentList(member, source.getIntentList(member, &read), true);
            break;
        default:
            return false;
    }
    return read;
}

// 1 means absent but is also the answer when the lock cannot be taken, so 0 is the one value that
// shows the library was asked and did not report the module absent.
int CTQSAdapter::isTpmModuleAbsent() {
    if (lockRestFile() != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to lock bmxrest.lock"));
        return 1;
    }
    const int absent = CRedfishLib::isTpmModuleAbsent() ? 1 : 0;
    unlockRestFile();
    return absent;
}
