/*
 * Plays the driver's side of the model: connections open a numbered device, write requests, read
 * replies and then close or hang up. A write passes the fault rules and respond, whose replies
 * join the connection's pending queue; handOver moves them into an answer at once or leaves them
 * for later reads. One recursive mutex is held through each channel call, so a packet handler
 * running inside a write can call the model's locking methods again. Writes and reads need an
 * earlier open on the same connection, and a device has one holder at a time.
 */
#include "channel/CBmxModelChannel.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "core/ControllerProtocol.h"
#include "model/CBmxScenario.h"

namespace bmxemu {

namespace {

constexpr int kMaxDeviceNumber = 99;
constexpr uint16_t kStaleSequenceBase = 0x5A00;
constexpr uint16_t kStaleLength = 16;
constexpr uint16_t kStaleCommand = 0x0FFF;

// what one answer can carry, its header and each packet's length field included
constexpr size_t kAnswerBudget =
    ControllerProtocol::kMaxAnswerBytes - ControllerProtocol::kAnswerHeaderBytes;

// Index 0 gives sequence 0x5A00 and index 2 gives 0x5A02, written over the field at byte 2, so
// leftovers can be told apart.
std::string stalePacket(int index) {
    Packet earlier;
    std::string packet = makeReply(earlier, kStaleCommand, kStaleLength);
    putU16(packet, 2, uint16_t(kStaleSequenceBase + index));
    return packet;
}

// A fault answer other than "busy" or "denied" becomes EIO, so an unfamiliar word still makes the
// open fail.
int openErrorOf(const std::string& answer) {
    if (answer == "busy") {
        return EBUSY;
    }
    if (answer == "denied") {
        return EACCES;
    }
    return EIO;
}

JournalEntry channelEntry(const char* event, int device, uint64_t connection) {
    JournalEntry entry;
    entry.face = "channel";
    entry.event = event;
    entry.device = device;
    entry.connection = connection;
    return entry;
}

}  // namespace

// Hands out the live store and takes no lock itself; a packet handler already runs under the lock
// that channelWrite took.
CBlobStore& CBmxModel::blobs() {
    return m_channelState->blobs;
}

CEventLog& CBmxModel::eventLog() {
    return m_channelState->eventLog;
}

// Builds everything in locals and stores it at the end, so a failed check leaves the model as it
// was. Settings left out fall back to the ChannelSettings defaults, not to the values in force,
// while missing devices keep the present table.
void CBmxModel::applyChannel(const Json::Value& channel) {
    const std::string where = "scenario.channel";
    checkMembers(channel, {"devices", "poll", "readWaitMs"}, where);
    ChannelSettings settings;
    settings.poll = memberBool(channel, "poll", settings.poll, where);
    settings.readWaitMs = uint32_t(memberInt(channel, "readWaitMs", settings.readWaitMs, where));
    std::map<int, DeviceState> devices;
    const Json::Value& given = channel["devices"];
    auto addDevice = [&](const DeviceState& device) {
        if (device.number < 0 || device.number > kMaxDeviceNumber) {
            throw std::invalid_argument(where + ".devices: numbers run from 0 to " +
                                        std::to_string(kMaxDeviceNumber));
        }
        // A number given twice keeps the later entry.
        devices[device.number] = device;
    };
    // A count of 100 is the largest that passes: 101 reaches number 100, which addDevice refuses.
    // A count of 0 leaves no devices, unlike a missing member.
    if (given.isIntegral()) {
        // a count: devices 0 to n - 1
        for (int i = 0; i < given.asInt(); ++i) {
            DeviceState device;
            device.number = i;
            addDevice(device);
        }
    } else if (given.isArray()) {
        for (Json::ArrayIndex i = 0; i < given.size(); ++i) {
            const std::string at = where + ".devices[" + std::to_string(i) + "]";
            DeviceState device;
            if (given[i].isIntegral()) {
                device.number = given[i].asInt();
            } else {
                checkMembers(given[i], {"number", "access", "stale"}, at);
                // A missing number becomes -1, which addDevice refuses, so the member is in effect
                // required.
                device.number = int(memberInt(given[i], "number", -1, at));
                const std::string access = memberText(given[i], "access", "ok", at);
                if (access != "ok" && access != "denied") {
                    throw std::invalid_argument(at + ".access must be \"ok\" or \"denied\"");
                }
                device.denied = access == "denied";
                device.stale = int(memberInt(given[i], "stale", 0, at));
            }
            addDevice(device);
        }
    } else if (!given.isNull()) {
        throw std::invalid_argument(where + ".devices must be a count or a list");
    }
    if (!given.isNull()) {
        // a device kept across the change stays with whoever has it open
        for (auto& [number, device] : devices) {
            const auto old = m_channelState->devices.find(number);
            if (old != m_channelState->devices.end()) {
                // Without this the holder would go back to 0, and a second connection could open a
                // device still in use.
                device.holder = old->second.holder;
            }
        }
        m_channelState->devices = devices;
    }
    m_channelState->settings = settings;
}

CEventLog CBmxModel::eventLogState() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_channelState->eventLog;
}

// The copy has its own maps and strings, so later packets do not change it.
CBlobStore CBmxModel::blobState() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_channelState->blobs;
}

// Drops each feeder of this name, however many there are. erase returns the next element, which is
// why the loop head has no step of its own.
void CBmxModel::forgetFeeder(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto feeder = m_channelState->eventLog.feeders.begin();
         feeder != m_channelState->eventLog.feeders.end();) {
        feeder = feeder->second.name == name ? m_channelState->eventLog.feeders.erase(feeder)
                                             : std::next(feeder);
    }
}

std::vector<int> CBmxModel::deviceNumbers() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<int> numbers;
    for (const auto& entry : m_channelState->devices) {
        numbers.push_back(entry.first);
    }
    return numbers;
}

// Hands pending replies to the answer, as many as it can carry. While a read
// fault could still fire, replies wait for the reads themselves, one each,
// so that every read reaches the rules.
void CBmxModel::handOver(Connection& connection, ChannelAnswer& answer, bool onePacket) {
    size_t budget = kAnswerBudget;
    while (!connection.pending.empty()) {
        const size_t size =
            ControllerProtocol::kAnswerPacketHeaderBytes + connection.pending.front().size();
        // The first packet that does not fit ends the loop even if a smaller one waits behind it,
        // so replies keep their order.
        if (size > budget) {
            break;
        }
        budget -= size;
        answer.packets.push_back(std::move(connection.pending.front()));
        connection.pending.pop_front();
        if (onePacket) {
            break;
        }
    }
}

// Refusals come in a fixed order: already open, no such device, fault rule, denied, busy. A rule
// therefore covers a denied or held device but not an absent one. The connection's record is
// created even if the open fails, and stays until close or hangup.
ChannelAnswer CBmxModel::channelOpen(int device, uint64_t connectionId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    JournalEntry entry = channelEntry("open", device, connectionId);
    ChannelAnswer answer;
    Connection& connection = m_channelState->connections[connectionId];
    connection.device = device;
    const auto found = m_channelState->devices.find(device);
    FaultCall call;
    call.event = FaultEvent::Open;
    call.device = device;
    const std::optional<FaultRule> fault = m_faults.match(call);
    if (connection.open) {
        answer.error = EINVAL;
        entry.result = "bad-request";
    } else if (found == m_channelState->devices.end()) {
        answer.error = ENXIO;
        entry.result = "absent";
    } else if (fault) {
        answer.error = openErrorOf(fault->answer);
        entry.result = fault->answer;
        entry.fault = fault->answer;
        entry.rule = fault->id;
    } else if (found->second.denied) {
        answer.error = EACCES;
        entry.result = "denied";
    } else if (found->second.holder != 0) {
        answer.error = EBUSY;
        entry.result = "busy";
    } else {
        DeviceState& state = found->second;
        // Holder 0 means the device is free, so a connection id must not be 0.
        state.holder = connectionId;
        connection.open = true;
        // Leftovers queue ahead of any real reply and may already travel in the answer to this
        // open. The count is then cleared, so the next holder does not meet them.
        for (int i = 0; i < state.stale; ++i) {
            connection.pending.push_back(stalePacket(i));
        }
        state.stale = 0;
        answer.flags = m_channelState->settings.poll ? ControllerProtocol::kOpenFlagPoll : 0;
        return succeed(connection, device, entry, answer);
    }
    m_journal.append(std::move(entry));
    return answer;
}

// The common end of an open or write that worked. While a read fault is armed the replies stay
// pending, and entry.replies is 0 because it counts what was handed over, not what waits. The
// entry is moved into the journal, so callers must not use it afterwards.
ChannelAnswer CBmxModel::succeed(Connection& connection, int device, JournalEntry& entry,
                                 ChannelAnswer& answer) {
    entry.result = "ok";
    if (!m_faults.armed(FaultEvent::Read, device)) {
        handOver(connection, answer, false);
    }
    entry.replies = int(answer.packets.size());
    m_journal.append(std::move(entry));
    // what the packet's answer asked of the model comes after the packet
    for (JournalEntry& deferred : m_deferred) {
        m_journal.append(std::move(deferred));
    }
    m_deferred.clear();
    return answer;
}

// On null the error is set and the entry already moved into the journal, so the caller must return
// the answer at once. The pointer holds until release erases the connection; std::map does not
// move its elements when others come and go.
CBmxModel::Connection* CBmxModel::openConnection(uint64_t connectionId, JournalEntry& entry,
                                                 ChannelAnswer& answer) {
    const auto found = m_channelState->connections.find(connectionId);
    if (found != m_channelState->connections.end() && found->second.open) {
        return &found->second;
    }
    // nothing opened on this connection: no write or read
    answer.error = EBADF;
    entry.result = "bad-request";
    m_journal.append(std::move(entry));
    return nullptr;
}

ChannelAnswer CBmxModel::channelWrite(int device, uint64_t connectionId, const uint8_t* data,
                                      size_t length) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    JournalEntry entry = channelEntry("write", device, connectionId);
    // one buffer for every request: no allocation per packet once it has grown
    Packet& request = m_channelState->request;
    request.bytes.assign(reinterpret_cast<const char*>(data), length);
    // If bodies are not kept, the header alone is; assign stops early for a request shorter than
    // that.
    entry.body.assign(request.bytes, 0, m_journal.keepsBodies() ? length : kHeaderBytes);
    entry.length = length;
    ChannelAnswer answer;
    Connection* open = openConnection(connectionId, entry, answer);
    if (open == nullptr) {
        return answer;
    }
    Connection& connection = *open;
    FaultCall call;
    call.event = FaultEvent::Write;
    call.device = device;
    call.service = request.hasHeader() ? request.service() : -1;
    call.command = request.hasHeader() ? request.command() : -1;
    const std::optional<FaultRule> fault = m_faults.match(call);
    // Other rules shape the replies and go on to respond. Here nothing is dispatched, and replies
    // already pending stay.
    if (fault && (fault->answer == "busy" || fault->answer == "io-error")) {
        // the write itself fails: the controller never sees the packet
        answer.error = fault->answer == "busy" ? EBUSY : EIO;
        entry.result = fault->answer;
        entry.fault = fault->answer;
        entry.rule = fault->id;
        m_journal.append(std::move(entry));
        return answer;
    }
    m_connectionId = connectionId;
    // Cleared first so that just the time noted during this packet counts. It is capped to fit 32
    // bits: 5000000000 would be reported as 4294967295.
    m_longerMs = 0;
    std::vector<std::string> replies = respond(connection, request, entry, fault);
    for (std::string& reply : replies) {
        connection.pending.push_back(std::move(reply));
    }
    answer.tookMs = uint32_t(std::min<int64_t>(m_longerMs, UINT32_MAX));
    m_longerMs = 0;
    return succeed(connection, device, entry, answer);
}

// Nothing sleeps here: the time a read would take is reported in tookMs, so the lock is not held
// for it. A faulted read leaves the pending replies in place for the next one.
ChannelAnswer CBmxModel::channelRead(int device, uint64_t connectionId, uint32_t waitMs,
                                     bool poll) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    JournalEntry entry = channelEntry("read", device, connectionId);
    entry.waitMs = waitMs;
    entry.poll = poll;
    ChannelAnswer answer;
    Connection* open = openConnection(connectionId, entry, answer);
    if (open == nullptr) {
        return answer;
    }
    Connection& connection = *open;
    // a poll that finds nothing takes its whole wait, a bare read the driver's own
    const uint32_t nothingTakes =
        poll ? waitMs : std::min(waitMs, m_channelState->settings.readWaitMs);
    FaultCall call;
    call.event = FaultEvent::Read;
    call.device = device;
    const std::optional<FaultRule> fault = m_faults.match(call);
    if (fault) {
        entry.fault = fault->answer;
        entry.rule = fault->id;
        entry.result = fault->answer;
        if (fault->answer == "nothing-ready") {
            answer.error = EAGAIN;
            // With a wait of 500 and readWaitMs at 20, a poll reports 500 and a bare read 20.
            answer.tookMs = nothingTakes;
        } else {
            answer.error = EIO;
        }
    } else if (connection.pending.empty()) {
        answer.error = EAGAIN;
        answer.tookMs = nothingTakes;
        entry.result = "nothing-ready";
    } else {
        handOver(connection, answer, m_faults.armed(FaultEvent::Read, device));
        entry.result = "ok";
    }
    entry.replies = int(answer.packets.size());
    m_journal.append(std::move(entry));
    return answer;
}

// Frees the device only for its holder: a connection refused as busy also ends here and must not
// free it under the other. Erasing the record discards unread replies and the secure session, so a
// later open on the same id starts afresh.
void CBmxModel::release(int device, uint64_t connectionId) {
    const auto state = m_channelState->devices.find(device);
    if (state != m_channelState->devices.end() && state->second.holder == connectionId) {
        state->second.holder = 0;
    }
    m_channelState->connections.erase(connectionId);
}

// Succeeds even if nothing was open, and asks no fault rule.
ChannelAnswer CBmxModel::channelClose(int device, uint64_t connectionId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    JournalEntry entry = channelEntry("close", device, connectionId);
    entry.result = "ok";
    release(device, connectionId);
    m_journal.append(std::move(entry));
    return ChannelAnswer();
}

// After a proper close the record is gone and nothing happens; after a failed open it is removed
// without a journal entry.
void CBmxModel::channelHangup(int device, uint64_t connectionId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto found = m_channelState->connections.find(connectionId);
    if (found == m_channelState->connections.end()) {
        return;
    }
    if (found->second.open) {
        JournalEntry entry = channelEntry("hangup", device, connectionId);
        entry.result = "ok";
        m_journal.append(std::move(entry));
    }
    release(device, connectionId);
}

}  // namespace bmxemu
