// The configure program's signers: the host's list of trusted signers and
// gpg's status lines of one verification, judged against it. The status
// repeats what the floppy's key says of itself, so a signature counts only
// through a VALIDSIG status line naming a listed fingerprint.
//
// Input: the list, kPartSeparator, the status lines.
#include <QByteArray>
#include <QRegularExpression>
#include <cstdint>

#include "FuzzCheck.h"
#include "config/CConfigureSigners.h"

namespace {

const QByteArray kPartSeparator = QByteArrayLiteral("--orq-part--");
const QByteArray kValidSignature = QByteArrayLiteral("[GNUPG:] VALIDSIG ");

// the status lines that say VALIDSIG, upper case
QList<QByteArray> validLines(const QByteArray& status) {
    QList<QByteArray> lines;
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(kValidSignature)) {
            lines << line.toUpper();
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int cut = input.indexOf(kPartSeparator);
    const QByteArray list = cut < 0 ? input : input.left(cut);
    const QByteArray status = cut < 0 ? QByteArray() : input.mid(cut + kPartSeparator.size());

    static const QRegularExpression fingerprint(QStringLiteral("^[0-9A-F]{40}$"));
    const QStringList listed = CConfigureSigners::fingerprintsOf(list);
    for (const QString& one : listed) {
        ORQ_FUZZ_CHECK(fingerprint.match(one).hasMatch() && list.toUpper().contains(one.toLatin1()),
                       one);
    }

    const CConfigureSigners::Verdict verdict = CConfigureSigners::judge(status, listed);
    if (verdict.trusted) {
        ORQ_FUZZ_CHECK(verdict.refusal.isEmpty(), verdict.refusal);
        bool named = false;
        for (const QByteArray& line : validLines(status)) {
            for (const QString& one : listed) {
                named = named || line.contains(one.toLatin1());
            }
        }
        ORQ_FUZZ_CHECK(named, QString::fromLatin1(status));
    }
    for (const QString& signer : verdict.untrusted) {
        ORQ_FUZZ_CHECK(!listed.contains(signer), signer);
    }
    return 0;
}
