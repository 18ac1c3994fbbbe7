#ifndef ORQ_TESTS_CLOGSESSION_H
#define ORQ_TESTS_CLOGSESSION_H

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include "CLogCapture.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"

// The process log channel for the life of one test, opened in the test's
// root ("/opt/orq/tmp/orq_1.log"), so a test can read what was logged.
class CLogSession {
public:
    CLogSession() {
        QDir().mkpath(CPlatform::hostPath(QStringLiteral("/opt/orq/tmp")));
        CGlobal::initApplicationLog(QStringLiteral("orq"));
    }
    ~CLogSession() {
        CGlobal::shutdownGlobalLogger();
        CGlobal::s_logIdentity.clear();
    }
    CLogSession(const CLogSession&) = delete;
    CLogSession& operator=(const CLogSession&) = delete;

    // everything logged so far, timestamps masked
    QString text() const {
        QFile file(CGlobal::s_logIdentity);
        if (!file.open(QIODevice::ReadOnly)) {
            return QString();
        }
        return maskTimestamps(QString::fromUtf8(file.readAll()));
    }
    // true when a record holds exactly this message
    bool logged(const QString& message) const {
        return text().contains(QStringLiteral(" :: ") + message + QLatin1Char('\n'));
    }
    // true when the phrase stands somewhere in the log, also across the
    // lines a long message is wrapped into (white space does not count)
    bool mentions(const QString& phrase) const { return mentions(text(), phrase); }
    // the same in a part of the text
    static bool mentions(const QString& text, const QString& phrase) {
        return squeezed(text).contains(squeezed(phrase));
    }
    // how often the phrase stands in the log, counted as mentions() finds it
    int mentionCount(const QString& phrase) const { return mentionCount(text(), phrase); }
    // the same in a part of the text
    static int mentionCount(const QString& text, const QString& phrase) {
        return squeezed(text).count(squeezed(phrase));
    }
    int count(const QString& message) const {
        return text().count(QStringLiteral(" :: ") + message + QLatin1Char('\n'));
    }

private:
    static QString squeezed(QString part) {
        part.remove(QRegularExpression(QStringLiteral("\\s")));
        return part;
    }

    CFakeSyslog m_syslog;
};

#endif  // ORQ_TESTS_CLOGSESSION_H
