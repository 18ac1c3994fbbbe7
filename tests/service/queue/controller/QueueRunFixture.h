/*
 * Prepares a complete run of the update queue: fake host answers, matching records on the emulator
 * and on disk, and an executor wired to its real helpers. A test calls prepare first, then
 * executor, which builds the chain of store, metadata and executors on first use and returns the
 * same object afterwards. What the run did is then read back from the recorded esxcli calls, the
 * local records and the PATCH bodies sent to the emulator. The global clock and platform flag are
 * replaced for the length of each test.
 */
#ifndef ORQ_TESTS_SERVICE_QUEUE_QUEUERUNFIXTURE_H
#define ORQ_TESTS_SERVICE_QUEUE_QUEUERUNFIXTURE_H

#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <string>

#include "CRecordingClock.h"
#include "ControllerViewFixture.h"
#include "config/CClearStagingDirectoryCommandExecutor.h"
#include "constants/Constants.h"
#include "deploy/CRebootCommandExecutor.h"
#include "global/CGlobal.h"
#include "global/CRebootDetection.h"
#include "platform/CClock.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"

// The queued-update executor as the program builds it (the real clear-staging
// and reboot executors, the fake esxcli as the host) over the emulator's task
// queue, its local records in the test's root and the staging directory
// "/staging" of the root, in virtual time.
class QueueRunFixture : public ControllerViewFixture {
protected:
    // the fake host booted an hour ago
    static constexpr qint64 kUptimeSeconds = 3600;
    static constexpr const char* kItemPrefix = "/redfish/v1/UpdateService/UpdateTaskQueue/";

    void SetUp() override {
        ControllerViewFixture::SetUp();
        ::chmod(QFile::encodeName(rooted(QStringLiteral("/opt/orq/vital"))).constData(), 0700);
        m_supportedPlatform = CGlobal::s_isSupportedPlatform;
        CGlobal::s_isSupportedPlatform = true;
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        // The uptime is answered in microseconds: 3600 seconds become 3600000000. That is too
        // large for a signed 32-bit number, so the constant is a qint64.
        setFakeAnswer("esxcli-system-stats-uptime-get", "STDOUT",
                      QByteArray::number(kUptimeSeconds * 1000000));
        setFakeAnswer("esxcli-system-maintenanceMode-get", "STDOUT", "Enabled\n");
        setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 7.0.3 build-1\n");
        // The host answers that it knows no such component, so by default nothing counts as
        // installed there.
        setFakeStdout(QStringLiteral("esxcli-software-component-get"),
                      "Error: [NoMatchError]\nNo component matches\n");
        CClock::setInstance(&m_counting);
    }
    void TearDown() override {
        // The global clock must stop pointing at m_counting, a member that dies with the fixture.
        // The executor, metadata and store then go in the reverse of their building order, as each
        // holds a plain pointer to the one below.
        CClock::setInstance(&clock());
        m_executor.reset();
        m_metadata.reset();
        m_store.reset();
        CGlobal::s_isSupportedPlatform = m_supportedPlatform;
        ControllerViewFixture::TearDown();
    }

    // Agrees with the uptime the fake host reports. It is counted back from the real time at each
    // call, not from the virtual clock, so two calls can differ slightly.
    static QDateTime hostBoot() { return QDateTime::currentDateTime().addSecs(-kUptimeSeconds); }
    QString staging() const { return rooted(QStringLiteral("/staging")); }

    // the agent's records on both sides (toolMembers over those of "KXORQ"),
    // then the queue (members of "updateService")
    void prepare(const std::string& queue, const QString& requestor = REQUESTOR_OS_ADMINISTRATOR,
                 const QString& rebootAction = QStringLiteral("IfNeeded"),
                 const QString& lastBoot = QStringLiteral("None"),
                 const QJsonObject& toolMembers = QJsonObject()) {
        QJsonObject tools{{"OperationRequestor", requestor},
                          {"LastBootUptime", lastBoot},
                          {"Mode", "ondemand"},
                          {"StagingDirectory", staging()}};
        // Inserting a key that exists replaces its value, so a test can override a default such as
        // "Mode" as well as add members.
        for (auto it = toolMembers.begin(); it != toolMembers.end(); ++it) {
            tools.insert(it.key(), it.value());
        }
        // Used for both the emulator's settings and the local ones, so the two sides start out
        // agreeing.
        const QJsonObject rebootOptions{{"Action", rebootAction}, {"RebootMessage", "m"}};
        const std::string toolsText = QJsonDocument(tools).toJson().toStdString();
        // "untouched" is a recognisable starting value: a test can tell from it whether a run has
        // written the message id.
        resources(R"("/redfish/v1/systems/1/kxorq": )" + toolsText +
                  R"(, "/redfish/v1/systems/1/kxorq/settings": )" +
                  settingsText(R"("RequestStatus": "Staged", "MessageID": "untouched",
                                  "RebootOptions": )" +
                               QJsonDocument(rebootOptions).toJson().toStdString()));
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(tools).toJson());
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                  QJsonDocument(QJsonObject{{"RequestStatus", "Staged"},
                                            {"MessageID", "untouched"},
                                            {"UpdateSubOperationAllowed", "Ignore"},
                                            {"RebootOptions", rebootOptions}})
                      .toJson());
        // The queue text is placed between the braces of "updateService", so it must be a list of
        // JSON members without braces of its own.
        emulator().apply(bmxemu::parseScenarioText(R"({"updateService": {)" + queue + "}}"));
    }

    // built once, after prepare
    template <class Executor = CBMXQueuedUpdateExecutor>
    Executor& executor(bool rebootAllowed = false) {
        // Only the first call builds. Later calls ignore rebootAllowed, and the records have to be
        // prepared before that first call.
        if (!m_executor) {
            m_store = std::make_unique<CJsonInterface>(false, true, adapter());
            m_metadata = std::make_unique<CORQMetadataInterface>(&view(), m_store.get(), false);
            view().setExternalManagerReport(0);
            // Both helpers work on the same metadata object as the update executor, so all three
            // share one view of the records.
            const CCommandExecutorSharedPtr clear(new CClearStagingDirectoryCommandExecutor(
                false, false, m_metadata.get(), true, true));
            const CCommandExecutorSharedPtr reboot(
                new CRebootCommandExecutor(false, false, m_metadata.get(), false, true));
            m_executor = std::make_unique<Executor>(
                false, false, m_metadata.get(), &adapter(), clear, reboot,
                QSharedPointer<CSecurityUtility>(), rebootAllowed, false, QString());
        }
        // The cast is unchecked: each call in a test must name the type used in the first call, or
        // a base of it.
        return static_cast<Executor&>(*m_executor);
    }

    // esxcli calls whose first words are these
    QList<QStringList> esxcli(const QStringList& words) const {
        QList<QStringList> calls;
        for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
            // Compares the leading words only. A call shorter than the given words cannot match,
            // and an empty list matches every call.
            if (call.mid(0, words.size()) == words) {
                calls << call;
            }
        }
        return calls;
    }
    int reboots() const { return esxcli({"system", "shutdown", "reboot"}).size(); }
    int powerOffs() const { return esxcli({"system", "shutdown", "poweroff"}).size(); }
    // Needs an earlier call of executor, as m_metadata is null until then.
    QString localMember(const QString& id, const QString& member) const {
        return m_metadata->getString(id, member);
    }
    // the bodies of the PATCH requests of an item
    std::vector<Json::Value> patches(const std::string& id) const {
        // Gives one body for each request, in the order the record of sent requests has them, and
        // an empty vector if the item was not patched.
        std::vector<Json::Value> bodies;
        for (const Json::Value& entry : sent("PATCH", kItemPrefix + id)) {
            bodies.push_back(bodyOf(entry));
        }
        return bodies;
    }

    // Declared before the pointers below, so it is destroyed after them.
    CRecordingClock m_counting;
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    std::unique_ptr<CBMXQueuedUpdateExecutor> m_executor;
    bool m_supportedPlatform = false;
};

#endif  // ORQ_TESTS_SERVICE_QUEUE_QUEUERUNFIXTURE_H
