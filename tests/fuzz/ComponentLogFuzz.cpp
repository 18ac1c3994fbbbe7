// Arbitrary shared component logs (the maker's packages write them) cut to
// the section of the last run: it begins with the banner, holds no control
// character a result log may not carry and no text from before the last
// banner; nothing may crash, hang or leak.
//
// Input: the shared log's bytes (UTF-8).
#include <cstdint>

#include <QString>

#include "FuzzCheck.h"
#include "constants/Constants.h"
#include "queue/CInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString shared =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString section = CInstall::lastComponentLogSection(shared);
    ORQ_FUZZ_CHECK(section.startsWith(INSTALL_LOG_BANNER), section);
    for (const QChar c : section) {
        const ushort u = c.unicode();
        ORQ_FUZZ_CHECK(!(u <= 0x07 || u == 0x0c || (u >= 0x0e && u <= 0x1f) || u == 0x7f), section);
    }
    // never longer than what followed the last banner, plus the banner
    const int last = shared.lastIndexOf(INSTALL_LOG_BANNER);
    const int after = last < 0 ? shared.size() : shared.size() - last - INSTALL_LOG_BANNER.size();
    ORQ_FUZZ_CHECK(section.size() <= INSTALL_LOG_BANNER.size() + after, section);
    return 0;
}
