/*
 * Computes SHA-512 digests through OpenSSL and writes, parses and checks lists in sha512sum's
 * format. All bytes pass through CDigest, which hashFile feeds block by block and hashData in one
 * piece. listing and checkList call hashFile for each name, and checkList gets its names and
 * expected digests from parseList. Failures come back as false, an empty digest or a verdict. The
 * fetched algorithm is the one object shared between calls.
 */
#include "update/CSha512.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "global/CFileDescriptor.h"

namespace {

// SHA-512 gives 64 bytes, written as two hexadecimal digits each.
constexpr int kHexDigestLength = 128;
// a small file is read into a buffer of its own size, never less than this
constexpr qint64 kMinimumReadBytes = 4096;

// One deleter for both unique_ptr types; the pointer's type picks the matching OpenSSL function.
struct EvpFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// fetched once: an implicit fetch at every initialisation costs a provider
// lookup per file, which shows with many small packages
const EVP_MD* sha512() {
    // C++ initialises a local static once even when several threads arrive together. A failed
    // fetch leaves it null for the rest of the process, and every digest then fails.
    static const std::unique_ptr<EVP_MD, EvpFree> md(EVP_MD_fetch(nullptr, "SHA512", nullptr));
    return md.get();
}

// one digest, fed in pieces
class CDigest {
public:
    CDigest() : m_context(EVP_MD_CTX_new()) {
        // m_ok is true only while every step has succeeded. After a failure add does nothing more
        // and finish returns an empty digest, so hashData need not check add's result.
        m_ok = m_context && sha512() != nullptr &&
               EVP_DigestInit_ex2(m_context.get(), sha512(), nullptr) == 1;
    }
    bool add(const char* data, size_t size) {
        m_ok = m_ok && EVP_DigestUpdate(m_context.get(), data, size) == 1;
        return m_ok;
    }
    // the hexadecimal digest; empty when a step failed
    QByteArray finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Finalising ends the context's computation, so finish is the last call on an object.
        if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1) {
            return QByteArray();
        }
        return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex();
    }

private:
    std::unique_ptr<EVP_MD_CTX, EvpFree> m_context;
    bool m_ok = false;
};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QString filePath(const QString& directory, const QString& name) {
    // A relative name is put below the directory; QDir returns an absolute name unchanged.
    return QDir(directory).filePath(name);
}

QString plural(int count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

}  // namespace

bool CSha512::hashFile(const QString& path, QByteArray& digest) {
    // no blocking open: a pipe would wait here for a writer
    CFileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // The type is read from the open descriptor, not from the path, so the file tested is the one
    // that is read.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // One byte more than the size lets the first read of a small file take it whole, with the next
    // returning 0. 100 bytes get a buffer of 4096, 10000 bytes one of 10001, and 1 MiB is read in
    // blocks of 262144.
    const qint64 bufferBytes = std::clamp<qint64>(static_cast<qint64>(info.st_size) + 1,
                                                  kMinimumReadBytes, kReadBlockBytes);
    std::vector<char> buffer(static_cast<size_t>(bufferBytes));
    CDigest sum;
    for (;;) {
        // Reads until read returns 0, not up to the size seen before, so a file that changes
        // length meanwhile is hashed to its actual end. A read interrupted by a signal is
        // repeated.
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!sum.add(buffer.data(), static_cast<size_t>(got))) {
            return false;
        }
    }
    digest = sum.finish();
    // Even an empty file has a digest of 128 digits, so an empty one can only mean failure.
    return !digest.isEmpty();
}

QByteArray CSha512::hashData(const QByteArray& data) {
    CDigest sum;
    sum.add(data.constData(), static_cast<size_t>(data.size()));
    return sum.finish();
}

bool CSha512::listing(const QString& directory, const QStringList& names, QByteArray& text,
                      QString* failedName) {
    QByteArray result;
    for (const QString& name : names) {
        QByteArray digest;
        if (!hashFile(filePath(directory, name), digest)) {
            if (failedName != nullptr) {
                *failedName = name;
            }
            return false;
        }
        result += digest + "  " + QFile::encodeName(name) + '\n';
    }
    // The caller's text is set only when every name was hashed; after a failure it keeps its old
    // content.
    text = result;
    return true;
}

QList<CSha512::Entry> CSha512::parseList(const QByteArray& text, int* malformed) {
    QList<Entry> entries;
    int bad = 0;
    enum class Form { Unknown, Marked, Unmarked } form = Form::Unknown;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        // the piece after a final line end is no line
        if (i == lines.size() - 1 && line.isEmpty()) {
            break;
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        // The "#" counts only as the very first character: " # note" reaches the digit test and is
        // counted as malformed.
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        int at = 0;
        while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t')) {
            ++at;
        }
        const int digestStart = at;
        while (at < line.size() && isHexDigit(line.at(at))) {
            ++at;
        }
        // The run must be exactly 128 digits, followed by a blank or tab and at least one more
        // character. With no leading blanks the line therefore needs 130 characters.
        if (at - digestStart != kHexDigestLength || at + 1 >= line.size() ||
            (line.at(at) != ' ' && line.at(at) != '\t')) {
            ++bad;
            continue;
        }
        ++at;
        // the first line decides the form of all: a mode mark (" " or "*")
        // before each name, or the name right after the blank
        const bool marked = at + 1 < line.size() && (line.at(at) == ' ' || line.at(at) == '*');
        // After "DIGEST  a" the position is on the second blank, which makes the form Marked;
        // after "DIGEST a" it is on the name, which makes it Unmarked. In an Unmarked list a later
        // "DIGEST  a" is taken as the name " a", its blank included.
        if (form == Form::Unknown) {
            form = marked ? Form::Marked : Form::Unmarked;
        }
        if (form == Form::Marked) {
            if (!marked) {
                ++bad;
                continue;
            }
            ++at;
        }
        // no file name holds a NUL, and the text would end at it
        const QByteArray name = line.mid(at);
        if (name.contains('\0')) {
            ++bad;
            continue;
        }
        entries.append({line.mid(digestStart, kHexDigestLength), QFile::decodeName(name)});
    }
    if (malformed != nullptr) {
        *malformed = bad;
    }
    return entries;
}

QString CSha512::Verdict::line() const {
    if (!readable) {
        return name + QStringLiteral(": FAILED open or read");
    }
    return name + (ok ? QStringLiteral(": OK") : QStringLiteral(": FAILED"));
}

bool CSha512::CheckResult::passed() const {
    // all_of is true for an empty list, so a list without a usable line has to be refused here.
    // Malformed lines alone do not make the check fail.
    if (!listRead || verdicts.isEmpty()) {
        return false;
    }
    return std::all_of(verdicts.cbegin(), verdicts.cend(), [](const Verdict& v) { return v.ok; });
}

QString CSha512::CheckResult::output() const {
    if (!listRead) {
        return QStringLiteral("%1: the list cannot be read").arg(listName);
    }
    QStringList lines;
    int unreadable = 0;
    int mismatched = 0;
    for (const Verdict& verdict : verdicts) {
        lines << verdict.line();
        // Each verdict counts in one warning at most: an unreadable file is not also a mismatch.
        unreadable += verdict.readable ? 0 : 1;
        mismatched += verdict.readable && !verdict.ok ? 1 : 0;
    }
    if (verdicts.isEmpty()) {
        lines << QStringLiteral("%1: no properly formatted checksum lines found").arg(listName);
    }
    if (malformed > 0) {
        lines << QStringLiteral("WARNING: %1 improperly formatted")
                     .arg(plural(malformed, "line is", "lines are"));
    }
    if (unreadable > 0) {
        lines << QStringLiteral("WARNING: %1 not be read")
                     .arg(plural(unreadable, "listed file could", "listed files could"));
    }
    if (mismatched > 0) {
        lines << QStringLiteral("WARNING: %1 NOT match")
                     .arg(plural(mismatched, "computed checksum did", "computed checksums did"));
    }
    return lines.join(QLatin1Char('\n'));
}

CSha512::CheckResult CSha512::checkList(const QString& directory, const QString& listPath) {
    CheckResult result;
    result.listName = QDir(listPath).dirName();
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly)) {
        return result;
    }
    const QByteArray text = list.readAll();
    // readAll reports no failure itself; without this test a list cut short by a read error would
    // be checked as if it were complete.
    if (list.error() != QFileDevice::NoError) {
        return result;
    }
    result.listRead = true;
    for (const Entry& entry : parseList(text, &result.malformed)) {
        Verdict verdict;
        verdict.name = entry.name;
        QByteArray digest;
        verdict.readable = hashFile(filePath(directory, entry.name), digest);
        // hashFile gives lower-case digits while the entry keeps the list's own letter case, so
        // only the entry is converted.
        verdict.ok = verdict.readable && digest == entry.digest.toLower();
        result.verdicts.append(verdict);
    }
    return result;
}
