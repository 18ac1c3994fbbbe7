/*
 * Opens a connection to a TPM 2.0 and draws random bytes from it. CreateTpmDevice hands out a
 * closed TssTpmDevice unless a factory has been set; Connect then walks the connection list
 * through open, which builds the TCTI and the ESAPI context over it, and GetRandom works on that
 * context until Close. Failed openings are traced and answered with false, while GetRandom throws,
 * with TPM errors carrying TpmErrorCategory.
 */
#include "vnic/TssTpmDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/DebugLog.h"
#include "core/Utilities.h"

namespace BMX {
namespace VNIC {

namespace {

TpmDeviceFactory s_factory = nullptr;

// the software stack reports every connection it cannot open on standard
// error; trying them in turn is normal here, so it stays quiet unless the
// administrator asked for its log
pthread_once_t s_quietOnce = PTHREAD_ONCE_INIT;
void quietStack() {
    // The last argument, 0, keeps a TSS2_LOG value that is already set.
    setenv("TSS2_LOG", "all+none", 0);
}

class TpmCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "tpm"; }
    std::string message(int code) const override {
        return Tss2_RC_Decode(static_cast<TSS2_RC>(code));
    }
};

}  // namespace

const std::error_category& TpmErrorCategory() {
    // Error categories compare by address, so a single instance has to serve all codes.
    static const TpmCategory s_category;
    return s_category;
}

std::unique_ptr<ITpmDevice> CreateTpmDevice() {
    if (s_factory != nullptr) {
        return s_factory();
    }
    return std::make_unique<TssTpmDevice>();
}

// Null brings back the built-in device.
void SetTpmDeviceFactory(TpmDeviceFactory factory) {
    s_factory = factory;
}

std::string TssTpmDevice::SimulatorConnection(const char* value) {
    if (value == nullptr) {
        return std::string();
    }
    const std::string text = value;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return std::string();
    }
    const std::string port = text.substr(colon + 1);
    in_addr address{};
    // Five digits at most keep std::stoul from overflowing; the range check after it turns down 0
    // and values such as 70000.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos ||
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &address) != 1) {
        return std::string();
    }
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) {
        return std::string();
    }
    // the connection is built from the parsed values alone, so nothing of
    // the text adds an option of its own
    char host[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, host, sizeof host) == nullptr) {
        return std::string();
    }
    return std::string("swtpm:host=") + host + ",port=" + std::to_string(number);
}

TssTpmDevice::~TssTpmDevice() {
    Close();
}

// The members are set once both layers are up, so a failed attempt leaves them null for the next
// one.
bool TssTpmDevice::open(const char* connection) {
    TSS2_TCTI_CONTEXT* tcti = nullptr;
    TSS2_RC rc = Tss2_TctiLdr_Initialize(connection, &tcti);
    if (rc != TSS2_RC_SUCCESS) {
        KXSRV_TRACE(kDebugDetail, "TssTpmDevice: %s: %s\n", connection, Tss2_RC_Decode(rc));
        return false;
    }
    ESYS_CONTEXT* esys = nullptr;
    rc = Esys_Initialize(&esys, tcti, nullptr);
    if (rc != TSS2_RC_SUCCESS) {
        KXSRV_TRACE(kDebugDetail, "TssTpmDevice: %s: %s\n", connection, Tss2_RC_Decode(rc));
        // Esys_Initialize does not take over the TCTI when it fails, so it is released here.
        Tss2_TctiLdr_Finalize(&tcti);
        return false;
    }
    m_tcti = tcti;
    m_esys = esys;
    KXSRV_TRACE(kDebugDetail, "TssTpmDevice: connected through %s\n", connection);
    return true;
}

bool TssTpmDevice::Connect() {
    // An earlier connection goes first, since open overwrites the handles without releasing them.
    Close();
    RunOnce(&s_quietOnce, quietStack);
    for (const char* connection : kConnections) {
        if (open(connection)) {
            return true;
        }
    }
    const char* named = std::getenv(kSimulatorVariable);
    if (named == nullptr || *named == '\0') {
        return false;
    }
    const std::string simulator = SimulatorConnection(named);
    if (simulator.empty()) {
        KXSRV_TRACE(kDebugError, "TssTpmDevice: %s is no IPv4 address and port\n",
                    kSimulatorVariable);
        return false;
    }
    return open(simulator.c_str());
}

void TssTpmDevice::Close() {
    if (m_esys != nullptr) {
        // The context goes before the TCTI it talks through. Esys_Finalize sets m_esys to null, so
        // a second Close does nothing.
        Esys_Finalize(&m_esys);
    }
    if (m_tcti != nullptr) {
        TSS2_TCTI_CONTEXT* tcti = m_tcti;
        Tss2_TctiLdr_Finalize(&tcti);
        m_tcti = nullptr;
    }
}

// Asks again for whatever is still outstanding: on a TPM that gives 32 bytes at a time, 48 bytes
// take a request for 48 and then one for 16. A count of 0 returns an empty vector.
ByteVector TssTpmDevice::GetRandom(uint16_t count) {
    if (m_esys == nullptr) {
        throw std::logic_error("TPM device is not open");
    }
    ByteVector bytes;
    bytes.reserve(count);
    // a TPM gives at most its largest digest size per request
    while (bytes.size() < count) {
        TPM2B_DIGEST* random = nullptr;
        const TSS2_RC rc = Esys_GetRandom(m_esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                          uint16_t(count - bytes.size()), &random);
        if (rc != TSS2_RC_SUCCESS) {
            throw std::system_error(int(rc), TpmErrorCategory(), "TPM2_GetRandom");
        }
        const size_t got = random->size;
        bytes.insert(bytes.end(), random->buffer, random->buffer + got);
        Esys_Free(random);
        // An empty answer would otherwise keep the loop asking for ever.
        if (got == 0) {
            throw std::runtime_error("TPM2_GetRandom gave no bytes");
        }
    }
    bytes.resize(count);
    return bytes;
}

}  // namespace VNIC
}  // namespace BMX
