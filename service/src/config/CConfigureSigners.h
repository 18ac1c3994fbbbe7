#ifndef ORQ_CCONFIGURESIGNERS_H
#define ORQ_CCONFIGURESIGNERS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The signers whose configuration programs the agent runs as root. The
// program, its signature and the keys beside it all come from whoever
// writes the task settings, so a key that merely verifies proves nothing:
// the signer must be on a list installed with the agent on this host,
// "config/configure-signers" in the install root, one fingerprint (40
// hexadecimal digits) a line, "#" starting a comment.
class CConfigureSigners {
public:
    CConfigureSigners() = delete;

    // what gpg's verdict on one signature says
    struct Verdict {
        // a good signature of a listed signer, and nothing that refuses it
        bool trusted = false;
        // the first status word that refuses the signature (BADSIG, ...)
        QString refusal;
        // the primary-key fingerprints of good signatures by signers that
        // are not listed
        QStringList untrusted;
    };

    // the list as a host path
    static QString listPath();
    // The listed fingerprints (upper case). False, logged, when there is no
    // list or it names none (no one is trusted), or when it is refused: a
    // link, not a regular file, not root's, writable by group or others, or
    // larger than kListMaxBytes.
    static bool load(QStringList& fingerprints);
    // The fingerprints of a list's content, upper case, in order; a line
    // that holds anything else counts into *ignored (when given).
    static QStringList fingerprintsOf(const QByteArray& list, int* ignored = nullptr);
    // gpg's status lines of a verification (only lines starting
    // "[GNUPG:] " count) against the listed fingerprints: a VALIDSIG whose
    // signing key (its first field) or primary key (its last) is listed,
    // and no BADSIG, ERRSIG, EXPKEYSIG, REVKEYSIG or EXPSIG.
    static Verdict judge(const QByteArray& status, const QStringList& fingerprints);

    // the list holds a few fingerprints; anything far larger is no list
    static constexpr qint64 kListMaxBytes = 64 * 1024;
    // gpg's status lines of one detached signature take a few hundred bytes
    static constexpr qint64 kStatusMaxBytes = 1024 * 1024;
};

#endif  // ORQ_CCONFIGURESIGNERS_H
