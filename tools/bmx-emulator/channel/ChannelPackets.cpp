/*
 * Answers the basic command-service requests of the channel: status, ping and controller
 * information. Each handler builds a reply of fixed length from the request and appends it to the
 * list it is given; only the status reply is filled from the model's facts.
 * registerChannelPackets() ties the handlers to their command numbers.
 */
#include "channel/ChannelPackets.h"

#include "model/CBmxModel.h"

namespace bmxemu {

namespace {

constexpr uint8_t kCommandService = 0;
constexpr uint16_t kStatusCommand = 0x0002;
constexpr uint16_t kPingCommand = 0x0FFF;
constexpr uint16_t kInformationCommand = 0x0124;
constexpr uint16_t kInformationLength = 24;
constexpr uint16_t kStatusLength = 100;
constexpr uint16_t kPingLength = 16;
constexpr size_t kStatusOffset = 8;
constexpr size_t kMinorOffset = 16;
constexpr size_t kMajorOffset = 17;
constexpr size_t kDateOffset = 20;  // the upper half of the u32 at 18
constexpr size_t kFamilyOffset = 68;
constexpr size_t kGenerationOffset = 71;
constexpr size_t kSecurityStateOffset = 72;
// family codes 0 to 5 name generations 1 to 3; any other defers to the generation byte
constexpr int kFamilyOfNewer = 6;

// A family of 0 or more in the facts wins. A negative one means it is worked out from the
// generation: -1 with generation 2 gives 4, and with generation 4 it gives 6, which sends the host
// to the generation byte.
int familyOf(const ControllerFacts& facts) {
    if (facts.family >= 0) {
        return facts.family;
    }
    switch (facts.generation) {
        case 1:
            return 0;
        case 2:
            return 4;
        case 3:
            return 5;
        default:
            return kFamilyOfNewer;
    }
}

void status(CBmxModel& model, const Packet& request, std::vector<std::string>& replies) {
    // One copy of the facts serves the whole reply, so its fields describe the same state.
    const ControllerFacts facts = model.facts();
    std::string reply = makeReply(request, kStatusCommand, kStatusLength);
    putU32(reply, kStatusOffset, 0);
    reply[kMinorOffset] = char(facts.firmwareMinor);
    reply[kMajorOffset] = char(facts.firmwareMajor);
    putU16(reply, kDateOffset, facts.firmwareDate);
    // Family and generation are both sent, since family 6 alone does not tell which generation it
    // is.
    reply[kFamilyOffset] = char(familyOf(facts));
    reply[kGenerationOffset] = char(facts.generation);
    reply[kSecurityStateOffset] = char(facts.securityState);
    replies.push_back(reply);
}

void ping(CBmxModel&, const Packet& request, std::vector<std::string>& replies) {
    replies.push_back(makeReply(request, kPingCommand, kPingLength));
}

// the controller's information: nothing the host reads but the status
void information(CBmxModel&, const Packet& request, std::vector<std::string>& replies) {
    replies.push_back(makeReply(request, kInformationCommand, kInformationLength));
}

}  // namespace

void registerChannelPackets(CBmxModel& model) {
    model.registerPacketHandler(kCommandService, kStatusCommand, status);
    model.registerPacketHandler(kCommandService, kPingCommand, ping);
    model.registerPacketHandler(kCommandService, kInformationCommand, information);
}

}  // namespace bmxemu
