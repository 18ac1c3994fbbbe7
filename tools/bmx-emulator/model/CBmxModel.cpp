#include "model/CBmxModel.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "core/ControllerProtocol.h"
#include "model/CBmxScenario.h"
#include "redfish/RedfishRequestBody.h"
#include "redfish/RedfishSessions.h"

namespace bmxemu {

namespace {

constexpr int kMaxDeviceNumber = 99;
constexpr uint16_t kStaleSequenceBase = 0x5A00;
constexpr uint16_t kStaleLength = 16;
constexpr uint16_t kStaleCommand = 0x0FFF;
constexpr uint8_t kEncryptedFlag = 0x01;
constexpr uint32_t kAccessDeniedCode = 0xFFFF0004;
constexpr int kProductionState = 3;
// the year the status reply's firmware date counts from
constexpr int kFirstDateYear = 1990;
constexpr uint16_t kCommandBits = 0x7FFF;
// a refused packet's reply: the header and the status word (and room behind it)
constexpr uint16_t kRefusalLength = 16;
constexpr size_t kStatusWordAt = 8;

// Packets of the command service travel encrypted on a secured connection,
// all but status, certificate, key agreement and ping.
bool isProtected(const Packet& request) {
    if (request.service() != 0) {
        return false;
    }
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

std::string derOfPemFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    X509* certificate = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) {
        std::fclose(file);
    }
    unsigned char* der = nullptr;
    const int length = certificate != nullptr ? i2d_X509(certificate, &der) : -1;
    X509_free(certificate);
    if (length <= 0) {
        throw std::invalid_argument("scenario.security.clientCertificates: " + path +
                                    " is not a PEM certificate");
    }
    std::string bytes(reinterpret_cast<char*>(der), size_t(length));
    OPENSSL_free(der);
    return bytes;
}

// what one answer can carry, its header and each packet's length field included
constexpr size_t kAnswerBudget =
    ControllerProtocol::kMaxAnswerBytes - ControllerProtocol::kAnswerHeaderBytes;

std::string stalePacket(int index) {
    Packet earlier;
    std::string packet = makeReply(earlier, kStaleCommand, kStaleLength);
    putU16(packet, 2, uint16_t(kStaleSequenceBase + index));
    return packet;
}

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
    if (rule.answer == "drop") {
        return;
    }
    if (rule.answer == "error") {
        replies.assign(1, errorPacket(request, rule.code));
        return;
    }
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
    std::string& reply = replies.front();
    if (rule.answer == "short" || rule.answer == "error" || rule.answer == "oversized") {
        cut(reply, rule.bytes);
    } else if (rule.answer == "corrupt") {
        const int64_t at = rule.at < 0 ? int64_t(reply.size()) + rule.at : rule.at;
        if (at >= 0 && at < int64_t(reply.size())) {
            reply[size_t(at)] = char(reply[size_t(at)] ^ 0x5A);
        }
    }
}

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

CBmxModel::CBmxModel(CBmxJournal& journal) : m_journal(journal) {}

void CBmxModel::setClock(std::function<int64_t()> source) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_clock.setSource(std::move(source));
}

void CBmxModel::apply(const Json::Value& scenario) {
    checkMembers(scenario,
                 {"controller", "channel", "redfish", "faults", "journal", "https", "accounts",
                  "security", "blobs", "repository", "sessions", "appAccounts", "virtualMedia",
                  "updateService", "clock", "control"},
                 "scenario");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // checked whole before anything changes
    CFaultTable faults;
    if (scenario.isMember("faults")) {
        const Json::Value& rules = scenario["faults"];
        if (!rules.isArray()) {
            throw std::invalid_argument("scenario.faults must be a list of rules");
        }
        for (Json::ArrayIndex i = 0; i < rules.size(); ++i) {
            faults.add(FaultRule::parse(rules[i], "scenario.faults[" + std::to_string(i) + "]"));
        }
    }
    const Json::Value& redfish = scenario["redfish"];
    if (scenario.isMember("redfish")) {
        checkMembers(redfish, {"resources"}, "scenario.redfish");
        CRedfishStore::checkResources(redfish.get("resources", Json::Value(Json::objectValue)),
                                      "scenario.redfish.resources");
    }
    // checked and taken whole, or not at all
    CBlobStore blobs = m_blobs;
    if (scenario.isMember("blobs")) {
        blobs.load(scenario["blobs"], "scenario.blobs");
    }
    CRepository repository = m_repository;
    if (scenario.isMember("repository")) {
        repository.load(scenario["repository"], "scenario.repository");
    }
    CTaskQueue taskQueue = m_taskQueue;
    if (scenario.isMember("updateService")) {
        taskQueue.load(scenario["updateService"], "scenario.updateService");
    }
    std::string dateTime;
    if (scenario.isMember("clock")) {
        checkMembers(scenario["clock"], {"dateTime"}, "scenario.clock");
        dateTime = memberText(scenario["clock"], "dateTime", "", "scenario.clock");
        CControllerClock check;
        if (!check.setDateTime(dateTime)) {
            throw std::invalid_argument(
                "scenario.clock.dateTime must read as yyyy-MM-ddThh:mm:ssZ");
        }
    }
    CSessionService sessions = m_sessions;
    if (scenario.isMember("sessions")) {
        sessions.applySettings(scenario["sessions"]);
    }
    if (scenario.isMember("appAccounts")) {
        sessions.appAccounts() = CSessionService::parseAppAccounts(scenario["appAccounts"]);
    }
    if (scenario.isMember("controller")) {
        applyController(scenario["controller"]);
    }
    if (scenario.isMember("virtualMedia")) {
        const Json::Value& media = scenario["virtualMedia"];
        checkMembers(media, {"connections", "hostDrive", "floppyMountPoint", "floppyFiles"},
                     "scenario.virtualMedia");
        const int64_t connections = memberInt(media, "connections", kDefaultVirtualMediaConnections,
                                              "scenario.virtualMedia");
        if (connections < 0 || connections > 8) {
            throw std::invalid_argument("scenario.virtualMedia.connections must be 0 to 8");
        }
        m_virtualMediaConnections = int(connections);
        m_virtualMediaHostDrive =
            memberText(media, "hostDrive", kDefaultVirtualMediaHostDrive, "scenario.virtualMedia");
        if (m_virtualMediaHostDrive.find_first_of("/ \t\n") != std::string::npos ||
            m_virtualMediaHostDrive == "." || m_virtualMediaHostDrive == "..") {
            throw std::invalid_argument("scenario.virtualMedia.hostDrive must be a drive name");
        }
        m_floppyMountPoint = memberText(media, "floppyMountPoint", kDefaultFloppyMountPoint,
                                        "scenario.virtualMedia");
        if (!m_floppyMountPoint.empty() &&
            (m_floppyMountPoint.front() != '/' ||
             m_floppyMountPoint.find_first_of(" \t\n") != std::string::npos ||
             m_floppyMountPoint.find("..") != std::string::npos)) {
            throw std::invalid_argument(
                "scenario.virtualMedia.floppyMountPoint must be an absolute path");
        }
        m_floppyFiles.clear();
        const Json::Value& files = media["floppyFiles"];
        if (!files.isNull() && !files.isObject()) {
            throw std::invalid_argument("scenario.virtualMedia.floppyFiles must be an object");
        }
        for (const std::string& name :
             files.isObject() ? files.getMemberNames() : std::vector<std::string>()) {
            if (!files[name].isString() || name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos) {
                throw std::invalid_argument(
                    "scenario.virtualMedia.floppyFiles: file names to texts");
            }
            m_floppyFiles[name] = files[name].asString();
        }
    }
    m_blobs = std::move(blobs);
    m_repository = std::move(repository);
    if (scenario.isMember("appAccounts")) {
        for (const auto& [id, account] : m_sessions.appAccounts()) {
            m_redfish.remove("/redfish/v1/AccountService/Oem/Kdx/AppAccounts/" + id);
        }
    }
    m_sessions = std::move(sessions);
    if (scenario.isMember("redfish")) {
        m_redfish.load(redfish.get("resources", Json::Value(Json::objectValue)),
                       "scenario.redfish.resources");
    }
    if (scenario.isMember("redfish") || scenario.isMember("appAccounts")) {
        publishSessions(*this);
    }
    // the queue's items lie over the resources, its packages beside the repository's files
    if (scenario.isMember("updateService")) {
        m_taskQueue = std::move(taskQueue);
    }
    if (scenario.isMember("updateService") || scenario.isMember("redfish") ||
        scenario.isMember("repository")) {
        m_taskQueue.publish(*this);
    }
    if (scenario.isMember("clock")) {
        m_clock.setDateTime(dateTime);
    }
    if (scenario.isMember("channel")) {
        applyChannel(scenario["channel"]);
    }
    if (scenario.isMember("accounts")) {
        applyAccounts(scenario["accounts"]);
    }
    if (scenario.isMember("security")) {
        applySecurity(scenario["security"]);
    }
    if (scenario.isMember("faults")) {
        m_faults.takeRules(faults);
        m_faultsChanged.notify_all();
    }
}

void CBmxModel::applyController(const Json::Value& controller) {
    const std::string where = "scenario.controller";
    checkMembers(
        controller,
        {"generation", "family", "firmwareMajor", "firmwareMinor", "securityState", "firmwareDate"},
        where);
    ControllerFacts facts;
    facts.generation = int(memberInt(controller, "generation", facts.generation, where));
    facts.family = int(memberInt(controller, "family", facts.family, where));
    facts.firmwareMajor = int(memberInt(controller, "firmwareMajor", facts.firmwareMajor, where));
    facts.firmwareMinor = int(memberInt(controller, "firmwareMinor", facts.firmwareMinor, where));
    facts.securityState = int(memberInt(controller, "securityState", facts.securityState, where));
    const std::string date = memberText(controller, "firmwareDate", "", where);
    if (!date.empty()) {
        int year = 0;
        int month = 0;
        int day = 0;
        char end = 0;
        if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3 ||
            year < kFirstDateYear || year > kFirstDateYear + 63 || month < 1 || month > 12 ||
            day < 1 || day > 31) {
            throw std::invalid_argument(where + ".firmwareDate must be a date YYYY-MM-DD from " +
                                        std::to_string(kFirstDateYear) + " to " +
                                        std::to_string(kFirstDateYear + 63));
        }
        facts.firmwareDate = uint16_t((year - kFirstDateYear) << 10 | month << 6 | day << 1);
    }
    m_facts = facts;
}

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
        devices[device.number] = device;
    };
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
            const auto old = m_devices.find(number);
            if (old != m_devices.end()) {
                device.holder = old->second.holder;
            }
        }
        m_devices = devices;
    }
    m_channel = settings;
}

void CBmxModel::applyAccounts(const Json::Value& accounts) {
    if (!accounts.isArray()) {
        throw std::invalid_argument("scenario.accounts must be a list");
    }
    std::vector<Account> parsed;
    for (Json::ArrayIndex i = 0; i < accounts.size(); ++i) {
        const std::string where = "scenario.accounts[" + std::to_string(i) + "]";
        checkMembers(accounts[i], {"user", "password", "privileges"}, where);
        Account account;
        account.user = memberText(accounts[i], "user", "", where);
        account.password = memberText(accounts[i], "password", "", where);
        account.privileges =
            uint32_t(memberInt(accounts[i], "privileges", account.privileges, where));
        parsed.push_back(account);
    }
    m_accounts = parsed;
}

void CBmxModel::applySecurity(const Json::Value& security) {
    const std::string where = "scenario.security";
    checkMembers(security,
                 {"certificate", "certificateKey", "renewCertificate", "clientCertificates"},
                 where);
    SecuritySettings settings;
    const std::string kind = memberText(security, "certificate", "self-signed", where);
    if (kind == "issued") {
        settings.certificate = CBmxIdentity::Kind::Issued;
    } else if (kind == "default") {
        settings.certificate = CBmxIdentity::Kind::FactoryDefault;
    } else if (kind != "self-signed") {
        throw std::invalid_argument(
            where + ".certificate must be \"self-signed\", \"issued\" or \"default\"");
    }
    const std::string key = memberText(security, "certificateKey", "ec", where);
    if (key != "ec" && key != "rsa") {
        throw std::invalid_argument(where + ".certificateKey must be \"ec\" or \"rsa\"");
    }
    settings.rsa = key == "rsa";
    const Json::Value& clients = security["clientCertificates"];
    if (!clients.isNull() && !clients.isArray()) {
        throw std::invalid_argument(where + ".clientCertificates must be a list of PEM files");
    }
    for (Json::ArrayIndex i = 0; i < clients.size(); ++i) {
        if (!clients[i].isString()) {
            throw std::invalid_argument(where + ".clientCertificates holds file names");
        }
        settings.clientCertificates.push_back(derOfPemFile(clients[i].asString()));
    }
    // the same certificate stays across changes, unless it is asked to change
    if (settings.certificate != m_security.certificate || settings.rsa != m_security.rsa ||
        memberBool(security, "renewCertificate", false, where)) {
        m_identity.makeChannelCertificate(settings.certificate, settings.rsa);
    }
    m_security = settings;
}

void CBmxModel::note(const std::string& member, const Json::Value& value) {
    if (m_entry != nullptr) {
        m_entry->detail[member] = value;
    }
}

CEventLog CBmxModel::eventLogState() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_eventLog;
}

CBlobStore CBmxModel::blobState() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_blobs;
}

void CBmxModel::forgetFeeder(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto feeder = m_eventLog.feeders.begin(); feeder != m_eventLog.feeders.end();) {
        feeder = feeder->second.name == name ? m_eventLog.feeders.erase(feeder) : std::next(feeder);
    }
}

bool CBmxModel::knowsClientCertificate(const std::string& der) const {
    for (const std::string& known : m_security.clientCertificates) {
        if (known == der) {
            return true;
        }
    }
    return false;
}

std::string CBmxModel::certificateAuthorityPem() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_identity.certificateAuthorityPem();
}

std::string CBmxModel::channelCertificatePem() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_identity.channelCertificatePem();
}

ControllerFacts CBmxModel::facts() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_facts;
}

std::vector<int> CBmxModel::deviceNumbers() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<int> numbers;
    for (const auto& entry : m_devices) {
        numbers.push_back(entry.first);
    }
    return numbers;
}

void CBmxModel::registerPacketHandler(uint8_t service, uint16_t command, PacketHandler handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_handlers[uint32_t(service) << 16 | command] = std::move(handler);
}

PacketHandler CBmxModel::packetHandler(uint8_t service, uint16_t command) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto found = m_handlers.find(uint32_t(service) << 16 | command);
    return found != m_handlers.end() ? found->second : PacketHandler();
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
    const auto handler = m_handlers.find(uint32_t(request.service()) << 16 | request.command());
    if (handler == m_handlers.end()) {
        replies.push_back(errorPacket(request, kUnknownCommandCode));
    } else {
        handler->second(*this, request, replies);
    }
    return replies;
}

// Hands pending replies to the answer, as many as it can carry. While a read
// fault could still fire, replies wait for the reads themselves, one each,
// so that every read reaches the rules.
void CBmxModel::handOver(Connection& connection, ChannelAnswer& answer, bool onePacket) {
    size_t budget = kAnswerBudget;
    while (!connection.pending.empty()) {
        const size_t size =
            ControllerProtocol::kAnswerPacketHeaderBytes + connection.pending.front().size();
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

ChannelAnswer CBmxModel::channelOpen(int device, uint64_t connectionId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    JournalEntry entry = channelEntry("open", device, connectionId);
    ChannelAnswer answer;
    Connection& connection = m_connections[connectionId];
    connection.device = device;
    const auto found = m_devices.find(device);
    FaultCall call;
    call.event = FaultEvent::Open;
    call.device = device;
    const std::optional<FaultRule> fault = m_faults.match(call);
    if (connection.open) {
        answer.error = EINVAL;
        entry.result = "bad-request";
    } else if (found == m_devices.end()) {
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
        state.holder = connectionId;
        connection.open = true;
        for (int i = 0; i < state.stale; ++i) {
            connection.pending.push_back(stalePacket(i));
        }
        state.stale = 0;
        answer.flags = m_channel.poll ? ControllerProtocol::kOpenFlagPoll : 0;
        return succeed(connection, device, entry, answer);
    }
    m_journal.append(std::move(entry));
    return answer;
}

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

CBmxModel::Connection* CBmxModel::openConnection(uint64_t connectionId, JournalEntry& entry,
                                                 ChannelAnswer& answer) {
    const auto found = m_connections.find(connectionId);
    if (found != m_connections.end() && found->second.open) {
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
    Packet& request = m_request;
    request.bytes.assign(reinterpret_cast<const char*>(data), length);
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
    m_longerMs = 0;
    std::vector<std::string> replies = respond(connection, request, entry, fault);
    for (std::string& reply : replies) {
        connection.pending.push_back(std::move(reply));
    }
    answer.tookMs = uint32_t(std::min<int64_t>(m_longerMs, UINT32_MAX));
    m_longerMs = 0;
    return succeed(connection, device, entry, answer);
}

std::vector<std::string> CBmxModel::respond(Connection& connection, const Packet& request,
                                            JournalEntry& entry,
                                            const std::optional<FaultRule>& fault) {
    CSecureSession& session = connection.session;
    m_session = &session;
    m_entry = &entry;
    std::vector<std::string> replies;
    const bool secured = session.keyed() && request.hasHeader() && isProtected(request);
    if (!secured) {
        if (session.keyed()) {
            entry.secure = "clear";
        }
        replies = dispatch(request, fault);
    } else if ((request.flags() & kEncryptedFlag) == 0) {
        entry.secure = "refused";
        replies.push_back(errorPacket(request, kAccessDeniedCode));
    } else if (!session.open(request.bytes, m_plain.bytes)) {
        entry.secure = "bad-tag";
        replies.push_back(errorPacket(request, kAccessDeniedCode));
    } else {
        entry.secure = "encrypted";
        entry.plain = m_plain.bytes;
        std::string& plain = m_plain.bytes;
        const bool keyMatches =
            plain.size() >= kHeaderBytes + CSecureSession::kSessionKeyBytes &&
            plain.compare(plain.size() - CSecureSession::kSessionKeyBytes,
                          CSecureSession::kSessionKeyBytes, session.sessionKey()) == 0;
        entry.sessionKey = keyMatches ? "match" : "mismatch";
        if (keyMatches) {
            plain.resize(plain.size() - CSecureSession::kSessionKeyBytes);
            putU16(plain, 0, uint16_t(plain.size()));
        }
        // above "Production" nothing but a login passes before one succeeded,
        // and Redfish requests, which the Redfish service refuses itself (401)
        const bool mayPass = session.loggedIn() || m_facts.securityState <= kProductionState ||
                             isLogin(m_plain) || carriesRedfish(m_plain);
        if (keyMatches && mayPass) {
            replies = dispatch(m_plain, fault);
        } else {
            replies.push_back(errorPacket(request, kAccessDeniedCode));
        }
    }
    if (fault) {
        applyReplyFault(*fault, request, replies);
        entry.fault = fault->answer;
        entry.rule = fault->id;
    }
    if (secured && entry.secure != "refused") {
        for (std::string& reply : replies) {
            reply = session.seal(reply);
        }
    }
    if (fault) {
        applyWireFault(*fault, replies);
    }
    m_session = nullptr;
    m_entry = nullptr;
    return replies;
}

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
    const uint32_t nothingTakes = poll ? waitMs : std::min(waitMs, m_channel.readWaitMs);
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

void CBmxModel::release(int device, uint64_t connectionId) {
    const auto state = m_devices.find(device);
    if (state != m_devices.end() && state->second.holder == connectionId) {
        state->second.holder = 0;
    }
    m_connections.erase(connectionId);
}

ChannelAnswer CBmxModel::channelClose(int device, uint64_t connectionId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    JournalEntry entry = channelEntry("close", device, connectionId);
    entry.result = "ok";
    release(device, connectionId);
    m_journal.append(std::move(entry));
    return ChannelAnswer();
}

void CBmxModel::channelHangup(int device, uint64_t connectionId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto found = m_connections.find(connectionId);
    if (found == m_connections.end()) {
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

namespace bmxemu {

namespace {

// the bytes of a damaged body: same length, no longer the JSON it was
void corrupt(std::string& body) {
    for (size_t i = 0; i < body.size(); i += 7) {
        body[i] = char(0xFF);
    }
}

// what a fault rule does to the answer of a request the model took
void applyDeliveryFault(const FaultRule& rule, RedfishAnswer& answer) {
    if (rule.answer == "delay") {
        answer.delivery.delayMs = rule.ms;
        answer.delivery.delayRule = rule.instance;
    } else if (rule.answer == "stall") {
        // the wait falls between the body's first bytes and the rest
        answer.delivery.stallBytes = rule.bytes;
        answer.delivery.delayMs = rule.ms;
        answer.delivery.delayRule = rule.instance;
    } else if (rule.answer == "short") {
        answer.delivery.shortBytes = rule.bytes;
    } else if (rule.answer == "corrupt") {
        corrupt(answer.body);
    } else if (rule.answer == "chunked") {
        answer.delivery.chunks = rule.chunks;
    } else if (rule.answer == "unframed") {
        answer.delivery.unframed = true;
    } else if (rule.answer == "endless-header") {
        answer.headers.insert(answer.headers.begin(),
                              {"X-Filler", std::string(size_t(rule.bytes), 'x')});
    }
}

}  // namespace

void CBmxModel::registerRoute(const std::string& method, const std::string& pattern,
                              RedfishHandler handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_routes.push_back({method, pathSegments(pattern), std::move(handler)});
}

void CBmxModel::allowMethods(const std::string& pattern, std::vector<std::string> methods) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_methods.allow(pattern, std::move(methods));
}

void CBmxModel::answerRedfish(const RedfishRequest& received, RedfishAnswer& answer) {
    // as a Redfish service judges a request: the session, the method, the
    // body, the properties; only then the resource
    if (!admitSession(*this, received, answer) || !m_methods.admitMethod(received, answer)) {
        return;
    }
    RedfishRequest decoded;
    bool wasEncoded = false;
    if (!acceptBody(received, decoded.body, wasEncoded, answer)) {
        return;
    }
    if (wasEncoded) {
        std::string body = std::move(decoded.body);
        decoded = received;
        decoded.body = std::move(body);
    }
    const RedfishRequest& request = wasEncoded ? decoded : received;
    const RedfishResource* current = m_redfish.find(request.target);
    if (!m_methods.admitProperties(request, current != nullptr ? &current->body : nullptr,
                                   answer)) {
        return;
    }
    const std::vector<std::string> path = pathSegments(pathOf(request.target));
    for (const Route& route : m_routes) {
        if (route.method == request.method && segmentsMatch(route.segments, path)) {
            route.handler(*this, request, answer);
            return;
        }
    }
    if (m_resourceHandler) {
        m_resourceHandler(*this, request, answer);
    } else {
        m_redfish.handle(request, answer);
    }
}

void CBmxModel::setResourceHandler(RedfishHandler handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_resourceHandler = std::move(handler);
}

RedfishAnswer CBmxModel::redfishRequest(const RedfishRequest& request) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    JournalEntry entry;
    entry.face = request.face;
    entry.event = "request";
    entry.connection = request.connection;
    entry.method = request.method;
    entry.path = request.target;
    entry.headers = request.headers;
    entry.body = request.body;
    entry.length = request.body.size();
    entry.overlapping = request.overlapping;
    entry.result = "ok";
    // an idle session is gone before anything may use it
    expireSessions(*this);
    const RequestClient client = clientOf(*this, request);
    FaultCall call;
    call.event = FaultEvent::Request;
    call.method = request.method;
    call.path = pathOf(request.target);
    call.knownSession = client.known;
    call.session = client.session;
    call.user = client.user;
    const std::optional<FaultRule> fault = m_faults.match(call);
    RedfishAnswer answer;
    if (fault && fault->answer == "drop") {
        answer.delivery.drop = true;
        answer.status = 0;
    } else if (fault && fault->answer == "status") {
        // the controller refuses in its own words; nothing changes
        answer.status = fault->status;
        if (fault->body.isString()) {
            answer.body = fault->body.asString();
        } else if (!fault->body.isNull()) {
            answer.setJson(fault->body);
        }
        for (const auto& [name, value] : fault->headers) {
            setHeader(answer.headers, name, value);
        }
        if (answer.status == 503 && headerValue(answer.headers, "Retry-After").empty()) {
            setHeader(answer.headers, "Retry-After", kRetryAfterSeconds);
        }
    } else {
        answerRedfish(request, answer);
        if (fault) {
            applyDeliveryFault(*fault, answer);
        }
    }
    if (fault) {
        entry.fault = fault->answer;
        entry.rule = fault->id;
        entry.result = fault->answer;
    }
    entry.status = answer.status;
    if (m_entry != nullptr) {
        m_deferred.push_back(std::move(entry));
    } else {
        m_journal.append(std::move(entry));
    }
    return answer;
}

void CBmxModel::tlsHandshake(const std::string& face, uint64_t connection,
                             const std::string& serverName, const std::string& clientCertificate,
                             const std::string& clientCertificateDer) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // a connection number is the client's port, which a later connection may reuse
    m_clientCertificates[{face, connection}] = clientCertificateDer;
    JournalEntry entry;
    entry.face = face;
    entry.event = "handshake";
    entry.connection = connection;
    entry.result = "ok";
    entry.serverName = serverName;
    entry.clientCertificate = clientCertificate;
    m_journal.append(std::move(entry));
}

std::string CBmxModel::clientCertificateOf(const std::string& face, uint64_t connection) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto found = m_clientCertificates.find({face, connection});
    return found == m_clientCertificates.end() ? std::string() : found->second;
}

}  // namespace bmxemu
