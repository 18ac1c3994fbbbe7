#ifndef ORQ_REDFISHLIBSUPPORT_H
#define ORQ_REDFISHLIBSUPPORT_H

#include <QString>

#include "core/HttpResponse.h"
#include "core/ResultCodes.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"

// What the controller client's three units share: its log lines (source
// "redfishlib"), the texts of library results, and the wiping of secrets.

inline constexpr const char kRedfishLibSource[] = "redfishlib";
// the logger flags of the request entry line and the HTTP status lines
inline constexpr int kRedfishLibTraceFlags = 7;

#define REDFISHLIB_LOG(level, message) CGlobal::log((level), kRedfishLibSource, __LINE__, (message))
#define REDFISHLIB_LOG_FLAGS(level, message, flags) \
    CGlobal::log((level), kRedfishLibSource, __LINE__, (message), (flags))

// a line with the code for "%1" and its library text for "%2"
inline QString resultLine(const char* format, int code) {
    return QString::fromLatin1(format).arg(code).arg(QString::fromLatin1(ResultCodeToText(code)));
}

// overwrites a text that held a secret before it is let go
inline void WipeQString(QString& text) {
    text.fill(QChar(0xFF));
    text.clear();
}

// the provider id of the agent's writes, by the resource set in use
inline const char* providerIdFor(bool isRedfish) {
    return isRedfish ? "ORQ-PROVIDER" : "KXORQ-PROVIDER";
}

// a reply record as before any request
inline void clearResponse(kxsrv::HttpResponse& response) {
    response.statusCode = 0;
    response.statusText.Clear();
    response.headers.Clear();
    response.body.Clear();
    response.result = 0;
    response.bodySink = nullptr;
}

inline constexpr const char kProviderHeader[] = "X-QVMA-TQS-PROVIDER-ID";

#endif  // ORQ_REDFISHLIBSUPPORT_H
