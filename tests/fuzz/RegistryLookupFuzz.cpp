// Arbitrary message registries (the update manager ships its own in the
// staging directory) looked up as the report does: nothing may crash, hang
// or leak; a lookup with the message ends with the resolution unless that is
// "None"; the empty key never finds an entry; filling
// the placeholders of whatever came back is safe.
//
// Input: the registry file's bytes.
#include <cstdint>

#include <QString>
#include <QStringList>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "report/CReport.h"

namespace {

const QStringList kKeys = {QStringLiteral("K1"), QStringLiteral("ZamRunningInstanceFound")};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QString path = CFuzzRoot::writeFile(
        CFuzzRoot::hostPath(QStringLiteral("/var/tmp/orq/stagingdirectory/ZAMRegistryEN.json")),
        input.bytes());
    for (const QString& key : kKeys) {
        const QString resolution = CReport::lookupRegistryMessage(path, key, false);
        const QString full = CReport::lookupRegistryMessage(path, key, true);
        if (resolution.compare(QLatin1String("None"), Qt::CaseInsensitive) != 0) {
            ORQ_FUZZ_CHECK(full.endsWith(resolution), full);
        }
        ORQ_FUZZ_CHECK(CReport::fillPlaceholders(full, QStringList()) == full, full);
        CReport::fillPlaceholders(full, {QStringLiteral("%2"), QStringLiteral("b")});
    }
    // no registry entry answers for an empty key, whatever member names hold
    ORQ_FUZZ_CHECK(CReport::lookupRegistryMessage(path, QString(), true).isEmpty(), input.text());
    return 0;
}
