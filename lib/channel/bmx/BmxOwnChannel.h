#ifndef ORQ_BMXOWNCHANNEL_H
#define ORQ_BMXOWNCHANNEL_H

#include "plnk/Plnk.h"
#include "plnk/PlnkChannel.h"

namespace BMX {

// Runs the operation on the caller's channel, or, when there is none, on a
// channel of its own for the duration of the call (the channel module held
// meanwhile).
template <class Operation>
auto OnChannel(PLNK::Channel* channel, Operation operation) {
    if (channel != nullptr) {
        return operation(channel);
    }
    PlnkInitialize(nullptr);
    auto result = [&] {
        PLNK::Channel own{int(kPlnkKindDefault)};
        auto outcome = operation(&own);
        own.Close();
        return outcome;
    }();
    PlnkTerminate();
    return result;
}

}  // namespace BMX

#endif  // ORQ_BMXOWNCHANNEL_H
