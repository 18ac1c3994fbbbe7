#ifndef ORQ_BMXEMU_CCONTROLFRONTEND_H
#define ORQ_BMXEMU_CCONTROLFRONTEND_H

#include <json/json.h>

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}  // namespace httplib

namespace bmxemu {

class CBmxModel;

// The test's hand on a running emulator: plain HTTP on 127.0.0.1 only (the
// loopback of the test's own network), apart from the controller's faces.
// The scenario's "control": {"port": n} (0, the default: any free port).
//
//   GET    /faults       the rules, each {"id", "rule" as given, "seen"}
//   POST   /faults       adds the rule in the body: 201 {"id": n}
//   PUT    /faults       the list in the body replaces every rule: 200, the rules
//   PUT    /faults/<id>  the rule in the body replaces rule <id> (keeping its id): 200
//   DELETE /faults/<id>  removes rule <id>: 200
//   DELETE /faults       removes every rule: 200
//
// A rule that does not read gets 400 with the reason, an unknown id 404.
// Replacing or removing a rule ends the delays it put on answers.
class CControlFrontEnd {
public:
    CControlFrontEnd(CBmxModel& model, int port);
    ~CControlFrontEnd();
    CControlFrontEnd(const CControlFrontEnd&) = delete;
    CControlFrontEnd& operator=(const CControlFrontEnd&) = delete;

    // listens; throws std::runtime_error when it cannot
    void start();
    void stop();
    int port() const { return m_port; }

    // the scenario's "control" part: its port; throws std::invalid_argument
    static int parsePort(const Json::Value& value, const std::string& where);

private:
    CBmxModel& m_model;
    const int m_requestedPort;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_listener;
    int m_port = 0;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CCONTROLFRONTEND_H
