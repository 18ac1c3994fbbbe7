// The administrator's deregistration against the emulator: while its mark
// stands no road of the metadata interface registers the agent again, and
// without it a provider the controller lost is registered as ever.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ControllerViewFixture.h"
#include "constants/Constants.h"
#include "sync/CDeregistrationMark.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"

namespace {

constexpr const char* kProviders = "/redfish/v1/Providers/";

struct Road;

class DeregistrationMarkTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        resources(std::string(R"("/redfish/v1/systems/1/kxorq": {"PollingIntervalInMinutes": 30,
                     "StagingDirectory": "/opt/orq/tmp/stagingdirectory", "Mode": "OnDemand",
                     "OperationRequestor": "OS Administrator"},
                   "/redfish/v1/systems/1/kxorq/settings": )") +
                  settingsText() +
                  R"(, "/redfish/v1/systems/1/kxorq/systeminventory": {"Components": []})");
        m_store = std::make_unique<CJsonInterface>(false, true, adapter());
        m_metadata = std::make_unique<CORQMetadataInterface>(&view(), m_store.get(), false);
        ASSERT_EQ(m_metadata->SyncFromTQSToDB(true, false), 0);
    }
    void TearDown() override {
        m_metadata.reset();
        m_store.reset();
        ControllerViewFixture::TearDown();
    }

    // what DEREGISTER leaves: no provider on the controller, the local
    // namespaces forgotten, and (marked) the administrator's mark
    void deregistered(bool marked) {
        QString etag;
        ASSERT_EQ(adapter().deregisterProvider(etag), 0);
        ASSERT_FALSE(providerListed());
        for (const QString& id : {TOOL_NAMESPACE, NS_SETTINGS, NS_SYSTEM_INVENTORY}) {
            m_metadata->resetNamespace(id);
        }
        if (marked) {
            ASSERT_TRUE(CDeregistrationMark::set());
        }
    }
    // the road's loss of the provider, with the administrator's mark or without
    void lose(const Road& road, bool marked);
    bool providerListed() {
        QString path;
        QString href;
        QString type;
        QString serverSettings;
        return adapter().findProvider(path, href, type, serverSettings) == 0 && !path.isEmpty();
    }
    // every registration begins with the provider's entry
    size_t registrations(size_t from) const { return count("POST", kProviders, from); }

    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

// Every road that registers on 72: the provider gone from the controller,
// or a write the controller answers as if it were (after the adapter's own
// attempts).
struct Road {
    const char* name;
    bool providerRemoved;  // else the write's answers
    std::function<void(CORQMetadataInterface&)> take;
};
const Road kRoads[] = {
    {"a member write", false,
     [](CORQMetadataInterface& m) {
         m.setString(NS_SETTINGS, QStringLiteral("MessageID"), QStringLiteral("ORQ.6.2.1.Success"));
     }},
    {"a whole-record write", false,
     [](CORQMetadataInterface& m) {
         const CKXToolsNS read = m.getLocalToolsData();
         CKXToolsNS tools = read;
         tools.setInt(QStringLiteral("PollingIntervalInMinutes"), 45);
         m.setToolsData(tools, read);
     }},
    {"the registration itself", true, [](CORQMetadataInterface& m) { m.initialiseTQS(true); }},
    {"the provider-type read of the runner and the migration", true,
     [](CORQMetadataInterface& m) {
         QString etag;
         m.getKXORQProviderType(etag);
     }},
    {"the synchronisation", true,
     [](CORQMetadataInterface& m) { m.syncFromTQS(true, true, true, true); }},
};

}  // namespace

void DeregistrationMarkTest::lose(const Road& road, bool marked) {
    if (road.providerRemoved) {
        deregistered(marked);
        return;
    }
    const int attempts = CTQSAdapter::kRequestAttempts;
    fault("[" + status("PATCH", kSettings, 404, attempts) + ", " +
          status("PUT", kRoot, 404, attempts) + "]");
    if (marked) {
        ASSERT_TRUE(CDeregistrationMark::set());
    }
}

TEST_F(DeregistrationMarkTest, NoRoadRegistersTheAgentWhileTheMarkStands) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        lose(road, true);
        const size_t from = mark();
        road.take(*m_metadata);
        EXPECT_EQ(registrations(from), 0u);
        fault("[]");
    }
    EXPECT_FALSE(providerListed());
    EXPECT_TRUE(logMentions(QStringLiteral("ORQ was deregistered by the administrator")));
}

// the provider lost without the administrator: each road registers it again
TEST_F(DeregistrationMarkTest, AProviderLostWithoutTheMarkIsRegisteredAgain) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        lose(road, false);
        const size_t from = mark();
        road.take(*m_metadata);
        EXPECT_GT(registrations(from), 0u);
        EXPECT_TRUE(providerListed());
        fault("[]");
    }
}
