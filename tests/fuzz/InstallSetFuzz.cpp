// The offline deploy's install set ("installset.json", written by whoever
// prepared the floppy image), read into its entries and their parameters.

#include "CFuzzRoot.h"
#include "deploy/CHighSecurityOfflineDeployCommandExecutor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QString path = CFuzzRoot::writeFile(
        CFuzzRoot::hostPath(QStringLiteral("/usb/installset.json")), input.bytes());
    QList<CHighSecurityOfflineDeployCommandExecutor::InstallSetEntry> entries;
    CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(path, entries);
    for (const auto& entry : entries) {
        entry.executionParameters.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    }
    return 0;
}
