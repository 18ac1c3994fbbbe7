/*
 * Turns the controller, accounts and security parts of a scenario into model state and answers a
 * few questions about that state. Each apply step parses into a local value and stores it only
 * after every check has passed, so a part that throws std::invalid_argument leaves the earlier
 * settings standing. A member left out goes back to its default, not to the value set before. The
 * apply steps, the note and the client certificate check take no lock themselves, while the
 * getters at the end lock and hand out copies.
 */
#include "model/CBmxModel.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

#include "model/CBmxScenario.h"

namespace bmxemu {

namespace {

// the year the status reply's firmware date counts from
constexpr int kFirstDateYear = 1990;

// The first certificate of a PEM file as DER, the form in which certificates are later compared. A
// file that cannot be opened and one without a certificate end in the same exception, because both
// leave the certificate null.
std::string derOfPemFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    X509* certificate = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) {
        std::fclose(file);
    }
    unsigned char* der = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer itself, so it has to be released
    // with OPENSSL_free once the bytes are copied.
    const int length = certificate != nullptr ? i2d_X509(certificate, &der) : -1;
    // Freed before the length check so that the throw below does not leak it; X509_free accepts
    // null.
    X509_free(certificate);
    if (length <= 0) {
        throw std::invalid_argument("scenario.security.clientCertificates: " + path +
                                    " is not a PEM certificate");
    }
    std::string bytes(reinterpret_cast<char*>(der), size_t(length));
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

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
        // The trailing %c catches anything after the day: "2021-03-15" converts three fields and
        // passes, "2021-03-15x" converts four and is refused. The year may lie at most 63 past the
        // first because it has six bits in the packed date.
        if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3 ||
            year < kFirstDateYear || year > kFirstDateYear + 63 || month < 1 || month > 12 ||
            day < 1 || day > 31) {
            throw std::invalid_argument(where + ".firmwareDate must be a date YYYY-MM-DD from " +
                                        std::to_string(kFirstDateYear) + " to " +
                                        std::to_string(kFirstDateYear + 63));
        }
        // For 2021-03-15 this is 31 << 10 | 3 << 6 | 15 << 1 = 0x7CDE. The range checks above keep
        // each field from spilling into its neighbour.
        facts.firmwareDate = uint16_t((year - kFirstDateYear) << 10 | month << 6 | day << 1);
    }
    m_facts = facts;
}

// The list replaces all accounts, so an empty one leaves none. Order and duplicates are kept, and
// an error in one entry keeps the whole list from being stored.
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

// A part that gives only client certificates also puts the channel certificate back to self-signed
// with an EC key, and so replaces one that was issued or RSA.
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
    // Reading through the const reference gives null for a missing member and adds nothing; null
    // has size 0, so the loop below does not run.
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
        // Runs before the new settings are stored, so the comparison above still sees the old
        // ones. A change of the client certificates alone does not come here.
        m_identity.makeChannelCertificate(settings.certificate, settings.rsa);
    }
    m_security = settings;
}

// Does nothing when no packet is being answered. A second note under the same name replaces the
// first.
void CBmxModel::note(const std::string& member, const Json::Value& value) {
    if (m_entry != nullptr) {
        m_entry->detail[member] = value;
    }
}

// Compares the whole encoding byte for byte, so a renewed certificate with the same subject does
// not match.
bool CBmxModel::knowsClientCertificate(const std::string& der) const {
    for (const std::string& known : m_security.clientCertificates) {
        if (known == der) {
            return true;
        }
    }
    return false;
}

// The mutex is recursive, so a handler that already holds the model's lock can call this too.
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

}  // namespace bmxemu
