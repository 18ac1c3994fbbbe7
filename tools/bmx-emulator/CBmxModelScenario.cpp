// The model put together from the state of each face, and a scenario
// applied across them: the one place that knows both faces' state.
#include "model/CBmxModel.h"

#include <stdexcept>

#include "channel/CBmxModelChannel.h"
#include "model/CBmxScenario.h"
#include "redfish/CBmxModelRedfish.h"
#include "redfish/RedfishSessions.h"

namespace bmxemu {

// make_unique needs ChannelState and RedfishState to be complete types, so the headers that define
// them have to be included in this file.
CBmxModel::CBmxModel(CBmxJournal& journal)
    : m_journal(journal),
      m_channelState(std::make_unique<ChannelState>()),
      m_redfishState(std::make_unique<RedfishState>()) {}

CBmxModel::~CBmxModel() = default;

// Works in two stages under one lock. Up to appAccounts, each part is read into a local or a copy,
// so an exception there leaves the model as it was. The later stage moves those values in, ordered
// so that each publishing step finds what it builds on already replaced. A part that is absent
// keeps its settings. journal, https and control are accepted as names but not read here.
void CBmxModel::apply(const Json::Value& scenario) {
    checkMembers(scenario,
                 {"controller", "channel", "redfish", "faults", "journal", "https", "accounts",
                  "security", "blobs", "repository", "sessions", "appAccounts", "virtualMedia",
                  "updateService", "clock", "control"},
                 "scenario");
    // Held until the method returns. The mutex is recursive, so a function called from here with
    // *this, such as publishSessions, may lock it again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // checked whole before anything changes
    CFaultTable faults;
    if (scenario.isMember("faults")) {
        const Json::Value& rules = scenario["faults"];
        if (!rules.isArray()) {
            throw std::invalid_argument("scenario.faults must be a list of rules");
        }
        for (Json::ArrayIndex i = 0; i < rules.size(); ++i) {
            // The index goes into the error text: a bad third rule is reported under
            // scenario.faults[2].
            faults.add(FaultRule::parse(rules[i], "scenario.faults[" + std::to_string(i) + "]"));
        }
    }
    const Json::Value& redfish = scenario["redfish"];
    if (scenario.isMember("redfish")) {
        checkMembers(redfish, {"resources"}, "scenario.redfish");
        // A missing "resources" stands for an empty object, both here and at the load below, which
        // runs only once the copies are filled.
        CRedfishStore::checkResources(redfish.get("resources", Json::Value(Json::objectValue)),
                                      "scenario.redfish.resources");
    }
    // checked and taken whole, or not at all
    CBlobStore blobs = m_channelState->blobs;
    if (scenario.isMember("blobs")) {
        blobs.load(scenario["blobs"], "scenario.blobs");
    }
    // Copied before loading, so a throw halfway through load cannot leave m_repository partly
    // changed.
    CRepository repository = m_repository;
    if (scenario.isMember("repository")) {
        repository.load(scenario["repository"], "scenario.repository");
    }
    CTaskQueue taskQueue = m_redfishState->taskQueue;
    if (scenario.isMember("updateService")) {
        taskQueue.load(scenario["updateService"], "scenario.updateService");
    }
    std::string dateTime;
    if (scenario.isMember("clock")) {
        checkMembers(scenario["clock"], {"dateTime"}, "scenario.clock");
        dateTime = memberText(scenario["clock"], "dateTime", "", "scenario.clock");
        // A throwaway clock tries the text, so a bad one is refused before the model's clock is
        // touched. m_clock later gets the same text, which is why the result of that call is not
        // looked at.
        CControllerClock check;
        if (!check.setDateTime(dateTime)) {
            throw std::invalid_argument(
                "scenario.clock.dateTime must read as yyyy-MM-ddThh:mm:ssZ");
        }
    }
    // The copy carries the open sessions and the next id along, so a scenario that sets only the
    // limit or the application accounts closes no session.
    CSessionService sessions = m_redfishState->sessions;
    if (scenario.isMember("sessions")) {
        sessions.applySettings(scenario["sessions"]);
    }
    if (scenario.isMember("appAccounts")) {
        // Replaces the whole list in the copy. The old list stays in m_redfishState, where its ids
        // are still needed to remove the old resources.
        sessions.appAccounts() = CSessionService::parseAppAccounts(scenario["appAccounts"]);
    }
    if (scenario.isMember("controller")) {
        applyController(scenario["controller"]);
    }
    if (scenario.isMember("virtualMedia")) {
        const Json::Value& media = scenario["virtualMedia"];
        checkMembers(media, {"connections", "hostDrive", "floppyMountPoint", "floppyFiles"},
                     "scenario.virtualMedia");
        // Members left out of virtualMedia go back to their defaults, not to their previous
        // values: {"connections": 2} also resets the drive name, the mount point and the files.
        const int64_t connections = memberInt(media, "connections", kDefaultVirtualMediaConnections,
                                              "scenario.virtualMedia");
        if (connections < 0 || connections > 8) {
            throw std::invalid_argument("scenario.virtualMedia.connections must be 0 to 8");
        }
        m_virtualMediaConnections = int(connections);
        m_virtualMediaHostDrive =
            memberText(media, "hostDrive", kDefaultVirtualMediaHostDrive, "scenario.virtualMedia");
        if (m_virtualMediaHostDrive.find_first_of("/ \t\n") != std::string::npos ||
            m_virtualMediaHostDrive == "." || m_virtualMediaHostDrive == "..") {
            throw std::invalid_argument("scenario.virtualMedia.hostDrive must be a drive name");
        }
        m_floppyMountPoint = memberText(media, "floppyMountPoint", kDefaultFloppyMountPoint,
                                        "scenario.virtualMedia");
        // An empty mount point is accepted without further checks. ".." is refused anywhere in the
        // text, so even "/a..b" fails.
        if (!m_floppyMountPoint.empty() &&
            (m_floppyMountPoint.front() != '/' ||
             m_floppyMountPoint.find_first_of(" \t\n") != std::string::npos ||
             m_floppyMountPoint.find("..") != std::string::npos)) {
            throw std::invalid_argument(
                "scenario.virtualMedia.floppyMountPoint must be an absolute path");
        }
        m_floppyFiles.clear();
        const Json::Value& files = media["floppyFiles"];
        if (!files.isNull() && !files.isObject()) {
            throw std::invalid_argument("scenario.virtualMedia.floppyFiles must be an object");
        }
        // The check above lets null through as well, which stands for no files.
        for (const std::string& name :
             files.isObject() ? files.getMemberNames() : std::vector<std::string>()) {
            if (!files[name].isString() || name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos) {
                throw std::invalid_argument(
                    "scenario.virtualMedia.floppyFiles: file names to texts");
            }
            m_floppyFiles[name] = files[name].asString();
        }
    }
    m_channelState->blobs = std::move(blobs);
    m_repository = std::move(repository);
    if (scenario.isMember("appAccounts")) {
        // Walks the old accounts, so it has to run before the move below overwrites them. After
        // that, the ids of accounts the new list drops would be gone and their resources would
        // stay in the store.
        for (const auto& [id, account] : m_redfishState->sessions.appAccounts()) {
            m_redfishState->store.remove("/redfish/v1/AccountService/Oem/Kdx/AppAccounts/" + id);
        }
    }
    m_redfishState->sessions = std::move(sessions);
    if (scenario.isMember("redfish")) {
        m_redfishState->store.load(redfish.get("resources", Json::Value(Json::objectValue)),
                                   "scenario.redfish.resources");
    }
    // Comes after both the session move and the store load, so it publishes from the new accounts
    // into the new resources.
    if (scenario.isMember("redfish") || scenario.isMember("appAccounts")) {
        publishSessions(*this);
    }
    // the queue's items lie over the resources, its packages beside the repository's files
    if (scenario.isMember("updateService")) {
        m_redfishState->taskQueue = std::move(taskQueue);
    }
    // The queue is published again even when it did not change itself, because newly loaded
    // resources or repository files change what it is laid over.
    if (scenario.isMember("updateService") || scenario.isMember("redfish") ||
        scenario.isMember("repository")) {
        m_redfishState->taskQueue.publish(*this);
    }
    if (scenario.isMember("clock")) {
        m_clock.setDateTime(dateTime);
    }
    if (scenario.isMember("channel")) {
        applyChannel(scenario["channel"]);
    }
    if (scenario.isMember("accounts")) {
        applyAccounts(scenario["accounts"]);
    }
    if (scenario.isMember("security")) {
        applySecurity(scenario["security"]);
    }
    // An empty list gets here with an empty table, while a missing "faults" leaves the present
    // rules alone. The notify wakes the threads waiting on m_faultsChanged.
    if (scenario.isMember("faults")) {
        m_faults.takeRules(faults);
        m_faultsChanged.notify_all();
    }
}

}  // namespace bmxemu
