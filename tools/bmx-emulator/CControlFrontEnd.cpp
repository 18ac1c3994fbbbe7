/*
 * Serves the fault rules of a model over HTTP on the loopback address, with JSON in both
 * directions. start registers the routes, binds the port on the calling thread and then listens on
 * a thread of its own; stop ends and joins that thread. The handlers hold no state themselves:
 * they call the model and turn its std::invalid_argument into a 400 answer with the reason.
 */
#include "CControlFrontEnd.h"

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>

#include "CBmxModel.h"
#include "CBmxScenario.h"
#include "RedfishExchange.h"

namespace bmxemu {

namespace {

constexpr const char* kListenAddress = "127.0.0.1";
constexpr const char* kJsonType = "application/json";
// real time: how long start waits for the listening thread to run
constexpr auto kStartLimit = std::chrono::seconds(10);

void answerJson(httplib::Response& response, int status, const Json::Value& body) {
    response.status = status;
    response.set_content(jsonText(body), kJsonType);
}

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

// The route patterns capture 1 to 15 digits, so stoll always finds a number and cannot overflow:
// the largest is 999999999999999.
int64_t idOf(const httplib::Request& request) {
    return std::stoll(request.matches[1].str());
}

}  // namespace

int CControlFrontEnd::parsePort(const Json::Value& value, const std::string& where) {
    checkMembers(value, {"port"}, where);
    const int64_t port = memberInt(value, "port", 0, where);
    // Checked before the narrowing to int, so a value such as 65536 is refused and not cut down.
    if (port < 0 || port > 65535) {
        throw std::invalid_argument(where + ".port runs from 0 (any) to 65535");
    }
    return int(port);
}

CControlFrontEnd::CControlFrontEnd(CBmxModel& model, int port)
    : m_model(model), m_requestedPort(port) {}

// A std::thread destroyed while still joinable ends the process, so the listener has to be joined
// first.
CControlFrontEnd::~CControlFrontEnd() {
    stop();
}

void CControlFrontEnd::start() {
    if (m_server) {
        return;
    }
    m_server = std::make_unique<httplib::Server>();
    // The handlers capture this reference, which names the model itself, so it stays valid after
    // start returns. The model must outlive the server.
    CBmxModel& model = m_model;
    m_server->Get("/faults", [&model](const httplib::Request&, httplib::Response& response) {
        answerJson(response, 200, model.faultRules());
    });
    m_server->Post("/faults", [&model](const httplib::Request& request,
                                       httplib::Response& response) {
        Json::Value rule;
        if (!bodyOf(request, response, rule)) {
            return;
        }
        try {
            Json::Value body(Json::objectValue);
            body["id"] = Json::Int64(model.addFault(rule));
            answerJson(response, 201, body);
        } catch (const std::invalid_argument& error) {
            refuse(response, 400, error.what());
        }
    });
    m_server->Put("/faults", [&model](const httplib::Request& request,
                                      httplib::Response& response) {
        Json::Value rules;
        if (!bodyOf(request, response, rules)) {
            return;
        }
        try {
            // The bare list is wrapped as a scenario with one part, so apply parses every rule
            // before it replaces any. One bad rule gives a 400 and the former list stays.
            Json::Value scenario(Json::objectValue);
            scenario["faults"] = rules;
            model.apply(scenario);
            answerJson(response, 200, model.faultRules());
        } catch (const std::invalid_argument& error) {
            refuse(response, 400, error.what());
        }
    });
    m_server->Put(R"(/faults/(\d{1,15}))", [&model](const httplib::Request& request,
                                                   httplib::Response& response) {
        Json::Value rule;
        if (!bodyOf(request, response, rule)) {
            return;
        }
        try {
            if (model.replaceFault(idOf(request), rule)) {
                answerJson(response, 200, model.faultRules());
            } else {
                refuse(response, 404, "no rule has that id");
            }
        } catch (const std::invalid_argument& error) {
            refuse(response, 400, error.what());
        }
    });
    m_server->Delete(R"(/faults/(\d{1,15}))", [&model](const httplib::Request& request,
                                                      httplib::Response& response) {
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
    // bind_to_any_port returns the port it got, while bind_to_port returns only success, hence the
    // mapping to the requested port or -1. Binding before the thread starts means m_port is known,
    // and a failure can be thrown, when start returns.
    m_port = m_requestedPort == 0
                 ? m_server->bind_to_any_port(kListenAddress)
                 : (m_server->bind_to_port(kListenAddress, m_requestedPort) ? m_requestedPort : -1);
    if (m_port <= 0) {
        // Dropping the server lets a later start try again; otherwise the check at the top would
        // take it for started.
        m_server.reset();
        throw std::runtime_error("cannot listen on " + std::string(kListenAddress) + ":" +
                                 std::to_string(m_requestedPort) + " for the control endpoint");
    }
    m_listener = std::thread([this] {
        // With SIGPIPE blocked, writing to a connection the client has closed fails with an error
        // instead of ending the process. Threads started from this one inherit the mask.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        m_server->listen_after_bind();
    });
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    // httplib's stop acts on a running server, so without this wait a stop right after start could
    // have no effect and then hang in join. When the limit passes, start returns all the same.
    while (!m_server->is_running() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CControlFrontEnd::stop() {
    if (!m_server) {
        return;
    }
    // The order matters: the listening thread uses m_server until listen_after_bind returns, so
    // the server is destroyed only after the join.
    m_server->stop();
    if (m_listener.joinable()) {
        m_listener.join();
    }
    m_server.reset();
}

}  // namespace bmxemu
