/*
 * Decides whether a signature comes from a signer this host accepts. load reads the installed
 * list, refuses a file that others could change, and hands its content to fingerprintsOf, which
 * picks out the usable lines. judge is a separate step that reads no file: it weighs gpg's status
 * output against a list passed in. It compares exactly, so that list must be in upper case, as
 * fingerprintsOf leaves it. No state is kept between calls.
 */
#include "config/CConfigureSigners.h"

#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <cerrno>

#include "constants/BaseConstants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "sync/CPlainFileName.h"

namespace {

const QString kListName = QStringLiteral("config/configure-signers");
const char kComment = '#';
const QByteArray kStatusPrefix = QByteArrayLiteral("[GNUPG:] ");
const QByteArray kValidSignature = QByteArrayLiteral("VALIDSIG");
// a signature that is bad, could not be checked, or whose key or the
// signature itself expired or was revoked
const QByteArray kRefusingWords[] = {
    QByteArrayLiteral("BADSIG"),    QByteArrayLiteral("ERRSIG"), QByteArrayLiteral("EXPKEYSIG"),
    QByteArrayLiteral("REVKEYSIG"), QByteArrayLiteral("EXPSIG"),
};

bool isFingerprint(const QByteArray& word) {
    static const QRegularExpression fingerprint(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    return fingerprint.match(QString::fromLatin1(word)).hasMatch();
}

void logNoList(const QString& path) {
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("There is no trusted signer list in %1; no signer is trusted")
                .arg(CPlainFileName::printable(path)));
}

}  // namespace

QString CConfigureSigners::listPath() {
    return CPlatform::hostPath(INSTALL_ROOT_PATH + kListName);
}

bool CConfigureSigners::load(QStringList& fingerprints) {
    // Cleared before the first check, so each false return below leaves the caller with an empty
    // list and not a stale one.
    fingerprints.clear();
    const QString path = listPath();
    QByteArray content;
    QString reason;
    uint owner = 0;
    uint mode = 0;
    if (!CGlobal::readRegularFile(path, kListMaxBytes, content, &reason, &owner, &mode)) {
        struct stat info;
        // lstat looks at the name itself, so a link that points nowhere is not reported as a
        // missing list.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT) {
            logNoList(path);
            return false;
        }
    } else if (owner != 0) {
        reason = QStringLiteral("it is not root's");
    } else if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
        // One write bit is enough: mode 0644 passes, 0664 and 0646 are refused.
        reason = QStringLiteral("group or others may write it");
    }
    if (!reason.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The trusted signer list %1 is refused: %2")
                                     .arg(CPlainFileName::printable(path), reason));
        return false;
    }
    int ignored = 0;
    fingerprints = fingerprintsOf(content, &ignored);
    if (ignored > 0) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("%1 lines of the trusted signer list %2 hold no fingerprint")
                    .arg(ignored)
                    .arg(CPlainFileName::printable(path)));
    }
    if (fingerprints.isEmpty()) {
        logNoList(path);
        return false;
    }
    return true;
}

QStringList CConfigureSigners::fingerprintsOf(const QByteArray& list, int* ignored) {
    QStringList fingerprints;
    int others = 0;
    for (const QByteArray& line : list.split('\n')) {
        const int comment = line.indexOf(kComment);
        // The comment is cut off before trimming, so a note may follow a fingerprint on its line.
        // Two fingerprints on one line make a single word here, which fails the check and is
        // counted.
        const QByteArray word = (comment < 0 ? line : line.left(comment)).trimmed();
        if (word.isEmpty()) {
            continue;
        }
        if (isFingerprint(word)) {
            fingerprints << QString::fromLatin1(word).toUpper();
        } else {
            ++others;
        }
    }
    if (ignored != nullptr) {
        *ignored = others;
    }
    return fingerprints;
}

CConfigureSigners::Verdict CConfigureSigners::judge(const QByteArray& status,
                                                    const QStringList& fingerprints) {
    Verdict verdict;
    bool listedSignature = false;
    for (const QByteArray& line : status.split('\n')) {
        // gpg's other messages repeat the signer's own user id: only its
        // status lines say anything
        if (!line.startsWith(kStatusPrefix)) {
            continue;
        }
        const QList<QByteArray> fields = line.mid(kStatusPrefix.size()).split(' ');
        const QByteArray& word = fields.first();
        for (const QByteArray& refusing : kRefusingWords) {
            if (word == refusing && verdict.refusal.isEmpty()) {
                verdict.refusal = QString::fromLatin1(word);
            }
        }
        if (word != kValidSignature || fields.size() < 2) {
            continue;
        }
        // A subkey's signature names the subkey first and its primary key last, so listing either
        // is enough. With only two fields both reads give the same one.
        const QString signingKey = QString::fromLatin1(fields.at(1)).toUpper();
        const QString primaryKey = QString::fromLatin1(fields.last()).toUpper();
        if (fingerprints.contains(signingKey) || fingerprints.contains(primaryKey)) {
            listedSignature = true;
        } else if (!verdict.untrusted.contains(primaryKey)) {
            verdict.untrusted << primaryKey;
        }
    }
    // Settled after the loop, since a refusing line may come before or after VALIDSIG: a listed
    // signer with EXPKEYSIG anywhere is not trusted. An unlisted signature beside a listed one is
    // recorded but withdraws nothing.
    verdict.trusted = listedSignature && verdict.refusal.isEmpty();
    return verdict;
}
