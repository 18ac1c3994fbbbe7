#ifndef ORQ_TESTS_SERVICE_SECURITYSTATECONTROLLER_H
#define ORQ_TESTS_SERVICE_SECURITYSTATECONTROLLER_H

#include <memory>
#include <string>

#include "CBmxEmulator.h"
#include "model/CBmxScenario.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkSecurity.h"

// The controller the update manager's version gate asks for its security
// state: the emulator behind the channel, the status reply in the clear as
// on a controller that does not secure the channel. The test also sets
// FAKE_ESXCLI_PCI_CONTROLLER to "older", so the adapter's client finds a
// channel controller with one device.
class SecurityStateController {
public:
    // no security state: the controller's status cannot be read
    static constexpr int kUnreadable = 0;
    static constexpr int kProduction = 3;
    static constexpr int kHighSecurity = 4;
    static constexpr int kFips = 5;
    static constexpr int kCnsa = 6;

    ~SecurityStateController() { stop(); }

    void start(const std::string& root, int securityState) {
        stop();
        m_emulator = std::make_unique<bmxemu::CBmxEmulator>(root);
        m_emulator->start(bmxemu::parseScenarioText(
            R"({"channel": {"devices": 2}, "controller": {"generation": 5, "securityState": )" +
            std::to_string(securityState == kUnreadable ? kProduction : securityState) + "}}"));
        if (securityState == kUnreadable) {
            m_emulator->addFault(bmxemu::parseScenarioText(
                R"({"on": "write", "command": 2, "answer": "error", "times": 0})"));
        }
        PlnkInitialize(nullptr);
        PlnkDisableSecurity();
    }
    void stop() {
        if (m_emulator) {
            PlnkEnableSecurity();
            PlnkTerminate();
        }
        m_emulator.reset();
    }

private:
    std::unique_ptr<bmxemu::CBmxEmulator> m_emulator;
};

#endif  // ORQ_TESTS_SERVICE_SECURITYSTATECONTROLLER_H
