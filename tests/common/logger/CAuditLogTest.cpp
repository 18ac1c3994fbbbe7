/*
 * Exercises the audit log against a fake event log that can be told to refuse registrations or
 * records. Constructing a CAuditLog already attempts the feeder registration, so a switch meant to
 * affect it is set before the object is made. The tests then compare what logMessage and logEvent
 * return with what reached the fake and with the warnings in the process log.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CLogTest.h"
#include "global/CGlobal.h"
#include "logger/CAuditLog.h"

// The audit log with a stand-in for the controller's event log; its own
// failures are logged through the process channel.
class CAuditLogTest : public CLogTest {
protected:
    QString processLog() const { return logText(); }

    CFakeEventLog m_eventLog;
};

TEST_F(CAuditLogTest, RegistersEveryFeeder) {
    CAuditLog auditLog;
    EXPECT_TRUE(auditLog.isInitialized());
    EXPECT_EQ(auditLog.codeTypeMask(), 3);
    // The type numbers skip 5; comparing the whole map also catches a feeder too many.
    EXPECT_EQ(m_eventLog.feeders, (QMap<int, QString>{{1, "ORQ Component Installation Logs"},
                                                      {2, "ORQ Information Logs"},
                                                      {3, "ORQ Warning Event"},
                                                      {4, "ORQ Critical Event"},
                                                      {6, "ORQ OnDemand Logs"},
                                                      {7, "ORQ Service Logs"},
                                                      {8, "ORQ Installer Logs"}}));
    EXPECT_TRUE(auditLog.logMessage(QStringLiteral("text"), 7));
    EXPECT_EQ(m_eventLog.records, (QList<QPair<int, QString>>{{7, "text"}}));
    m_eventLog.acceptRecords = false;
    EXPECT_FALSE(auditLog.logMessage(QStringLiteral("text"), 7));
}

TEST_F(CAuditLogTest, WithoutAControllerChannelRegistrationFails) {
    CAuditLog::setBackend(nullptr);
    CAuditLog auditLog;
    EXPECT_FALSE(auditLog.isInitialized());
    EXPECT_FALSE(
        auditLog.logMessage(QStringLiteral("text"), 7));  // registers again, writes nothing
    EXPECT_FALSE(auditLog.logEvent(QStringLiteral("m"), 0, QStringLiteral("c"), true, 3, 1));
    // The constructor and logMessage each try to register and warn once. logEvent does not try
    // again: it adds only the third warning, the failed write.
    EXPECT_EQ(processLog().count(
                  QStringLiteral("Feeder Registration failed controller channel not available")),
              2);
    EXPECT_EQ(processLog().count(QStringLiteral("[WARN]")), 3);
    EXPECT_TRUE(processLog().contains(QStringLiteral("Log to Tallybox failed")));
}

TEST_F(CAuditLogTest, RegistrationIsRetriedWhenAMessageComes) {
    m_eventLog.acceptRegistration = false;
    CAuditLog auditLog;
    EXPECT_FALSE(auditLog.isInitialized());
    EXPECT_TRUE(
        processLog().contains(QStringLiteral("Feeder Registration failed refused by test")));
    m_eventLog.acceptRegistration = true;
    // This call only brings the registration about and its own text is lost, hence false; just the
    // second message ends up in the records.
    EXPECT_FALSE(auditLog.logMessage(QStringLiteral("first"), 7));
    EXPECT_TRUE(auditLog.isInitialized());
    EXPECT_TRUE(auditLog.logMessage(QStringLiteral("second"), 7));
    EXPECT_EQ(m_eventLog.records, (QList<QPair<int, QString>>{{7, "second"}}));
}

TEST_F(CAuditLogTest, EventRecords) {
    struct Case {
        int resultCode;
        bool withResult;
        int targetMask;
        QList<QPair<int, QString>> records;
        QByteArray syslog;
    };
    // Value 1 in the target mask selects code type 1, value 2 selects type 2. With a result, type
    // 1 gets the result text in place of the message while type 2 gets the message itself, so mask
    // 3 gives both records and mask 1 only the first. The %s must arrive unchanged.
    const Case cases[] = {
        {0,
         true,
         3,
         {{1, "BIOS Installation Success"}, {2, "msg %s"}},
         "BIOS Installation Success"},
        {-7, true, 1, {{1, "BIOS Installation Failed"}}, "BIOS Installation Failed"},
        {1,
         true,
         1,
         {{1, "BIOS Installation Success, Reboot Required"}},
         "BIOS Installation Success, Reboot Required"},
        {2,
         true,
         1,
         {{1, "BIOS Installation not needed, Upto Date"}},
         "BIOS Installation not needed, Upto Date"},
        {0, false, 1, {{1, "msg %s"}}, ""},
        {0, true, 2, {{2, "msg %s"}}, ""},
        {0, true, 4, {}, ""},  // not in the code-type mask
    };
    CAuditLog auditLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.resultCode << " " << c.withResult << " " << c.targetMask);
        m_eventLog.records.clear();
        m_syslog.calls.clear();
        // True means that nothing was refused: the last case writes no record and still succeeds.
        EXPECT_TRUE(auditLog.logEvent(QStringLiteral("msg %s"), c.resultCode,
                                      QStringLiteral("BIOS"), c.withResult, c.targetMask, 1));
        EXPECT_EQ(m_eventLog.records, c.records);
        // Only the result text is copied to the system log; a message alone leaves it empty.
        EXPECT_EQ(m_syslog.joined(6), c.syslog);
    }
}

TEST_F(CAuditLogTest, RefusedEventIsReported) {
    CAuditLog auditLog;
    m_eventLog.acceptRecords = false;
    EXPECT_FALSE(auditLog.logEvent(QStringLiteral("m"), 0, QStringLiteral("c"), true, 3, 1));
    EXPECT_TRUE(processLog().contains(QStringLiteral("[WARN] :: ")));
    // The timestamp between the two parts varies, so the line is checked in pieces around it.
    EXPECT_TRUE(processLog().contains(QStringLiteral(":: Log to Tallybox failed\n")));
}
