#ifndef ORQ_BMXEMU_CBMXEMULATOR_H
#define ORQ_BMXEMU_CBMXEMULATOR_H

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "model/CBmxJournal.h"
#include "model/CBmxModel.h"

namespace bmxemu {

class CChannelFrontEnd;
class CControlFrontEnd;
class CHttpsFrontEnd;

// The controller emulator as tests bind it in-process, and as the
// bmx-emulator program runs it: the model, its journal and its front ends
// under one root (the test's ORQ_ROOT).
//
//   CBmxEmulator emulator(root);
//   emulator.start(parseScenarioText(R"({"channel": {"devices": 2}})"));
//   ... the agent talks to the devices under root ...
//   emulator.journal();  // what arrived, in order
class CBmxEmulator {
public:
    explicit CBmxEmulator(std::string root);
    ~CBmxEmulator();
    CBmxEmulator(const CBmxEmulator&) = delete;
    CBmxEmulator& operator=(const CBmxEmulator&) = delete;

    // Takes the scenario and opens the front ends. The scenario may also name
    // "journal": {"file": path, "bodies": false}, "https": {...} (the
    // Redfish face, see CHttpsFrontEnd.h; none without it) and "control":
    // {"port": n} (the fault rules' endpoint, CControlFrontEnd.h). Throws
    // std::invalid_argument on a bad scenario and std::runtime_error when a
    // socket cannot be made.
    void start(const Json::Value& scenario = Json::Value(Json::objectValue));
    // changes the running emulator: the parts given replace what was there
    // (the HTTPS face and the control endpoint are set at start only)
    void apply(const Json::Value& scenario);
    // a fault rule while the emulator runs; its id (see CBmxModel::addFault)
    int64_t addFault(const Json::Value& rule);
    // closes the front ends and removes their sockets; the journal stays readable
    void stop();

    std::vector<Json::Value> journal() const { return m_journal.entries(); }
    CBmxModel& model() { return m_model; }
    const std::string& root() const { return m_root; }
    std::string devicePath(int number) const;
    // the Redfish face's port on 127.0.0.1; 0 without one
    int httpsPort() const;
    // the control endpoint's port on 127.0.0.1; 0 without one
    int controlPort() const;
    // the PEM text of the authority behind the face's certificate; empty without TLS
    std::string caPem() const;

private:
    void applyJournal(const Json::Value& scenario);

    const std::string m_root;
    CBmxJournal m_journal;
    CBmxModel m_model;
    std::unique_ptr<CChannelFrontEnd> m_channel;
    std::unique_ptr<CHttpsFrontEnd> m_https;
    std::unique_ptr<CControlFrontEnd> m_control;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CBMXEMULATOR_H
