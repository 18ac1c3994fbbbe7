#include "platform/CProcessState.h"

#include <vector>

namespace {

// built on first use: registrations run during static initialisation, in
// no order across files
std::vector<CProcessState::Reset>& resets() {
    static std::vector<CProcessState::Reset> s_resets;
    return s_resets;
}

}  // namespace

bool CProcessState::registerReset(Reset reset) {
    resets().push_back(reset);
    return true;
}

void CProcessState::resetAll() {
    for (const Reset reset : resets()) {
        reset();
    }
}
