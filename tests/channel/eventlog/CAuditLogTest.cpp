#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "CEventLogTest.h"
#include "CLogSession.h"
#include "channel/CEventLog.h"
#include "eventlog/AuditLogBackend.h"
#include "global/CGlobal.h"
#include "logger/CAuditLog.h"
#include "model/PacketBytes.h"

// The audit log through the installed event-log client into the emulator's
// event log, read back from the records it keeps. The process log tells
// what the audit log said of its failures.
class CAuditLogTest : public CEventLogTest {
protected:
    void SetUp() override {
        CEventLogTest::SetUp();
        m_log = std::make_unique<CLogSession>();
        m_syslog = std::make_unique<CFakeSyslog>();
        InstallAuditLogBackend();
    }
    void TearDown() override {
        CAuditLog::setBackend(nullptr);
        CGlobal::s_isServiceMode = false;
        m_syslog.reset();
        m_log.reset();
        CEventLogTest::TearDown();
    }

    // one record as the controller keeps it: log records carry flags and
    // the chunk marker first (marker 0: an event record)
    struct Record {
        int code;
        int marker;
        std::string source;
        std::string text;
        bool operator==(const Record& other) const {
            return code == other.code && marker == other.marker && text == other.text;
        }
    };
    std::vector<Record> records() {
        std::vector<Record> found;
        for (const bmxemu::EventLogRecord& kept : emulator().model().eventLogState().records) {
            const bool logForm = kept.code == 1 || kept.code >= 6;
            const std::string& data = kept.data;
            const size_t sourceAt = logForm ? 2 : 0;
            const size_t textAt = data.find('\0', sourceAt) + 1;
            EXPECT_EQ(data.back(), '\0');
            EXPECT_EQ(data.find('\0', textAt), data.size() - 1);
            if (logForm) {
                EXPECT_EQ(data[0], '\0');
            }
            found.push_back({kept.code, logForm ? int(data[1]) : 0,
                             data.substr(sourceAt, textAt - 1 - sourceAt),
                             data.substr(textAt, data.size() - 1 - textAt)});
        }
        return found;
    }
    size_t count(const std::string& operation) const {
        size_t n = 0;
        for (const std::string& name : operations()) {
            n += name == operation ? 1 : 0;
        }
        return n;
    }

    // the service's records refused from the nth on (1 the first): result 3;
    // the count of records asked for
    std::shared_ptr<int> refuseRecordsFrom(int nth) {
        const bmxemu::PacketHandler answer = emulator().model().packetHandler(0x11, 0);
        auto seen = std::make_shared<int>(0);
        emulator().model().registerPacketHandler(
            0x11, 0,
            [answer, seen, nth](bmxemu::CBmxModel& model, const bmxemu::Packet& request,
                                std::vector<std::string>& replies) {
                if (bmxemu::getU32(request.bytes, 12) == 6 && ++*seen >= nth) {
                    replies.push_back(bmxemu::makeReply(request, request.command(), 64));
                    bmxemu::putU32(replies.back(), 8, 3);
                    return;
                }
                answer(model, request, replies);
            });
        return seen;
    }

    // the audit log's own syslog copies (the process log copies its records too)
    QByteArray syslogCopies() const {
        QByteArray text;
        for (const auto& call : m_syslog->calls) {
            if (call.first == 6 && !call.second.startsWith('[')) {
                text += call.second;
            }
        }
        return text;
    }

    std::unique_ptr<CLogSession> m_log;
    std::unique_ptr<CFakeSyslog> m_syslog;
};

TEST_F(CAuditLogTest, OneFeederAndItsCodeTypesWithTheirFields) {
    start();
    {
        CAuditLog auditLog;
        ASSERT_TRUE(auditLog.isInitialized());
        EXPECT_EQ(operations(),
                  (std::vector<std::string>{"AllocateTallyboxClass", "RegisterTallyboxFeeder"}));
        ASSERT_FALSE(calls().empty());
        const Json::Value feeder = calls().back();
        EXPECT_EQ(feeder["name"].asString(), "ORQ");
        EXPECT_EQ(feeder["flags"].asUInt(), 0x02000000u);
        EXPECT_EQ(feeder["recordSize"].asUInt(), 976u);

        ASSERT_TRUE(auditLog.logMessage(QStringLiteral("a"), 1));
        ASSERT_TRUE(auditLog.logEvent(QStringLiteral("m"), -1, QString(), false, 2, 0));
        // each record's code is described again before it
        ASSERT_TRUE(auditLog.logMessage(QStringLiteral("b"), 1));
        EXPECT_EQ(count("DescribeCore"), 4u + 3u + 4u);
        EXPECT_EQ(count("SetTallyboxFeederCode"), 3u);

        const bmxemu::CEventLog state = emulator().model().eventLogState();
        const auto& codes = state.codes.at(state.classes.at("ORQ"));
        const bmxemu::EventLogCode& log = codes.at(1);
        EXPECT_EQ(log.name, "ORQ Component Installation Logs");
        EXPECT_EQ(log.severity, 5);
        ASSERT_EQ(log.fields.size(), 3u);
        EXPECT_EQ(log.fields.at(0).name, "Installation Flags");
        EXPECT_EQ(log.fields.at(0).type, 2);
        EXPECT_EQ(log.fields.at(0).size, 2);
        EXPECT_EQ(log.fields.at(2).name, "Installation Data");
        EXPECT_EQ(log.fields.at(2).type, 1);
        const bmxemu::EventLogCode& critical = codes.at(4);
        EXPECT_EQ(critical.name, "ORQ Critical Event");
        EXPECT_EQ(critical.severity, 1);
        ASSERT_EQ(critical.fields.size(), 2u);
        EXPECT_EQ(critical.fields.at(1).name, "Event Data");

        for (const Record& record : records()) {
            EXPECT_EQ(record.source, CGlobal::getAuditFeederGuid().toStdString());
        }
    }
    // the feeder goes with the object
    ASSERT_FALSE(operations().empty());
    EXPECT_EQ(operations().back(), "UnregisterTallyboxFeeder");
    EXPECT_TRUE(emulator().model().eventLogState().feeders.empty());
    EXPECT_TRUE(m_log->logged(QStringLiteral("In cleanup of AuditLog")));
}

TEST_F(CAuditLogTest, LongMessagesGoInChunksWithMarkers) {
    struct Case {
        QString message;
        std::vector<size_t> bytes;
        std::vector<int> markers;
    } cases[] = {
        {QString(2000, QLatin1Char('x')), {935, 935, 130}, {1, 2, 3}},
        {QString(935, QLatin1Char('x')), {935}, {3}},
        {QString(936, QLatin1Char('x')), {935, 1}, {1, 3}},
        {QString(), {0}, {3}},
        // two bytes a character: cut between characters, never inside one
        {QString(1000, QChar(0x00E9)), {934, 934, 132}, {1, 2, 3}},
        // four bytes a character (two UTF-16 units)
        {QString::fromUtf8("\xF0\x9F\x98\x80").repeated(300), {932, 268}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        start();
        CAuditLog auditLog;
        EXPECT_TRUE(auditLog.logMessage(c.message, 8));
        const std::vector<Record> sent = records();
        std::vector<size_t> bytes;
        std::vector<int> markers;
        std::string joined;
        for (const Record& record : sent) {
            EXPECT_EQ(record.code, 8);
            bytes.push_back(record.text.size());
            markers.push_back(record.marker);
            // each chunk is whole UTF-8 on its own
            EXPECT_EQ(QString::fromUtf8(record.text.data(), int(record.text.size())).toUtf8(),
                      QByteArray::fromStdString(record.text));
            joined += record.text;
        }
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(markers, c.markers);
        // the message arrives whole
        EXPECT_EQ(QString::fromStdString(joined), c.message);
    }
}

TEST_F(CAuditLogTest, EveryChunkIsSentAndTheLastDecides) {
    struct Case {
        int refusedFrom;
        bool result;
        size_t kept;
    } cases[] = {{3, false, 2}, {1, false, 0}, {4, true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusedFrom);
        start();
        const std::shared_ptr<int> asked = refuseRecordsFrom(c.refusedFrom);
        CAuditLog auditLog;
        EXPECT_EQ(auditLog.logMessage(QString(2000, QLatin1Char('x')), 8), c.result);
        EXPECT_EQ(*asked, 3);
        EXPECT_EQ(records().size(), c.kept);
    }
    EXPECT_TRUE(m_log->logged(
        QStringLiteral("Failed to Logged the Message to Tallybox with error code 3")));
    EXPECT_TRUE(m_log->logged(QStringLiteral("The return code from Tallybox is: 3")));
}

TEST_F(CAuditLogTest, EventsGoToSyslogAndTheirCodeTypes) {
    struct Case {
        int result;
        bool withResult;
        unsigned mask;
        bool sent;
        std::vector<Record> records;
        QByteArray syslog;
    } cases[] = {
        {-1,
         true,
         3,
         true,
         {{4, 0, "", "BIOS Installation Failed"}, {1, 3, "", "msg"}},
         "BIOS Installation Failed"},
        {0,
         true,
         3,
         true,
         {{2, 0, "", "BIOS Installation Success"}, {1, 3, "", "msg"}},
         "BIOS Installation Success"},
        {1,
         true,
         2,
         true,
         {{3, 0, "", "BIOS Installation Success, Reboot Required"}, {1, 3, "", "msg"}},
         ""},
        {2,
         true,
         3,
         true,
         {{2, 0, "", "BIOS Installation not needed, Upto Date"}, {1, 3, "", "msg"}},
         "BIOS Installation not needed, Upto Date"},
        {0, false, 3, true, {{2, 0, "", "msg"}}, "msg"},
        // no code type for the result: the syslog copy carries the component alone
        {101, true, 3, false, {}, "BIOS"},
        // the controller's bit clear: a syslog copy only, and false
        {0, true, 1, false, {}, "BIOS Installation Success"},
        {0, true, 4, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << " " << c.withResult << " " << c.mask);
        start();
        m_syslog->calls.clear();
        CAuditLog auditLog;
        EXPECT_EQ(auditLog.logEvent(QStringLiteral("msg"), c.result, QStringLiteral("BIOS"),
                                    c.withResult, c.mask, 0),
                  c.sent);
        EXPECT_EQ(records(), c.records);
        EXPECT_EQ(syslogCopies(), c.syslog);
    }
    EXPECT_TRUE(m_log->logged(QStringLiteral("Log to Tallybox failed")));
}

TEST_F(CAuditLogTest, ServiceLogsBySetting) {
    for (const bool service : {true, false}) {
        SCOPED_TRACE(service);
        CGlobal::s_isServiceMode = service;
        start();
        CAuditLog auditLog;
        EXPECT_TRUE(auditLog.logMessage(QStringLiteral("text"), 7));
        EXPECT_EQ(records(), (std::vector<Record>{{service ? 7 : 6, 3, "", "text"}}));
    }
}

// No other user of the channel in the process: the client starts the
// channel module itself, and the first record reaches the controller.
TEST_F(CAuditLogTest, TheFirstRecordOfALoneProcessArrives) {
    start();
    CAuditLog auditLog;
    EXPECT_TRUE(auditLog.logEvent(QStringLiteral("first"), 0, QString(), false, 2, 0));
    EXPECT_EQ(records(), (std::vector<Record>{{2, 0, "", "first"}}));
}

// A controller out of reach at the first start: the library is ended again,
// so the next message starts it afresh and registers the feeder; that message
// itself is dropped.
TEST_F(CAuditLogTest, RegistrationIsTriedAgainByTheNextMessage) {
    startEmulator(R"({"channel": {"devices": 0}})");
    CAuditLog auditLog;
    EXPECT_FALSE(auditLog.isInitialized());
    EXPECT_TRUE(m_log->logged(QStringLiteral("AllocateTallyboxClass failed")));
    EXPECT_TRUE(m_log->logged(QStringLiteral("KXORQ Allocation class Failed")));
    start();
    EXPECT_FALSE(auditLog.logMessage(QStringLiteral("dropped"), 1));
    EXPECT_TRUE(auditLog.isInitialized());
    EXPECT_TRUE(auditLog.logMessage(QStringLiteral("kept"), 1));
    EXPECT_EQ(records(), (std::vector<Record>{{1, 3, "", "kept"}}));
}

// The controller forgot the feeder (as after a restart of its own): it is
// registered again once, and the record goes through.
TEST_F(CAuditLogTest, AForgottenFeederIsRegisteredAgainOnce) {
    start();
    CAuditLog auditLog;
    ASSERT_TRUE(auditLog.logMessage(QStringLiteral("before"), 1));
    emulator().model().forgetFeeder("ORQ");
    EXPECT_TRUE(auditLog.logMessage(QStringLiteral("after"), 1));
    EXPECT_EQ(count("RegisterTallyboxFeeder"), 2u);
    EXPECT_EQ(count("AllocateTallyboxClass"), 2u);
    EXPECT_EQ(records(), (std::vector<Record>{{1, 3, "", "before"}, {1, 3, "", "after"}}));
    EXPECT_EQ(
        m_log->count(QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders")),
        1);
    EXPECT_EQ(emulator().model().eventLogState().feeders.size(), 1u);
}

// A refused description leaves the object unregistered: the next event
// starts over and goes through.
TEST_F(CAuditLogTest, AFailedDescriptionStartsOverWithTheNextEvent) {
    start();
    CAuditLog auditLog;
    addFault(R"({"on": "write", "service": 17, "answer": "refuse", "status": 3})");
    EXPECT_FALSE(auditLog.logMessage(QStringLiteral("lost"), 1));
    EXPECT_FALSE(auditLog.isInitialized());
    EXPECT_TRUE(m_log->logged(QStringLiteral("DescribeTallyboxCode failed 3")));
    EXPECT_TRUE(m_log->logged(QStringLiteral("Describe code failed.")));
    EXPECT_TRUE(auditLog.logEvent(QStringLiteral("event"), 0, QString(), false, 2, 0));
    EXPECT_EQ(records(), (std::vector<Record>{{2, 0, "", "event"}}));
}
