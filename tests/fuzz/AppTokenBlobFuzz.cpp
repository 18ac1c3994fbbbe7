// Arbitrary vital files: the app-token record parsed from them, and every
// operation of the token store over them. A record is only ever taken
// whole, keeps its shape under every change, and a save leaves either a
// record of 770 bytes or the old file; a saved token reads back.
//
// Input: the vital file's bytes.
#include <QByteArray>
#include <QFile>
#include <cstdint>
#include <cstring>
#include <memory>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "vnic/AppTokenFixedBlob.h"
#include "vnic/ITpmDevice.h"
#include "vnic/TPMRequestHandler.h"
#include "vnic/TPMUtilityCFGImpl.h"

namespace {

// An identifier of 36 characters, the length that checkBlob demands of every id listed from a
// record.
constexpr char kId[] = "5c3e91d0-7a2b-4e66-9f14-b8d0c2e7a913";
constexpr char kSalt[] = "FUZZSLT_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+.";
// The token has 32 characters, matching the 32-byte tokens that checkBlob expects from a record.
constexpr char kToken[] = "0123456789abcdef0123456789ABCDEF";

using BMX::VNIC::AppTokenFixedBlob;
using BMX::VNIC::ByteVector;

// random bytes that count up, so no TPM is needed
class CountingTpm : public BMX::VNIC::ITpmDevice {
public:
    bool Connect() override { return true; }
    void Close() override {}
    ByteVector GetRandom(uint16_t count) override {
        ByteVector bytes(count);
        for (uint8_t& b : bytes) {
            // The counter runs on across calls: the first request for 4 bytes gives 1, 2, 3, 4 and
            // the next starts at 5. After 255 it wraps to 0, which is well defined for an unsigned
            // type.
            b = m_next++;
        }
        return bytes;
    }

private:
    uint8_t m_next = 1;
};

std::unique_ptr<BMX::VNIC::ITpmDevice> makeTpm() {
    // Each device starts counting at 1 again, so the bytes do not depend on earlier inputs and a
    // failing input can be replayed.
    return std::make_unique<CountingTpm>();
}

QString shown(int code) {
    return QString::number(code);
}

// the record in memory
void checkBlob(const QByteArray& data) {
    const kxsrv::TextBuffer id(kId);
    AppTokenFixedBlob blob;
    const ByteVector input(data.begin(), data.end());
    if (!blob.ParseFixedBlob(id, input)) {
        // The record was just constructed, so after a refusal it must still be all zeros; a partly
        // copied input would show here.
        ORQ_FUZZ_CHECK(blob.bytes() == ByteVector(AppTokenFixedBlob::kBlobBytes, 0),
                       QStringLiteral("a refused input changed the record"));
        return;
    }
    // Input may be longer than the record: of 1024 bytes the first 770 are taken unchanged and the
    // other 254 are left out. One byte short of 770 must be refused.
    ORQ_FUZZ_CHECK(data.size() >= 770 && data.size() <= 1024 &&
                       std::memcmp(blob.bytes().data(), data.constData(), 770) == 0,
                   shown(data.size()));
    kxsrv::TextBufferVector ids;
    ORQ_FUZZ_CHECK(blob.GetAppIdsInBlob(id, ids) == 0 && ids.size() <= 10, shown(int(ids.size())));
    for (const kxsrv::TextBuffer& listed : ids) {
        ByteVector token;
        // Listing, presence and token lookup must agree: an id that is listed but cannot be looked
        // up would be a failure.
        ORQ_FUZZ_CHECK(listed.length == 36 && blob.IsAppIdPresent(listed) &&
                           blob.GetAppToken(listed, token) == 0 && token.size() == 32,
                       QString::fromLatin1(listed.data, int(listed.length)));
    }
    const int set = blob.SetAppToken(id, ByteVector(32, 0x5A));
    ORQ_FUZZ_CHECK(set == 0 || set == -47, shown(set));
    // Called whatever SetAppToken returned, since the input itself may already hold this id.
    // Either way the id must be gone afterwards and the record's size unchanged.
    blob.ClearAppId(id);
    ORQ_FUZZ_CHECK(!blob.IsAppIdPresent(id) && blob.bytes().size() == 770,
                   QStringLiteral("the id stays after ClearAppId"));
}

// the store over the file
void checkStore(const QByteArray& data) {
    // The file is written before the store is created, so every operation below starts from the
    // fuzzed bytes.
    const QString file = CFuzzRoot::writeFile(
        CFuzzRoot::hostPath(QStringLiteral("/opt/orq/vital/AppToken.dat")), data);
    std::unique_ptr<BMX::VNIC::TPMUtility> store;
    BMX::VNIC::CreateTPMUtility(store);
    const kxsrv::TextBuffer id(kId);
    kxsrv::TextBufferVector ids;
    kxsrv::TextBuffer token;
    const int listed = BMX::VNIC::TPMRequestHandler::GetAppIdsInBlob(*store, id, ids);
    ORQ_FUZZ_CHECK(listed == 0 || listed == -42, shown(listed));
    const int retrieved = BMX::VNIC::TPMRequestHandler::RetrieveAppToken(*store, id, kSalt, token);
    ORQ_FUZZ_CHECK(retrieved == 0 || retrieved == -42 || retrieved == -37 || retrieved == -36,
                   shown(retrieved));
    // The save is tried even when listing or retrieving failed, so that it also meets files the
    // store refused to read.
    const int saved = BMX::VNIC::TPMRequestHandler::SaveAppToken(*store, id, kToken, kSalt);
    ORQ_FUZZ_CHECK(saved == 0 || saved == -42 || saved == -47 || saved == -36, shown(saved));

    QFile written(file);
    ORQ_FUZZ_CHECK(written.open(QIODevice::ReadOnly), QStringLiteral("the vital file is gone"));
    const QByteArray after = written.readAll();
    // The file is read directly, not through the store. A failed save must leave it byte for byte
    // as it was, whatever its length.
    ORQ_FUZZ_CHECK(saved == 0 ? after.size() == 770 : after == data, shown(after.size()));
    if (saved == 0) {
        kxsrv::TextBuffer back;
        // The salt must be the one used for the save; the token then has to come back equal to
        // what was stored.
        const int again = BMX::VNIC::TPMRequestHandler::RetrieveAppToken(*store, id, kSalt, back);
        ORQ_FUZZ_CHECK(again == 0 && back.Equals(kToken), shown(again));
        const int removed = BMX::VNIC::TPMRequestHandler::RemoveAppToken(*store, id);
        ORQ_FUZZ_CHECK(removed == 0, shown(removed));
    }
    BMX::VNIC::DeleteTPMUtility(store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    // The factory is set before checkStore creates its store, so that the counting device stands
    // in for a real TPM.
    BMX::VNIC::SetTpmDeviceFactory(&makeTpm);
    checkBlob(input.bytes());
    checkStore(input.bytes());
    return 0;
}
