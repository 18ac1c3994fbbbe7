/*
 * Checks how a channel encrypts its command packets, logs in, judges the controller's certificate
 * and refuses bad replies, with an emulated controller at the other end. A test starts the
 * emulator from a JSON scenario, gives credentials where the case needs them, creates a channel
 * and sends an echo command; this first exchange opens the device, agrees on keys and logs in. The
 * result code shows what the caller gets, the emulator's journal what was written to the device.
 * The fixture tracks the channel and the initialisations, and a test that calls the module
 * directly must keep both in step.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CEmulatorTest.h"
#include "TestPki.h"
#include "core/DebugLog.h"
#include "credentials/Credentials.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkCertificatePin.h"
#include "plnk/PlnkSecurity.h"

namespace {

// a command of the command service that the emulator, for these tests,
// answers with the request itself (status 0): a round trip that must be encrypted
constexpr uint16_t kEchoCommand = 0x0999;
constexpr uint16_t kCertificateCommand = 0x0140;
// Login and logout share this command; the first payload byte, at offset 8, is 1 in a logout.
constexpr uint16_t kLoginCommand = 0x0078;
constexpr const char* kOneDevice = R"("channel": {"devices": 1})";

// Parts are JSON members without outer braces: an empty string gives {"channel": {"devices": 1}},
// anything else follows after a comma inside the same object. A part should not bring a channel
// member of its own, since one is already there.
std::string scenario(const std::string& parts) {
    return std::string("{") + kOneDevice + (parts.empty() ? "" : ", " + parts) + "}";
}

}  // namespace

// The secured channel against the emulator's secured side: each test starts
// the emulator with a scenario, the module, and one channel.
class PlnkSecurityTest : public CEmulatorTest {
protected:
    // Closing a channel may still send a logout, so the channel and the module go first and the
    // base class last. The loop undoes each initialisation still counted, so that the module is
    // down before the next test.
    void TearDown() override {
        closeChannel();
        while (m_initialized > 0) {
            PlnkTerminate();
            --m_initialized;
        }
        CEmulatorTest::TearDown();
    }

    // a new controller, with a certificate of its own: nothing of an earlier one is pinned
    void start(const std::string& parts, bool withChannel = true) {
        // A pin left from an earlier emulator would make the first exchange with the new
        // certificate return 13.
        QFile::remove(pinFile());
        startEmulator(scenario(parts));
        emulator().model().registerPacketHandler(
            0, kEchoCommand,
            [](bmxemu::CBmxModel&, const bmxemu::Packet& request,
               std::vector<std::string>& replies) {
                // The copy keeps the request's header, so sequence number, command and service
                // already fit a reply; only the four status bytes at offset 8 are rewritten.
                std::string reply = request.bytes;
                bmxemu::putU32(reply, 8, 0);
                replies.push_back(reply);
            });
        PlnkInitialize(nullptr);
        ++m_initialized;
        if (withChannel) {
            // An ASSERT in a helper returns from the helper only: the calling test goes on with
            // the failure recorded.
            ASSERT_EQ(PlnkCreate(&m_channel), 0u);
        }
    }

    void closeChannel() {
        if (m_channel != nullptr) {
            PlnkClose(m_channel);
            m_channel = nullptr;
        }
    }

    // The controller's certificate is asked for while a channel is being prepared, so a test that
    // changes the certificate or the pin needs a new channel to see the effect.
    void reopen() {
        closeChannel();
        ASSERT_EQ(PlnkCreate(&m_channel), 0u);
    }

    // the echo command with a payload of that many bytes after the header
    PLNKERR echo(size_t payload = 24, std::vector<uint8_t>* replyOut = nullptr) {
        // 8 bytes of header plus the payload: the default 24 gives a packet of 32. The payload
        // must have at least 4 bytes, because the comparison below uses size - 12 as its length.
        std::vector<uint8_t> request(8 + payload);
        const PLNKHDR header = {uint16_t(request.size()), ++m_sequence, kEchoCommand, 0, 0};
        std::memcpy(request.data(), &header, sizeof header);
        // Bytes 8 to 11 stay 0, where the reply has its status. From 12 on the bytes vary with
        // their position, so a shifted or still encrypted payload does not compare equal.
        for (size_t i = 12; i < request.size(); ++i) {
            request[i] = uint8_t(i * 3);
        }
        std::vector<uint8_t> reply(4096);
        const PLNKERR result =
            PlnkPacketExchange(m_channel, request.data(), reply.data(), uint32_t(reply.size()));
        if (result == 0) {
            // the reply is the request as sent, decrypted
            const PLNKHDR got = PlnkHeaderOf(reply.data());
            EXPECT_EQ(got.PktLen, request.size());
            EXPECT_EQ(std::memcmp(reply.data() + 12, request.data() + 12, request.size() - 12), 0);
        }
        if (replyOut != nullptr) {
            *replyOut = reply;
        }
        return result;
    }

    // Clearing the structure leaves the fields that a password login does not use null. To be
    // called after start(), since credentials do not outlast the final terminate.
    void usePassword(const char* user, const char* password) {
        Credentials credentials;
        std::memset(&credentials, 0, sizeof credentials);
        credentials.CredentialType = kCredentialPassword;
        credentials.pszUserName = user;
        credentials.pszPassword = password;
        ASSERT_EQ(PlnkUseCredentials(&credentials), 0u);
    }

    // The length goes in as the size of the buffer and comes back as the size of the key. The 64
    // bytes are more than the expected 32, so a longer key would show in the result.
    QByteArray sessionKey() {
        uint8_t key[64] = {};
        uint32_t length = sizeof key;
        EXPECT_EQ(PlnkGetSessionKey(m_channel, key, &length), 0u);
        return QByteArray(reinterpret_cast<char*>(key), int(length));
    }

    // the writes of one command, oldest first
    std::vector<Json::Value> writesOf(uint16_t command, int service = 0) {
        std::vector<Json::Value> found;
        for (const Json::Value& write : journal("write")) {
            if (write["command"].asInt() == command && write["service"].asInt() == service) {
                found.push_back(write);
            }
        }
        return found;
    }

    QString pinFile() const { return rooted(kPlnkCertificatePinFile); }

    HCHANNEL m_channel = nullptr;
    // Initialisations not yet matched by a terminate. A test that calls PlnkInitialize() or
    // PlnkTerminate() itself has to adjust this, or TearDown leaves the module up or terminates
    // once too often.
    int m_initialized = 0;
    // Raised before each request, so that a late reply to an earlier request cannot pass for the
    // reply to this one.
    uint16_t m_sequence = 0x200;
};

// Generation 4 counts as having no security, and PlnkHasCredentials() is then true although none
// were given, because none are needed. The echo goes out as its plain 32 bytes, without the 48
// that encryption adds.
TEST_F(PlnkSecurityTest, GenerationFourRunsInTheClearWithoutAgreementOrLogin) {
    start(R"("controller": {"generation": 4})");
    EXPECT_EQ(PlnkIsSecuritySupported(), 0);
    EXPECT_TRUE(PlnkHasCredentials());
    EXPECT_EQ(echo(), 0u);
    EXPECT_TRUE(writesOf(kCertificateCommand).empty());
    EXPECT_TRUE(writesOf(kLoginCommand).empty());
    const std::vector<Json::Value> echoes = writesOf(kEchoCommand);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0]["length"].asInt(), 32);
    EXPECT_FALSE(echoes[0].isMember("secure"));
    uint8_t key[32];
    uint32_t length = sizeof key;
    // The buffer is large enough, so the error can only come from the absence of a session key.
    EXPECT_EQ(PlnkGetSessionKey(m_channel, key, &length), unsigned(EOPNOTSUPP));
}

// Follows one channel from login to logout. No channel is made by start(), so that the credentials
// are in place before the first exchange logs in.
TEST_F(PlnkSecurityTest, HighSecurityWithAPasswordEncryptsEveryCommandPacket) {
    start(R"("controller": {"securityState": 4},
             "accounts": [{"user": "admin", "password": "pass word", "privileges": 7}])",
          false);
    EXPECT_EQ(PlnkIsSecuritySupported(), 1);
    EXPECT_FALSE(PlnkHasCredentials());
    usePassword("admin", "pass word");
    EXPECT_TRUE(PlnkHasCredentials());
    ASSERT_EQ(PlnkCreate(&m_channel), 0u);

    EXPECT_EQ(echo(), 0u);
    const QByteArray key = sessionKey();
    ASSERT_EQ(key.size(), 32);
    EXPECT_NE(key[0], '\0');
    // One byte less than the key needs: the call has to refuse with ERANGE instead of handing out
    // a cut key.
    uint8_t small[31];
    uint32_t smallLength = sizeof small;
    EXPECT_EQ(PlnkGetSessionKey(m_channel, small, &smallLength), unsigned(ERANGE));

    // the host's packet: the payload and the session key, encrypted, then the tag
    const std::vector<Json::Value> echoes = writesOf(kEchoCommand);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0]["secure"].asString(), "encrypted");
    EXPECT_EQ(echoes[0]["sessionKey"].asString(), "match");
    EXPECT_EQ(echoes[0]["flags"].asInt() & 1, 1);
    // The 48 bytes are 32 of session key and 16 of tag, so 32 + 48 = 80 bytes are written, and the
    // header's own length field says the same.
    EXPECT_EQ(echoes[0]["length"].asInt(), 32 + 48);
    EXPECT_EQ(echoes[0]["pktLen"].asInt(), 32 + 48);
    const QByteArray plain = QByteArray::fromBase64(echoes[0]["plain"].asString().c_str());
    const QByteArray body = QByteArray::fromBase64(echoes[0]["body"].asString().c_str());
    // Decrypted and without its tag, the packet is the 32 bytes of the request followed by the 32
    // of the key.
    ASSERT_EQ(plain.size(), 32 + 32);
    EXPECT_EQ(plain.right(32), key);
    // The header stays readable, so the comparison starts at byte 8: 64 - 8 leaves 56 bytes, 24 of
    // payload and 32 of key, that must not appear as plain text.
    EXPECT_NE(body.mid(8, 56), plain.mid(8));

    // the login itself travelled encrypted, before there was a session key
    const std::vector<Json::Value> logins = writesOf(kLoginCommand);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["secure"].asString(), "encrypted");
    EXPECT_EQ(logins[0]["length"].asInt(), 268 + 48);

    // status, certificate, key agreement, ping and the event-log service stay in clear
    EXPECT_EQ(PlnkPing(m_channel), 0u);
    // This exchange is expected to end with 8. It is here to put a packet of service 0x11 into the
    // journal for the table below.
    std::vector<uint8_t> eventLog(16, 0);
    const PLNKHDR header = {16, ++m_sequence, 0x0001, 0x11, 0};
    std::memcpy(eventLog.data(), &header, sizeof header);
    std::vector<uint8_t> reply(64);
    EXPECT_EQ(PlnkPacketExchange(m_channel, eventLog.data(), reply.data(), 64), 8u);
    const struct {
        uint16_t command;
        int service;
    } clear[] = {{0x0002, 0}, {0x0140, 0}, {0x0141, 0}, {0x0FFF, 0}, {0x0001, 0x11}};
    for (const auto& c : clear) {
        SCOPED_TRACE(c.command);
        const std::vector<Json::Value> writes = writesOf(c.command, c.service);
        ASSERT_FALSE(writes.empty());
        for (const Json::Value& write : writes) {
            EXPECT_EQ(write["length"].asInt(), write["pktLen"].asInt());
            // Some of these packets went out before the connection was secured and may carry
            // another mark or none, so this only excludes encryption. The exact mark is checked
            // for the ping and the event log.
            EXPECT_NE(write["secure"].asString(), "encrypted");
        }
        // on the secured connection itself, after the key agreement
        if (c.command == 0x0FFF || c.service == 0x11) {
            EXPECT_EQ(writes.back()["secure"].asString(), "clear");
        }
    }

    // closing the channel logs out, under the session key
    closeChannel();
    const std::vector<Json::Value> afterClose = writesOf(kLoginCommand);
    ASSERT_EQ(afterClose.size(), 2u);
    EXPECT_EQ(afterClose[1]["sessionKey"].asString(), "match");
    const QByteArray logout = QByteArray::fromBase64(afterClose[1]["plain"].asString().c_str());
    // The byte at index 8 is read next, so the packet has to be longer than its header.
    ASSERT_GT(logout.size(), 8);
    EXPECT_EQ(logout.at(8), '\x01');
}

// One controller and one set of credentials per row; 13 is EACCES. The session column is looked at
// only where 0 is expected: a channel can work without a login, and then there is no session key
// to hand out.
TEST_F(PlnkSecurityTest, LoginsAndWhatTheControllerRefuses) {
    const struct {
        const char* what;
        const char* scenario;
        const char* user;  // null: no credentials given
        const char* password;
        PLNKERR expected;
        bool session;
    } cases[] = {
        {"right password",
         R"("controller": {"securityState": 4}, "accounts": [{"user": "u", "password": "p"}])", "u",
         "p", 0, true},
        {"wrong password",
         R"("controller": {"securityState": 4}, "accounts": [{"user": "u", "password": "p"}])", "u",
         "q", 13, false},
        {"blank credentials in Production", R"("controller": {"securityState": 3})", "", "", 13,
         false},  // an empty text encodes to nothing: no password to log in with
        {"no credentials in Production", R"("controller": {"securityState": 3})", nullptr, nullptr,
         0, false},
        {"no credentials above Production", R"("controller": {"securityState": 4})", nullptr,
         nullptr, 13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        closeChannel();
        // Going down to no initialisation drops the credentials of the previous row. Otherwise the
        // rows that give none would still have the old ones.
        while (m_initialized > 0) {
            PlnkTerminate();
            --m_initialized;
        }
        start(c.scenario, false);
        if (c.user != nullptr) {
            usePassword(c.user, c.password);
        }
        ASSERT_EQ(PlnkCreate(&m_channel), 0u);
        EXPECT_EQ(echo(), c.expected);
        if (c.expected == 0) {
            uint8_t key[32];
            uint32_t length = sizeof key;
            EXPECT_EQ(PlnkGetSessionKey(m_channel, key, &length),
                      c.session ? 0u : unsigned(EOPNOTSUPP));
        }
    }
}

// The scenario names the client certificate alone as known, so the stranger's is equally well
// formed and differs only in being unknown to the controller.
TEST_F(PlnkSecurityTest, CertificateLogin) {
    TestPki pki(root() + "/pki");
    pki.makeSelfSigned("client", "/CN=orq client");
    pki.makeSelfSigned("stranger", "/CN=stranger");
    for (const char* name : {"client", "stranger"}) {
        SCOPED_TRACE(name);
        closeChannel();
        while (m_initialized > 0) {
            PlnkTerminate();
            --m_initialized;
        }
        start(R"("controller": {"securityState": 4},
                 "security": {"clientCertificates": [")" +
                  pki.certificatePath("client").toStdString() + R"("]})",
              false);
        // Named strings, because the credentials hold bare pointers: c_str() of a temporary would
        // dangle before PlnkUseCredentials() could read it.
        const std::string certificate = pki.certificatePath(name).toStdString();
        const std::string key = pki.keyPath(name).toStdString();
        Credentials credentials;
        std::memset(&credentials, 0, sizeof credentials);
        credentials.CredentialType = kCredentialCertificate;
        credentials.pszCertificateFile = certificate.c_str();
        credentials.pszPrivateKeyFile = key.c_str();
        ASSERT_EQ(PlnkUseCredentials(&credentials), 0u);
        ASSERT_EQ(PlnkCreate(&m_channel), 0u);
        const bool known = std::string(name) == "client";
        EXPECT_EQ(echo(), known ? 0u : 13u);
        const std::vector<Json::Value> logins = writesOf(0x014A);
        // One login goes out in both passes, so the stranger is turned away by the controller's
        // answer and not by a check on this side. The count also relies on startEmulator()
        // beginning a new journal.
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0]["secure"].asString(), "encrypted");
        EXPECT_EQ(logins[0]["length"].asInt(), 3600 + 48);
        if (known) {
            EXPECT_EQ(sessionKey().size(), 32);
        }
    }
}

// Security state 6 is refused with firmware 1.39 and accepted with 1.40. The rows differ in the
// minor number alone, so nothing else can explain the different results.
TEST_F(PlnkSecurityTest, CnsaNeedsFirmwareOnePointForty) {
    const struct {
        int minor;
        PLNKERR expected;
    } cases[] = {{39, 13}, {40, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minor);
        // Only the channel is closed between the passes, so the second start() initialises the
        // module once more and m_initialized reaches 2. TearDown counts both back.
        closeChannel();
        start(R"("controller": {"generation": 5, "firmwareMajor": 1, "firmwareMinor": )" +
                  std::to_string(c.minor) + R"(, "securityState": 6},
                 "accounts": [{"user": "u", "password": "p"}])",
              false);
        usePassword("u", "p");
        ASSERT_EQ(PlnkCreate(&m_channel), 0u);
        EXPECT_EQ(echo(), c.expected);
        // refused before the certificate was asked for
        EXPECT_EQ(writesOf(kCertificateCommand).size(), c.expected == 0 ? 1u : 0u);
    }
}

// The pinned column tells whether the pin file exists after the exchange. A certificate that
// cannot be validated is accepted and pinned, one issued by a trusted CA is not pinned. The two
// ECDH rows fail with 13 and still leave a pin, because the certificate is accepted before the key
// signed with it is checked.
TEST_F(PlnkSecurityTest, ControllerCertificatesAndTheirSignedKeys) {
    const QString log = root() + "/debug.log";
    DebugLogInitialize(nullptr, log.toLocal8Bit().constData(), nullptr);
    const struct {
        const char* what;
        const char* security;
        bool trusted;  // the emulator's CA in the trust store
        const char* fault;
        PLNKERR expected;
        bool pinned;
        const char* warning;
    } cases[] = {
        {"self-signed EC", R"("certificate": "self-signed")", false, nullptr, 0, true,
         "Certificate is self-signed and can't be validated"},
        {"self-signed RSA", R"("certificate": "self-signed", "certificateKey": "rsa")", false,
         nullptr, 0, true, "Certificate is self-signed"},
        {"factory default", R"("certificate": "default")", false, nullptr, 0, true,
         "Default BMX certificate can't be validated"},
        {"issued, CA unknown", R"("certificate": "issued")", false, nullptr, 0, true,
         "Unable to validate certificate"},
        {"issued, CA trusted", R"("certificate": "issued")", true, nullptr, 0, false, nullptr},
        {"wrong signature over the ECDH key", R"("certificate": "self-signed")", false,
         R"({"on": "write", "command": "0x0140", "answer": "corrupt", "at": 3350})", 13, true,
         "Unable to verify BMX's ECDH public key"},
        {"wrong ECDH key", R"("certificate": "self-signed")", false,
         R"({"on": "write", "command": "0x0140", "answer": "corrupt", "at": 3100})", 13, true,
         "Unable to verify BMX's ECDH public key"},
        {"certificate length beyond its field", R"("certificate": "self-signed")", false,
         R"({"on": "write", "command": "0x0140", "answer": "corrupt", "at": 13})", 13, false,
         "Certificate parse failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        closeChannel();
        // Trust store and log outlive a pass, so both are emptied here. A CA left behind could
        // validate a later certificate, and an old warning could satisfy a later row.
        QFile::remove(rooted("/etc/bmx-ca.pem"));
        QFile(log).resize(0);
        start(std::string(R"("security": {)") + c.security + "}", false);
        // The CA belongs to the emulator just started, so its certificate can be written only
        // after start(). It has to be there before the echo, which sets off the validation.
        if (c.trusted) {
            writeFile("/etc/bmx-ca.pem",
                      QByteArray::fromStdString(emulator().model().certificateAuthorityPem()));
        }
        // In the corrupting faults "at" is a byte offset into the reply to 0x0140: 3350 falls into
        // the signature, 3100 into the ECDH key, and 13 into the length of the certificate.
        if (c.fault != nullptr) {
            addFault(c.fault);
        }
        ASSERT_EQ(PlnkCreate(&m_channel), 0u);
        EXPECT_EQ(echo(), c.expected);
        EXPECT_EQ(exists(kPlnkCertificatePinFile), c.pinned);
        QFile in(log);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray text = in.readAll();
        if (c.warning != nullptr) {
            EXPECT_TRUE(text.contains(c.warning)) << text.toStdString();
        } else {
            // A certificate that validates leaves no complaint: the word searched for is part of
            // the warnings for the factory default and for an unknown CA.
            EXPECT_FALSE(text.contains("validate")) << text.toStdString();
        }
    }
    DebugLogReset();
}

// The first certificate seen is pinned, and from then on a new channel accepts only that one. The
// pin file alone holds this memory, so removing it is enough to start over.
TEST_F(PlnkSecurityTest, AChangedCertificateAfterPinningIsRefusedUntilThePinGoes) {
    start("");
    EXPECT_EQ(echo(), 0u);
    ASSERT_TRUE(exists(kPlnkCertificatePinFile));
    struct stat status;
    ASSERT_EQ(::stat(pinFile().toLocal8Bit().constData(), &status), 0);
    // Only the owner may read or write the pin.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const QByteArray pin = readFile(kPlnkCertificatePinFile);
    EXPECT_EQ(pin.trimmed().size(), 64);

    // the same certificate on a new channel passes
    reopen();
    EXPECT_EQ(echo(), 0u);

    emulator().apply(bmxemu::parseScenarioText(R"({"security": {"renewCertificate": true}})"));
    reopen();
    EXPECT_EQ(echo(), 13u);
    // The refusal must not touch the pin. If the new certificate replaced it, the next attempt
    // would pass.
    EXPECT_EQ(readFile(kPlnkCertificatePinFile), pin);

    // deleting the pin accepts the next certificate
    QFile::remove(pinFile());
    reopen();
    EXPECT_EQ(echo(), 0u);
    EXPECT_NE(readFile(kPlnkCertificatePinFile), pin);
}

// A reply that fails its tag is refused with 13 but is no device error, so the channel stays
// usable without a reset. Had only one side counted the spoilt reply, the counters would differ by
// one and the echoes after it would fail too.
TEST_F(PlnkSecurityTest, ACorruptedReplyTagGives13AndTheCountersStayInStep) {
    start("");
    EXPECT_EQ(echo(), 0u);
    addFault(R"({"on": "write", "command": "0x0999", "answer": "corrupt"})");
    EXPECT_EQ(echo(), 13u);
    EXPECT_EQ(PlnkNeedsReset(m_channel), 0u);
    // both sides used a counter value on the spoilt reply: the next one decrypts
    EXPECT_EQ(echo(), 0u);
    EXPECT_EQ(echo(), 0u);
}

// A reply's header is not under its tag: the reply to an encrypted request
// counts only when it decrypts and its header names that request.
TEST_F(PlnkSecurityTest, AReplyToAnEncryptedRequestIsEncryptedAndItsOwn) {
    start("");
    EXPECT_EQ(echo(), 0u);
    // The stamps 0x0002 and 0x0FFF dress the reply as status or ping, whose replies are taken in
    // clear. These rows fail if the channel decides by the reply's header instead of by the
    // request it sent.
    const char* answers[] = {
        // in clear, as it is or dressed as a command that travels in clear
        R"("answer": "clear")",
        R"("answer": "clear", "stamp": "0x0002")",
        R"("answer": "clear", "stamp": "0x0FFF")",
        // encrypted, but its header names another command, another service
        R"("answer": "corrupt", "at": 4)",
        R"("answer": "corrupt", "at": 6)",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        // In the 8-byte header the command starts at offset 4 and the service is at 6, which is
        // where the two corrupting answers strike. Each fault spoils one reply, so the second echo
        // gets a normal one.
        addFault(std::string(R"({"on": "write", "command": "0x0999", )") + answer + "}");
        EXPECT_EQ(echo(), 13u);
        EXPECT_EQ(PlnkNeedsReset(m_channel), 0u);
        // both sides used a counter value on it: the next reply decrypts
        EXPECT_EQ(echo(), 0u);
    }
    // the commands that travel in clear keep their clear replies
    EXPECT_EQ(PlnkPing(m_channel), 0u);
    EXPECT_EQ(UpdateStatus(m_channel), 0u);
}

TEST_F(PlnkSecurityTest, ALoginAnsweredInClearIsRefused) {
    start(R"("controller": {"securityState": 4},
             "accounts": [{"user": "admin", "password": "pw"}])",
          false);
    usePassword("admin", "pw");
    ASSERT_EQ(PlnkCreate(&m_channel), 0u);
    // the controller's own answer (status 0, a session key), in clear as a status reply
    addFault(R"({"on": "write", "command": "0x0078", "answer": "clear", "stamp": "0x0002"})");
    // Accepting this reply would mean taking a session key that travelled readable.
    EXPECT_EQ(echo(), 13u);
    // The login was written once and the echo not at all: a refused login ends the exchange before
    // the caller's own request is sent.
    EXPECT_EQ(writesOf(kLoginCommand).size(), 1u);
    EXPECT_TRUE(writesOf(kEchoCommand).empty());
    // the next use prepares the channel again and logs in
    EXPECT_EQ(echo(), 0u);
}

// The largest packet on the wire is 4096 bytes. A request of 4048 becomes exactly 4096; one of
// 4049 would become 4097 and is refused before anything is written, so the journal still holds a
// single echo.
TEST_F(PlnkSecurityTest, EncryptedPacketsGrowBy48Bytes) {
    start("");
    EXPECT_EQ(echo(4048 - 8), 0u);
    ASSERT_FALSE(writesOf(kEchoCommand).empty());
    EXPECT_EQ(writesOf(kEchoCommand).back()["length"].asInt(), 4096);
    EXPECT_EQ(echo(4049 - 8), unsigned(EINVAL));
    EXPECT_EQ(writesOf(kEchoCommand).size(), 1u);
    // a reply larger than the caller's buffer is decrypted whole, then cut
    std::vector<uint8_t> request(200, 0);
    const PLNKHDR header = {200, ++m_sequence, kEchoCommand, 0, 0};
    std::memcpy(request.data(), &header, sizeof header);
    std::vector<uint8_t> reply(64);
    EXPECT_EQ(PlnkPacketExchange(m_channel, request.data(), reply.data(), 64), unsigned(ERANGE));
    // Passes only if the cut reply used up its counter value as a complete one does.
    EXPECT_EQ(echo(), 0u);
}

// One terminate takes the count from 1 to 0, which closes the channel still open and sends the
// logout that PlnkClose() would have sent. The journal therefore holds two packets of the login
// command.
TEST_F(PlnkSecurityTest, TheLastTerminateLogsOutAnOpenChannel) {
    start(R"("accounts": [{"user": "u", "password": "p"}])", false);
    usePassword("u", "p");
    ASSERT_EQ(PlnkCreate(&m_channel), 0u);
    EXPECT_EQ(echo(), 0u);
    PlnkTerminate();
    --m_initialized;
    m_channel = nullptr;  // closed by the terminate
    const std::vector<Json::Value> logins = writesOf(kLoginCommand);
    ASSERT_EQ(logins.size(), 2u);
    const QByteArray login = QByteArray::fromBase64(logins[1]["plain"].asString().c_str());
    ASSERT_GT(login.size(), 8);
    EXPECT_EQ(login.at(8), '\x01');
    // and the stored credentials are gone with the module
    PlnkInitialize(nullptr);
    ++m_initialized;
    EXPECT_FALSE(PlnkHasCredentials());
}

// No emulator runs here, so support is -1 for unknown until the switch turns it into a definite 0.
// With security off PlnkHasCredentials() is true although none were given, as with generation 4.
TEST_F(PlnkSecurityTest, SupportAndCredentialsFollowTheSwitchAndTheGeneration) {
    PlnkInitialize(nullptr);
    ++m_initialized;
    EXPECT_EQ(PlnkIsSecuritySupported(), -1);  // no controller to ask
    EXPECT_FALSE(PlnkHasCredentials());
    PlnkDisableSecurity();
    EXPECT_TRUE(PlnkIsSecurityDisabled());
    EXPECT_EQ(PlnkIsSecuritySupported(), 0);
    EXPECT_TRUE(PlnkHasCredentials());
    PlnkEnableSecurity();
    EXPECT_FALSE(PlnkIsSecurityDisabled());
    EXPECT_EQ(PlnkUseCredentials(nullptr), unsigned(EINVAL));
    Credentials refused;
    std::memset(&refused, 0, sizeof refused);
    refused.CredentialType = kCredentialStored;
    // A valid pointer is not enough: the type is checked too, and this one is refused with another
    // code than a null pointer.
    EXPECT_EQ(PlnkUseCredentials(&refused), unsigned(EOPNOTSUPP));
}

// The rows describe one rule: a packet is encrypted if its service is 0 and its command, without
// bit 15, is none of 0x0002, 0x0140, 0x0141 and 0x0FFF. So 0x8002 counts as 0x0002 and stays
// clear, while 0xFFFF becomes 0x7FFF, which is not on the list.
TEST(PlnkSecurityPacketsTest, WhichPacketsAreEncrypted) {
    const struct {
        uint16_t command;
        uint8_t service;
        bool encrypted;
    } cases[] = {
        {0x0002, 0, false},    {0x0140, 0, false}, {0x0141, 0, false},
        {0x0FFF, 0, false},    {0x8FFF, 0, false},  // bit 15 does not count
        {0x8002, 0, false},    {0x0078, 0, true},  {0x014A, 0, true},
        {0x0124, 0, true},     {0xFFFF, 0, true},  // an error reply of the command service
        {0x0124, 0x11, false}, {0x0078, 1, false},
    };
    for (const auto& c : cases) {
        const PLNKHDR header = {8, 1, c.command, c.service, 0};
        // The cast prints the service as a number; a uint8_t would come out as a character.
        EXPECT_EQ(PlnkSec_ShouldEncryptPacket(&header), c.encrypted)
            << std::hex << c.command << " service " << int(c.service);
    }
}

// A reply fits if its service is that of the request and its command is the same in the low 15
// bits, or is exactly 0xFFFF. The error packet has to be recognised before bit 15 is masked away:
// 0x7FFF equals 0xFFFF under the mask and still must not pass.
TEST(PlnkSecurityPacketsTest, WhichRepliesAnswerAnEncryptedRequest) {
    const struct {
        uint16_t request;
        uint16_t reply;
        uint8_t service;
        bool answers;
    } cases[] = {
        {0x0999, 0x0999, 0, true},     {0x0999, 0x8999, 0, true},  // bit 15 does not count
        {0x8999, 0x0999, 0, true},     {0x0999, 0xFFFF, 0, true},  // an error packet
        {0x0999, 0x7FFF, 0, false},    {0x0999, 0x0002, 0, false},    {0x0999, 0x0998, 0, false},
        {0x0999, 0x0999, 0x11, false}, {0x0999, 0xFFFF, 0x11, false},
    };
    for (const auto& c : cases) {
        const PLNKHDR request = {8, 1, c.request, 0, 1};
        const PLNKHDR reply = {8, 1, c.reply, c.service, 1};
        EXPECT_EQ(PlnkSec_IsReplyTo(&request, &reply), c.answers)
            << std::hex << c.request << " " << c.reply << " service " << int(c.service);
    }
}
