#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "RedfishLibFixture.h"
#include "constants/Constants.h"

// Requests through the controller client and their result codes, over the
// virtual NIC with a user name and password unless a case says otherwise.
class CRedfishLibRequestsTest : public RedfishLibFixture {
protected:
    void SetUp() override {
        RedfishLibFixture::SetUp();
        startVnic();
        make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        ASSERT_TRUE(lib().isAppAccountLogin());
    }
    static std::string statusRule(const char* method, int status, const char* body,
                                  const char* headers = "{}", int times = 1) {
        return std::string(R"({"on": "request", "method": ")") + method +
               R"(", "path": "/redfish/v1/Systems/1", "answer": "status", "status": )" +
               std::to_string(status) + R"(, "body": )" + body + R"(, "headers": )" + headers +
               R"(, "times": )" + std::to_string(times) + "}";
    }
};

TEST_F(CRedfishLibRequestsTest, StatusesMapToTheAgentsCodes) {
    struct {
        const char* operation;
        int status;
        const char* body;
        int code;
    } const rows[] = {
        {"rawget", 200, R"({"a": 1})", 0},
        {"rawget", 200, R"("plain text")", 23},
        {"rawget", 200, R"("")", 23},
        {"RAWGET", 200, R"("plain text")", 0},  // only the keyword's own spelling is judged
        {"rawpatch", 200, R"("")", 0},
        {"rawpost", 201, R"({"a": 1})", 0},
        {"rawget", 202, R"({})", 32},
        {"rawdelete", 204, R"("")", 20},
        {"rawput", 400, R"({})", 21},
        {"rawget", 404, R"({})", 72},
        {"rawpatch", 412, R"({})", 17},
        {"rawput", 415, R"({})", 99},
        {"rawget", 500, R"({})", 18},
        {"rawget", 503, R"({})", 32},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.operation) + " " + std::to_string(row.status));
        const std::string method =
            QString::fromLatin1(row.operation).mid(3).toUpper().toStdString();
        fault("[" + statusRule(method.c_str(), row.status, row.body) + "]");
        EXPECT_EQ(call(QString::fromLatin1(row.operation), QStringLiteral("/redfish/v1/Systems/1"),
                       QStringLiteral(R"({"Name": "x"})")),
                  row.code);
    }
    // a keyword outside the table sends nothing
    const size_t before = sent().size();
    EXPECT_EQ(call(QStringLiteral("rawhead"), QStringLiteral("/redfish/v1/Systems/1")), 1);
    EXPECT_EQ(sent().size(), before);
    EXPECT_TRUE(logText().contains(
        "The provided operation does not correspond to any of the existing calls"));
    // an empty body is refused before anything goes
    EXPECT_EQ(call(REST_TOOL_RAWPOST, QStringLiteral("/redfish/v1/Systems"), QString()), 32);
    EXPECT_EQ(sent().size(), before);
}

TEST_F(CRedfishLibRequestsTest, TheReplysETagIsTheBareTag) {
    struct {
        const char* headers;
        const char* etag;
    } const rows[] = {
        {R"({"ETag": "W/\"5f-2a\""})", "5f-2a"}, {R"({"ETag": "\"7\""})", "7"},
        {R"({"ETag": "bare"})", "bare"},         {R"({"etag": "\"lower\""})", "lower"},
        {R"({"ETagged": "\"no\""})", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.headers);
        fault("[" + statusRule("GET", 200, R"({"a": 1})", row.headers) + "]");
        EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
        EXPECT_EQ(m_etag, QString::fromLatin1(row.etag));
        EXPECT_EQ(m_response, QStringLiteral(R"({"a":1})"));
    }
    // the store's own tag, and the previous reply's after an unknown keyword
    fault("[]");
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
    const QString tag = m_etag;
    EXPECT_FALSE(tag.isEmpty());
    EXPECT_FALSE(tag.contains(QLatin1Char('"')));
    EXPECT_EQ(call(QStringLiteral("nothing"), QStringLiteral("/redfish/v1/Systems/1")), 1);
    EXPECT_EQ(m_etag, tag);
}

TEST_F(CRedfishLibRequestsTest, A401LogsInAgainOnceAndRepeatsOnce) {
    // the controller ended the session: the dead token is forgotten, a new login succeeds
    const size_t loginsBefore = logins();
    fault("[" + statusRule("GET", 401, "{}") + "]");
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
    EXPECT_EQ(sent("GET", "/redfish/v1/Systems/1").size(), 2u);
    EXPECT_EQ(logins() - loginsBefore, 1u);
    EXPECT_TRUE(m_response.contains(QStringLiteral("System")));

    // a second 401 on the repeat: one more login, no third request
    fault("[" + statusRule("GET", 401, "{}", "{}", 2) + "]");
    const size_t getsBefore = sent("GET", "/redfish/v1/Systems/1").size();
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 22);
    EXPECT_EQ(sent("GET", "/redfish/v1/Systems/1").size() - getsBefore, 2u);
    EXPECT_EQ(logins() - loginsBefore, 3u);
}

TEST_F(CRedfishLibRequestsTest, AFailedRequestNeverReadsAsThePreviousReply) {
    ASSERT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
    for (const char* operation : {"rawpatch", "rawput", "rawpost", "rawdelete"}) {
        SCOPED_TRACE(operation);
        const std::string method = QString::fromLatin1(operation).mid(3).toUpper().toStdString();
        fault(R"([{"on": "request", "method": ")" + method + R"(", "answer": "drop"}])");
        EXPECT_NE(call(QString::fromLatin1(operation), QStringLiteral("/redfish/v1/Systems/1"),
                       QStringLiteral(R"({"Name": "y"})")),
                  0);
        fault("[]");
        ASSERT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
    }
}

// A reply past the 16 MiB kept in memory fails as a reply cut short does,
// and nothing of it reaches the caller; one of 16 MiB is taken.
TEST_F(CRedfishLibRequestsTest, AReplyPastTheMemoryCapFailsAsACutOneDoes) {
    const auto replyOf = [](size_t bytes) {
        return R"([{"on": "request", "method": "GET", "path": "/redfish/v1/Systems/1", )"
               R"("answer": "status", "status": 200, "headers": {"Content-Type": )"
               R"("application/json"}, "body": "{\"Name\":\")" +
               std::string(bytes - std::strlen(R"({"Name":""})"), 'n') + R"(\"}"}])";
    };
    constexpr size_t kCap = 16777216;
    fault(R"([{"on": "request", "method": "GET", "path": "/redfish/v1/Systems/1", )"
          R"("answer": "short", "bytes": 10}])");
    const int cut = call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1"));
    EXPECT_NE(cut, 0);
    fault(replyOf(kCap + 1));
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), cut);
    EXPECT_TRUE(m_response.isEmpty());
    fault(replyOf(kCap));
    EXPECT_EQ(call(REST_TOOL_RAWGET, QStringLiteral("/redfish/v1/Systems/1")), 0);
    EXPECT_EQ(m_response.size(), int(kCap));
}

TEST_F(CRedfishLibRequestsTest, TheBodyOfAFailedWriteIsLoggedMasked) {
    fault("[" + statusRule("PATCH", 400, "{}") + "]");
    EXPECT_EQ(call(REST_TOOL_RAWPATCH, QStringLiteral("/redfish/v1/Systems/1"),
                   QStringLiteral(R"({"Image": "https://root:s3cret@host/fw.bin"})")),
              21);
    EXPECT_TRUE(logText().contains("Content provided for the Transaction is"));
    EXPECT_FALSE(logText().contains("s3cret"));
    EXPECT_FALSE(logText().contains(QString::fromLatin1(kPassword)));
}

TEST_F(CRedfishLibRequestsTest, TheCompressedPutSendsItsHeadersAndJudgesTheStatus) {
    const char data[] = "\x1f\x8b\x08\x00gzipped";
    fault("[" + statusRule("PUT", 201, "{}") + "]");
    EXPECT_EQ(lib().putCompressed(QStringLiteral("/redfish/v1/Systems/1"), data,
                                  int(sizeof data - 1), false),
              0);
    ASSERT_FALSE(sent("PUT").empty());
    const Json::Value put = sent("PUT").back();
    EXPECT_EQ(put["headers"]["X-QVMA-TQS-PROVIDER-ID"].asString(), "KXORQ-PROVIDER");
    EXPECT_EQ(put["headers"]["Content-Encoding"].asString(), "gzip");
    EXPECT_EQ(put["headers"]["Content-Type"].asString(), "application/json");

    const size_t before = sent().size();
    fault("[" + statusRule("PUT", 400, "{}") + "]");
    EXPECT_EQ(lib().putCompressed(QStringLiteral("/redfish/v1/Systems/1"), data,
                                  int(sizeof data - 1), true),
              21);
    ASSERT_EQ(sent().size() - before, 1u);  // no login, no repeat
    EXPECT_EQ(sent("PUT").back()["headers"]["X-QVMA-TQS-PROVIDER-ID"].asString(), "ORQ-PROVIDER");
}

TEST_F(CRedfishLibRequestsTest, TwoThreadsRequestsNeverOverlap) {
    constexpr int kEach = 25;
    const size_t before = sent("GET").size();
    std::atomic<int> failures{0};
    auto worker = [&](const QString& link) {
        for (int i = 0; i < kEach; ++i) {
            QString response;
            QString etag;
            if (lib().executeRedfishCall(REST_TOOL_RAWGET, link, QString(), response, etag, 0) !=
                    0 ||
                !response.contains(QStringLiteral("\"Id\""))) {
                ++failures;
            }
        }
    };
    std::thread first(worker, QStringLiteral("/redfish/v1/Systems/1"));
    std::thread second(worker, QStringLiteral("/redfish/v1/Managers/1"));
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    const std::vector<Json::Value> gets = sent("GET", std::string(), before);
    ASSERT_EQ(gets.size(), size_t(2 * kEach));
    // one kept-alive connection carried them all, one after the other
    for (const Json::Value& get : gets) {
        EXPECT_EQ(get["connection"], gets.front()["connection"]);
        EXPECT_EQ(get["status"].asInt(), 200);
    }
}
