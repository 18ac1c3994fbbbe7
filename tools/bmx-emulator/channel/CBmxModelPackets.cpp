/*
 * Turns one request packet into its replies by calling the handler registered for its service and
 * command, with the secure session and the fault rules wrapped around that call. respond decides
 * whether the packet must be encrypted, opens it, checks session key and login, and then calls
 * dispatch. A fault rule shapes the replies before they are sealed and again afterwards. While
 * respond runs, m_session and m_entry point at the current session and journal entry.
 */
#include "channel/CBmxModelChannel.h"

namespace bmxemu {

namespace {

constexpr uint8_t kEncryptedFlag = 0x01;
constexpr uint32_t kAccessDeniedCode = 0xFFFF0004;
constexpr int kProductionState = 3;
constexpr uint16_t kCommandBits = 0x7FFF;
// a refused packet's reply: the header and the status word (and room behind it)
constexpr uint16_t kRefusalLength = 16;
constexpr size_t kStatusWordAt = 8;
constexpr size_t kCommandAt = 4;

// Packets of the command service travel encrypted on a secured connection,
// all but status, certificate, key agreement and ping.
bool isProtected(const Packet& request) {
    if (request.service() != 0) {
        return false;
    }
    // The top bit is masked off, so 0x8140 counts as 0x0140.
    switch (request.command() & kCommandBits) {
        case 0x0002:
        case 0x0140:
        case 0x0141:
        case 0x0FFF:
            return false;
        default:
            return true;
    }
}

bool isLogin(const Packet& request) {
    const uint16_t command = request.command() & kCommandBits;
    return command == 0x0078 || command == 0x014A;
}

// A negative length, or one not below the packet's size, leaves the packet whole.
void cut(std::string& packet, int64_t bytes) {
    if (bytes >= 0 && size_t(bytes) < packet.size()) {
        packet.resize(size_t(bytes));
    }
}

// What a fault rule does to the replies of a packet the controller took, in
// two stages: to the replies as the controller means them, and to the
// packets as they go out (after encryption, on a secured connection).
void applyReplyFault(const FaultRule& rule, const Packet& request,
                     std::vector<std::string>& replies) {
    // Dropping waits for applyWireFault, so on a secured connection the replies are still sealed
    // and use up their counter values.
    if (rule.answer == "drop") {
        return;
    }
    // If the handler ran, its effects on the model stay; just its replies are replaced.
    if (rule.answer == "error") {
        replies.assign(1, errorPacket(request, rule.code));
        return;
    }
    // A handler may answer nothing, and the rules below need a first reply to work on.
    if (replies.empty()) {
        replies.push_back(errorPacket(request, CBmxModel::kUnknownCommandCode));
    }
    std::string& reply = replies.front();
    if (rule.answer == "oversized") {
        reply.resize(size_t(rule.length), '\0');
        putU16(reply, 0, uint16_t(rule.length));
    } else if (rule.answer == "wrong-sequence") {
        std::vector<std::string> wrong;
        for (int64_t i = 0; i < rule.count; ++i) {
            std::string copy = reply;
            // For request sequence 10 and a count of 3, copies numbered 11, 12 and 13 go out first
            // and the unchanged reply follows.
            putU16(copy, 2, uint16_t(request.sequence() + 1 + i));
            wrong.push_back(copy);
        }
        replies.insert(replies.begin(), wrong.begin(), wrong.end());
    }
}

void applyWireFault(const FaultRule& rule, std::vector<std::string>& replies) {
    if (rule.answer == "drop") {
        replies.clear();
        return;
    }
    if (replies.empty()) {
        return;
    }
    // Without a stamp "clear" changes nothing here; respond has already left the replies unsealed.
    if (rule.answer == "clear" && rule.stamp >= 0) {
        for (std::string& reply : replies) {
            if (reply.size() >= kHeaderBytes) {
                putU16(reply, kCommandAt, uint16_t(rule.stamp));
            }
        }
        return;
    }
    std::string& reply = replies.front();
    if (rule.answer == "short" || rule.answer == "error" || rule.answer == "oversized") {
        cut(reply, rule.bytes);
    } else if (rule.answer == "corrupt") {
        // A negative position counts from the end: in a 64-byte reply -1 is byte 63, while -65
        // falls outside and changes nothing.
        const int64_t at = rule.at < 0 ? int64_t(reply.size()) + rule.at : rule.at;
        if (at >= 0 && at < int64_t(reply.size())) {
            reply[size_t(at)] = char(reply[size_t(at)] ^ 0x5A);
        }
    }
}

}  // namespace

// Valid only while a packet is being answered, since respond sets m_session and resets it to null;
// packetSessionKey and packetUser depend on it too.
bool CBmxModel::packetLoggedIn() const {
    return m_session->loggedIn();
}

const std::string& CBmxModel::packetSessionKey() const {
    return m_session->sessionKey();
}

const std::string& CBmxModel::packetUser() const {
    return m_session->user();
}

// Service and command share one key, the service above the low 16 bits: service 1 with command
// 0x0002 gives 0x10002. Registering a pair again replaces its handler.
void CBmxModel::registerPacketHandler(uint8_t service, uint16_t command, PacketHandler handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_channelState->handlers[uint32_t(service) << 16 | command] = std::move(handler);
}

// Returns a copy, or an empty handler for an unregistered pair, so check the result before calling
// it.
PacketHandler CBmxModel::packetHandler(uint8_t service, uint16_t command) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto found = m_channelState->handlers.find(uint32_t(service) << 16 | command);
    return found != m_channelState->handlers.end() ? found->second : PacketHandler();
}

std::vector<std::string> CBmxModel::dispatch(const Packet& request,
                                             const std::optional<FaultRule>& fault) {
    std::vector<std::string> replies;
    if (!request.hasHeader()) {
        return replies;  // nothing to answer
    }
    if (fault && fault->answer == "refuse") {
        // the command's status word alone; the controller does nothing
        std::string reply = makeReply(request, request.command(), kRefusalLength);
        putU32(reply, kStatusWordAt, fault->commandStatus);
        replies.push_back(reply);
        return replies;
    }
    const auto handler =
        m_channelState->handlers.find(uint32_t(request.service()) << 16 | request.command());
    if (handler == m_channelState->handlers.end()) {
        replies.push_back(errorPacket(request, kUnknownCommandCode));
    } else {
        handler->second(*this, request, replies);
    }
    return replies;
}

std::vector<std::string> CBmxModel::respond(Connection& connection, const Packet& request,
                                            JournalEntry& entry,
                                            const std::optional<FaultRule>& fault) {
    CSecureSession& session = connection.session;
    m_session = &session;
    m_entry = &entry;
    std::vector<std::string> replies;
    // Before keys exist every packet takes the clear path; afterwards just those without a header
    // and those isProtected exempts do.
    const bool secured = session.keyed() && request.hasHeader() && isProtected(request);
    if (!secured) {
        if (session.keyed()) {
            entry.secure = "clear";
        }
        replies = dispatch(request, fault);
    } else if ((request.flags() & kEncryptedFlag) == 0) {
        // This refusal skips the sealing below, so it uses up no counter value.
        entry.secure = "refused";
        replies.push_back(errorPacket(request, kAccessDeniedCode));
    } else if (!session.open(request.bytes, m_channelState->plain.bytes)) {
        entry.secure = "bad-tag";
        replies.push_back(errorPacket(request, kAccessDeniedCode));
    } else {
        entry.secure = "encrypted";
        entry.plain = m_channelState->plain.bytes;
        std::string& plain = m_channelState->plain.bytes;
        // The plaintext must end with a copy of the session key. The size is tested first because
        // the subtraction would wrap for a shorter packet.
        const bool keyMatches =
            plain.size() >= kHeaderBytes + CSecureSession::kSessionKeyBytes &&
            plain.compare(plain.size() - CSecureSession::kSessionKeyBytes,
                          CSecureSession::kSessionKeyBytes, session.sessionKey()) == 0;
        entry.sessionKey = keyMatches ? "match" : "mismatch";
        if (keyMatches) {
            // Handlers get the packet without the key, so the length field at byte 0 must be set
            // to the remaining size.
            plain.resize(plain.size() - CSecureSession::kSessionKeyBytes);
            putU16(plain, 0, uint16_t(plain.size()));
        }
        // above "Production" nothing but a login passes before one succeeded,
        // and Redfish requests, which the Redfish service refuses itself (401)
        const bool mayPass = session.loggedIn() || m_facts.securityState <= kProductionState ||
                             isLogin(m_channelState->plain) ||
                             carriesRedfish(m_channelState->plain);
        // Both must hold: even a login is turned away if its key copy is wrong.
        if (keyMatches && mayPass) {
            replies = dispatch(m_channelState->plain, fault);
        } else {
            replies.push_back(errorPacket(request, kAccessDeniedCode));
        }
    }
    if (fault) {
        // Runs on access-denied packets as well, so a rule can replace a refusal.
        applyReplyFault(*fault, request, replies);
        entry.fault = fault->answer;
        entry.rule = fault->id;
    }
    if (secured && entry.secure != "refused") {
        // "clear": the reply goes out as it is, but its counter value is used
        // up as though it had gone sealed
        const bool unsealed = fault && fault->answer == "clear";
        for (std::string& reply : replies) {
            std::string sealed = session.seal(reply);
            if (!unsealed) {
                reply = std::move(sealed);
            }
        }
    }
    if (fault) {
        applyWireFault(*fault, replies);
    }
    // The entry belongs to the caller and the session to its connection; pointers kept longer
    // could outlive both.
    m_session = nullptr;
    m_entry = nullptr;
    return replies;
}

}  // namespace bmxemu
