/*
 * Runs blob calls, namespace listings and Redfish requests over a channel to an emulated
 * controller, and checks each by its result code and by the operations the emulator journalled.
 * Every test calls start() first, with a scenario fragment where it needs one, and then uses
 * channel(); faults added afterwards hit later commands by their number. The size that matters
 * throughout is 3820 bytes: blob data moves in pieces of at most that, and a longer Redfish
 * request or response travels through a temporary blob in "volatile".
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <cstring>
#include <string>
#include <vector>

#include "CBmxTest.h"
#include "bmx/BmxBlob.h"
#include "core/TextBuffer.h"

// The blob store, the listing and Redfish through blobs against the
// emulator's blob store, read back from its journal.
class BmxBlobTest : public CBmxTest {
protected:
    // Copies by length, not up to a zero byte, because the test data holds zeros of its own.
    static std::string bytesOf(const kxsrv::ByteBuffer& buffer) {
        return std::string(reinterpret_cast<const char*>(buffer.data), size_t(buffer.length));
    }

    static std::vector<std::string> textsOf(const kxsrv::TextBufferVector& names) {
        std::vector<std::string> texts;
        for (const kxsrv::TextBuffer& name : names) {
            texts.emplace_back(name.data, name.length);
        }
        return texts;
    }

    std::vector<std::string> list(const char* nameSpace) {
        // 99 is none of the results expected here, so a call that leaves its result unset fails
        // the check.
        BlobResult result = 99;
        kxsrv::TextBufferVector names;
        BMX::BLOB::List(result, channel(), nameSpace, names);
        EXPECT_EQ(result, 0u);
        return textsOf(names);
    }

    // a session of an account the controller is given, opened in-process so
    // the channel's journal holds only the requests under test; its token
    std::string logIn() {
        emulator().apply(
            bmxemu::parseScenarioText(R"({"accounts": [{"user": "blob", "password": "pw"}]})"));
        const std::string token = openSession("blob", "pw");
        EXPECT_FALSE(token.empty());
        return token;
    }

    // a raw Redfish request under the session of the token, of exactly that
    // many bytes, its body padding
    static std::string redfishRequest(size_t bytes, const std::string& token) {
        std::string head =
            "PATCH /redfish/v1/Systems/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + token +
            "\r\nContent-Type: "
            "application/json\r\nContent-Length: ";
        const std::string start = "{\"Name\": \"";
        const std::string end = "\"}";
        // The number of digits in Content-Length counts towards the total, so the body size is
        // searched for from the top. With a head of 150 bytes and 3820 wanted, the search starts
        // at 3666 and stops at 3662: 150 + 4 digits + 4 + 3662 = 3820. The request must be longer
        // than the head plus 4, as the subtraction is unsigned.
        for (size_t body = bytes - head.size() - 4; body > 0; --body) {
            const std::string length = std::to_string(body);
            if (head.size() + length.size() + 4 + body == bytes &&
                body >= start.size() + end.size()) {
                return head + length + "\r\n\r\n" + start +
                       std::string(body - start.size() - end.size(), 'x') + end;
            }
        }
        // Some totals can't be met: a body of 999 adds 1002 bytes with its digits and one of 1000
        // adds 1004, so 1003 has no answer. The caller checks the size before it sends anything.
        return std::string();
    }
};

// The lengths sit around the piece size: nothing to send, exactly one piece, one byte over, and
// two full pieces plus one byte (3820 + 3820 + 1 = 7641).
TEST_F(BmxBlobTest, WritesGoInPiecesAndReadBackWhole) {
    struct Case {
        size_t length;
        std::vector<uint32_t> pieces;
    } cases[] = {
        {0, {}},
        {3820, {3820}},
        {3821, {3820, 1}},
        {7641, {3820, 3820, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Started afresh for each length, because the pieces found in the journal are compared as
        // a whole with those of this case alone.
        start();
        std::string data(c.length, '\0');
        for (size_t i = 0; i < data.size(); ++i) {
            // The pattern repeats every 256 bytes, which does not divide 3820, so pieces swapped
            // or written at the wrong place show up: byte 0 is 3 while byte 3820 is 119.
            data[i] = char(i * 7 + 3);
        }
        BlobResult result = 99;
        BMX::BLOB::Create(result, channel(), "tmp", "piece", nullptr, nullptr);
        ASSERT_EQ(result, 0u);
        BMX::BLOB::Write(result, channel(), "tmp", "piece", data.data(), data.size(), nullptr,
                         nullptr);
        EXPECT_EQ(result, 0u);
        std::vector<uint32_t> pieces;
        std::vector<uint32_t> offsets;
        for (const Json::Value& call : calls("blob")) {
            if (call["operation"] == "write") {
                pieces.push_back(call["length"].asUInt());
                offsets.push_back(call["offset"].asUInt());
            }
        }
        EXPECT_EQ(pieces, c.pieces);
        for (size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_EQ(offsets[i], i * 3820);
        }
        kxsrv::ByteBuffer read;
        // Create was given no properties, so the texts checked at offsets 4 and 100 are what a
        // blob gets without them. They are expected for the empty blob too, which is read by the
        // information request alone.
        uint8_t properties[kBlobPropertiesBytes];
        BMX::BLOB::Read(result, channel(), "tmp", "piece", read, properties, nullptr);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(bytesOf(read), data);
        EXPECT_STREQ(reinterpret_cast<const char*>(properties + 4), "application/json");
        EXPECT_STREQ(reinterpret_cast<const char*>(properties + 100), "00000000");
    }
}

TEST_F(BmxBlobTest, ReadsAskForInformationFirst) {
    // The large blob is 32 MiB plus one byte, the smallest size that must be turned down; "two" is
    // one byte over a piece and so takes two reads.
    start(R"("blobs": {"namespaces": {"tmp": {"empty": "", "large": {"size": 33554433},
                                               "two": {"size": 3821}}}})");
    struct Case {
        const char* key;
        BlobResult result;
        size_t bytes;
        std::vector<std::string> operations;
    } cases[] = {
        {"empty", 0, 0, {"information"}},
        // above 32 MiB nothing is read
        {"large", 0xFFFF, 0, {"information"}},
        {"two", 0, 3821, {"information", "read", "read"}},
        {"absent", 3, 0, {"information"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The emulator is started once for all the cases and its journal keeps growing, so only
        // the operations after this count belong to the case.
        const size_t before = blobOperations().size();
        kxsrv::ByteBuffer data;
        // The old content must be gone afterwards even when the read fails: "large" and "absent"
        // both expect a length of 0, not 5.
        data.Assign("stale", 5);
        BlobResult result = 99;
        BMX::BLOB::Read(result, channel(), "tmp", c.key, data, nullptr, nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(data.length, c.bytes);
        const std::vector<std::string> all = blobOperations();
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), c.operations);
    }
}

TEST_F(BmxBlobTest, BadArgumentsSendNothing) {
    start();
    const size_t before = journal("write").size();  // the channel's own status query
    const char data[] = "x";
    kxsrv::ByteBuffer bytes;
    kxsrv::TextBufferVector names;
    // Each call below has one bad argument: a null channel, an empty or null namespace, null data
    // with a length of 1, a null key or a request of length 0. The results are not preset, so each
    // call has to fill in its own.
    BlobResult results[7];
    BMX::BLOB::Create(results[0], nullptr, "tmp", "k", nullptr, nullptr);
    BMX::BLOB::Delete(results[1], channel(), "", "k", nullptr);
    BMX::BLOB::Write(results[2], channel(), "tmp", "k", nullptr, 1, nullptr, nullptr);
    BMX::BLOB::Read(results[3], channel(), "tmp", nullptr, bytes, nullptr, nullptr);
    BMX::BLOB::List(results[4], channel(), "", names);
    BMX::BLOB::Redfish(results[5], channel(), data, 0, bytes);
    BMX::BLOB::Write(results[6], channel(), nullptr, "k", data, 1, nullptr, nullptr);
    for (BlobResult result : results) {
        EXPECT_EQ(result, kBlobBadArguments);
    }
    // The count of packets written has not moved, so the arguments are turned down before anything
    // reaches the channel.
    EXPECT_EQ(journal("write").size(), before);
}

// One blob is taken through its whole life, and each step relies on the tag the step before left
// behind, so the calls can't be reordered.
TEST_F(BmxBlobTest, ETagsAndControllerRefusals) {
    start(R"("blobs": {"namespaces": {"tmp": {"tagged": {"text": "abc", "etag": "v1"}}}})");
    BlobResult result = 99;
    kxsrv::ByteBuffer data;
    BMX::BLOB::Read(result, channel(), "tmp", "tagged", data, nullptr, "v2");
    EXPECT_EQ(result, 4u);
    // The write is let through because the blob still carries "v1", and it leaves "v2" as the new
    // tag; the same read that gave 4 above then succeeds.
    BMX::BLOB::Write(result, channel(), "tmp", "tagged", "xyz", 3, "v1", "v2");
    EXPECT_EQ(result, 0u);
    BMX::BLOB::Read(result, channel(), "tmp", "tagged", data, nullptr, "v2");
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(bytesOf(data), "xyz");
    // With "*" an existing blob is not replaced: the create gives 5, and the tag is still "v2" for
    // the deletes that follow.
    BMX::BLOB::Create(result, channel(), "tmp", "tagged", nullptr, "*");
    EXPECT_EQ(result, 5u);
    BMX::BLOB::Delete(result, channel(), "tmp", "tagged", "v1");
    EXPECT_EQ(result, 4u);
    BMX::BLOB::Delete(result, channel(), "tmp", "tagged", "v2");
    EXPECT_EQ(result, 0u);
    BMX::BLOB::Delete(result, channel(), "nowhere", "tagged", nullptr);
    EXPECT_EQ(result, 2u);
    // a write that comes back empty-handed ends the operation at the first piece
    addFault(R"({"on": "write", "command": "0x011C", "answer": "refuse", "status": 208})");
    // The controller's status is translated, not passed on: 208 comes out as 8 here, 203 as 3 for
    // a Redfish request and 101 as 6 for a listing.
    BMX::BLOB::Create(result, channel(), "tmp", "again", nullptr, nullptr);
    EXPECT_EQ(result, 8u);
}

TEST_F(BmxBlobTest, ListingPagesAndTheBusyRetry) {
    start(R"("blobs": {"listPage": 2, "namespaces": {"tmp": {"a": "", "b": "", "c": "", "d": "",
                                                            "e": ""}}})");
    EXPECT_EQ(list("tmp"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    std::vector<uint32_t> indexes;
    for (const Json::Value& call : calls("list")) {
        indexes.push_back(call["index"].asUInt());
    }
    // Each request starts at the number of names already received. Five names in pages of two give
    // 0, 2 and 4, and the last page, with one name, is not followed by another request.
    EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 2, 4}));

    // busy once: asked again after 2.5 s; busy twice: the busy status
    addFault(R"({"on": "write", "command": "0x0108", "answer": "refuse", "status": 101})");
    const qint64 before = clock().nowMs();
    EXPECT_EQ(list("tmp").size(), 5u);
    EXPECT_GE(clock().nowMs() - before, 2500);
    // Two refusals use up the first try and the single retry, so the busy status reaches the
    // caller and no names are left in the list.
    addFault(R"({"on": "write", "command": "0x0108", "answer": "refuse", "status": 101,
                 "times": 2})");
    BlobResult result = 99;
    kxsrv::TextBufferVector names;
    BMX::BLOB::List(result, channel(), "tmp", names);
    EXPECT_EQ(result, 6u);
    EXPECT_TRUE(names.empty());

    // the namespace field holds 11 characters
    BMX::BLOB::List(result, channel(), "twelve-chars", names);
    // The call is in the journal, so a name that is too long is cut and sent, not turned down
    // beforehand: 12 characters become "twelve-char", a namespace that does not exist.
    ASSERT_FALSE(calls("list").empty());
    EXPECT_EQ(calls("list").back()["namespace"], "twelve-char");
    EXPECT_EQ(result, 2u);
}

// A "/" ends a name. One at the very end therefore adds nothing, while a leading or doubled one
// yields an empty name, which is kept.
TEST_F(BmxBlobTest, ListingNamesText) {
    start();
    struct Case {
        std::string names;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"one/two/", {"one", "two"}},
        {"one//two", {"one", "", "two"}},
        {"/one", {"", "one"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        // the names as an older controller may set them out
        emulator().model().registerPacketHandler(
            0, 0x0108,
            [&c](bmxemu::CBmxModel&, const bmxemu::Packet& request,
                 std::vector<std::string>& replies) {
                // The names start at byte 44 with one more byte after them, hence 45 plus their
                // length. The 2 at offset 40 is the same in each case although zero, two or three
                // names are expected, so the names must come from the text.
                std::string reply =
                    bmxemu::makeReply(request, 0x0108, uint16_t(45 + c.names.size()));
                bmxemu::putU32(reply, 40, 2);
                reply.replace(44, c.names.size(), c.names);
                replies.push_back(reply);
            });
        EXPECT_EQ(list("tmp"), c.expected);
    }
}

// A request of 3820 bytes still goes inline; one more byte and it is stored first, as a create and
// writes of 3820 and 1. The faults skip three commands, that create and both writes, and so strike
// the Redfish command itself.
TEST_F(BmxBlobTest, RedfishInlineOrThroughVolatileBlobs) {
    struct Case {
        size_t bytes;
        const char* fault;  // on the Redfish request itself
        BlobResult result;
        std::vector<std::string> operations;
    } cases[] = {
        {3820, nullptr, 0, {"redfish"}},
        {3821, nullptr, 0, {"create", "write", "write", "redfish", "delete"}},
        // refused (the controller does nothing with it): both blobs go
        {3821,
         R"({"on": "write", "command": "0x011C", "skip": 3, "answer": "refuse", "status": 203})",
         3,
         {"create", "write", "write", "delete", "delete"}},
        // lost (twice, so the reset's second try fails too): the response blob is left alone
        {3821,
         R"({"on": "write", "command": "0x011C", "skip": 3, "times": 2, "answer": "drop"})",
         0xFFFF,
         {"create", "write", "write", "redfish", "redfish", "delete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.fault != nullptr ? c.fault : ""));
        start();
        if (c.fault != nullptr) {
            addFault(c.fault);
        }
        // The login does not pass over the channel, so it uses up none of the commands the fault
        // skips.
        const std::string request = redfishRequest(c.bytes, logIn());
        ASSERT_EQ(request.size(), c.bytes);
        kxsrv::ByteBuffer response;
        BlobResult result = 99;
        BMX::BLOB::Redfish(result, channel(), request.data(), request.size(), response);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(blobOperations(), c.operations);
        // However the request ended, no temporary blob may remain behind.
        EXPECT_TRUE(list("volatile").empty());
        const std::vector<Json::Value> blobs = calls("blob");
        if (c.result == 0) {
            EXPECT_EQ(bytesOf(response).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
            const std::vector<Json::Value> requests = journal("request");
            // the in-process login, then the one that came over the channel
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1]["face"], "channel");
            EXPECT_EQ(requests[1]["method"], "PATCH");
            // The body is what follows the blank line: if that begins at byte 154 of a 3820-byte
            // request, 3820 - 154 - 4 = 3662 bytes.
            EXPECT_EQ(requests[1]["length"].asUInt64(), c.bytes - request.find("\r\n\r\n") - 4);
        } else {
            EXPECT_EQ(response.length, 0u);
        }
        // the temporary names are 31 capital letters, the request's deleted by name
        const QRegularExpression name(QStringLiteral("^volatile/[A-Z]{31}$"));
        for (const Json::Value& blob : blobs) {
            if (blob["operation"] == "redfish") {
                EXPECT_TRUE(
                    name.match(QString::fromStdString(blob["response"].asString())).hasMatch());
                // Only for a longer request is the first journalled operation the create of the
                // request's blob, whose key the Redfish command and one delete must then name. For
                // an inline request it is the Redfish command.
                if (c.bytes > 3820) {
                    EXPECT_EQ(blob["request"], "volatile/" + blobs[0]["key"].asString());
                }
            }
        }
        if (c.bytes > 3820) {
            size_t deletedRequest = 0;
            for (const Json::Value& blob : blobs) {
                // Adds 1 for each delete of the request's blob. A second delete, as in the refused
                // case, is of the response blob and is not counted.
                deletedRequest += blob["operation"] == "delete" && blob["key"] == blobs[0]["key"];
            }
            EXPECT_EQ(deletedRequest, 1u);
        }
    }
}

TEST_F(BmxBlobTest, LargeResponsesComeThroughTheirBlob) {
    // 6000 characters put the response above one piece but within two (7640 bytes), hence two
    // reads. The request is short and goes inline, so no create or write comes before it.
    const std::string name(6000, 'n');
    start(R"("redfish": {"resources": {"/redfish/v1/Systems/1": {"Name": ")" + name + R"("}}})");
    const std::string request =
        "GET /redfish/v1/Systems/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "X-Auth-Token: " +
        logIn() + "\r\n\r\n";
    kxsrv::ByteBuffer response;
    BlobResult result = 99;
    BMX::BLOB::Redfish(result, channel(), request.data(), request.size(), response);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(blobOperations(),
              (std::vector<std::string>{"redfish", "information", "read", "read", "delete"}));
    const std::string text = bytesOf(response);
    const size_t body = text.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    Json::Value parsed;
    ASSERT_TRUE(bmxemu::parseJson(text.substr(body + 4), parsed));
    EXPECT_EQ(parsed["Name"], name);
    EXPECT_TRUE(list("volatile").empty());
}

TEST_F(BmxBlobTest, SecuredChannelCarriesTheBlobsEncrypted) {
    start(std::string(), 5);
    const std::string data(5000, 's');
    BlobResult result = 99;
    BMX::BLOB::Create(result, channel(), "tmp", "secret", nullptr, nullptr);
    BMX::BLOB::Write(result, channel(), "tmp", "secret", data.data(), data.size(), nullptr,
                     nullptr);
    EXPECT_EQ(result, 0u);
    kxsrv::ByteBuffer read;
    BMX::BLOB::Read(result, channel(), "tmp", "secret", read, nullptr, nullptr);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(bytesOf(read), data);
    size_t encrypted = 0;
    // Six packets belong to the blob calls: one create, writes of 3820 and 1180 bytes, one
    // information request and two reads.
    for (const Json::Value& entry : journal("write")) {
        if (entry.isMember("blob")) {
            EXPECT_EQ(entry["secure"], "encrypted");
            // The size depends on the command, not on the data carried: create and both writes
            // take 4064 bytes, even the shorter second piece, and the other requests 128.
            EXPECT_EQ(entry["pktLen"].asInt(), entry["command"] == 0x011C ? 4016 + 48 : 80 + 48);
            ++encrypted;
        }
    }
    EXPECT_EQ(encrypted, 6u);
}
