// Arbitrary vital files: the app-token record parsed from them, and every
// operation of the token store over them. A record is only ever taken
// whole, the store never reads past what it read, stays 770 bytes, and a
// write never leaves anything but a record or the old file.
//
// Input: the vital file's bytes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTempRoot.h"
#include "vnic/AppTokenFixedBlob.h"
#include "vnic/ITpmDevice.h"
#include "vnic/TPMRequestHandler.h"
#include "vnic/TPMUtilityCFGImpl.h"

namespace {

constexpr char kId[] = "5c3e91d0-7a2b-4e66-9f14-b8d0c2e7a913";
constexpr char kSalt[] = "FUZZSLT_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+.";
constexpr char kToken[] = "0123456789abcdef0123456789ABCDEF";

// random bytes that count up, so no TPM is needed
class CountingTpm : public BMX::VNIC::ITpmDevice {
public:
    bool Connect() override { return true; }
    void Close() override {}
    BMX::VNIC::ByteVector GetRandom(uint16_t count) override {
        BMX::VNIC::ByteVector bytes(count);
        for (uint8_t& b : bytes) {
            b = m_next++;
        }
        return bytes;
    }

private:
    uint8_t m_next = 1;
};

std::unique_ptr<BMX::VNIC::ITpmDevice> makeTpm() {
    return std::make_unique<CountingTpm>();
}

struct Harness {
    FuzzTempRoot root{"/tmp/orq-fuzz-apptoken-XXXXXX", "/opt/orq/vital"};
    std::string file = root.root + "/opt/orq/vital/AppToken.dat";

    Harness() { BMX::VNIC::SetTpmDeviceFactory(&makeTpm); }
};

Harness& harness() {
    static Harness s_harness;
    return s_harness;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || (size > 0 && std::fwrite(data, 1, size, out) != size) ||
        std::fclose(out) != 0) {
        std::abort();
    }
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        std::abort();  // the store never removes the file
    }
    uint8_t buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(in);
    return bytes;
}

// the record in memory: whatever was taken keeps its shape under every operation
void checkBlob(const uint8_t* data, size_t size) {
    const kxsrv::TextBuffer id(kId);
    BMX::VNIC::AppTokenFixedBlob blob;
    const BMX::VNIC::ByteVector input(data, data + size);
    if (!blob.ParseFixedBlob(id, input)) {
        if (blob.bytes() != BMX::VNIC::ByteVector(BMX::VNIC::AppTokenFixedBlob::kBlobBytes, 0)) {
            std::abort();  // a refused input changed the record
        }
        return;
    }
    if (size < 770 || size > 1024 || std::memcmp(blob.bytes().data(), data, 770) != 0) {
        std::abort();
    }
    kxsrv::TextBufferVector ids;
    if (blob.GetAppIdsInBlob(id, ids) != 0 || ids.size() > 10) {
        std::abort();
    }
    for (const kxsrv::TextBuffer& listed : ids) {
        BMX::VNIC::ByteVector token;
        if (listed.length != 36 || !blob.IsAppIdPresent(listed) ||
            blob.GetAppToken(listed, token) != 0 || token.size() != 32) {
            std::abort();
        }
    }
    const BMX::VNIC::ByteVector token(32, 0x5A);
    const int set = blob.SetAppToken(id, token);
    if (set != 0 && set != -47) {
        std::abort();
    }
    blob.ClearAppId(id);
    if (blob.IsAppIdPresent(id) || blob.bytes().size() != 770) {
        std::abort();
    }
}

// the store over the file: each operation ends in a known code, and the
// file is the old one or a record
void checkStore(const Harness& h, const uint8_t* data, size_t size) {
    writeFile(h.file, data, size);
    std::unique_ptr<BMX::VNIC::TPMUtility> store;
    BMX::VNIC::CreateTPMUtility(store);
    const kxsrv::TextBuffer id(kId);
    kxsrv::TextBufferVector ids;
    kxsrv::TextBuffer token;
    const int listed = BMX::VNIC::TPMRequestHandler::GetAppIdsInBlob(*store, id, ids);
    const int retrieved = BMX::VNIC::TPMRequestHandler::RetrieveAppToken(*store, id, kSalt, token);
    const int saved = BMX::VNIC::TPMRequestHandler::SaveAppToken(*store, id, kToken, kSalt);
    if (listed != 0 && listed != -42) {
        std::abort();
    }
    if (retrieved != 0 && retrieved != -42 && retrieved != -37 && retrieved != -36) {
        std::abort();
    }
    if (saved != 0 && saved != -42 && saved != -47 && saved != -36) {
        std::abort();
    }
    const std::vector<uint8_t> after = readFile(h.file);
    const bool unchanged = after.size() == size && std::memcmp(after.data(), data, size) == 0;
    if (saved == 0 ? after.size() != 770 : !unchanged) {
        std::abort();
    }
    if (saved == 0) {
        kxsrv::TextBuffer back;
        if (BMX::VNIC::TPMRequestHandler::RetrieveAppToken(*store, id, kSalt, back) != 0 ||
            !back.Equals(kToken)) {
            std::abort();  // a saved token reads back
        }
        if (BMX::VNIC::TPMRequestHandler::RemoveAppToken(*store, id) != 0) {
            std::abort();
        }
    }
    BMX::VNIC::DeleteTPMUtility(store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = harness();
    checkBlob(data, size);
    checkStore(h, data, size);
    return 0;
}
