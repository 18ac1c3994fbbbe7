#ifndef ORQ_CTQSADAPTER_H
#define ORQ_CTQSADAPTER_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>

#include "controller/BlobCommand.h"
#include "controller/LoginProof.h"
#include "kintent/CKIntent.h"

class CBMXTaskQueueNS;
class CCryptoInterface;
class CFileDescriptor;
class CKXToolsNS;
class CKXToolsSettingsNS;
class CTaskSettingsNS;
class CRedfishLib;
class QRecursiveMutex;

// the last "MessageId" a controller error response carried; kept for the
// rest of the process and added to the messages a command reports
extern QString g_lastBMXMessageId;

// The controller namespace adapter: every controller request of the process
// passes through it, under the cross-process lock on "bmxrest.lock", with
// bounded retries, the read-back after writes and a session reset.
//
// Copies are member-wise and share the lock descriptor, the key material,
// the controller client and one in-process mutex with the object they were
// copied from; each is released by its last holder. The mutex covers the
// request chain and every replacement of the client, so the update
// manager's progress thread never uses a client that a reset freed.
class CTQSAdapter {
public:
    // attempts of one request, and the pause after each failed one
    static constexpr int kRequestAttempts = 3;
    static constexpr int kRetryPauseMs = 2000;
    // the oldest firmware of generation 4 the agent works with
    static constexpr int kMinimumGeneration = 4;
    static constexpr float kMinimumGeneration4Version = 2.3f;
    // the adapter's own result codes beside the client's
    static constexpr int kCodeFirmwareTooOld = 25;

    CTQSAdapter(const QString& applicationDir, bool flag, bool isRedfish);
    ~CTQSAdapter();
    CTQSAdapter(const CTQSAdapter& other);
    CTQSAdapter& operator=(const CTQSAdapter& other);

    // ---- locking ---------------------------------------------------------------
    // 0 when the exclusive cross-process lock is held, 1 otherwise (blocking)
    int lockRestFile();
    int unlockRestFile();

    // ---- requests ------------------------------------------------------------
    // What a write may carry beside its body, and what its read-back found.
    struct WriteExchange {
        // sent as If-Match when not empty: the write holds only while the
        // resource is still that version (412, 17, otherwise)
        QString ifMatch;
        // the read-back after the write, taken or refused: its result, the
        // resource as it then reads and its ETag
        int readBackResult = -1;
        QByteArray readBack;
        QString readBackEtag;
        // the controller's own words for a write it refused
        QString refusal;
    };
    // the controller understood the write and refused its content (400, 415)
    static bool isRefusal(int result);

    // Logged, skipped (1) once the client exists without a detected
    // controller type; the error body's "MessageId" is recorded, and a
    // "NoValidSession" on a type 7 controller resets the session and
    // repeats the request once. A refused write is logged with the
    // controller's message. The body record goes as JSON text.
    int performRequest(const QString& operation, const QString& path, QByteArray& response,
                       QString& etag, const CKIntent& body, WriteExchange* exchange = nullptr);
    // Under the lock, up to three attempts (a 412 ends them at once); a
    // write ("rawput", "rawpatch", "rawpost") is read back; the read-back
    // fills response and etag after a write the controller took, a refusal
    // keeps its own answer and code. Either way the read-back is also in
    // the exchange, when one is given.
    int requestWithRetry(const QString& operation, const QString& path, QByteArray& response,
                         const QString& body, QString& etag, WriteExchange* exchange = nullptr);
    // The blob-store request ("kxgooey") with its namespace, key and file as
    // values apart, beside performRequest's text form: nothing inside a
    // value becomes an option. Under the lock, with the same attempts; the
    // listing's names in response.
    int performBlobCommand(const BlobCommand& command, QByteArray& response);
    // 0 with the file's JSON record assigned to record, 1 (record untouched)
    // for an unreadable file or a text without a JSON object
    int readJsonFileRecord(const QString& filePath, CKIntent& record);
    // kinds: 0 bool, 1 int, 2 double, 3 string, 4 64-bit integer, 5 child
    // record, 6 record list; whether the member was read
    static bool copyMember(const CKIntent& source, CKIntent& target, const QString& member,
                           int kind);
    // what a controller error body holds
    enum class ErrorBody { NoDetails, NoError, MessageId, NoMessageId };
    // The first "@Message.ExtendedInfo" element's "MessageId" of the JSON
    // object that starts at the response's first "{" (up to a NUL byte):
    // NoDetails without such an object or with an empty list, NoError
    // without an "error" child, NoMessageId when the element has none.
    static ErrorBody readErrorBody(const QByteArray& response, QString& messageId);
    // the error body's "message", else its first "@Message.ExtendedInfo"
    // element's "Message"; empty when it has neither
    static QString readErrorMessage(const QByteArray& response);

    // ---- controller client and queries -----------------------------------
    bool isBMX7() const;
    bool isBMXTypeDetected(bool recheck);
    bool hasAppAccount(bool recheck);
    void initialiseRedfishLib();
    // a new client with these credentials in place of the current one; true
    bool resetSession(const QString& userName, const QString& password);
    void setAppAccountExists(bool exists);
    void setAppAccountRemoved(bool removed);
    // 0 with the firmware generation and version, 1 otherwise
    int getBMXFirmwareVersion(int& generation, float& version, bool overChannel);
    // 0 recent enough, 25 too old, else the firmware read's result
    int checkMinimumBMXVersion();
    // sizeBytes: the size the controller gives the component (0: none);
    // a download that grows past its limit fails
    int downloadComponent(const QString& componentFile, const QString& destination,
                          qint64 sizeBytes = 0);
    // the current client, shared (null before the first one is needed)
    std::shared_ptr<CRedfishLib> redfishLib() const;
    // the client made (detection and login with what is held, under the
    // cross-process lock) when there is none yet
    void ensureClient();
    // New credentials proven by a login of their own before anything keeps
    // them (CRedfishLib::proveCredentials, proveCertificate), under the
    // cross-process lock; the client is made first when there is none, for
    // its detection. What the adapter holds does not change.
    LoginProof proveCredentials(const QString& userName, const QString& password);
    LoginProof proveCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                const QString& privateKeyPassword);

    // ---- credential store ------------------------------------------------------
    // The controller user name and password (held scrambled in memory) or
    // client certificate, kept persistently in the controller details record
    // with the password and key password encrypted under a data key that
    // the key file holds wrapped. Results: 0 success, else non-zero.
    void setBMXCredentials(const QString& userName, const QString& password);
    // both empty when none are held
    void getBMXCredentials(QString& userName, QString& password) const;
    void setBMXCertificate(const QString& certificatePath, const QString& privateKeyPath,
                           const QString& privateKeyPassword);
    // 1 when there is no controller details record; with load false only
    // the key material is taken into memory
    int loadStoredCredentials(bool load);
    // empty values and provider type 0 leave their members as stored
    int saveCredentialsRecord(const QString& passphrase, const QString& userName,
                              const QString& encryptedPassword, int providerType);
    int saveCertificateRecord(const QString& passphrase, const QString& certificatePath,
                              const QString& privateKeyPath,
                              const QString& encryptedPrivateKeyPassword, int providerType);
    // new key material: key file and passphrase in the record
    int initialiseKeys();
    // 1 when nothing is stored
    int removeStoredCredentials();
    int removeStoredCertificate();
    int importCredentials(const QString& userName, const QString& password);
    int importCertificateFromFile(const QString& certificatePath, const QString& privateKeyPath,
                                  const QString& privateKeyPassword);
    // Brings the held credentials and certificate in line with the store
    // (another process may have changed it): 1 only when the store is as
    // last loaded or imported here (or holds nothing to load), else 0 or
    // the load's result.
    int reloadStoredCredentials();
    // under the cross-process lock: 0 when the server reports its TPM module
    // enabled and present, 1 when it is absent or disabled, or the lock
    // cannot be taken
    int isTpmModuleAbsent();

    // ---- namespaces ------------------------------------------------------------
    // Every operation that sends a request fills etag with the answer's ETag.
    // A read fills the caller's document only when it succeeds; a document
    // that fails its validation is never sent (1).
    //
    // The controller path of a namespace, by name and sub-name as passed (in
    // lower case): the server-settings pages, the task queue (reads only) or
    // a page under the tool root; empty name: the root itself.
    QString namespacePath(const QString& name, const QString& subName, bool read) const;
    int readNamespace(const QString& name, CKIntent& document, QString& etag,
                      const QString& subName = QString());
    int writeNamespace(const CKIntent& body, const QString& name, const QString& operation,
                       QString& etag, const QString& subName = QString(),
                       WriteExchange* exchange = nullptr);
    // the writes take an exchange for If-Match and the read-back (see
    // performRequest)
    int putToolsNamespace(const CKXToolsNS& document, QString& etag,
                          WriteExchange* exchange = nullptr);
    // with the service version, and the default staging directory when no
    // local CORQData record can be loaded
    int putToolsNamespaceDefaults(CKXToolsNS& document, QString& etag);
    int putToolsSettings(const CKXToolsSettingsNS& document, QString& etag,
                         WriteExchange* exchange = nullptr);
    int putSettingsPage(const CKXToolsSettingsNS& document, QString& etag);
    int putTaskSettings(const CKIntent& document, QString& etag);
    int putTaskSettingsDocument(const CKIntent& document, QString& etag);
    int putSystemInventory(const CKIntent& document, QString& etag,
                           WriteExchange* exchange = nullptr);
    int putSystemInventoryPage(const CKIntent& document, QString& etag);
    int patchQHTaskSettings(const CKIntent& document, QString& etag,
                            WriteExchange* exchange = nullptr);
    // the task-settings data file beside the program, read into document and PUT
    int putDefaultTaskSettings(CTaskSettingsNS& document);
    // one member of source (kind as for copyMember) as the whole PATCH body;
    // 1 and nothing sent when source lacks it
    int patchToolsMember(const CKIntent& source, const QString& member, int kind, QString& etag,
                         WriteExchange* exchange = nullptr);
    int patchToolsSettingsMember(const CKIntent& source, const QString& member, int kind,
                                 QString& etag, WriteExchange* exchange = nullptr);
    int patchTaskSettingsMember(const CKIntent& source, const QString& member, int kind,
                                QString& etag, WriteExchange* exchange = nullptr);
    int patchBaselineSettingsMember(const CKIntent& source, const QString& member, int kind,
                                    QString& etag, WriteExchange* exchange = nullptr);
    // 0, 20 or 72 as read (one re-read on 20), else 1
    int getToolsNamespace(CKXToolsNS& document, QString& etag);
    // 0, 20 as read, else 1
    int getToolsSettings(CKXToolsSettingsNS& document, QString& etag);
    int getTaskSettings(CTaskSettingsNS& document, QString& etag);
    // the read's code
    int getSystemInventory(CKIntent& record, QString& etag);
    int getBaselineSettings(CKIntent& record, QString& etag);
    int getQHTaskSettings(CKIntent& record, QString& etag);
    // 0 without a request on the legacy resource set
    int getTaskQueue(CBMXTaskQueueNS& document, QString& etag);
    // GET of any path; 0 with the JSON object that starts at the answer's first "{"
    int getResource(const QString& path, KSharedPtr& record, QString& etag);
    int putResource(const CKIntent& record, const QString& path, QString& etag,
                    WriteExchange* exchange = nullptr);
    int patchResource(const CKIntent& record, const QString& path, QString& etag);
    // the managers collection reads: the controller takes the credentials held
    bool resourceExists(QString& etag);
    bool hasToolsNamespace(QString& etag);
    // Ends the run's controller session: this holder's client goes, and the
    // last holder's release logs out. 0 when a client was released, 1 when
    // there was none.
    int deleteSession(QString& etag);

    // ---- provider registration -------------------------------------------------------
    // The page step a failed registration writes into the recovery file;
    // 1 there means the registries are already in place.
    static constexpr int kStepRootPage = 5;
    static constexpr int kStepSettingsPage = 4;
    static constexpr int kStepTaskSettingsPage = 2;
    static constexpr int kStepRegistriesInPlace = 1;
    // POSTs the provider document, creates the pages and puts the registries
    // and schemas; a page that fails undoes the entry when this call's POST
    // made it, and keeps one that was there before (its code either way,
    // the flag left clear). Unforced once registered: only the recovery check.
    int registerProvider(CKXToolsNS& root, const CKXToolsSettingsNS& settings,
                         const CKIntent& inventory, bool force);
    // the provider POST; a refusal while the agent's provider is listed
    // counts as 0; created tells whether this POST made the entry
    int registerProviderEntry(QString& etag, bool* created = nullptr);
    int registerRegistries();
    int registerSchemas();
    // one PUT of already gzip-compressed JSON bytes, under the lock, no retry
    int putCompressedDocument(const QString& operation, const QString& path, const char* data,
                              int length);
    // the provider whose "Resources" name the agent's namespace; the paths
    // stay empty when none does
    int findProvider(QString& providerPath, QString& namespaceHref, QString& namespaceType,
                     QString& serverSettingsHref);
    int findProviderByRedfish(QString& providerPath, QString& namespaceHref, QString& namespaceType,
                              QString& serverSettingsHref);
    int findProviderByLegacy(QString& providerPath, QString& namespaceHref, QString& namespaceType,
                             QString& serverSettingsHref);
    // 0 when no provider entry of the agent is left
    int deregisterProvider(QString& etag);
    // puts the registries and schemas again after a registration left the recovery file
    void recoverRegistration();
    bool isProviderRegistered() const { return m_providerRegistered; }
    // a data file name of the resource table ("../data/...") beside the tool directory
    QString dataFilePath(const QString& name) const;

    // ---- virtual media -----------------------------------------------------------------
    // the controller refused an insert: all its virtual-media connections are in use
    static constexpr int kCodeVirtualMediaBusy = 29;
    // 0 with the path of the device that lists the media type (ignoring
    // case), cached per media type; 1 when no device lists it, else the
    // code of the failed request
    int findVirtualMediaPath(QString& path, const QString& mediaType, QString& etag);
    int getVirtualMediaPath(QString& path, const QString& mediaType);
    // 0 inserted, 29 busy, 1 no device, else the PATCH's code
    int insertVirtualMedia(const QString& imageUrl, const QString& mediaType, QString& etag);
    int ejectVirtualMedia(const QString& mediaType);
    // the device reports an inserted image
    bool getVirtualMediaState(const QString& mediaType, QString& etag);

    // ---- controller facts and preconditions ------------------------------------------
    // the controller's "DateTime"; empty when it cannot be read
    QString getBMXDateTime(QString& etag);
    // an entry of the service root's managers names the cloud service / the appliance
    bool isManagedByVTC();
    bool isManagedByQH();
    // the same answers from a service root read before
    static bool isManagedByVTC(const CKIntent& serviceRoot);
    static bool isManagedByQH(const CKIntent& serviceRoot);
    // GET of the service root, whose managers both answers read
    int getServiceRoot(KSharedPtr& serviceRoot);
    // the security service's state ("SecureStandard", "FIPS", "CNSA"); 0 with
    // the state, or when the service reads with another state (state untouched)
    int readSecurityState(QString& state);
    // over the security service on a type 7 controller, else over the
    // channel ("Production", "High Security", "FIPS", "CNSA") under the
    // cross-process lock; 0 when the state was read
    int getSecurityState(QString& state);
    // 0 with both flags read, else the flags untouched
    int getCertificateLoginFlags(bool& certificateLogin, bool& strictCac);
    // Tells the user, once per process, why the controller cannot be used;
    // code is the failing request's (lastRequestCode after a typed read,
    // which gives 1 for most failures).
    void checkPreconditions(int code);
    // the code of the last request through performRequest: 0 after one that
    // succeeded, 23 for a read whose answer held no JSON object
    int lastRequestCode() const;
    // the member of the agent's root namespace whose value the last read of
    // it refused; empty when that read validated (or none was made)
    QString invalidToolsMember() const;
    // The lock of the controller details record, the one the local store
    // takes for its record files: every read-change-write of the record
    // holds it, so that a command run and the service never lose each
    // other's change.
    static QString detailsRecordLockPath();
    // the minimum generation-4 firmware the messages name
    static constexpr const char* kMinimumVersionText = "2.30";

    const QString& applicationDir() const { return m_applicationDir; }
    bool isRedfish() const { return m_isRedfish; }
    // ---- the resource table in use ---------------------------------------------
    const QString& toolDir() const { return m_toolDir; }
    const QString& settingsDefaultsFile() const { return m_settingsDefaultsFile; }
    const QString& toolNamespaceRoot() const { return m_toolNamespaceRoot; }
    const QString& serverSettingsRoot() const { return m_serverSettingsRoot; }
    const QString& providersPath() const { return m_providersPath; }
    const QString& managersPath() const { return m_managersPath; }
    const QString& dateTimePath() const { return m_dateTimePath; }
    const QString& providerFile() const { return m_providerFile; }
    const QString& taskSettingsSchemaPathEN() const { return m_taskSettingsSchemaPathEN; }
    const QString& registryFileEN() const { return m_registryFileEN; }
    const QString& registryPathEN() const { return m_registryPathEN; }
    const QString& toolSchemaPathEN() const { return m_toolSchemaPathEN; }
    const QString& oemWord() const { return m_oemWord; }
    // the cross-process lock file's descriptor, -1 when it could not be opened
    int lockFd() const { return m_lockFd; }

private:
    QString m_applicationDir;
    QString m_toolDir;
    QString m_keyFile;
    bool m_flag;
    bool m_isRedfish;
    QString m_settingsDefaultsFile;
    QString m_toolNamespaceRoot;
    QString m_serverSettingsRoot;
    // the virtual-media devices found, by upper-cased media type
    QHash<QString, QString> m_virtualMediaPaths;
    bool m_providerRegistered = false;
    QString m_sessionLocation;
    bool m_preconditionsReported = false;
    int m_lastRequestCode = 0;
    // what the last read of the root namespace refused: the member, its
    // value and whether it was missing
    QString m_invalidToolsMember;
    QString m_invalidToolsValue;
    bool m_invalidToolsMissing = false;
    // ---- resource table ------------------------------------------------------------
    QString m_providersPath;
    QString m_managersPath;
    QString m_registryPathEN;
    QString m_registryPathJP;
    QString m_toolSchemaPathEN;
    QString m_settingsSchemaPathEN;
    QString m_taskSettingsSchemaPathEN;
    QString m_systemInventorySchemaPathEN;
    QString m_toolSchemaPathJP;
    QString m_settingsSchemaPathJP;
    QString m_taskSettingsSchemaPathJP;
    QString m_systemInventorySchemaPathJP;
    QString m_dateTimePath;
    QString m_providerFile;
    QString m_registryFileEN;
    QString m_registryFileJP;
    QString m_toolSchemaFile;
    QString m_settingsSchemaFile;
    QString m_taskSettingsSchemaFile;
    QString m_systemInventorySchemaFile;
    QString m_oemWord;
    // ---- shared with copies --------------------------------------------------------
    std::shared_ptr<CFileDescriptor> m_lockFile;
    int m_lockFd = -1;
    std::shared_ptr<QRecursiveMutex> m_mutex;
    std::shared_ptr<CRedfishLib> m_redfishlib;
    bool m_redfishlibReady = false;

    // one attempt of a request on the client: its code, answer and ETag
    using ClientCall = std::function<int(CRedfishLib&, QString&, QString&)>;
    // the attempts of one request under the cross-process lock; done when
    // one ended them (1 when the lock cannot be taken); a conditional
    // request (If-Match) ends them at its first 412
    int attemptUnderLock(const ClientCall& call, QByteArray& response, bool& done,
                         bool conditional = false);
    void openLockFile();
    void closeLockFile();
    void fillResourceTable();
    // The client, created with the held credentials when there is none.
    // Its detection and login talk to the controller, and so does the
    // logout of the last holder's release: both run under the
    // cross-process lock, which lockHeld says the caller holds already.
    CRedfishLib& client(bool lockHeld);
    void createClient(const QString& userName, const QString& password, bool lockHeld);
    // the type is not detected though the client exists (no re-detection)
    bool typeUndetected();
    // keeps a request's code as the last one; returns it
    int noteRequest(int code);
    // whether a root namespace read from the controller validates, keeping
    // what it refused for the precondition message
    bool takeToolsNamespace(const CKXToolsNS& read);
    // the precondition message of a type-7 controller for the failing code
    QString virtualNicCause(int code) const;
    // one proof on the client under the cross-process lock; Refused when
    // the lock cannot be taken
    LoginProof proveUnderLock(const std::function<LoginProof(CRedfishLib&)>& proof);
    // ---- credential store --------------------------------------------------------
    // the key material; null until the store first needs it
    std::shared_ptr<CCryptoInterface> m_cryptoInterface;
    // scrambled texts (CGlobal::scrambleText), empty when none are held
    QByteArray m_bmxUser;
    QByteArray m_bmxPassword;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
    // the stored user name, encrypted password and certificate path as
    // last loaded or imported, so a reload sees when another process
    // changed them
    QString m_loadedUser;
    QString m_loadedEncryptedPassword;
    QString m_loadedCertificatePath;

    // the key material, loaded or generated as an import needs it
    int prepareKeys();
    // an import's secret encrypted under the prepared data key
    int encryptForStore(const QString& secret, QString& encrypted);
    // the held key material and credentials dropped
    void forgetCredentials();
    // Hands the held user name and password (certificate false) or the
    // certificate settings (true) to the REST client object, creating it
    // when there is none.
    void updateClientCredentials(bool certificate);
    // Drops this holder's REST client object (the last holder's drop logs
    // out); the next request creates a new one.
    void releaseClient();
};

#endif  // ORQ_CTQSADAPTER_H
