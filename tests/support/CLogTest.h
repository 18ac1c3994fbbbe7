#ifndef ORQ_TESTS_CLOGTEST_H
#define ORQ_TESTS_CLOGTEST_H

#include <QString>

#include "CLogCapture.h"
#include "COrqTest.h"
#include "global/CGlobal.h"

// A test whose process log ("orq" identity) is written under its own root;
// logText() gives the records with timestamps masked, syslogText() what the
// system log was handed.
class CLogTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
        CGlobal::initApplicationLog(QStringLiteral("orq"));
        ASSERT_NE(CGlobal::s_globalLogger, nullptr);
        m_syslog.calls.clear();
    }
    void TearDown() override {
        CGlobal::shutdownGlobalLogger();
        CGlobal::s_logIdentity.clear();
        COrqTest::TearDown();
    }
    QString logText() const {
        return maskTimestamps(
            QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/orq_1.log"))));
    }
    // how many records hold exactly this message
    int logCount(const QString& message) const {
        return logText().count(QStringLiteral(" :: ") + message + QLatin1Char('\n'));
    }
    QString syslogText() const {
        QString text;
        for (const auto& call : m_syslog.calls) {
            text += QString::fromUtf8(call.second) + QLatin1Char('\n');
        }
        return text;
    }

    CFakeSyslog m_syslog;
};

#endif  // ORQ_TESTS_CLOGTEST_H
