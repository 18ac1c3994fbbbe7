// The deploy-state bookkeeping as the controller sees it: the requests of
// one state change in the emulator's journal, in the order they arrive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "ControllerViewFixture.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "executor/CCommandExecutor.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"

namespace {

class CPlainExecutor : public CCommandExecutor {
public:
    using CCommandExecutor::CCommandExecutor;
    int execute() override { return 0; }
};

// A member write as the complete metadata interface makes it: the
// controller's namespace first, through the controller view, then the local
// record. (Its own writes still reach the local records alone.)
class CControllerFirstMetadata : public CORQMetadataInterface {
public:
    using CORQMetadataInterface::CORQMetadataInterface;
    int setString(const QString& id, const QString& member, const QString& value) override {
        QString etag;
        const int sent = tqsInterface()->writeString(id, member, value, etag);
        return sent != 0 ? sent : CORQMetadataInterface::setString(id, member, value);
    }
};

class DeployStateJournalTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        ::chmod(QFile::encodeName(rooted(QStringLiteral("/opt/orq/vital"))).constData(), 0700);
        resources(std::string(R"("/redfish/v1/systems/1/kxorq": {"Mode": "AutoStage",
                     "OperationRequestor": "OS Administrator"},
                   "/redfish/v1/systems/1/kxorq/settings": )") +
                  settingsText(R"("UpdateSubOperationAllowed": "Stage")"));
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), R"({"Mode": "AutoStage"})");
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"), "{}");
        m_store = std::make_unique<CJsonInterface>(false, true, adapter());
        m_metadata = std::make_unique<CControllerFirstMetadata>(&view(), m_store.get(), false);
        view().setExternalManagerReport(0);
    }
    void TearDown() override {
        m_metadata.reset();
        m_store.reset();
        ControllerViewFixture::TearDown();
    }

    // the members each request that changes something sent to the
    // settings namespace, as "member=value" ("PUT" for a whole document)
    std::vector<std::string> settingsWrites(size_t from) const {
        std::vector<std::string> found;
        for (const Json::Value& entry : sent(std::string(), kSettings, from)) {
            const std::string method = entry["method"].asString();
            if (method == "PUT") {
                found.push_back("PUT");
            } else if (method == "PATCH") {
                const Json::Value body = bodyOf(entry);
                for (const std::string& name : body.getMemberNames()) {
                    found.push_back(name + "=" + body[name].asString());
                }
            }
        }
        return found;
    }

    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CControllerFirstMetadata> m_metadata;
};

}  // namespace

TEST_F(DeployStateJournalTest, StagingInTheAutomaticModeWritesInOrder) {
    const size_t from = mark();
    CPlainExecutor executor(true, false, m_metadata.get());
    EXPECT_EQ(executor.setStateAndMessage("Staging", MessageCode::Success), 0);
    // the additional messages cleared by a whole document, then one member a request
    EXPECT_EQ(settingsWrites(from),
              (std::vector<std::string>{"PUT", "MessageID=Success", "RequestStatus=Staging",
                                        "InstallOrStageOccurredViaMode=StagedInAutoMode"}));
}

TEST_F(DeployStateJournalTest, RefusedMessageWriteEndsTheChange) {
    fault("[" + status("PATCH", kSettings, 400, 0) + "]");
    view().setExternalManagerReport(17);
    const size_t from = mark();
    CPlainExecutor executor(true, false, m_metadata.get());
    testing::internal::CaptureStdout();
    // a failure of its own, though the caller's code is "Success"
    EXPECT_EQ(executor.setStateAndMessage("Staging", MessageCode::Success), 1);
    // no report ran: its 17 would have shown
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::vector<std::string> writes = settingsWrites(from);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.front(), "PUT");
    // the refused write's attempts, and nothing after them
    for (size_t i = 1; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i], "MessageID=Success");
    }
    // and no write anywhere else
    for (const Json::Value& entry : sent(std::string(), std::string(), from)) {
        const std::string path = entry["path"].asString();
        if (entry["method"].asString() != "GET" && path != kSettings) {
            EXPECT_EQ(path.rfind("/redfish/v1/SessionService", 0), 0u) << entry;
        }
    }
    EXPECT_TRUE(logText().contains(" :: Failed to set state & message"));
}

TEST_F(DeployStateJournalTest, ActivatedInLowerCaseHasNoModeMessage) {
    const size_t from = mark();
    CPlainExecutor executor(false, false, m_metadata.get());
    EXPECT_EQ(executor.setStateAndMessage("activated", MessageCode::Success), 0);
    EXPECT_EQ(settingsWrites(from),
              (std::vector<std::string>{"PUT", "UpdateSubOperationAllowed=Ignore",
                                        "MessageID=Success", "RequestStatus=activated"}));
}
