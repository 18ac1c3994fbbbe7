/*
 * Drives the namespace adapter's request chain end to end and checks it from four sides: the
 * returned code, the emulator's journal of what was really sent, the clock's account of time
 * slept, and the log. A typical case starts a virtual NIC or channel, plants a fault rule, notes
 * the journal's size, sends a request and then looks only at the entries after that mark. The
 * cases cover retries and read-backs, session resets, clients shared by copies, threads and
 * processes, firmware checks, downloads and blob commands. The journal, log and slept time grow
 * during a case, so checks work with differences taken around a call.
 */
#include <gtest/gtest.h>
#include <sys/file.h>

#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "AdapterFixture.h"
#include "HostCommand.h"
#include "constants/Constants.h"
#include "kintent/CKIntent.h"

// The namespace adapter's request chain against the emulator: a type 7
// controller over the virtual NIC with a user name and password, unless a
// case says otherwise.
class TQSAdapterRequestsTest : public AdapterFixture {
protected:
    static constexpr const char* kPath = "/redfish/v1/Systems/1";
    // what the agent replaces whole: a page of its own namespace (the
    // controller's own resources take no PUT)
    static constexpr const char* kPage = "/redfish/v1/systems/1/kxorq/settings";
    // A bare member without its enclosing braces, meant to be placed inside a larger JSON object.
    // It links the namespace from the provider resource and adds the settings page, the target
    // that the PUT rows need.
    static constexpr const char* kProviderParts = R"("redfish": {"resources": {
        "/redfish/v1/Providers/1": {"Resources": [{"href": "/redfish/v1/systems/1/kxorq/"}]},
        "/redfish/v1/systems/1/kxorq/settings": {"Name": "x"}}})";

    // The last message id is a global that outlives a test object. Without the reset, a case that
    // expects an id, or expects none, could be answered by what the case before it left behind.
    void SetUp() override {
        AdapterFixture::SetUp();
        g_lastBMXMessageId.clear();
    }
    // Clears the body and tag first, so whatever a check reads afterwards came from this call and
    // not from an earlier one. Text that does not parse into a record is sent as an empty CKIntent
    // instead of stopping the test.
    int request(CTQSAdapter& through, const QString& operation, const QString& path,
                const QString& body = QStringLiteral("{}")) {
        m_body.clear();
        m_tag.clear();
        const KSharedPtr record = CKIntent::fromJson(body);
        return through.performRequest(operation, path, m_body, m_tag,
                                      record.isNull() ? CKIntent() : *record);
    }
    // The short form goes through the fixture's own adapter. Cases that build a second adapter or
    // a copy must use the form above, or they would test the wrong object.
    int request(const QString& operation, const QString& path = QString::fromLatin1(kPath),
                const QString& body = QStringLiteral("{}")) {
        return request(adapter(), operation, path, body);
    }
    // Builds one fault rule. The body is pasted in as raw JSON, so it must be valid JSON and not
    // plain text. A times of 0 leaves the rule in force for every matching request, while 3
    // answers three requests and then lets the model answer again.
    static std::string statusRule(const std::string& method, int status, const std::string& body,
                                  int times, const std::string& path = kPath) {
        return R"({"on": "request", "method": ")" + method + R"(", "path": ")" + path +
               R"(", "answer": "status", "status": )" + std::to_string(status) + R"(, "body": )" +
               body + R"(, "times": )" + std::to_string(times) + "}";
    }
    // Only the message id varies. It sits in the first entry of the extended info, the place from
    // which the cases expect the adapter to take it.
    static std::string errorBody(const std::string& messageId) {
        return R"({"error": {"code": "x", "@Message.ExtendedInfo": [{"MessageId": ")" + messageId +
               R"("}]}})";
    }
    // Gives the tag as the model holds it at this moment, quotes included. Callers strip the
    // quotes before comparing, because the adapter hands its tag out without them. A path the
    // model does not know gives a null string.
    QString etagNow(const std::string& path) {
        const bmxemu::RedfishResource* resource = emulator().model().redfish().find(path);
        return resource == nullptr ? QString() : QString::fromStdString(resource->etag);
    }

    QByteArray m_body;
    QString m_tag;
};

// Each row plants one answer, sends one request and checks the code, the number of attempts, the
// read-backs and the time slept. GET 404, for example, must give code 72 after three requests and
// three pauses, while GET 204 gives 20 after one request and no pause: a code other than 0 does
// not by itself mean a retry.
TEST_F(TQSAdapterRequestsTest, CodesAttemptsPausesAndReadBacks) {
    startVnic(kProviderParts);
    adapter();
    struct {
        const char* method;
        int status;  // 0: the model's own answer
        int code;
        size_t attempts;  // requests of the method to the path
        // Compared for writes alone. For a GET row the read-backs could not be told from the
        // attempts, as both are GETs to the same path.
        size_t readBacks;
    } const rows[] = {
        {"GET", 200, 0, 1, 0},
        {"GET", 204, 20, 1, 0},
        {"GET", 404, 72, 3, 0},
        {"PUT", 404, 72, 3, 0},
        {"GET", 500, 18, 3, 0},
        {"GET", 412, 17, 3, 0},
        {"GET", 415, 99, 3, 0},
        {"GET", 503, 32, 3, 0},
        // the client's own login and repeat, then done
        {"GET", 401, 22, 2, 0},
        // a refused write reports its own code; the read-back still runs
        {"PATCH", 400, 21, 3, 1},
        {"PATCH", 0, 0, 1, 1},
        {"PUT", 0, 0, 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.status));
        const char* path = std::string(row.method) == "PUT" ? kPage : kPath;
        // Each row applies a whole fault list, and the list replaces the one before. The empty
        // list is therefore what lets PATCH with status 0 reach the model after the row that
        // refused PATCH with 400.
        emulator().apply(bmxemu::parseScenarioText(
            row.status == 0
                ? std::string(R"({"faults": []})")
                : R"({"faults": [)" +
                      statusRule(row.method, row.status, errorBody("Base.1.8.X"), 0, path) + "]}"));
        // Marks where this row starts in the journal. Several rows use the same method and path,
        // so counting from the beginning would add up their attempts.
        const size_t before = journal("request").size();
        const qint64 slept = clock().sleptMs();
        // The operation name is the lower-case method behind "raw", so PATCH becomes rawpatch.
        const QString operation = QStringLiteral("raw") + QString::fromLatin1(row.method).toLower();
        EXPECT_EQ(request(operation, QString::fromLatin1(path), QStringLiteral(R"({"Name": "y"})")),
                  row.code);
        EXPECT_EQ(sent(row.method, path, before).size(), row.attempts);
        if (std::string(row.method) != "GET") {
            EXPECT_EQ(sent("GET", path, before).size(), row.readBacks);
        }
        // A pause follows each failed attempt, the last one included, so three attempts cost three
        // pauses and not two. The 401 row sends two requests without sleeping, because the client
        // repeats by itself after its login and the adapter's retry loop does not come into play.
        const qint64 pauses = row.attempts == 3 ? 3 : 0;
        EXPECT_EQ(clock().sleptMs() - slept, pauses * CTQSAdapter::kRetryPauseMs);
    }
    // three failed attempts are logged with their number
    for (const char* n : {"1", "2", "3"}) {
        EXPECT_TRUE(logText().contains(
            QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time").arg(n)));
    }
}

// Two outcomes of a write are compared. When it is refused, the code, body and message id must
// stay those of the refusal although a read follows; when it is taken, the tag must be the one the
// following read brought.
TEST_F(TQSAdapterRequestsTest, ARefusedWriteKeepsItsCodeAndReadsTheResourceBack) {
    startVnic();
    adapter();
    fault("[" + statusRule("PATCH", 400, errorBody("Base.1.8.PropertyValueTypeError"), 0) + "]");
    size_t from = journal("request").size();
    EXPECT_EQ(
        request(REST_TOOL_RAWPATCH, QString::fromLatin1(kPath), QStringLiteral(R"({"Name": 5})")),
        21);
    // read back all the same, but the body is the refusal's, whose words
    // the caller examines
    EXPECT_EQ(sent("GET", kPath, from).size(), 1u);
    Json::Value body;
    ASSERT_TRUE(bmxemu::parseJson(m_body.toStdString(), body));
    EXPECT_EQ(body["error"]["@Message.ExtendedInfo"][0]["MessageId"],
              "Base.1.8.PropertyValueTypeError");
    EXPECT_EQ(g_lastBMXMessageId, QStringLiteral("Base.1.8.PropertyValueTypeError"));

    // a write taken: the read-back's tag, which changed with the content
    fault("[]");
    // Whatever tag the refused write left in the member, kept here because the next request clears
    // it.
    const QString before = m_tag;
    EXPECT_EQ(
        request(REST_TOOL_RAWPATCH, QString::fromLatin1(kPath), QStringLiteral(R"({"Name": "z"})")),
        0);
    EXPECT_NE(m_tag, before);
    EXPECT_EQ(m_tag, etagNow(kPath).remove(QLatin1Char('"')));
    // a POST reads its collection back (one that takes members)
    from = journal("request").size();
    // The read-back goes to the path that was posted to, so the tag handed out belongs to the
    // collection and not to the new member.
    EXPECT_EQ(request(REST_TOOL_RAWPOST, QStringLiteral("/redfish/v1/Providers"),
                      QStringLiteral(R"({"Name": "two"})")),
              0);
    EXPECT_EQ(sent("GET", "/redfish/v1/Providers", from).size(), 1u);
    EXPECT_EQ(m_tag, etagNow("/redfish/v1/Providers").remove(QLatin1Char('"')));
}

// The rule answers exactly three times, which uses up the three attempts of the first client. The
// adapter then replaces the client, logs in once and repeats, and the fourth GET reaches the model
// and gives 0. That is why four requests and one more login are expected.
TEST_F(TQSAdapterRequestsTest, NoValidSessionOnType7ResetsTheSessionAndRepeatsOnce) {
    startVnic();
    adapter();
    // Holding the old client here keeps it alive through the reset. Its address cannot be reused
    // for the new client, so the comparison of the two pointers below is reliable.
    const std::shared_ptr<CRedfishLib> first = adapter().redfishLib();
    fault("[" + statusRule("GET", 400, errorBody("Base.1.8.NoValidSession"), 3) + "]");
    // Taken after the adapter was built, so logins made until then do not count towards the one
    // the reset must add.
    const size_t loginsBefore = logins();
    const size_t from = journal("request").size();
    EXPECT_EQ(request(REST_TOOL_RAWGET), 0);
    EXPECT_EQ(g_lastBMXMessageId, QStringLiteral("Base.1.8.NoValidSession"));
    EXPECT_TRUE(logMentions(QStringLiteral("Reset session...")));
    EXPECT_TRUE(logMentions(QStringLiteral("BMX Error Msg ID is Base.1.8.NoValidSession")));
    // one new client, one repeat
    EXPECT_NE(adapter().redfishLib(), first);
    EXPECT_EQ(logins(), loginsBefore + 1);
    EXPECT_EQ(sent("GET", kPath, from).size(), 4u);
    // the failed read of the external manager's namespace is not examined
    g_lastBMXMessageId.clear();
    // Emptied just before this read, the global can only stay empty if the adapter did not look
    // into the error body. The 400 itself is still reported as 21.
    const std::string external = "/redfish/v1/systems/1/KXSERVERSETTINGS/";
    fault("[" + statusRule("GET", 400, errorBody("Base.1.8.Other"), 0, external) + "]");
    EXPECT_EQ(request(REST_TOOL_RAWGET, QString::fromStdString(external)), 21);
    EXPECT_TRUE(g_lastBMXMessageId.isEmpty());
}

// The same error body as in the type 7 case, here without a limit on its use. The id is still
// recorded, but the request ends with 21 and the client object stays the same one.
TEST_F(TQSAdapterRequestsTest, NoValidSessionOnType5IsOnlyRecorded) {
    startChannel(3);
    adapter();
    // Both conditions are asserted because the rest means nothing on another type: the controller
    // must be detected, and it must not be type 7.
    ASSERT_TRUE(adapter().isBMXTypeDetected(false));
    ASSERT_FALSE(adapter().isBMX7());
    const std::shared_ptr<CRedfishLib> first = adapter().redfishLib();
    fault("[" + statusRule("GET", 400, errorBody("Base.1.8.NoValidSession"), 0) + "]");
    EXPECT_EQ(request(REST_TOOL_RAWGET), 21);
    EXPECT_EQ(g_lastBMXMessageId, QStringLiteral("Base.1.8.NoValidSession"));
    EXPECT_FALSE(logMentions(QStringLiteral("Reset session...")));
    EXPECT_EQ(adapter().redfishLib(), first);
}

// Detection has to fail while a client is present. The request must then stop before the network
// with code 1 and leave the journal as long as it was.
TEST_F(TQSAdapterRequestsTest, AnUndetectedControllerIsSkippedOnceTheClientExists) {
    // the listing names a channel controller, and the channel has no device
    start(std::string(), 5);
    emulator().apply(bmxemu::parseScenarioText(R"({"channel": {"devices": 0}})"));
    setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
    // Built directly instead of through the fixture, so that its state before any client exists
    // can be looked at.
    CTQSAdapter fresh(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    // before a client exists the queries say no and create none
    EXPECT_FALSE(fresh.isBMX7());
    EXPECT_FALSE(fresh.isBMXTypeDetected(true));
    EXPECT_FALSE(fresh.hasAppAccount(true));
    EXPECT_EQ(fresh.redfishLib(), nullptr);
    fresh.initialiseRedfishLib();
    ASSERT_NE(fresh.redfishLib(), nullptr);
    const size_t from = journal("request").size();
    EXPECT_EQ(request(fresh, REST_TOOL_RAWGET, QString::fromLatin1(kPath)), 1);
    EXPECT_EQ(journal("request").size(), from);
    EXPECT_TRUE(
        logMentions(QStringLiteral("Bmx type detection failed. Operation rawget onto "
                                   "/redfish/v1/Systems/1 skipped.")));
    int generation = 0;
    float version = 0;
    // Both version queries depend on a detected type as well, so they report 1 here and not a
    // version verdict.
    EXPECT_EQ(fresh.checkMinimumBMXVersion(), 1);
    EXPECT_EQ(fresh.getBMXFirmwareVersion(generation, version, true), 1);
}

// Checks shared ownership in both orders of destruction, copy first and original first. It also
// checks that a reset swaps the client of one holder alone.
TEST_F(TQSAdapterRequestsTest, CopiesShareTheLockAndClientUntilTheLastHolderGoes) {
    startVnic();
    adapter();
    {
        // Lives only inside this block. Its destructor runs before the lock attempt that follows,
        // which would fail on a descriptor the copy had closed.
        CTQSAdapter copy(adapter());
        EXPECT_EQ(copy.lockFd(), adapter().lockFd());
        EXPECT_EQ(copy.redfishLib(), adapter().redfishLib());
        EXPECT_EQ(request(copy, REST_TOOL_RAWGET, QString::fromLatin1(kPath)), 0);
    }
    // the copy went first: the descriptor and the client still serve
    EXPECT_EQ(::flock(adapter().lockFd(), LOCK_EX | LOCK_NB), 0);
    ::flock(adapter().lockFd(), LOCK_UN);
    EXPECT_EQ(request(REST_TOOL_RAWGET), 0);

    // a reset in a copy leaves the other holder's client alive
    CTQSAdapter copy(adapter());
    // A third holder of the old client. It makes the pointer comparisons sound and lets the test
    // see that only the copy moved to a new client.
    const std::shared_ptr<CRedfishLib> shared = adapter().redfishLib();
    EXPECT_TRUE(copy.resetSession(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)));
    EXPECT_NE(copy.redfishLib(), shared);
    EXPECT_EQ(adapter().redfishLib(), shared);
    EXPECT_EQ(request(REST_TOOL_RAWGET), 0);
    EXPECT_EQ(request(copy, REST_TOOL_RAWGET, QString::fromLatin1(kPath)), 0);
    // the original goes first this time
    m_adapter.reset();
    EXPECT_EQ(request(copy, REST_TOOL_RAWGET, QString::fromLatin1(kPath)), 0);
}

// One thread reads twenty times while the main thread resets the session five times. A read must
// not fail because its client was replaced meanwhile, and no two requests may overlap at the
// controller.
TEST_F(TQSAdapterRequestsTest, ThreadsOfOneProcessShareTheChainAndItsResets) {
    startVnic();
    adapter();
    // the progress thread's requests beside the main thread's resets
    std::atomic<int> failed{0};
    // The body and tag are local to the thread, since the fixture's members have no protection
    // against concurrent use. Failures are only counted here and judged after the join, when the
    // thread can no longer add to them.
    std::thread progress([&] {
        for (int i = 0; i < 20; ++i) {
            QByteArray body;
            QString tag;
            failed += adapter().performRequest(REST_TOOL_RAWGET, QString::fromLatin1(kPath), body,
                                               tag, CKIntent()) == 0
                          ? 0
                          : 1;
        }
    });
    for (int i = 0; i < 5; ++i) {
        adapter().resetSession(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    }
    progress.join();
    EXPECT_EQ(failed.load(), 0);
    for (const Json::Value& entry : journal("request")) {
        EXPECT_EQ(entry["overlapping"].asInt(), 0) << entry;
    }
}

// Works in two phases. The first sends requests without the adapter's lock and requires the
// journal to show overlaps; the second runs two probe processes through the adapter and requires
// none. Without the first, a journal unable to notice overlaps would pass the second.
TEST_F(TQSAdapterRequestsTest, TwoProcessesNeverTalkToTheControllerAtOnce) {
    startVnic();
    // every read takes a while, so unlocked requests would overlap
    fault(R"([{"on": "request", "method": "GET", "path": "/redfish/v1/Systems/1",
               "answer": "delay", "ms": 100, "times": 0}])");
    // the journal sees overlaps: two clients without the lock
    {
        // These clients are used directly, past the adapter and so past its lock.
        CRedfishLib one(QString::fromLatin1(kUser), QString::fromLatin1(kPassword), true, QString(),
                        QString(), QString());
        CRedfishLib two(QString::fromLatin1(kUser), QString::fromLatin1(kPassword), true, QString(),
                        QString(), QString());
        const auto reads = [](CRedfishLib* lib) {
            for (int i = 0; i < 4; ++i) {
                QString body;
                QString tag;
                lib->executeRedfishCall(REST_TOOL_RAWGET, QString::fromLatin1(kPath), QString(),
                                        body, tag, 0);
            }
        };
        std::thread first(reads, &one);
        std::thread second(reads, &two);
        first.join();
        second.join();
    }
    int overlaps = 0;
    for (const Json::Value& entry : journal("request")) {
        overlaps += entry["overlapping"].asInt() > 0 ? 1 : 0;
    }
    // An assertion that ends the test, because a zero in the second phase proves nothing unless
    // overlaps were seen here.
    ASSERT_GT(overlaps, 0);

    // Leaves out the deliberately overlapping requests of the first phase.
    const size_t from = journal("request").size();
    // In the order the probe expects: user, password, path, count. With a wrong number of
    // arguments it ends with status 2 instead of reading.
    const QStringList arguments = {QString::fromLatin1(kUser), QString::fromLatin1(kPassword),
                                   QString::fromLatin1(kPath), QStringLiteral("4")};
    QProcess one;
    QProcess two;
    // Both processes are started before either is waited for; waiting in between would run them
    // one after the other, and the lock would go untested.
    one.start(QStringLiteral(ORQ_ADAPTER_PROBE), arguments);
    two.start(QStringLiteral(ORQ_ADAPTER_PROBE), arguments);
    ASSERT_TRUE(commandEnded(one, 60000));
    ASSERT_TRUE(commandEnded(two, 60000));
    EXPECT_EQ(one.exitCode(), 0) << one.readAllStandardError().toStdString();
    EXPECT_EQ(two.exitCode(), 0) << two.readAllStandardError().toStdString();
    const std::vector<Json::Value> entries = journal("request");
    // Collects the distinct connections. At least two must appear, which rules out that all the
    // requests seen came over a single one.
    std::set<int64_t> connections;
    for (size_t i = from; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]["overlapping"].asInt(), 0) << entries[i];
        connections.insert(entries[i]["connection"].asInt64());
    }
    // Two processes with four reads each make eight. A larger number would mean that a read had
    // been retried.
    EXPECT_EQ(sent("GET", kPath, from).size(), 8u);
    EXPECT_GE(connections.size(), 2u);
}

// The minimum depends on the generation: 2.29 on generation 4 is too old and gives 25, 2.30 is
// just enough, and 1.10 passes on generation 5 although it is the lower number.
TEST_F(TQSAdapterRequestsTest, FirmwareMinimumByGenerationAndVersion) {
    struct {
        int generation;
        int major;
        int minor;
        int code;
    } const rows[] = {{4, 2, 29, 25}, {4, 2, 30, 0}, {5, 1, 10, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.generation) + " " + std::to_string(row.major) + "." +
                     std::to_string(row.minor));
        // Drops the adapter of the previous row, so that the one checked at the end of this row is
        // built against the newly configured controller.
        m_adapter.reset();
        startChannel(3);
        emulator().apply(bmxemu::parseScenarioText(
            R"({"controller": {"generation": )" + std::to_string(row.generation) +
            R"(, "firmwareMajor": )" + std::to_string(row.major) + R"(, "firmwareMinor": )" +
            std::to_string(row.minor) + "}}"));
        // over the channel: no client needed, none made
        CTQSAdapter fresh(rooted(QStringLiteral("/opt/orq/bin")), false, true);
        int generation = 0;
        float version = 0;
        EXPECT_EQ(fresh.getBMXFirmwareVersion(generation, version, true), 0);
        EXPECT_EQ(generation, row.generation);
        // The version came over the channel alone; asking for it must not create a client as a
        // side effect.
        EXPECT_EQ(fresh.redfishLib(), nullptr);
        EXPECT_EQ(adapter().checkMinimumBMXVersion(), row.code);
    }
    // a type 7 controller has no version to compare
    m_adapter.reset();
    startVnic();
    EXPECT_EQ(adapter().checkMinimumBMXVersion(), 1);
    EXPECT_TRUE(
        logMentions(QStringLiteral("Bmx firmware Version not detected as bmx type is 7 or "
                                   "bmx type could not be detected.")));
}

TEST_F(TQSAdapterRequestsTest, ADownloadWithoutAUsableRoadIsTriedThreeTimes) {
    startVnic();
    emulator().apply(
        bmxemu::parseScenarioText(R"({"repository": {"files": {"fw.bin": {"size": 4096}}}})"));
    const QString destination = rooted(QStringLiteral("/var/tmp/fw.bin"));
    makeDir(QStringLiteral("/var/tmp"));
    EXPECT_EQ(adapter().downloadComponent(QStringLiteral("fw.bin"), destination), 0);
    EXPECT_EQ(QFileInfo(destination).size(), 4096);
    EXPECT_TRUE(logMentions(
        QStringLiteral("Performing component download from fw.bin to path %1").arg(destination)));
    // a name the repository does not hold: three attempts, two-second pauses
    const qint64 slept = clock().sleptMs();
    // The name is the only thing changed from the download that worked, so the failure and its
    // pauses come from the missing file and not from the connection or the destination.
    EXPECT_NE(adapter().downloadComponent(QStringLiteral("missing.bin"), destination), 0);
    EXPECT_EQ(clock().sleptMs() - slept, 3 * CTQSAdapter::kRetryPauseMs);
}

// The names are chosen to break any command that is joined into one text and split again. Cut at
// its blanks, "key -f /etc/x" would become the key "key" with the output file /etc/x, and the
// namespace "a --read" would bring in a second operation.
TEST_F(TQSAdapterRequestsTest, BlobCommandsWithValuesApartArriveWhole) {
    startChannel(3, R"("blobs": {"namespaces": {"tmp": {"key -f /etc/x": "held"},
                                                "a --read": {"name": ""}}})");
    BlobCommand list;
    list.operation = BlobOperation::List;
    list.nameSpace = QStringLiteral("a --read");
    QByteArray listing;
    EXPECT_EQ(adapter().performBlobCommand(list, listing), 0);
    EXPECT_EQ(listing, QByteArray("name\n"));
    // a key and a file holding blanks and option words, taken as they are
    BlobCommand read;
    read.operation = BlobOperation::Read;
    read.nameSpace = QStringLiteral("tmp");
    read.key = QStringLiteral("key -f /etc/x");
    read.file = rooted(QStringLiteral("/out file --namespace volatile"));
    QByteArray none;
    EXPECT_EQ(adapter().performBlobCommand(read, none), 0);
    EXPECT_EQ(readFile(QStringLiteral("/out file --namespace volatile")), QByteArray("held"));
    // Absent because "-f /etc/x" stayed part of the key and was not taken as an output file.
    EXPECT_FALSE(exists(QStringLiteral("/etc/x")));
    EXPECT_TRUE(logMentions(QStringLiteral("Performing kxgooey onto --list --namespace a --read")));
    // a read that fails is tried three times, each followed by the pause
    read.key = QStringLiteral("missing");
    EXPECT_EQ(adapter().performBlobCommand(read, none), 1);
    // Counts over the whole log of this test, so it also shows that the two commands before went
    // through without a retry.
    EXPECT_EQ(logText().count(QStringLiteral("REST call failed, wait 2 seconds before retrying")),
              3);
}

// A channel controller that refuses the channel (125) will not change its
// mind within seconds: one attempt, no pause. A controller whose virtual NIC
// cannot be found gives 131 at once; a write is still read back. A network
// controller that stopped answering is tried three times.
TEST_F(TQSAdapterRequestsTest, ARefusedChannelAndAMissingConnectionAreNotRetried) {
    // Counts over everything logged so far. A zero therefore covers all requests since the last
    // set-up, while read-backs need a number taken beforehand.
    const auto count = [this](const QString& phrase) { return logText().count(phrase); };
    const QString retried = QStringLiteral("REST call failed, wait 2 seconds before retrying");
    // The line is logged for a plain read as well as for a read-back, so only the increase around
    // a write shows that the read-back ran.
    const QString readBack = QStringLiteral("the operation is rawget the link is ") + kPath;
    const QString patch = QStringLiteral(R"({"Name": "y"})");

    // the channel: a read breaks the channel, and a new one is refused
    startChannel(4, kProviderParts);
    // Must succeed first: the faults that follow are meant to hit a channel already open, whose
    // replacement is then refused.
    ASSERT_EQ(request("rawget"), 0);
    addFault(R"({"on": "open", "answer": "denied", "times": 0})");
    addFault(R"({"on": "read", "answer": "io-error", "times": 1})");
    EXPECT_EQ(request("rawget"), CRedfishLib::kCodeAccessDenied);
    EXPECT_EQ(count(retried), 0);
    int reads = count(readBack);
    EXPECT_EQ(request("rawpatch", QString::fromLatin1(kPath), patch),
              CRedfishLib::kCodeAccessDenied);
    EXPECT_EQ(count(retried), 0);
    // Exactly one more: the write was read back once even though the channel is refused.
    EXPECT_EQ(count(readBack), reads + 1);

    // the virtual NIC named nowhere: nothing to connect to
    TearDown();
    // Run by hand to get a new root, emulator and log within one test. Each TearDown needs its
    // SetUp, since the framework tears down once more at the end.
    SetUp();
    startVnic(kProviderParts);
    QFile::remove(rooted(QStringLiteral("/vmfs/devices/char/mem/smbios")));
    EXPECT_EQ(request("rawget"), CRedfishLib::kCodeNotConnected);
    EXPECT_EQ(count(retried), 0);
    reads = count(readBack);
    EXPECT_EQ(request("rawpatch", QString::fromLatin1(kPath), patch),
              CRedfishLib::kCodeNotConnected);
    EXPECT_EQ(count(retried), 0);
    EXPECT_EQ(count(readBack), reads + 1);

    // the virtual NIC's controller gone: tried again after each pause
    TearDown();
    SetUp();
    startVnic(kProviderParts);
    ASSERT_EQ(request("rawget"), 0);
    // Stopped after a request that worked, so the adapter already holds a client when the
    // controller disappears. Unlike a connection that was never found, this is retried.
    stopEmulator();
    const qint64 slept = clock().sleptMs();
    EXPECT_NE(request("rawget"), 0);
    EXPECT_EQ(count(retried), 3);
    EXPECT_EQ(clock().sleptMs() - slept, 3 * CTQSAdapter::kRetryPauseMs);
}
