#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "RedfishLibFixture.h"
#include "bmx/BmxBlob.h"
#include "constants/Constants.h"

// Blob-store commands on a channel of their own, and component downloads
// over the virtual NIC's "/fwrepo/" and over the channel.
class CRedfishLibBlobTest : public RedfishLibFixture {
protected:
    static constexpr const char* kStore = R"("blobs": {"namespaces": {"tmp": {"log-file": "logged",
        "a": "alpha"}}}, "repository": {"files": {"fw.bin": {"size": 10000},
        "fw+1.bin": "plus"}})";

    // A component that passes its limit: over the virtual NIC the stream
    // stops, over the channel the copy is judged once made; either way it
    // fails and nothing is left beside the destination. Its exact size is
    // within the limit.
    void expectDownloadLimitHolds() {
        makeDir("/limited");
        QString response;
        QString etag;
        EXPECT_EQ(lib().executeDownloadCall(QStringLiteral("fw.bin"), rooted("/limited/b.bin"),
                                            9999, response, etag, 0),
                  1);
        EXPECT_TRUE(logMentions(
            QStringLiteral("Component fw.bin is larger than 9999 bytes; download stopped")));
        EXPECT_TRUE(filesIn(QStringLiteral("/limited")).isEmpty());
        EXPECT_EQ(lib().executeDownloadCall(QStringLiteral("fw.bin"), rooted("/limited/b.bin"),
                                            10000, response, etag, 0),
                  0);
        EXPECT_EQ(readFile(QStringLiteral("/limited/b.bin")).size(), 10000);
    }
    int blob(const QString& command, QString* output = nullptr) {
        QString text;
        const int code = lib().blobStoreCommand(command, output != nullptr ? *output : text);
        return code;
    }
};

TEST_F(CRedfishLibBlobTest, CommandTextsByTheirExactWords) {
    startChannel(3, kStore);
    make();
    writeFile(QStringLiteral("/in.txt"), "written");
    QString listed;
    EXPECT_EQ(blob(QStringLiteral("--list --namespace tmp"), &listed), 0);
    EXPECT_EQ(listed, QStringLiteral("a\nlog-file\n"));
    // a value holding "-f" is a value, not an option
    EXPECT_EQ(
        blob(QStringLiteral("--read --key log-file --namespace tmp -f ") + rooted("/out.txt")), 0);
    EXPECT_EQ(readFile(QStringLiteral("/out.txt")), QByteArray("logged"));
    EXPECT_EQ(blob(QStringLiteral("--WRITE --KEY new --NAMESPACE tmp -F ") + rooted("/in.txt")), 0);
    const std::vector<Json::Value> calls = blobCalls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Json::Value& call) {
        return call["operation"].asString() == "create" && call["key"].asString() == "new";
    }));
    EXPECT_EQ(blob(QStringLiteral("--delete --key a --namespace tmp")), 0);
    listed.clear();
    EXPECT_EQ(blob(QStringLiteral("--list --namespace tmp"), &listed), 0);
    EXPECT_EQ(listed, QStringLiteral("log-file\nnew\n"));
    EXPECT_TRUE(logText().contains("Name a deleted from tmp"));

    struct {
        const char* command;
        const char* logged;
    } const refused[] = {
        {"--list --namespace", nullptr},
        {"--read --key log-file --namespace tmp", "Cannot read from the blob"},
        {"--delete --key  --namespace tmp", nullptr},  // two blanks: the key is empty
        {"--list --namespace tmp --read", "is not a valid Blob operation"},
        {"--read --key a b --namespace tmp -f /x", "is not a valid Blob operation"},
        {"--copy --key a --namespace tmp", "is not a valid Blob operation"},
        {"--delete --key a --namespace nosuch", "Invalid namespace: nosuch"},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(blob(QString::fromLatin1(row.command)), 1) << row.command;
        if (row.logged != nullptr) {
            EXPECT_TRUE(logText().contains(QString::fromLatin1(row.logged))) << row.command;
        }
    }
}

TEST_F(CRedfishLibBlobTest, ValuesApartArriveWhole) {
    startChannel(3, kStore);
    make();
    CRedfishLib::BlobCommand command;
    command.operation = CRedfishLib::BlobOperation::List;
    command.nameSpace = QStringLiteral("a --read");
    QString output;
    EXPECT_EQ(lib().blobStoreCommand(command, output), 1);
    const std::vector<Json::Value> lists = blobCalls("list");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["namespace"].asString(), "a --read");
    EXPECT_TRUE(logText().contains("Invalid namespace: a --read"));
}

TEST_F(CRedfishLibBlobTest, FailedBlobWritesAndReadsLeaveNothingBehind) {
    startChannel(3, kStore);
    make();
    // a file that cannot be read creates no blob
    EXPECT_EQ(blob(QStringLiteral("--write --key ghost --namespace tmp -f ") + rooted("/missing")),
              1);
    for (const Json::Value& call : blobCalls()) {
        EXPECT_NE(call["operation"].asString(), "create");
    }
    QString listed;
    EXPECT_EQ(blob(QStringLiteral("--list --namespace tmp"), &listed), 0);
    EXPECT_FALSE(listed.contains(QStringLiteral("ghost")));
    // a blob that cannot be read, or a file that cannot be written, leaves no file
    makeDir("/out");
    EXPECT_EQ(blob(QStringLiteral("--read --key nosuch --namespace tmp -f ") + rooted("/out/x")),
              1);
    EXPECT_EQ(blob(QStringLiteral("--read --key a --namespace tmp -f ") + rooted("/no/dir/x")), 1);
    EXPECT_TRUE(logText().contains("Unable to write to file"));
    EXPECT_TRUE(filesIn(QStringLiteral("/out")).isEmpty());
}

// A blob larger than the read's bound is refused on its announced size,
// before anything of it is asked for or held in memory.
TEST_F(CRedfishLibBlobTest, ABlobPastTheReadBoundIsNotRead) {
    startChannel(3, R"("blobs": {"namespaces": {"tmp": {"big": {"size": )" +
                        std::to_string(kBlobMaxReadBytes + 1) + R"(}, "edge": {"size": 4000}}}})");
    make();
    makeDir("/out");
    EXPECT_EQ(blob(QStringLiteral("--read --key big --namespace tmp -f ") + rooted("/out/big")), 1);
    EXPECT_TRUE(filesIn(QStringLiteral("/out")).isEmpty());
    for (const Json::Value& call : blobCalls()) {
        EXPECT_NE(call["operation"].asString(), "read") << call.toStyledString();
    }
    EXPECT_EQ(blob(QStringLiteral("--read --key edge --namespace tmp -f ") + rooted("/out/edge")),
              0);
    EXPECT_EQ(readFile(QStringLiteral("/out/edge")).size(), 4000);
}

TEST_F(CRedfishLibBlobTest, ComponentsDownloadOverTheVirtualNic) {
    startVnic(kStore);
    registerAppAccount();
    make();
    makeDir("/stage");
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("fw+1.bin"), rooted("/stage/a.bin")), 0);
    EXPECT_EQ(readFile(QStringLiteral("/stage/a.bin")), QByteArray("plus"));
    ASSERT_FALSE(sent("GET").empty());
    EXPECT_EQ(sent("GET").back()["path"].asString(), "/fwrepo/fw%2B1.bin");
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("fw.bin"), rooted("/stage/b.bin")), 0);
    EXPECT_EQ(readFile(QStringLiteral("/stage/b.bin")).size(), 10000);

    // a missing file, a reply cut short, a destination that cannot be written:
    // failures, and the old destination stays as it was
    writeFile(QStringLiteral("/stage/old.bin"), "old");
    const size_t before = sent().size();
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("nosuch.bin"), rooted("/stage/old.bin")),
              1);
    EXPECT_TRUE(logText().contains("Error while downloading component nosuch.bin from repository"));
    EXPECT_TRUE(logText().contains("HTTP status: 404"));
    fault(R"([{"on": "request", "path": "/fwrepo/fw.bin", "answer": "short", "bytes": 5000}])");
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("fw.bin"), rooted("/stage/old.bin")), 1);
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("fw.bin"), rooted("/none/x.bin")), 1);
    EXPECT_EQ(readFile(QStringLiteral("/stage/old.bin")), QByteArray("old"));
    EXPECT_EQ(filesIn(QStringLiteral("/stage")), QStringList({"a.bin", "b.bin", "old.bin"}));
    EXPECT_EQ(sent().size() - before, 2u);

    // names that could leave the repository or the request line are refused unsent
    for (const char* name : {"a/b.bin", "..", "..bin", "a b.bin", "a\tb", "a\rb", ""}) {
        EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QString::fromLatin1(name), rooted("/stage/c.bin")),
                  1)
            << name;
    }
    EXPECT_EQ(sent().size() - before, 2u);
    expectDownloadLimitHolds();
}

TEST_F(CRedfishLibBlobTest, TheDownloadLimitFollowsTheComponentsSize) {
    constexpr qint64 kMiB = 1024 * 1024;
    constexpr qint64 kGiB = 1024 * kMiB;
    const struct {
        qint64 sizeBytes;
        qint64 limit;
    } rows[] = {
        {0, 16 * kGiB},
        {-3276890, 16 * kGiB},
        {1, 1 + kMiB},
        {10000, 10000 + kMiB},
        {16 * kGiB - kMiB - 1, 16 * kGiB - 1},
        {16 * kGiB, 16 * kGiB},
        {std::numeric_limits<qint64>::max(), 16 * kGiB},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CRedfishLib::downloadLimitBytes(row.sizeBytes), row.limit) << row.sizeBytes;
    }
}

TEST_F(CRedfishLibBlobTest, ComponentsDownloadOverTheChannel) {
    startChannel(3, kStore);
    make();
    makeDir("/stage");
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("fw+1.bin"), rooted("/stage/a.bin")), 0);
    EXPECT_EQ(readFile(QStringLiteral("/stage/a.bin")), QByteArray("plus"));
    writeFile(QStringLiteral("/stage/old.bin"), "old");
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("nosuch.bin"), rooted("/stage/old.bin")),
              1);
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("../fw.bin"), rooted("/stage/old.bin")),
              1);
    EXPECT_EQ(readFile(QStringLiteral("/stage/old.bin")), QByteArray("old"));
    EXPECT_EQ(filesIn(QStringLiteral("/stage")), QStringList({"a.bin", "old.bin"}));
    EXPECT_EQ(call(REST_TOOL_DOWNLOADCOMP, QStringLiteral("fw.bin"), rooted("/stage/b.bin")), 0);
    EXPECT_EQ(readFile(QStringLiteral("/stage/b.bin")).size(), 10000);
    expectDownloadLimitHolds();
}

// A reply over the channel whose header block does not parse is no reply:
// its status line alone never makes a write count as taken.
TEST_F(CRedfishLibBlobTest, AReplyWithDamagedHeadersOverTheChannelIsNoSuccess) {
    startChannel(3);
    make();
    for (const char* method : {"PATCH", "PUT", "GET"}) {
        SCOPED_TRACE(method);
        // the name's line end leaves a header line without a colon
        fault(std::string(R"([{"on": "request", "method": ")") + method +
              R"(", "path": "/redfish/v1/Systems/1", "answer": "status", "status": 200, )"
              R"("body": {"Name": "x"}, "headers": {"X-Damaged\r\nno colon": "v"}}])");
        const QString operation = QStringLiteral("raw") + QString::fromLatin1(method).toLower();
        EXPECT_NE(call(operation, QStringLiteral("/redfish/v1/Systems/1"),
                       QStringLiteral(R"({"Name": "y"})")),
                  0);
        EXPECT_TRUE(m_response.isEmpty());
    }
}
