/*
 * Answers the four commands that secure the channel and log a host in over it. A host fetches the
 * certificate with a signed ECDH point, sends its own point and IV to agree on keys, then logs in
 * by password or by client certificate. The handlers keep no state themselves: what one step
 * leaves for the next (the begun agreement, its hash, the session) sits in the model's
 * CSecureSession, so the order of the packets matters. Input that fails a check gets a refusal as
 * long as the normal reply, and a login session starts only after the checks have passed.
 */
#include "channel/SecurityPackets.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "channel/CSecureSession.h"
#include "model/CBmxModel.h"

namespace bmxemu {

namespace {

constexpr uint8_t kCommandService = 0;
constexpr uint16_t kCertificateCommand = 0x0140;
constexpr uint16_t kKeyAgreementCommand = 0x0141;
constexpr uint16_t kLoginCommand = 0x0078;
constexpr uint16_t kCertificateLoginCommand = 0x014A;
constexpr int kFirstSecureGeneration = 5;
constexpr int kProductionState = 3;
constexpr size_t kStatusAt = 8;
constexpr uint32_t kRefused = 1;  // any non-zero command status refuses

// certificate reply
constexpr uint16_t kCertificateReplyBytes = 3602;
// Offsets count from the start of the packet, header included, and the fields abut: 14 + 3072 =
// 3086 for the point's length, 3088 + 256 = 3344 for the signature's length, 3346 + 256 = 3602 for
// the whole reply. A change to one room moves everything after it.
constexpr size_t kCertificateLengthAt = 12;
constexpr size_t kCertificateAt = 14;
constexpr size_t kCertificateRoom = 3072;
constexpr size_t kPointLengthAt = 3086;
constexpr size_t kPointAt = 3088;
constexpr size_t kSignatureLengthAt = 3344;
constexpr size_t kSignatureAt = 3346;

// key agreement
constexpr size_t kAgreementRequestBytes = 901;
constexpr uint16_t kAgreementReplyBytes = 28;
// The IV stays at 884 however short the point is, and 884 + 16 = 900 lies within the 901 bytes a
// request must have. In the reply 12 + 16 gives the 28 bytes.
constexpr size_t kHostPointLengthAt = 8;
constexpr size_t kHostPointAt = 10;
constexpr size_t kHostPointRoom = 256;
constexpr size_t kHostIvAt = 884;
constexpr size_t kIvFieldBytes = 16;
constexpr size_t kOwnIvAt = 12;

// login and logout
constexpr size_t kLoginRequestBytes = 268;
constexpr uint16_t kLoginReplyBytes = 56;
constexpr size_t kOperationAt = 8;
constexpr uint32_t kLogout = 1;
// Two fixed text fields fill the request: 12 + 128 = 140 and 140 + 128 = 268. The reply has 56 -
// 24 = 32 bytes left for the key.
constexpr size_t kUserAt = 12;
constexpr size_t kPasswordAt = 140;
constexpr size_t kNameRoom = 128;
constexpr size_t kPrivilegesAt = 20;
constexpr size_t kLoginKeyAt = 24;
constexpr uint32_t kBlankLoginPrivileges = 0x1;

// certificate login
constexpr size_t kCertificateLoginBytes = 3600;
constexpr uint16_t kCertificateLoginReplyBytes = 44;
// Both lengths are 32-bit here, while those of the certificate and agreement packets are 16-bit.
// The fields abut again: 24 + 512 = 536 and 536 + 3064 = 3600.
constexpr size_t kClientCertificateLengthAt = 16;
constexpr size_t kClientSignatureLengthAt = 20;
constexpr size_t kClientSignatureAt = 24;
constexpr size_t kClientSignatureRoom = 512;
constexpr size_t kClientCertificateAt = 536;
constexpr size_t kClientCertificateRoom = 3064;
constexpr size_t kCertificateLoginKeyAt = 12;

// a controller before generation 5 does not know these commands
bool unknownHere(CBmxModel& model, const Packet& request, std::vector<std::string>& replies) {
    // Generation 5 passes, 4 does not. On true the error reply is already in the list, so the
    // caller must return without adding another.
    if (model.facts().generation >= kFirstSecureGeneration) {
        return false;
    }
    replies.push_back(errorPacket(request, CBmxModel::kUnknownCommandCode));
    return true;
}

// A refusal keeps the command and full length of the normal reply and differs by its status,
// unlike the error packet for an unknown command.
std::string refusal(const Packet& request, uint16_t length) {
    std::string reply = makeReply(request, request.command(), length);
    putU32(reply, kStatusAt, kRefused);
    return reply;
}

// Text ends at the first NUL; without one, find gives npos and the whole room is taken. The caller
// must have checked the packet's length, since substr throws when the offset lies past the end.
std::string fieldText(const std::string& bytes, size_t at, size_t room) {
    const std::string field = bytes.substr(at, room);
    return field.substr(0, field.find('\0'));
}

void certificate(CBmxModel& model, const Packet& request, std::vector<std::string>& replies) {
    if (unknownHere(model, request, replies)) {
        return;
    }
    const std::string der = model.identity().channelCertificateDer();
    // Tested before beginAgreement, so a certificate that does not fit leaves the session as it
    // was.
    if (der.size() > kCertificateRoom) {
        replies.push_back(refusal(request, kCertificateReplyBytes));
        return;
    }
    std::string reply = makeReply(request, kCertificateCommand, kCertificateReplyBytes);
    putU16(reply, kCertificateLengthAt, uint16_t(der.size()));
    // Replacing as many bytes as are put in overwrites the field in place; a different count would
    // shift the later fields and change the packet's length.
    reply.replace(kCertificateAt, der.size(), der);
    const std::string point = model.session().beginAgreement();
    putU16(reply, kPointLengthAt, uint16_t(point.size()));
    reply.replace(kPointAt, point.size(), point);
    // The key behind the certificate in this same reply signs the point, so the host can check the
    // point with the certificate's public key.
    const std::string signature = model.identity().signSha512(point);
    putU16(reply, kSignatureLengthAt, uint16_t(signature.size()));
    reply.replace(kSignatureAt, signature.size(), signature);
    replies.push_back(reply);
}

void keyAgreement(CBmxModel& model, const Packet& request, std::vector<std::string>& replies) {
    if (unknownHere(model, request, replies)) {
        return;
    }
    const std::string& bytes = request.bytes;
    // A short request gets the length 257, one more than the room, so the test below refuses it
    // before substr or the IV's offset is used.
    const size_t pointLength = bytes.size() >= kAgreementRequestBytes
                                   ? getU16(bytes, kHostPointLengthAt)
                                   : kHostPointRoom + 1;
    CSecureSession& session = model.session();
    if (pointLength > kHostPointRoom ||
        !session.completeAgreement(bytes.substr(kHostPointAt, pointLength),
                                   bytes.substr(kHostIvAt, kIvFieldBytes))) {
        replies.push_back(refusal(request, kAgreementReplyBytes));
        return;
    }
    std::string reply = makeReply(request, kKeyAgreementCommand, kAgreementReplyBytes);
    // The IV must be in the reply before the hash is taken, because the hash covers the reply's
    // body too. Request bytes past 901 stay out of it.
    reply.replace(kOwnIvAt, kIvFieldBytes, session.ownIvField());
    // what a certificate login signs: both packets after their headers
    const std::string signed_ = bytes.substr(kHeaderBytes, kAgreementRequestBytes - kHeaderBytes) +
                                reply.substr(kHeaderBytes);
    unsigned char hash[EVP_MAX_MD_SIZE];
    size_t hashLength = 0;
    EVP_Q_digest(nullptr, "SHA384", nullptr, signed_.data(), signed_.size(), hash, &hashLength);
    session.setAgreementHash(std::string(reinterpret_cast<char*>(hash), hashLength));
    replies.push_back(reply);
}

void login(CBmxModel& model, const Packet& request, std::vector<std::string>& replies) {
    if (unknownHere(model, request, replies)) {
        return;
    }
    CSecureSession& session = model.session();
    const std::string& bytes = request.bytes;
    // Logout passes this test as well, so it too needs agreed keys and a request of full length.
    if (!session.keyed() || bytes.size() < kLoginRequestBytes) {
        replies.push_back(refusal(request, kLoginReplyBytes));
        return;
    }
    std::string reply = makeReply(request, kLoginCommand, kLoginReplyBytes);
    if (getU32(bytes, kOperationAt) == kLogout) {
        session.endSession();
        replies.push_back(reply);
        return;
    }
    const std::string user = fieldText(bytes, kUserAt, kNameRoom);
    const std::string password = fieldText(bytes, kPasswordAt, kNameRoom);
    bool accepted = false;
    uint32_t privileges = 0;
    // in "Production" the channel login takes blank credentials
    if (user.empty() && password.empty() && model.facts().securityState == kProductionState) {
        accepted = true;
        privileges = kBlankLoginPrivileges;
    }
    // The first matching account decides the privileges; once accepted, by blank credentials or an
    // earlier account, later ones are passed over.
    for (const Account& account : model.accounts()) {
        if (!accepted && account.user == user && account.password == password) {
            accepted = true;
            privileges = account.privileges;
        }
    }
    if (!accepted) {
        replies.push_back(refusal(request, kLoginReplyBytes));
        return;
    }
    putU32(reply, kPrivilegesAt, privileges);
    // The session starts only here, after the refusals, so a failed login does not touch the one
    // there is.
    reply.replace(kLoginKeyAt, CSecureSession::kSessionKeyBytes, session.startSession());
    session.setUser(user);
    replies.push_back(reply);
}

// The hash is verified as it stands, not hashed again; naming SHA-384 tells OpenSSL which digest
// it came from. A certificate that does not parse gives no key, then no context, and so false.
bool signatureVerifies(const std::string& der, const std::string& signature,
                       const std::string& hash) {
    // d2i_X509 moves the pointer it is given, hence a separate one instead of the string's own.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    CertificatePtr certificate = ownCertificate(d2i_X509(nullptr, &p, long(der.size())));
    KeyPtr key = ownKey(certificate ? X509_get_pubkey(certificate.get()) : nullptr);
    EVP_PKEY_CTX* context = key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr;
    const bool verified =
        context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
        EVP_PKEY_CTX_set_signature_md(context, EVP_sha384()) == 1 &&
        EVP_PKEY_verify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                        signature.size(), reinterpret_cast<const unsigned char*>(hash.data()),
                        hash.size()) == 1;
    EVP_PKEY_CTX_free(context);
    return verified;
}

void certificateLogin(CBmxModel& model, const Packet& request, std::vector<std::string>& replies) {
    if (unknownHere(model, request, replies)) {
        return;
    }
    CSecureSession& session = model.session();
    const std::string& bytes = request.bytes;
    // A short packet counts as a certificate of length 0, which the test below refuses, so the
    // offsets past its end are not read.
    const size_t certificateLength =
        bytes.size() >= kCertificateLoginBytes ? getU32(bytes, kClientCertificateLengthAt) : 0;
    const size_t signatureLength =
        bytes.size() >= kCertificateLoginBytes ? getU32(bytes, kClientSignatureLengthAt) : 0;
    // Without a stored agreement hash there is nothing the client's signature could be checked
    // against, so being keyed is not enough here.
    if (!session.keyed() || session.agreementHash().empty() || certificateLength == 0 ||
        certificateLength > kClientCertificateRoom || signatureLength > kClientSignatureRoom) {
        replies.push_back(refusal(request, kCertificateLoginReplyBytes));
        return;
    }
    const std::string der = bytes.substr(kClientCertificateAt, certificateLength);
    const std::string signature = bytes.substr(kClientSignatureAt, signatureLength);
    // The lookup comes first, so a signature is verified only for a certificate the model knows,
    // however valid it is.
    if (!model.knowsClientCertificate(der) ||
        !signatureVerifies(der, signature, session.agreementHash())) {
        replies.push_back(refusal(request, kCertificateLoginReplyBytes));
        return;
    }
    std::string reply = makeReply(request, kCertificateLoginCommand, kCertificateLoginReplyBytes);
    reply.replace(kCertificateLoginKeyAt, CSecureSession::kSessionKeyBytes, session.startSession());
    // No user name comes with this login, so the session gets a fixed one.
    session.setUser("certificate");
    replies.push_back(reply);
}

}  // namespace

void registerSecurityPackets(CBmxModel& model) {
    model.registerPacketHandler(kCommandService, kCertificateCommand, certificate);
    model.registerPacketHandler(kCommandService, kKeyAgreementCommand, keyAgreement);
    model.registerPacketHandler(kCommandService, kLoginCommand, login);
    model.registerPacketHandler(kCommandService, kCertificateLoginCommand, certificateLogin);
}

}  // namespace bmxemu
