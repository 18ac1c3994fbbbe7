/*
 * Pairs the two listings of an archive by line number: the plain line gives the name, the first
 * character of the verbose line the type, and on failure the caller's list is left empty.
 */
#include "global/CTarListing.h"

#include <QFile>

namespace {

QList<QByteArray> linesOf(const QByteArray& listing) {
    // split() returns at least one part even for empty input, so last() has something to look at.
    QList<QByteArray> lines = listing.split('\n');
    // a listing that ends with its line end, and the empty listing
    if (lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

}  // namespace

bool CTarListing::parse(const QByteArray& names, const QByteArray& verbose, QList<Entry>& entries) {
    entries.clear();
    const QList<QByteArray> nameLines = linesOf(names);
    const QList<QByteArray> verboseLines = linesOf(verbose);
    if (nameLines.size() != verboseLines.size()) {
        return false;
    }
    for (int i = 0; i < nameLines.size(); ++i) {
        if (verboseLines.at(i).isEmpty()) {
            entries.clear();
            return false;
        }
        entries.append(
            {QFile::decodeName(nameLines.at(i)), QChar::fromLatin1(verboseLines.at(i).at(0))});
    }
    return true;
}
