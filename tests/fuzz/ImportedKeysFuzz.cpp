// Arbitrary contents of the agent's imported-key list fed to its reader.
// The entries must give the content back whole; nothing may crash or leak.
//
// Input: the file's bytes (single-byte text).
#include <cstdint>
#include <cstdlib>

#include <QString>
#include <QStringList>

#include "update/CSecurityUtilityLinux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString content =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QStringList keys = CSecurityUtilityLinux::parseImportedKeys(content);
    if (keys.isEmpty() || keys.join(QLatin1Char(';')) != content) {
        std::abort();
    }
    return 0;
}
