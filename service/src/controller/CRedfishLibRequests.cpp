/*
 * Sends Redfish requests to the controller one at a time and turns what comes back into the kCode
 * values. A keyword picks the request, request() clears m_response and has it filled, the ETag is
 * read from it, and judge() sets the HTTP status against the transport code. A result that points
 * to a lost session leads to a new login and at most one repeat, which enters again through
 * executeRedfishCall. These steps share m_response, so a status, tag or body has to be taken out
 * before the next request replaces it.
 */
#include <QMutexLocker>

#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "controller/RedfishLibSupport.h"
#include "core/ResultCodes.h"
#include "redfish/ControllerDetection.h"

namespace {

constexpr const char* kProductionState = "Production";

// Keywords match in any letter case here, while validateOutput compares the GET keyword exactly. A
// GET keyword in another case therefore still runs rawGet but skips the test for a JSON brace.
bool is(const QString& operation, const QString& keyword) {
    return operation.compare(keyword, Qt::CaseInsensitive) == 0;
}

// the two keywords that make no Redfish request of their own
bool isLocalOperation(const QString& operation) {
    return is(operation, REST_TOOL_DOWNLOADCOMP) || is(operation, REST_TOOL_BLOB_COMMAND);
}

// Decodes by the stored length, not up to a terminator, so a zero byte inside the body does not
// cut the text short.
QString bodyText(const kxsrv::HttpResponse& response) {
    return QString::fromUtf8(response.body.data, int(response.body.length));
}

}  // namespace

int CRedfishLib::executeRedfishCall(const QString& operation, const QString& link,
                                    const QString& body, QString& response, QString& etag,
                                    int retry, const QString& ifMatch) {
    // The same thread takes this lock again in rawGet and the other raw calls, and once more in a
    // repeat, so m_lock has to be recursive.
    QMutexLocker locker(&m_lock);
    REDFISHLIB_LOG_FLAGS(
        LogLevel::Info,
        QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2")
            .arg(operation, CGlobal::maskSecrets(link)),
        kRedfishLibTraceFlags);
    int code = kCodeFailure;
    if (is(operation, REST_TOOL_RAWGET)) {
        code = rawGet(link);
    } else if (is(operation, REST_TOOL_RAWPOST)) {
        code = rawWrite(QStringLiteral("POST"), link, body, ifMatch);
    } else if (is(operation, REST_TOOL_RAWPATCH)) {
        code = rawWrite(QStringLiteral("PATCH"), link, body, ifMatch);
    } else if (is(operation, REST_TOOL_RAWPUT)) {
        code = rawWrite(QStringLiteral("PUT"), link, body, ifMatch);
    } else if (is(operation, REST_TOOL_DOWNLOADCOMP)) {
        code = downloadComponent(link, body);
    } else if (is(operation, REST_TOOL_RAWDELETE)) {
        code = rawDelete(link);
    } else if (is(operation, REST_TOOL_BLOB_COMMAND)) {
        code = blobStoreCommand(link, response);
    } else {
        REDFISHLIB_LOG(
            LogLevel::Error,
            QStringLiteral(
                "The provided operation does not correspond to any of the existing calls"));
        // judging it would read the previous reply's status as this call's
        etag = eTagOf(m_response.headers);
        return kCodeFailure;
    }
    // This is the tag of the first answer; when judge() repeats the request, the nested call
    // overwrites it with the tag of the second.
    etag = eTagOf(m_response.headers);
    return judge(operation, link, body, response, etag, retry, code, ifMatch);
}

// Takes the road of the blob keyword, but hands the command over as a structure; the text made
// from it serves the log line and judge().
int CRedfishLib::executeBlobCall(const BlobCommand& command, QString& response, QString& etag,
                                 int retry) {
    QMutexLocker locker(&m_lock);
    const QString text = blobCommandText(command);
    REDFISHLIB_LOG_FLAGS(
        LogLevel::Info,
        QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2")
            .arg(REST_TOOL_BLOB_COMMAND, CGlobal::maskSecrets(text)),
        kRedfishLibTraceFlags);
    const int code = blobStoreCommand(command, response);
    etag = eTagOf(m_response.headers);
    // a blob command ends with 0 or 1, never with a code that calls for the
    // repeat after a new login, so the text here is only logged
    return judge(REST_TOOL_BLOB_COMMAND, text, QString(), response, etag, retry, code);
}

// Unlike the download keyword, this call lets the caller set maxBytes. A repeat through
// executeRedfishCall would lose that limit, because that road passes only the name and the
// destination.
int CRedfishLib::executeDownloadCall(const QString& name, const QString& destination,
                                     qint64 maxBytes, QString& response, QString& etag, int retry) {
    QMutexLocker locker(&m_lock);
    REDFISHLIB_LOG_FLAGS(
        LogLevel::Info,
        QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2")
            .arg(REST_TOOL_DOWNLOADCOMP, CGlobal::maskSecrets(name)),
        kRedfishLibTraceFlags);
    const int code = downloadComponent(name, destination, maxBytes);
    etag = eTagOf(m_response.headers);
    // a download ends with 0 or 1, never with a code that calls for the
    // repeat after a new login
    return judge(REST_TOOL_DOWNLOADCOMP, name, destination, response, etag, retry, code);
}

// Decides the final code, by one set of rules for an account login and another for the two channel
// types. For a raw request the HTTP status outranks most codes passed in: a failed transaction
// with status 404 arrives as a transport failure and leaves as kCodeNotFound. Blob and download
// calls keep the code and text they came with.
int CRedfishLib::judge(const QString& operation, const QString& link, const QString& body,
                       QString& response, QString& etag, int retry, int code,
                       const QString& ifMatch) {
    if (isAppAccountLogin()) {
        if (!isLocalOperation(operation)) {
            // Without a connection there is no status to judge; going on would turn status 0 into
            // kCodeOtherStatus and hide the cause.
            if (code == kCodeNotConnected) {
                return code;
            }
            response = bodyText(m_response);
            code = validateOutput(operation, m_response.statusCode, response);
        }
        // A 404 or 500, for example, is final and leaves the session as it is.
        if (code != kCodeUnauthorized) {
            return code;
        }
        // the controller ended the session: the client would refuse a login
        // while it still holds the dead token
        sessionAuthToken.Clear();
        sessionLocation.Clear();
        const int loggedIn = login();
        if (loggedIn != KXSRV_RC_Success) {
            REDFISHLIB_LOG(
                LogLevel::Error,
                resultLine("Error value from re-login is : %1 and error name is: %2", loggedIn));
            if (!m_username.isEmpty() && !m_password.isEmpty()) {
                REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Invalid Credentials."));
            }
            // The caller gets the refusal of its own request, not the result of the failed login.
            return code;
        }
        return repeatOnce(operation, link, body, response, etag, retry, code, ifMatch);
    }
    if (m_bmxTypeDetected &&
        (m_bmxType == kBmxTypeChannelFirst || m_bmxType == kBmxTypeChannelSecond)) {
        // These three codes come from mapClientResult and must survive for the test further down.
        // Any other code, kCodeFailure included, gives way to one made from the HTTP status.
        if (!isLocalOperation(operation) && code != kCodeDriverNotInstalled &&
            code != kCodeAccessDenied && code != kCodeIoError) {
            response = bodyText(m_response);
            code = validateOutput(operation, m_response.statusCode, response);
        }
        QString state;
        getSecurityState(state);
        // in "Production" the channel login takes blank credentials, so a
        // session the controller ended (its idle time ran out) is always
        // opened again
        const bool canLogIn = (!m_username.isEmpty() && !m_password.isEmpty()) ||
                              !m_certificatePath.isEmpty() ||
                              state == QLatin1String(kProductionState);
        // A 401 or a missing driver leads to a login in any state. Denied access does so only if
        // there is something to log in with: without credentials or a certificate, and in a state
        // other than "Production", it is final. An I/O error is final in "Production" and leads to
        // a login in other states.
        const bool again = code == kCodeUnauthorized || code == kCodeDriverNotInstalled ||
                           (code == kCodeAccessDenied && canLogIn) ||
                           (code == kCodeIoError && state != QLatin1String(kProductionState));
        if (!again) {
            return code;
        }
        Reset();
        if (login() != KXSRV_RC_Success) {
            REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Unable to login to BMX"));
            return code;
        }
        return repeatOnce(operation, link, body, response, etag, retry, code, ifMatch);
    }
    // Reached with neither an account login nor one of the two channel types; the code goes back
    // unjudged and response is not filled from the reply.
    REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Invalid bmX type detected."));
    return code;
}

int CRedfishLib::repeatOnce(const QString& operation, const QString& link, const QString& body,
                            QString& response, QString& etag, int retry, int code,
                            const QString& ifMatch) {
    // after a new login: one repeat, which never repeats again
    if (retry > 0) {
        // The login has already succeeded by now, so a repeat that is refused again leaves a new
        // session behind but sends nothing more.
        return code;
    }
    // The repeat can end before it sets response, for example without a connection, and the text
    // of the refused reply must not then pass for its answer.
    response.clear();
    // The lock is still held from the outer call, so no request of another thread that takes it
    // comes between the login and the repeat.
    return executeRedfishCall(operation, link, body, response, etag, 1, ifMatch);
}

int CRedfishLib::validateOutput(const QString& operation, int status, const QString& reply) {
    REDFISHLIB_LOG(LogLevel::Info,
                   QStringLiteral("In validateOutput(),operation=%1 httpreturncode = %2")
                       .arg(operation)
                       .arg(status));
    // Stays for a status not listed below, such as 202, 403 or 503, and for 0, which request()
    // leaves when no reply came.
    int code = kCodeOtherStatus;
    if (isLocalOperation(operation)) {
        code = kCodeSuccess;
    } else {
        switch (status) {
            case 200:
                // the keyword in its own spelling only: "RAWGET" takes any 200
                code = operation == REST_TOOL_RAWGET && !reply.contains(QLatin1Char('{'))
                           ? kCodeNotJson
                           : kCodeSuccess;
                break;
            case 201:
                code = kCodeSuccess;
                break;
            case 204:
                code = kCodeNoContent;
                break;
            case 400:
                code = kCodeBadRequest;
                break;
            case 401:
                code = kCodeUnauthorized;
                break;
            case 404:
                code = kCodeNotFound;
                break;
            case 412:
                code = kCodePreconditionFailed;
                break;
            case 415:
                code = kCodeUnsupportedMedia;
                break;
            case 500:
                code = kCodeServerError;
                break;
            default:
                break;
        }
    }
    REDFISHLIB_LOG(LogLevel::Info,
                   QStringLiteral("Return value from validateOutput() is %1").arg(code));
    return code;
}

// Serves the channel types: it keeps apart the three failures that judge() may answer with a new
// login and folds the rest into kCodeFailure.
int CRedfishLib::mapClientResult(int result) {
    switch (result) {
        case KXSRV_RC_Success:
            return kCodeSuccess;
        case KXSRV_RC_DriverNotInstalled:
            return kCodeDriverNotInstalled;
        case KXSRV_RC_AccessDenied:
            return kCodeAccessDenied;
        case KXSRV_RC_IOError:
            return kCodeIoError;
        default:
            return kCodeFailure;
    }
}

// Serves an account login and the time before a type is detected. Only a lost connection gets a
// code of its own, the one judge() returns without looking at a status.
int CRedfishLib::mapTransportResult(int result) {
    if (result == KXSRV_RC_Success) {
        return kCodeSuccess;
    }
    return result == KXSRV_RC_NotConnected ? kCodeNotConnected : kCodeFailure;
}

// Gives the value of the first ETag header without its quotes, or a null string when there is
// none. Empty parts are kept in the split so that the tag sits at index 1 in both forms: "abc"
// gives an empty part, abc and an empty part, and W/"abc" gives W/, abc and an empty part.
QString CRedfishLib::eTagOf(const kxsrv::HttpHeaderList& headers) {
    for (size_t i = 0; i < headers.Count(); ++i) {
        const kxsrv::TextBufferPair& pair = headers.At(i);
        if (pair.first.length != 4 || pair.first.CompareNoCase("ETag") != 0) {
            continue;
        }
        const QString value = QString::fromUtf8(pair.second.data, int(pair.second.length));
        if (!value.contains(QLatin1Char('"'))) {
            return value;
        }
        // W/"tag" and "tag" both give the tag between the first two quotes
        return value.split(QLatin1Char('"'), Qt::KeepEmptyParts).value(1);
    }
    return QString();
}

// Works because request() sets the status to 0 before it sends, so an earlier 200 cannot show
// through.
bool CRedfishLib::lastRequestUnanswered() const {
    QMutexLocker locker(&m_lock);
    // the HTTP client keeps no status of an answer it could not read whole
    return m_response.statusCode == 0;
}

// ---- the raw requests -------------------------------------------------------

int CRedfishLib::request(const char* method, const QString& link,
                         const kxsrv::HttpHeaderList* headers, const QByteArray& body) {
    // a request that fails before its reply must not read as the previous one
    clearResponse(m_response);
    // The named array keeps the path bytes alive until Transaction returns. In the call, a null
    // body becomes a null pointer, while an empty one that is not null goes as a valid pointer
    // with length 0.
    const QByteArray path = link.toUtf8();
    return Transaction(method, path.constData(), headers,
                       body.isNull() ? nullptr : body.constData(), size_t(body.size()), m_response);
}

// The code returned is provisional: judge() or putCompressed may replace it with one made from the
// HTTP status.
int CRedfishLib::reportFailedTransaction(int result, const QString& message, int statusFlags) {
    REDFISHLIB_LOG(LogLevel::Error, message);
    const int code = !m_bmxTypeDetected || isAppAccountLogin() ? mapTransportResult(result)
                                                               : mapClientResult(result);
    if (lastResult == KXSRV_RC_HttpErrorStatus) {
        REDFISHLIB_LOG(LogLevel::Error,
                       QStringLiteral("HTTP status: %1").arg(m_response.statusCode));
        REDFISHLIB_LOG_FLAGS(LogLevel::Info,
                             QStringLiteral("HTTP status output is: %1")
                                 .arg(QString::fromUtf8(m_response.statusText.data,
                                                        int(m_response.statusText.length))),
                             statusFlags);
    }
    return code;
}

int CRedfishLib::rawGet(const QString& link) {
    QMutexLocker locker(&m_lock);
    const int result = request("GET", link, nullptr, QByteArray());
    if (result == KXSRV_RC_Success) {
        return kCodeSuccess;
    }
    return reportFailedTransaction(
        result,
        resultLine("Error value from Transaction is : %1 and error name is: %2 on thr link: %3",
                   result)
            .arg(CGlobal::maskSecrets(link)),
        kRedfishLibTraceFlags);
}

int CRedfishLib::rawWrite(const QString& method, const QString& link, const QString& body,
                          const QString& ifMatch) {
    QMutexLocker locker(&m_lock);
    // an empty body goes as an empty, not a missing, one: the client refuses it unsent
    QByteArray bytes = body.toUtf8();
    if (bytes.isNull()) {
        bytes = QByteArray("");
    }
    // A list of its own, so that If-Match applies to this request only and m_providerHeaders stays
    // unchanged for the next.
    kxsrv::HttpHeaderList headers;
    headers.SetAll(m_providerHeaders);
    // The tag is expected without quotes, the way eTagOf gives it: abc goes out as "abc". An empty
    // one adds no If-Match, which makes the write unconditional.
    if (!ifMatch.isEmpty()) {
        // the tag as the controller gave it, quotes and all
        const QByteArray tag = QByteArray("\"") + ifMatch.toUtf8() + QByteArray("\"");
        headers.Set("If-Match", tag.constData(), true);
    }
    const int result = request(method.toLatin1().constData(), link, &headers, bytes);
    if (result == KXSRV_RC_Success) {
        return kCodeSuccess;
    }
    const int code = reportFailedTransaction(
        result,
        resultLine("Error value from Transaction is : %1 and error name is is: %2 on the link: %3",
                   result)
            .arg(CGlobal::maskSecrets(link)),
        kRedfishLibTraceFlags);
    REDFISHLIB_LOG(LogLevel::Info, QStringLiteral("Content provided for the Transaction is : %1")
                                       .arg(CGlobal::maskSecrets(body)));
    return code;
}

int CRedfishLib::rawDelete(const QString& link) {
    QMutexLocker locker(&m_lock);
    const int result = request("DELETE", link, &m_providerHeaders, QByteArray());
    if (result == KXSRV_RC_Success) {
        return kCodeSuccess;
    }
    return reportFailedTransaction(
        result,
        resultLine("Error value from Transaction is : %1 and error name is is: %2 on the link: %3 ",
                   result)
            .arg(CGlobal::maskSecrets(link)),
        kRedfishLibTraceFlags);
}

// The data must already be gzip, since it is sent as given and only labelled here. A null pointer
// or a length of 0 or less sends an empty body. The result does not pass through judge(), so a 401
// comes back as kCodeUnauthorized without a new login or a repeat.
int CRedfishLib::putCompressed(const QString& link, const char* data, int length, bool isRedfish) {
    QMutexLocker locker(&m_lock);
    kxsrv::HttpHeaderList headers;
    headers.Set(kProviderHeader, providerIdFor(isRedfish), true);
    headers.Set("Content-Encoding", "gzip", true);
    headers.Set("Content-Type", "application/json", true);
    const QByteArray bytes =
        data != nullptr && length > 0 ? QByteArray(data, length) : QByteArray("");
    const int result = request("PUT", link, &headers, bytes);
    if (result != KXSRV_RC_Success) {
        const int code = reportFailedTransaction(
            result,
            resultLine("Error value from Transaction is : %1 and error name is is %2", result), 0);
        // a refusal in the controller's words keeps its own code (400 is 21)
        if (m_response.statusCode == 0) {
            return code;
        }
    }
    return validateOutput(REST_TOOL_RAWPUT, m_response.statusCode, bodyText(m_response));
}
