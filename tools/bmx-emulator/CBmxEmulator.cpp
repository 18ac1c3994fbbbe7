/*
 * Ties one model to the front ends through which clients reach it. The constructor registers the
 * handlers for packets and resources with the model; start then gives the model its scenario and
 * opens the channel, and the HTTPS face and control endpoint where the scenario names them. Later
 * changes go to the same model through apply and addFault, so the faces see them while they run.
 * Stopping first ends waits in the model and then closes the faces.
 */
#include "CBmxEmulator.h"

#include <stdexcept>

#include "channel/CBlobStore.h"
#include "channel/CChannelFrontEnd.h"
#include "channel/CEventLog.h"
#include "channel/ChannelPackets.h"
#include "channel/SecurityPackets.h"
#include "model/CBmxScenario.h"
#include "model/CControlFrontEnd.h"
#include "model/CRepository.h"
#include "redfish/CHttpsFrontEnd.h"
#include "redfish/RedfishNamespaces.h"
#include "redfish/RedfishServiceRoot.h"
#include "redfish/RedfishSessions.h"
#include "redfish/RedfishUpdateService.h"
#include "redfish/providers/RedfishProviderStores.h"
#include "redfish/virtualmedia/RedfishVirtualMedia.h"

namespace bmxemu {

CBmxEmulator::CBmxEmulator(std::string root)
    : m_root(std::move(root)),
      m_model(m_journal),
      m_channel(std::make_unique<CChannelFrontEnd>(m_model, m_root)) {
    registerChannelPackets(m_model);
    registerServiceRoot(m_model);
    registerSessionService(m_model);
    registerNamespaces(m_model);
    registerProviderStores(m_model);
    registerVirtualMedia(m_model, m_root);
    registerUpdateService(m_model);
    registerSecurityPackets(m_model);
    registerBlobPackets(m_model);
    registerRepositoryPackets(m_model);
    registerEventLogPackets(m_model);
}

// Runs before the members are destroyed, so the faces close while the model they use still exists.
// After an explicit stop this is a second one, so each step in stop has to bear being repeated.
CBmxEmulator::~CBmxEmulator() {
    stop();
}

void CBmxEmulator::applyJournal(const Json::Value& scenario) {
    if (!scenario.isMember("journal")) {
        return;
    }
    // Without "file" the current file stays, but without "bodies" the setting goes back to true.
    const Json::Value& journal = scenario["journal"];
    checkMembers(journal, {"file", "bodies"}, "scenario.journal");
    m_journal.keepBodies(memberBool(journal, "bodies", true, "scenario.journal"));
    const std::string file = memberText(journal, "file", "", "scenario.journal");
    if (!file.empty()) {
        m_journal.setFile(file);
    }
}

void CBmxEmulator::start(const Json::Value& scenario) {
    if (m_root.empty()) {
        // without a root the sockets would stand at the real device paths
        throw std::invalid_argument("the emulator needs a root directory");
    }
    // Both optional faces are made from their settings before the model takes the scenario, so a
    // bad setting there throws while nothing has changed yet.
    std::unique_ptr<CHttpsFrontEnd> https;
    if (scenario.isMember("https")) {
        https = std::make_unique<CHttpsFrontEnd>(
            m_model, HttpsSettings::parse(scenario["https"], "scenario.https"), m_root);
    }
    std::unique_ptr<CControlFrontEnd> control;
    if (scenario.isMember("control")) {
        control = std::make_unique<CControlFrontEnd>(
            m_model, CControlFrontEnd::parsePort(scenario["control"], "scenario.control"));
    }
    m_model.apply(scenario);
    applyJournal(scenario);
    m_channel->start();
    if (https) {
        // Kept as a member only once it has started; if start throws, the local pointer destroys
        // it and httpsPort stays 0.
        https->start();
        m_https = std::move(https);
    }
    if (control) {
        control->start();
        m_control = std::move(control);
    }
}

void CBmxEmulator::apply(const Json::Value& scenario) {
    // Checked before the model is touched, so a refused scenario changes nothing.
    for (const char* part : {"https", "control"}) {
        if (scenario.isMember(part)) {
            throw std::invalid_argument("scenario." + std::string(part) +
                                        " is set when the emulator starts");
        }
    }
    m_model.apply(scenario);
    applyJournal(scenario);
    // Comes after the model has the new scenario, so that the devices are matched to it.
    m_channel->syncDevices();
}

int64_t CBmxEmulator::addFault(const Json::Value& rule) {
    return m_model.addFault(rule);
}

void CBmxEmulator::stop() {
    // a delayed answer must not hold a face's thread while it closes
    m_model.stopWaiting();
    m_channel->stop();
    if (m_https) {
        m_https->stop();
    }
    if (m_control) {
        m_control->stop();
    }
}

int CBmxEmulator::controlPort() const {
    return m_control ? m_control->port() : 0;
}

int CBmxEmulator::httpsPort() const {
    return m_https ? m_https->port() : 0;
}

std::string CBmxEmulator::caPem() const {
    return m_https ? m_https->caPem() : std::string();
}

std::string CBmxEmulator::devicePath(int number) const {
    return m_channel->devicePath(number);
}

}  // namespace bmxemu
