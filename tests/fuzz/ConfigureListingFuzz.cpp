// A blob-store listing as the controller hands it to the configure command:
// every key taken from it is a whole program name with its chunk number, so
// it stays one plain file name in the work directory.
//
// Input: the listing text.
#include <QRegularExpression>
#include <QString>
#include <cstdint>

#include "FuzzCheck.h"
#include "config/CConfigureCommandExecutor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString listing =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    static const QRegularExpression bios(QStringLiteral("^biosActuatorZIP[0-9]*$"));
    static const QRegularExpression storage(QStringLiteral("^localStorageActuatorZIP[0-9]*$"));
    for (const QString& key :
         CConfigureCommandExecutor::chunkKeys(listing, QStringLiteral("BIOS"))) {
        ORQ_FUZZ_CHECK(bios.match(key).hasMatch() && listing.contains(key), key);
    }
    const QStringList keys =
        CConfigureCommandExecutor::chunkKeys(listing, QStringLiteral("storage"));
    for (const QString& key : keys) {
        ORQ_FUZZ_CHECK(storage.match(key).hasMatch() && listing.contains(key), key);
    }
    return 0;
}
