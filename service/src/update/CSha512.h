#ifndef ORQ_CSHA512_H
#define ORQ_CSHA512_H

// SHA-512 in the process (OpenSSL's EVP interface), in the forms sha512sum
// prints and checks. Every digest of the package verification goes through
// hashFile or hashData, so the manager's lists, its combined hash and the
// component lists are all computed one way.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class CSha512 {
public:
    // bytes read from a file at a time: large enough that the system calls
    // cost nothing beside the digest, small enough to stay in the CPU's cache
    static constexpr qint64 kReadBlockBytes = 256 * 1024;

    // lower-case hexadecimal digest of a regular file (a link is followed);
    // false when it cannot be opened or read or is no regular file: a device
    // or a pipe named in a list would never end
    static bool hashFile(const QString& path, QByteArray& digest);
    // lower-case hexadecimal digest of the bytes
    static QByteArray hashData(const QByteArray& data);

    // What "sha512sum NAME..." prints when run in directory: "<digest>  <name>\n"
    // per name, in order. False at the first file that cannot be hashed,
    // named in *failedName.
    static bool listing(const QString& directory, const QStringList& names, QByteArray& text,
                        QString* failedName = nullptr);

    // one line of a list in sha512sum's format
    struct Entry {
        QByteArray digest;  // as written (either letter case)
        QString name;
    };
    // The lines of a list that sha512sum -c takes: leading blanks skipped,
    // 128 hexadecimal digits, a blank or tab, then the name up to the line
    // end (one carriage return before it dropped). When the first such line
    // has a mode mark (" " or "*") before its name, every line must have
    // one; when it has none, no mark is taken. Comment lines (a "#" first)
    // and empty lines are passed over; other lines are counted in
    // *malformed and passed over.
    static QList<Entry> parseList(const QByteArray& text, int* malformed = nullptr);

    // one verdict of a list check
    struct Verdict {
        QString name;
        bool ok = false;
        bool readable = true;  // false: the file could not be hashed
        // the line sha512sum -c prints: "name: OK", "name: FAILED",
        // "name: FAILED open or read"
        QString line() const;
    };
    struct CheckResult {
        bool listRead = false;
        QString listName;
        int malformed = 0;
        QList<Verdict> verdicts;  // in list order
        // what sha512sum -c would exit 0 for: the list read, at least one
        // line taken, every file read and matching
        bool passed() const;
        // the verdict lines and the warnings, as sha512sum -c reports them
        QString output() const;
    };
    // What "sha512sum -c LIST" does when run in directory: each file the
    // list names (relative to directory) is hashed and compared with its
    // line, ignoring letter case. Nothing is written and the working
    // directory is not changed.
    static CheckResult checkList(const QString& directory, const QString& listPath);
};

#endif  // ORQ_CSHA512_H
