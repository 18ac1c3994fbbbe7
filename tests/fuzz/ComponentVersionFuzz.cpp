// Arbitrary version texts (esxcli reports the installed one, the package's
// file name holds the other) read by the installer's version grammar and
// compared: a version equals itself, and swapping the two turns the order
// round; nothing may crash, hang or leak.
//
// Input: two versions, separated by the first line feed.
#include <cstdint>

#include <QString>

#include "FuzzCheck.h"
#include "queue/CInstall.h"

namespace {

// the order of a against b, or 2 when either has no usable first part;
// each comparison on a fresh installer, as its flags start cleared
int order(const QString& a, const QString& b) {
    CInstall install;
    if (!install.parseVersionParts(a, 0) || !install.parseVersionParts(b, 1)) {
        return 2;
    }
    const int result = install.compareVersions();
    ORQ_FUZZ_CHECK(result >= -1 && result <= 1, a + QStringLiteral(" vs ") + b);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int feed = input.indexOf(QLatin1Char('\n'));
    const QString a = feed < 0 ? input : input.left(feed);
    const QString b = feed < 0 ? QString() : input.mid(feed + 1);
    const int forward = order(a, b);
    const int backward = order(b, a);
    ORQ_FUZZ_CHECK(forward == 2 || backward == 2 || forward == -backward,
                   a + QStringLiteral(" vs ") + b);
    ORQ_FUZZ_CHECK(forward == 2 || order(a, a) == 0, a);
    CInstall::splitDigitsAndSuffix(a);
    return 0;
}
