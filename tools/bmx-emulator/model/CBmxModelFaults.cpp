// The fault rules of a running emulator: added, replaced and cleared while
// requests come in, and the delays they put on answers.
#include <chrono>

#include "model/CBmxModel.h"

namespace bmxemu {

namespace {

// real time between two looks at the controller's clock while a delay runs
constexpr auto kDelayLook = std::chrono::milliseconds(5);

}  // namespace

int64_t CBmxModel::addFault(const Json::Value& rule) {
    FaultRule parsed = FaultRule::parse(rule, "fault");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int64_t id = m_faults.add(std::move(parsed));
    m_faultsChanged.notify_all();
    return id;
}

bool CBmxModel::replaceFault(int64_t id, const Json::Value& rule) {
    FaultRule parsed = FaultRule::parse(rule, "fault");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool replaced = m_faults.replace(id, std::move(parsed));
    m_faultsChanged.notify_all();
    return replaced;
}

bool CBmxModel::removeFault(int64_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool removed = m_faults.remove(id);
    m_faultsChanged.notify_all();
    return removed;
}

void CBmxModel::clearFaults() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_faults.clear();
    m_faultsChanged.notify_all();
}

Json::Value CBmxModel::faultRules() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Json::Value list(Json::arrayValue);
    for (const FaultRule& rule : m_faults.rules()) {
        list.append(faultRuleJson(rule));
    }
    return list;
}

void CBmxModel::waitDelay(int64_t ruleInstance, int64_t ms) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    // a test that sets another clock meanwhile moves the wait's end with it
    const int64_t movedBefore = m_clock.movedMs();
    const int64_t until = m_clock.nowMs() + ms;
    while (!m_stopWaiting && m_clock.nowMs() < until + (m_clock.movedMs() - movedBefore) &&
           m_faults.holdsInstance(ruleInstance)) {
        m_faultsChanged.wait_for(lock, kDelayLook);
    }
}

void CBmxModel::stopWaiting() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stopWaiting = true;
    m_faultsChanged.notify_all();
}

}  // namespace bmxemu
