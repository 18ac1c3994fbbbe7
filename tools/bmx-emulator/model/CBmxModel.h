#ifndef ORQ_BMXEMU_CBMXMODEL_H
#define ORQ_BMXEMU_CBMXMODEL_H

#include <json/json.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/CBmxIdentity.h"
#include "model/CBmxJournal.h"
#include "model/CControllerClock.h"
#include "model/CFaultTable.h"
#include "model/CRepository.h"
#include "model/PacketBytes.h"
#include "model/RedfishExchange.h"

namespace bmxemu {

// the state each face keeps in the model (channel/, redfish/)
class CBlobStore;
class CEventLog;
class CSecureSession;
class CRedfishStore;
class CSessionService;
class CTaskQueue;

// What the controller says about itself.
struct ControllerFacts {
    int generation = 5;
    int family = -1;  // -1: the family code that goes with the generation
    int firmwareMajor = 1;
    int firmwareMinor = 40;
    int securityState = 3;  // 3 "Production", 4 "High Security", 5 "FIPS", 6 "CNSA"
    // the firmware's date as the status reply packs it (0: none): day in bits
    // 1 to 5, month in bits 6 to 9, the year after 1990 in bits 10 to 15
    uint16_t firmwareDate = 0;
};

// One channel device of the driver.
struct DeviceState {
    int number = 0;
    bool denied = false;  // opening it fails with EACCES
    int stale = 0;        // packets an earlier user left, handed to the next opener
    uint64_t holder = 0;  // the connection that has it open; 0 when free
};

struct ChannelSettings {
    bool poll = true;            // the driver supports poll
    uint32_t readWaitMs = 2000;  // a bare read that finds nothing takes this long
};

// An account the controller's logins check.
struct Account {
    std::string user;
    std::string password;
    uint32_t privileges = 0x1FF;
};

// How the controller secures its channel (generation 5 and later).
struct SecuritySettings {
    CBmxIdentity::Kind certificate = CBmxIdentity::Kind::SelfSigned;
    bool rsa = false;  // the certificate's key: RSA 2048 instead of EC P-384
    std::vector<std::string> clientCertificates;  // DER of those a certificate login may use
};

// What one device call answers.
struct ChannelAnswer {
    int error = 0;  // the errno the call reports; 0 success
    uint8_t flags = 0;
    uint32_t tookMs = 0;               // how long the call took, on the caller's clock
    std::vector<std::string> packets;  // ready for the reads that follow
};

class CBmxModel;
using PacketHandler =
    std::function<void(CBmxModel& model, const Packet& request, std::vector<std::string>& replies)>;
using RedfishHandler =
    std::function<void(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer)>;

// The one model of the controller: its state and the rules of its faults.
// The front ends (the channel sockets, HTTPS) turn what arrives into calls
// here, and every call is journalled in arrival order. Calls are serialised
// by one lock, which packet and route handlers already hold when they run.
// What serves one face is defined in that face's folder
// (channel/CBmxModelChannel.cpp and CBmxModelPackets.cpp,
// redfish/CBmxModelRedfish.cpp), with the state it keeps; what spans both,
// its construction and a scenario, in CBmxModelScenario.cpp.
class CBmxModel {
public:
    explicit CBmxModel(CBmxJournal& journal);
    ~CBmxModel();

    // Takes the parts a scenario gives ("controller", "channel", "redfish",
    // "blobs", "repository", "faults", ...); each part given replaces what was
    // there. Throws std::invalid_argument.
    void apply(const Json::Value& scenario);

    // The fault rules while the emulator runs (the control endpoint's and a
    // test's in-process calls). A rule gets an id, which the journal names
    // beside every call it answered. Throw std::invalid_argument for a bad rule.
    int64_t addFault(const Json::Value& rule);
    // false when no rule has that id; the new rule counts its calls afresh
    bool replaceFault(int64_t id, const Json::Value& rule);
    bool removeFault(int64_t id);
    void clearFaults();
    // each rule as given, with its id and the calls it saw
    Json::Value faultRules() const;
    // Waits out a delay a rule put on an answer: ms on the controller's clock
    // (a test's virtual clock where it uses one), or until that rule was
    // removed or replaced, or stopWaiting was called. Called without the lock.
    void waitDelay(int64_t ruleInstance, int64_t ms);
    // every delay ends now, and later ones do not wait (the faces are closing)
    void stopWaiting();

    ControllerFacts facts() const;
    std::vector<int> deviceNumbers() const;
    CBmxJournal& journal() { return m_journal; }
    // the emulator's own certificate authority, for the host's trust store
    std::string certificateAuthorityPem() const;
    std::string channelCertificatePem() const;

    // for packet handlers, which run with the lock held: the secured state of
    // the connection whose packet they answer, the keys, the accounts
    CSecureSession& session() { return *m_session; }
    // a packet is being answered (session() is its connection's)
    bool answeringPacket() const { return m_session != nullptr; }
    // while one is: the login of its connection, for the Redfish service's
    // check of a request the packet carries
    bool packetLoggedIn() const;
    const std::string& packetSessionKey() const;
    const std::string& packetUser() const;
    CBmxIdentity& identity() { return m_identity; }
    const std::vector<Account>& accounts() const { return m_accounts; }
    bool knowsClientCertificate(const std::string& der) const;
    // the connection whose packet is being answered
    uint64_t currentConnection() const { return m_connectionId; }
    // adds a member to the journal entry of the packet being answered
    void note(const std::string& member, const Json::Value& value);
    // the answer to the packet being answered takes that much longer
    void takeLonger(int64_t ms) { m_longerMs += ms; }
    // the blob store, the repository and the event log, for packet handlers
    CBlobStore& blobs();
    CRepository& repository() { return m_repository; }
    CEventLog& eventLog();
    // the update service's scenario state and the controller's clock
    CTaskQueue& taskQueue();
    const CControllerClock& clock() const { return m_clock; }
    // a test's virtual clock in place of the shared or host clock (null:
    // back to them); taken under the model's lock. What the model stamped on
    // the clock before (the sessions' last use) keeps its age on the new one.
    void setClock(std::function<int64_t()> source);
    // how many virtual-media devices may hold an image at once
    int virtualMediaConnections() const { return m_virtualMediaConnections; }
    // the CD-ROM drive name under which the host sees the DVD device while
    // it holds an image; empty: the host sees none
    const std::string& virtualMediaHostDrive() const { return m_virtualMediaHostDrive; }
    // where the host mounts the floppy device's image as USB storage while
    // it holds one (empty: the host shows none), and the image's files
    const std::string& floppyMountPoint() const { return m_floppyMountPoint; }
    const std::map<std::string, std::string>& floppyFiles() const { return m_floppyFiles; }

    // what the event log and the blob store hold, for tests
    CEventLog eventLogState() const;
    CBlobStore blobState() const;
    // the controller forgets the feeders of that name, as after a restart of
    // its own: their handles are no longer known
    void forgetFeeder(const std::string& name);

    // Packets of the command and event-log services are answered by the
    // handler registered for their service id and command; a packet without
    // one gets an error packet.
    void registerPacketHandler(uint8_t service, uint16_t command, PacketHandler handler);
    // the handler registered (empty when none), for a test that wraps it
    PacketHandler packetHandler(uint8_t service, uint16_t command) const;

    // the channel face
    ChannelAnswer channelOpen(int device, uint64_t connection);
    ChannelAnswer channelWrite(int device, uint64_t connection, const uint8_t* data, size_t length);
    ChannelAnswer channelRead(int device, uint64_t connection, uint32_t waitMs, bool poll);
    ChannelAnswer channelClose(int device, uint64_t connection);
    // the connection went away without closing
    void channelHangup(int device, uint64_t connection);

    // The Redfish face. A request goes to the handler of the first route
    // registered for its method whose pattern matches its path ("{}" stands
    // for any one segment; compared as the store compares paths), and
    // otherwise to the stored resources. The fault rules come first.
    void registerRoute(const std::string& method, const std::string& pattern,
                       RedfishHandler handler);
    // the methods a resource of the controller's own answers (see CMethodTable)
    void allowMethods(const std::string& pattern, std::vector<std::string> methods);
    // what answers the requests no route takes (the stored resources when
    // none is set); it may hand them on to redfish().handle
    void setResourceHandler(RedfishHandler handler);
    // the handler set (empty when none), for a test that wraps it
    RedfishHandler resourceHandler() const;
    // one request, whichever face it came through; journalled with its answer
    RedfishAnswer redfishRequest(const RedfishRequest& request);
    // a face finished a TLS handshake on a connection (the versions the
    // client's hello offered; the client certificate's subject and DER,
    // empty when it sent none)
    void tlsHandshake(const std::string& face, uint64_t connection, const std::string& serverName,
                      const std::vector<std::string>& offeredVersions,
                      const std::string& clientCertificate,
                      const std::string& clientCertificateDer = std::string());
    // the DER of the client certificate a connection of the face presented; empty when none
    std::string clientCertificateOf(const std::string& face, uint64_t connection) const;
    // the open sessions and application accounts, for route handlers
    CSessionService& sessions();
    // the resources, for route handlers (which hold the lock) and families setting defaults
    CRedfishStore& redfish();

    // the error code of the error packet a command without a handler gets
    static constexpr uint32_t kUnknownCommandCode = 0xFFFF0001;
    // virtual-media devices that may hold an image at once, unless a scenario says
    static constexpr int kDefaultVirtualMediaConnections = 2;
    // the host's drive of the DVD device, unless a scenario says
    static constexpr const char* kDefaultVirtualMediaHostDrive = "sr0";
    // the host's USB mount point of the floppy device, unless a scenario says
    static constexpr const char* kDefaultFloppyMountPoint = "/vmfs/volumes/usbfloppy";

private:
    // channel/CBmxModelChannel.h
    struct Connection;
    struct ChannelState;
    // redfish/CBmxModelRedfish.h
    struct Route;
    struct RedfishState;

    void applyChannel(const Json::Value& channel);
    void applyController(const Json::Value& controller);
    void applyAccounts(const Json::Value& accounts);
    void applySecurity(const Json::Value& security);
    // the replies to a packet of the connection, decrypted and encrypted
    // where the connection is secured
    std::vector<std::string> respond(Connection& connection, const Packet& request,
                                     JournalEntry& entry, const std::optional<FaultRule>& fault);
    void answerRedfish(const RedfishRequest& request, RedfishAnswer& answer);
    void handOver(Connection& connection, ChannelAnswer& answer, bool onePacket);
    // a call that succeeded: what is pending goes with its answer, unless the
    // reads must fetch it; journalled
    ChannelAnswer succeed(Connection& connection, int device, JournalEntry& entry,
                          ChannelAnswer& answer);
    std::vector<std::string> dispatch(const Packet& request, const std::optional<FaultRule>& fault);
    void release(int device, uint64_t connection);
    // the connection's state when it has a device open; otherwise the entry
    // is journalled as a bad request and the answer says EBADF
    Connection* openConnection(uint64_t connection, JournalEntry& entry, ChannelAnswer& answer);

    mutable std::recursive_mutex m_mutex;
    CBmxJournal& m_journal;
    ControllerFacts m_facts;
    std::unique_ptr<ChannelState> m_channelState;
    std::unique_ptr<RedfishState> m_redfishState;
    CFaultTable m_faults;
    // delays wait on it; told when the rules change or the faces close
    std::condition_variable_any m_faultsChanged;
    bool m_stopWaiting = false;
    CBmxIdentity m_identity;
    SecuritySettings m_security;
    std::vector<Account> m_accounts;
    CSecureSession* m_session = nullptr;
    uint64_t m_connectionId = 0;
    // the entry of the packet being answered, and what its answer journals after it
    JournalEntry* m_entry = nullptr;
    std::vector<JournalEntry> m_deferred;
    int64_t m_longerMs = 0;
    CRepository m_repository;
    int m_virtualMediaConnections = kDefaultVirtualMediaConnections;
    std::string m_virtualMediaHostDrive = kDefaultVirtualMediaHostDrive;
    std::string m_floppyMountPoint = kDefaultFloppyMountPoint;
    std::map<std::string, std::string> m_floppyFiles;
    CControllerClock m_clock;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CBMXMODEL_H
