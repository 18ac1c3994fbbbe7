#ifndef ORQ_TESTS_SERVICE_REDFISHLIBFIXTURE_H
#define ORQ_TESTS_SERVICE_REDFISHLIBFIXTURE_H

#include <gtest/gtest.h>

#include <QDir>
#include <memory>
#include <string>
#include <vector>

#include "CLogSession.h"
#include "controller/CRedfishLib.h"
#include "redfish/AppAccounts.h"
#include "redfish/ControllerDetection.h"
#include "redfish/RedfishFixture.h"
#include "vnic/ApplicationSalt.h"

// The agent's controller client against the emulator: a type-7 controller
// (the fake esxcli lists the newest controller, reached over the HTTPS face
// as the virtual NIC) or a channel controller of generation 5, with the
// process log open so a test can read what the client wrote.
class RedfishLibFixture : public RedfishFixture {
protected:
    static constexpr const char* kToken = "0123456789abcdef0123456789ABCDEF";

    void SetUp() override {
        RedfishFixture::SetUp();
        m_log = std::make_unique<CLogSession>();
    }
    void TearDown() override {
        m_lib.reset();
        m_log.reset();
        RedfishFixture::TearDown();
    }

    void startVnic(const std::string& parts = std::string()) {
        start(parts, 7);
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "newest");
        // another controller on the host's PCI bus: the kept listing goes
        ForgetPciListing();
    }
    // generation 5 in that security state (3 "Production", 4 "High Security")
    void startChannel(int securityState, const std::string& parts = std::string()) {
        start(parts, 5);
        // the client's channel holds one device; its own channels take another
        emulator().apply(bmxemu::parseScenarioText(
            R"({"channel": {"devices": 2}, "controller": {"generation": 5, "securityState": )" +
            std::to_string(securityState) + "}}"));
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
        ForgetPciListing();
    }
    // the agent's application account, known to the controller and in the token store
    void registerAppAccount() {
        emulator().apply(bmxemu::parseScenarioText(
            R"({"appAccounts": [{"Id": "1", "HostAppId": ")" + std::string(kAppId) +
            R"(", "HostAppName": "Integrated Orq Tools", "token": ")" + kToken + R"("}]})"));
        kxsrv::TextBuffer salt;
        ASSERT_EQ(VNIC::GetApplicationSalt(salt), KXSRV_RC_Success);
        ASSERT_EQ(VNIC::SaveAppToken(kAppId, kToken, salt), KXSRV_RC_Success);
    }

    CRedfishLib& make(const QString& user = QString(), const QString& password = QString(),
                      const QString& certificate = QString(), const QString& key = QString()) {
        m_lib.reset();
        m_lib = std::make_unique<CRedfishLib>(user, password, true, certificate, key, QString());
        return *m_lib;
    }
    CRedfishLib& lib() { return *m_lib; }

    int call(const QString& operation, const QString& link, const QString& body = QString()) {
        m_response.clear();
        m_etag.clear();
        return m_lib->executeRedfishCall(operation, link, body, m_response, m_etag, 0);
    }
    // the controller's clock is the test's virtual one, so its sessions age with it
    void shareClock() {
        emulator().model().setClock([this] { return clock().nowMs(); });
    }
    void fault(const std::string& rules) {
        emulator().apply(bmxemu::parseScenarioText(R"({"faults": )" + rules + "}"));
    }

    // the Redfish requests of one method (any when empty) to one path (any when empty)
    std::vector<Json::Value> sent(const std::string& method = std::string(),
                                  const std::string& path = std::string(), size_t from = 0) const {
        std::vector<Json::Value> found;
        const std::vector<Json::Value> all = journal("request");
        for (size_t i = from; i < all.size(); ++i) {
            if ((method.empty() || all[i]["method"].asString() == method) &&
                (path.empty() || all[i]["path"].asString() == path)) {
                found.push_back(all[i]);
            }
        }
        return found;
    }
    size_t logins() const { return sent("POST", "/redfish/v1/SessionService/Sessions/").size(); }
    // the channel's packets of one command (0x0078 login, 0x0141 key agreement, ...)
    size_t packets(int command) const {
        size_t count = 0;
        for (const Json::Value& entry : journal("write")) {
            count += entry["command"].asInt() == command ? 1 : 0;
        }
        return count;
    }
    // the journal's blob-store details (the "blob" or "list" member of a write)
    std::vector<Json::Value> blobCalls(const std::string& member = "blob") const {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : journal("write")) {
            if (entry.isMember(member)) {
                found.push_back(entry[member]);
            }
        }
        return found;
    }
    // the names in a directory under the root
    QStringList filesIn(const QString& hostDir) const {
        return QDir(rooted(hostDir)).entryList(QDir::Files | QDir::Hidden);
    }

    QString logText() const { return m_log->text(); }
    bool logMentions(const QString& phrase) const { return m_log->mentions(phrase); }

    QString m_response;
    QString m_etag;

private:
    std::unique_ptr<CLogSession> m_log;
    std::unique_ptr<CRedfishLib> m_lib;
};

#endif  // ORQ_TESTS_SERVICE_REDFISHLIBFIXTURE_H
