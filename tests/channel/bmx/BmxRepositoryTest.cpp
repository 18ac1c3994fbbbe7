/*
 * Copies files from an emulated repository to a local path, and checks the result, the offsets
 * asked for and whether the transfer was reset. GetFileFromRepo returns true on failure, so the
 * EXPECT_FALSE calls are the successful copies. A copy that breaks off must leave no local file,
 * and must free the controller's transfer while the controller can still be reached.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "CBmxTest.h"
#include "bmx/BmxRepository.h"
#include "model/CBmxScenario.h"

// Files of the emulator's component repository copied over the channel, and
// the transfer the controller keeps meanwhile.
class BmxRepositoryTest : public CBmxTest {
protected:
    std::vector<uint32_t> offsetsAsked() const {
        std::vector<uint32_t> offsets;
        for (const Json::Value& call : calls("repository")) {
            offsets.push_back(call["offset"].asUInt());
        }
        return offsets;
    }

    size_t resets() const {
        size_t count = 0;
        for (const Json::Value& call : calls("repository")) {
            count += call["operation"] == "reset" ? 1 : 0;
        }
        return count;
    }

    QString target() const { return rooted(QStringLiteral("/component.bin")); }
};

TEST_F(BmxRepositoryTest, FilesComeInChunks) {
    struct Case {
        size_t size;
        std::vector<uint32_t> offsets;
    } cases[] = {
        {1, {0}}, {2047, {0}}, {2048, {0, 2048}}, {4096, {0, 2048, 4096}}, {5000, {0, 2048, 4096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        start(R"("repository": {"files": {"fw.bin": {"size": )" + std::to_string(c.size) + "}}}");
        EXPECT_FALSE(BMX::GetFileFromRepo(channel(), "fw.bin", target().toLocal8Bit().constData()));
        EXPECT_EQ(offsetsAsked(), c.offsets);
        EXPECT_EQ(resets(), 0u);
        QFile file(target());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), bmxemu::patternBytes(c.size));
    }
}

// The request counts include the reset: a refusal at the second chunk makes three (chunk, refusal,
// reset), a lost answer there makes two with no reset, and an absent file two.
TEST_F(BmxRepositoryTest, FailuresResetTheTransferAndLeaveNoFile) {
    struct Case {
        const char* name;
        const char* fault;
        bool longChunk;   // the controller claims more than a chunk holds
        size_t requests;  // of the repository command, resets included
        size_t resets;    // requests with the empty name
    } cases[] = {
        // an empty file: asked again while nothing arrives, but only so often
        {"empty.bin", nullptr, false, kRepoMaxEmptyAnswers + 1, 1},
        {"absent.bin", nullptr, false, 2, 1},
        // refused halfway
        {"fw.bin", R"({"on": "write", "command": "0x0129", "skip": 1, "answer": "refuse",
                       "status": 9})",
         false, 3, 1},
        // lost halfway: never retried, and the controller cannot be told
        {"fw.bin", R"({"on": "write", "command": "0x0129", "skip": 1, "answer": "drop"})", false, 2,
         0},
        {"fw.bin", nullptr, true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fault != nullptr ? c.fault : ""));
        start(R"("repository": {"files": {"empty.bin": "", "fw.bin": {"size": 5000}}})");
        if (c.fault != nullptr) {
            addFault(c.fault);
        }
        if (c.longChunk) {
            // The emulator's own handler is fetched before it is replaced, so the new one can let
            // it answer and then change the length at offset 24 to 2049, one more than a chunk
            // holds.
            const bmxemu::PacketHandler read = emulator().model().packetHandler(0, 0x0129);
            emulator().model().registerPacketHandler(
                0, 0x0129,
                [read](bmxemu::CBmxModel& model, const bmxemu::Packet& request,
                       std::vector<std::string>& replies) {
                    read(model, request, replies);
                    if (bmxemu::getU32(request.bytes, 24) != 0) {  // not a reset
                        bmxemu::putU32(replies.front(), 24, 2049);
                    }
                });
        }
        EXPECT_TRUE(BMX::GetFileFromRepo(channel(), c.name, target().toLocal8Bit().constData()));
        size_t requests = 0;
        // Counts the packets sent, not the repository operations carried out, so a request the
        // controller refused is included.
        for (const Json::Value& entry : journal("write")) {
            requests += entry["command"] == 0x0129 ? 1 : 0;
        }
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(resets(), c.resets);
        EXPECT_FALSE(QFile::exists(target()));
    }
}

TEST_F(BmxRepositoryTest, AResetTransferLetsTheNextFileThrough) {
    start(R"("repository": {"files": {"a.bin": {"size": 3000}, "b.bin": {"size": 10}}})");
    // The first 2048 of a.bin's 3000 bytes arrive and the second request is refused, which leaves
    // a transfer half done.
    addFault(R"({"on": "write", "command": "0x0129", "skip": 1, "answer": "refuse", "status": 9})");
    EXPECT_TRUE(BMX::GetFileFromRepo(channel(), "a.bin", target().toLocal8Bit().constData()));
    // the controller still held a.bin's transfer until the reset
    EXPECT_FALSE(BMX::GetFileFromRepo(channel(), "b.bin", target().toLocal8Bit().constData()));
}

// A null channel is allowed and the copy still works, but a null target path is a failure even
// with a good channel.
TEST_F(BmxRepositoryTest, WithoutAChannelItOpensItsOwn) {
    start(R"("repository": {"files": {"fw.bin": "small"}})");
    EXPECT_FALSE(BMX::GetFileFromRepo(nullptr, "fw.bin", target().toLocal8Bit().constData()));
    EXPECT_EQ(readFile(QStringLiteral("/component.bin")), QByteArray("small"));
    EXPECT_TRUE(BMX::GetFileFromRepo(channel(), "fw.bin", nullptr));
}
