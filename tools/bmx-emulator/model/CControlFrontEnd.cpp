/*
 * Serves a small HTTP interface through which a test lists and changes the model's fault rules
 * while the emulator runs. start() registers the routes, then listens; the handlers keep no rules
 * themselves but call the model and answer with JSON. The handlers that take a body pass through
 * changeRules, which turns unreadable JSON or a rule the model rejects into a 400. stop(), also
 * called by the destructor, ends listening before the server object is destroyed.
 */
#include "model/CControlFrontEnd.h"

#include <httplib.h>

#include <functional>
#include <stdexcept>

#include "model/CBmxModel.h"
#include "model/CBmxScenario.h"
#include "model/LoopbackListener.h"
#include "model/RedfishExchange.h"

namespace bmxemu {

namespace {

constexpr const char* kJsonType = "application/json";

void answerJson(httplib::Response& response, int status, const Json::Value& body) {
    response.status = status;
    response.set_content(jsonText(body), kJsonType);
}

// Refusals share one shape, {"error": reason}, so a test can read the reason in the same way for a
// 400 and a 404.
void refuse(httplib::Response& response, int status, const std::string& reason) {
    Json::Value body(Json::objectValue);
    body["error"] = reason;
    answerJson(response, status, body);
}

// the request's body as JSON; false (and the answer set) when it is none
bool bodyOf(const httplib::Request& request, httplib::Response& response, Json::Value& body) {
    if (parseJson(request.body, body)) {
        return true;
    }
    refuse(response, 400, "the body is not JSON");
    return false;
}

// Only for the routes whose pattern captures digits: matches[1] is the id in the path. The
// pattern's limit of 15 digits keeps the number well within int64_t, so stoll neither overflows
// nor meets a text without digits.
int64_t idOf(const httplib::Request& request) {
    return std::stoll(request.matches[1].str());
}

// the request's JSON body handed to change, whose refusal of a rule is a 400
void changeRules(const httplib::Request& request, httplib::Response& response,
                 const std::function<void(const Json::Value&)>& change) {
    Json::Value body;
    if (!bodyOf(request, response, body)) {
        return;
    }
    // change also writes the success answer, so it must do so after the model has accepted the
    // rule; a std::invalid_argument thrown before that leaves the 400 as the answer.
    try {
        change(body);
    } catch (const std::invalid_argument& error) {
        refuse(response, 400, error.what());
    }
}

}  // namespace

int CControlFrontEnd::parsePort(const Json::Value& value, const std::string& where) {
    checkMembers(value, {"port"}, where);
    const int64_t port = memberInt(value, "port", 0, where);
    // Checked while still 64 bits wide: 4294967376 cut to a 32-bit int would come out as port 80
    // instead of being refused.
    if (port < 0 || port > 65535) {
        throw std::invalid_argument(where + ".port runs from 0 (any) to 65535");
    }
    return int(port);
}

CControlFrontEnd::CControlFrontEnd(CBmxModel& model, int port)
    : m_model(model), m_requestedPort(port) {}

CControlFrontEnd::~CControlFrontEnd() {
    stop();
}

void CControlFrontEnd::start() {
    if (m_server) {
        return;
    }
    m_server = std::make_unique<httplib::Server>();
    // The handlers hold this reference and not the front end itself, so the model must outlive the
    // server.
    CBmxModel& model = m_model;
    m_server->Get("/faults", [&model](const httplib::Request&, httplib::Response& response) {
        answerJson(response, 200, model.faultRules());
    });
    m_server->Post("/faults",
                   [&model](const httplib::Request& request, httplib::Response& response) {
                       changeRules(request, response, [&](const Json::Value& rule) {
                           Json::Value body(Json::objectValue);
                           body["id"] = Json::Int64(model.addFault(rule));
                           answerJson(response, 201, body);
                       });
                   });
    m_server->Put("/faults",
                  [&model](const httplib::Request& request, httplib::Response& response) {
                      changeRules(request, response, [&](const Json::Value& rules) {
                          // The bare list is wrapped as {"faults": [...]} because model.apply
                          // takes a scenario; the answer then lists the rules as the model holds
                          // them, with their ids.
                          Json::Value scenario(Json::objectValue);
                          scenario["faults"] = rules;
                          model.apply(scenario);
                          answerJson(response, 200, model.faultRules());
                      });
                  });
    m_server->Put(R"(/faults/(\d{1,15}))",
                  [&model](const httplib::Request& request, httplib::Response& response) {
                      changeRules(request, response, [&](const Json::Value& rule) {
                          if (model.replaceFault(idOf(request), rule)) {
                              answerJson(response, 200, model.faultRules());
                          } else {
                              refuse(response, 404, "no rule has that id");
                          }
                      });
                  });
    m_server->Delete(R"(/faults/(\d{1,15}))",
                     [&model](const httplib::Request& request, httplib::Response& response) {
                         if (model.removeFault(idOf(request))) {
                             answerJson(response, 200, model.faultRules());
                         } else {
                             refuse(response, 404, "no rule has that id");
                         }
                     });
    m_server->Delete("/faults", [&model](const httplib::Request&, httplib::Response& response) {
        model.clearFaults();
        answerJson(response, 200, model.faultRules());
    });
    // Listening comes last, so no request can arrive before its route exists. The port stored is
    // the one obtained, which matters when 0 was requested.
    m_port = listenOnLoopback(*m_server, m_requestedPort, m_listener);
    if (m_port <= 0) {
        // Dropping the server lets a later start() try again and makes stop() do nothing after a
        // failed start.
        m_server.reset();
        throw std::runtime_error("cannot listen on " + std::string(kLoopbackAddress) + ":" +
                                 std::to_string(m_requestedPort) + " for the control endpoint");
    }
}

void CControlFrontEnd::stop() {
    if (!m_server) {
        return;
    }
    // The listener works on *m_server, so the server may be destroyed only after this call.
    stopListening(*m_server, m_listener);
    m_server.reset();
}

}  // namespace bmxemu
