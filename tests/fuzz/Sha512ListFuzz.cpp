// Arbitrary lists fed to the parser of sha512sum's list format (the
// baseline's component lists, the manager's hash lists). Every line taken
// must have a whole digest and a name; nothing may crash, hang or leak.
//
// Input: the list's bytes.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "update/CSha512.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    int malformed = -1;
    const QList<CSha512::Entry> entries = CSha512::parseList(text, &malformed);
    if (malformed < 0 || entries.size() + malformed > text.count('\n') + 1) {
        std::abort();
    }
    for (const CSha512::Entry& entry : entries) {
        if (entry.digest.size() != 128 || entry.name.isEmpty() ||
            QByteArray::fromHex(entry.digest).toHex() != entry.digest.toLower()) {
            std::abort();
        }
    }
    return 0;
}
