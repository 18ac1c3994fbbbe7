// The component copy of a direct deploy: the packages named by the install
// set that the controller's settings page holds, read from the emulator.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "AdapterFixture.h"
#include "LocalOnlyMetadata.h"
#include "constants/MessageCode.h"
#include "deploy/CStageCommandExecutor.h"
#include "sync/CJsonInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

class StageInstallSetCopyTest : public AdapterFixture {
protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        startVnic();
        makeDir(QStringLiteral("/opt/orq/vital"));
        m_store = std::make_unique<CJsonInterface>(false, true, adapter());
        m_tqs = std::make_unique<CTQSInterfaceDouble>(&adapter(), 0, false);
        m_tqs->setExternalManagerReport(0);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        m_packages = makeDir(QStringLiteral("/mnt/image/packages"));
        m_staging = rooted(QStringLiteral("/staging"));
        for (const char* name : {"b.rpm", "b.vexmark", "c.rpm", "c.vexmark", "bp01.xml"}) {
            writeFile(QStringLiteral("/mnt/image/packages/") + QLatin1String(name), name);
        }
        writeFile(QStringLiteral("/mnt/image/packages/b_conf/sub/b.cfg"), "b");
    }
    void TearDown() override {
        m_metadata.reset();
        m_tqs.reset();
        m_store.reset();
        AdapterFixture::TearDown();
    }
    // the agent's settings page on the emulator: a valid page with the install set
    void settingsPage(const std::string& installSet) {
        const std::string document =
            R"({"UriBaseline": "https://10.0.0.5/base/bp.iso",
                "AdditionalBaseline": "https://10.0.0.5/base/more.iso", "RequestStatus": "Staging",
                "OperationMode": "Online", "RebootAllowed": true,
                "RebootOptions": {"Action": "IfNeeded", "DelaySeconds": 60,
                                  "RebootMessage": "Rebooting this server"},
                "InstallSet": )" +
            installSet + "}";
        emulator().apply(bmxemu::parseScenarioText(
            R"({"redfish": {"resources": {"/redfish/v1/Providers/1": {"Resources": [{"href": )"
            R"("/redfish/v1/systems/1/kxorq/"}]}, "/redfish/v1/systems/1/kxorq/settings": )" +
            document + "}}}"));
    }
    int copy(KIntentList& installSet, bool& noComponents, bool zam8 = true) {
        CStageCommandExecutor executor(
            false, true, &adapter(), m_metadata.get(), CCommandExecutorSharedPtr(),
            QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), false, false);
        return executor.copyComponents(m_packages, m_staging, installSet, QStringList(), true, zam8,
                                       noComponents);
    }
    QStringList staged() const {
        return QDir(m_staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                         QDir::Name | QDir::IgnoreCase);
    }

    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QString m_packages;
    QString m_staging;
};

TEST_F(StageInstallSetCopyTest, TheInstallSetNamesThePackagesOnce) {
    settingsPage(R"([{"InstallComponent": "b.rpm"}, {"InstallComponent": "B.RPM"},
                      {"Other": "c.rpm"}])");
    KIntentList installSet;
    bool noComponents = true;
    EXPECT_EQ(copy(installSet, noComponents), MessageCode::Success);
    EXPECT_FALSE(noComponents);
    EXPECT_EQ(installSet.size(), 3);
    EXPECT_EQ(staged(), QStringList({"b.rpm", "b.vexmark", "b_conf", "bp01.xml"}));
    EXPECT_TRUE(QFileInfo(m_staging + QStringLiteral("/b_conf/sub/b.cfg")).isFile());
    EXPECT_EQ(
        logText().count(QStringLiteral("copying file: ") + m_packages + QStringLiteral("/b.rpm")),
        1);
    EXPECT_TRUE(logMentions(QStringLiteral("There are 3 components in the install set.")));
}

TEST_F(StageInstallSetCopyTest, UnreadableSettingsCopyOnlyTheBundleDescription) {
    // no settings page: every file is an entry, only "bp*.xml" matches the
    // filters (an older manager: no signature files are asked for)
    KIntentList installSet;
    bool noComponents = true;
    EXPECT_EQ(copy(installSet, noComponents, false), MessageCode::Success);
    EXPECT_FALSE(noComponents);
    EXPECT_TRUE(installSet.isEmpty());
    EXPECT_EQ(staged(), QStringList({"b_conf", "bp01.xml"}));
}

}  // namespace
