// Arbitrary listings fed to the reader of tar's two listings of an archive
// (the import-keys command's bundles). Each entry must line up with a line
// of both listings, and the name check must judge every name; nothing may
// crash, hang or leak.
//
// Input: what "tar -tf" printed, a NUL byte, what "tar -tvf" printed.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QFile>

#include "global/CGlobal.h"
#include "global/CTarListing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int split = input.indexOf('\0');
    const QByteArray names = split < 0 ? input : input.left(split);
    const QByteArray verbose = split < 0 ? QByteArray() : input.mid(split + 1);
    QList<CTarListing::Entry> entries;
    if (!CTarListing::parse(names, verbose, entries)) {
        if (!entries.isEmpty()) {
            std::abort();
        }
        return 0;
    }
    QList<QByteArray> verboseLines = verbose.split('\n');
    if (verboseLines.last().isEmpty()) {
        verboseLines.removeLast();
    }
    if (entries.size() != verboseLines.size()) {
        std::abort();
    }
    for (int i = 0; i < entries.size(); ++i) {
        const CTarListing::Entry& entry = entries.at(i);
        if (entry.type != QLatin1Char(verboseLines.at(i).at(0)) || entry.name.contains('\n')) {
            std::abort();
        }
        // a name that starts at the root is never taken
        if (entry.name.startsWith('/') && !CGlobal::isUnsafeArchiveEntryName(entry.name)) {
            std::abort();
        }
    }
    return 0;
}
