#ifndef ORQ_CREDFISHLIB_H
#define ORQ_CREDFISHLIB_H

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>
#include <cstdint>
#include <memory>

#include "controller/BlobCommand.h"
#include "controller/LoginProof.h"
#include "core/HttpResponse.h"
#include "redfish/RedfishClient.h"

namespace PLNK {
class Channel;
}

// The agent's client of the management controller. It finds out which kind
// of controller the host has, logs in on the road that kind takes (the
// virtual NIC with the application token or a user name and password; the
// channel with a client certificate, a user name and password or blank
// credentials by the controller's security state), and sends every request
// of the agent, turning library results into the agent's result codes.
//
// One lock serialises every request and login of an object: the update
// manager's progress thread sends requests beside the main thread.
class CRedfishLib : public redfish::Client {
public:
    // the agent's own result codes
    enum Code : int {
        kCodeSuccess = 0,
        kCodeFailure = 1,
        kCodePreconditionFailed = 17,
        kCodeServerError = 18,
        kCodeNoContent = 20,
        kCodeBadRequest = 21,
        kCodeUnauthorized = 22,
        kCodeNotJson = 23,
        kCodeOtherStatus = 32,
        kCodeNotFound = 72,
        kCodeUnsupportedMedia = 99,
        kCodeDriverNotInstalled = 124,
        kCodeAccessDenied = 125,
        kCodeIoError = 128,
        kCodeNotConnected = 131,
    };

    // the controller types of the channel road
    static constexpr uint32_t kBmxTypeChannelFirst = 5;
    static constexpr uint32_t kBmxTypeChannelSecond = 6;
    // the pause before the one repeat of a detection that failed
    static constexpr int kDetectionRetryPauseMs = 10000;

    // blob-store operations
    using BlobOperation = ::BlobOperation;
    using BlobCommand = ::BlobCommand;

    CRedfishLib(const QString& userName, const QString& password, bool isRedfish,
                const QString& certificatePath, const QString& privateKeyPath,
                const QString& privateKeyPassword);
    ~CRedfishLib() override;

    // ---- connection and login ------------------------------------------------
    int login();
    int loginwithAppid();
    int loginOverChannel();
    int detectBMXType();
    bool recheckBMXDetection(bool recheck);
    bool isAppAccountLogin() const;
    bool checkAppAccountExists(bool recheck);
    bool recheckAppAccount();
    void setAppAccountExists(bool exists);
    void setAppAccountRemoved(bool removed);
    void setBMXCredentials(const QString& userName, const QString& password);
    void setBMXCertificate(const QString& certificatePath, const QString& privateKeyPath,
                           const QString& privateKeyPassword);
    // 0 when a known state text was stored, 1 otherwise
    int getSecurityState(QString& state);
    // over the object's channel; 0 success, 1 failure
    int getFirmwareVersion(int& generation, float& version);
    // the same over a channel of its own
    static int getFirmwareVersionStatic(int& generation, float& version);
    static bool isTpmModuleAbsent();

    uint32_t bmxType() const { return m_bmxType; }

    // The last login of this object that failed: the library's result, the
    // HTTP status of the controller's answer (0 when none came) and whether
    // it was the login with the user name and password; result 0 after a
    // login that succeeded. A login with nothing to log in with is a
    // failure that sent nothing.
    struct LoginFailure {
        int result = 0;
        int httpStatus = 0;
        bool withPassword = false;
    };
    LoginFailure lastLoginFailure() const;
    // asked after a request that failed: it got no whole answer (one late,
    // cut short or unreadable, or no connection)
    bool lastRequestUnanswered() const;

    // ---- proving new credentials ----------------------------------------------
    // A login with these credentials alone (no application token, no other
    // credential to fall back to) on a session of its own that ends at
    // once, on the road of the detected type; the object's own session and
    // settings stay as they are. The user name and password: NotSent on a
    // "Production" channel controller, which never takes them.
    LoginProof proveCredentials(const QString& userName, const QString& password);
    // The client certificate, by the channel's certificate login: NotSent
    // where no such login runs (a "Production" controller, the virtual NIC).
    LoginProof proveCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                const QString& privateKeyPassword);

    // ---- requests ------------------------------------------------------------
    // ifMatch, when not empty, goes with a write as its If-Match entity tag
    int executeRedfishCall(const QString& operation, const QString& link, const QString& body,
                           QString& response, QString& etag, int retry,
                           const QString& ifMatch = QString());
    // the blob-store command ("kxgooey") with its values apart, judged as
    // executeRedfishCall judges the text form
    int executeBlobCall(const BlobCommand& command, QString& response, QString& etag, int retry);
    // The most a component download may bring: the size the controller gave
    // (counted only above 0) and a margin, at most kDownloadMaxBytes; a
    // download that passes it fails and leaves nothing behind.
    static constexpr qint64 kDownloadSlackBytes = 1024LL * 1024;
    static constexpr qint64 kDownloadMaxBytes = 16LL * 1024 * 1024 * 1024;
    static qint64 downloadLimitBytes(qint64 sizeBytes);
    // the component download ("downloadcomp") with its size limit, judged
    // as executeRedfishCall judges the keyword form
    int executeDownloadCall(const QString& name, const QString& destination, qint64 maxBytes,
                            QString& response, QString& etag, int retry);
    int putCompressed(const QString& link, const char* data, int length, bool isRedfish);
    int rawGet(const QString& link);
    int rawWrite(const QString& method, const QString& link, const QString& body,
                 const QString& ifMatch = QString());
    int rawDelete(const QString& link);
    static int validateOutput(const QString& operation, int status, const QString& reply);
    static int mapClientResult(int result);
    static int mapTransportResult(int result);

    // ---- blob store and component download ----------------------------------
    // the command as text: the operation word and the options "--key",
    // "--namespace" and "-f", each followed by its value; 0 success, 1 failure
    int blobStoreCommand(const QString& command, QString& output);
    // the same with the values apart, so a value may hold anything
    int blobStoreCommand(const BlobCommand& command, QString& output);
    // the text form into its parts; false for a text that is no complete command
    static bool parseBlobArguments(const QString& command, BlobCommand& parsed);
    int blobList(PLNK::Channel& channel, const BlobCommand& command, QString& output);
    int blobDelete(PLNK::Channel& channel, const BlobCommand& command);
    int blobRead(PLNK::Channel& channel, const BlobCommand& command);
    int blobWrite(PLNK::Channel& channel, const BlobCommand& command);
    int downloadComponentOverVnic(const QString& name, const QString& destination,
                                  qint64 maxBytes = kDownloadMaxBytes);
    int downloadComponentOverChannel(const QString& name, const QString& destination,
                                     qint64 maxBytes = kDownloadMaxBytes);

    // ---- readers of controller replies ---------------------------------------
    // the first "ETag" header's tag, its quotes (and a weak prefix) taken off
    static QString eTagOf(const kxsrv::HttpHeaderList& headers);
    // generation and version from a firmware version text; false without a match
    static bool readFirmwareVersion(const QString& text, int& generation, float& version);
    // the repository path of a component, or false for a name that is refused
    static bool componentPath(const QString& name, QByteArray& path);

private:
    bool logInOverChannel(const QString& state);
    // keeps what a login answered; returns its result
    int noteLogin(int result, bool withPassword);
    // the channel road's proof: a channel of its own logs in with the record
    LoginProof proveOverOwnChannel(const Credentials& record);
    int reportFailedTransaction(int result, const QString& message, int statusFlags);
    int judge(const QString& operation, const QString& link, const QString& body, QString& response,
              QString& etag, int retry, int code, const QString& ifMatch = QString());
    int repeatOnce(const QString& operation, const QString& link, const QString& body,
                   QString& response, QString& etag, int retry, int code, const QString& ifMatch);
    int request(const char* method, const QString& link, const kxsrv::HttpHeaderList* headers,
                const QByteArray& body);
    int downloadComponent(const QString& name, const QString& destination,
                          qint64 maxBytes = kDownloadMaxBytes);

    kxsrv::HttpResponse m_response;
    kxsrv::HttpHeaderList m_providerHeaders;
    QString m_username;
    QString m_password;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
    bool m_isRedfish = false;
    std::unique_ptr<PLNK::Channel> m_channel;
    bool m_appAccountExists = false;
    uint32_t m_bmxType = 0;
    bool m_bmxTypeDetected = false;
    bool m_vnicReady = false;
    LoginFailure m_lastLoginFailure;
    mutable QRecursiveMutex m_lock;
};

#endif  // ORQ_CREDFISHLIB_H
