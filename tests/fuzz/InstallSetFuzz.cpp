// The offline deploy's install set ("installset.json", written by whoever
// prepared the floppy image), read into its entries and their parameters:
// the content as it was read once from the medium, so a set that gives no
// entry always says why.

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "deploy/CHighSecurityOfflineDeployCommandExecutor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    QList<CHighSecurityOfflineDeployCommandExecutor::InstallSetEntry> entries;
    QString reason;
    CHighSecurityOfflineDeployCommandExecutor::parseInstallSetContent(input.bytes(), entries,
                                                                      &reason);
    ORQ_FUZZ_CHECK(!entries.isEmpty() || !reason.isEmpty(), QStringLiteral("no entry, no reason"));
    for (const auto& entry : entries) {
        entry.executionParameters.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    }
    return 0;
}
