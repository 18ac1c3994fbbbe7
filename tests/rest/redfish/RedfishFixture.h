#ifndef ORQ_TESTS_REST_REDFISHFIXTURE_H
#define ORQ_TESTS_REST_REDFISHFIXTURE_H

#include <gtest/gtest.h>

#include <QFile>
#include <QList>
#include <string>
#include <vector>

#include "CEmulatorTest.h"
#include "CSmbiosTable.h"
#include "core/DebugLog.h"
#include "core/Utilities.h"
#include "plnk/PlnkSecurity.h"
#include "vnic/TokenStoreFixture.h"

// The Redfish client stack against the emulator: its channel devices, its
// HTTPS face (trusted through the host's store and named by the SMBIOS
// host-interface record, so "vnic:" reaches it), the fake TPM for the token
// store, and the library's debug log in a file of the test's own.
class RedfishFixture : public CEmulatorTest {
protected:
    static constexpr const char* kAppId = "5c3e91d0-7a2b-4e66-9f14-b8d0c2e7a913";
    static constexpr const char* kAppName = "orq";
    static constexpr const char* kSalt = "TESTSLT_0123456789abcdefghijklmnopqrstuvwxyz+.";
    static constexpr const char* kUser = "admin";
    static constexpr const char* kPassword = "pw\"1";

    void SetUp() override {
        CEmulatorTest::SetUp();
        SetPrivilegeCheck(&asRoot);
        FakeTpmDevice::script() = FakeTpmDevice::Script();
        BMX::VNIC::SetTpmDeviceFactory(&FakeTpmDevice::make);
        makeDir("/opt/orq/vital");
        // the installer's empty file: the store never creates it
        writeFile(QStringLiteral("/opt/orq/vital/AppToken.dat"), QByteArray());
        unsetEnv(QStringLiteral("KDX_VNIC_SERVICE_IP"));
        unsetEnv(QStringLiteral("KDX_VNIC_SERVICE_PORT"));
        const QByteArray path = QFile::encodeName(rooted(QStringLiteral("/debug.log")));
        DebugLogInitialize(nullptr, path.constData(), nullptr);
        SetDebugLevel(-1, 15);
    }
    void TearDown() override {
        DebugLogReset();
        BMX::VNIC::SetTpmDeviceFactory(nullptr);
        SetPrivilegeCheck(nullptr);
        PlnkEnableSecurity();
        CEmulatorTest::TearDown();
    }

    // the emulator with one channel device and the HTTPS face; parts join the scenario
    void start(const std::string& parts = std::string(), int generation = 4) {
        startEmulator(R"({"channel": {"devices": 1}, "https": {},
                          "accounts": [{"user": "admin", "password": "pw\"1"}],
                          "controller": {"generation": )" +
                      std::to_string(generation) + "}" +
                      (parts.empty() ? std::string() : ", " + parts) + "}");
        trustEmulator();
        CSmbiosTable table;
        table.add(1, CSmbiosTable::systemFields(std::string(16, '\x11')));
        table.add(42, CSmbiosTable::hostInterface({CSmbiosTable::vnicRecord(
                          {127, 0, 0, 1}, uint16_t(emulator().httpsPort()))}));
        const std::string file = table.file();
        writeFile(QStringLiteral("/vmfs/devices/char/mem/smbios"),
                  QByteArray(file.data(), int(file.size())));
    }
    std::string httpsServer() {
        return "https://127.0.0.1:" + std::to_string(emulator().httpsPort());
    }

    // the Redfish requests that came through a face ("channel", "https"), from entry n on
    std::vector<Json::Value> requests(const std::string& face, size_t from = 0) const {
        std::vector<Json::Value> found;
        const std::vector<Json::Value> all = journal("request");
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i]["face"].asString() == face) {
                found.push_back(all[i]);
            }
        }
        return found;
    }
    size_t requestCount() const { return journal("request").size(); }

    // the TPMLOG lines of the debug log so far, from "TPMLOG " on
    QList<QByteArray> tpmLog() {
        DebugLogReset();
        QList<QByteArray>& lines = m_tpmLog;
        for (const QByteArray& line : readFile(QStringLiteral("/debug.log")).split('\n')) {
            const int at = line.indexOf("TPMLOG ");
            if (at >= 0) {
                lines << line.mid(at);
            }
        }
        const QByteArray path = QFile::encodeName(rooted(QStringLiteral("/debug.log")));
        DebugLogInitialize(nullptr, path.constData(), nullptr);
        SetDebugLevel(-1, 15);
        return lines;
    }
    bool logged(const QByteArray& text) {
        for (const QByteArray& line : tpmLog()) {
            if (line.contains(text)) {
                return true;
            }
        }
        return false;
    }

private:
    static bool asRoot() { return true; }
    QList<QByteArray> m_tpmLog;
};

#endif  // ORQ_TESTS_REST_REDFISHFIXTURE_H
