// The trusted signers of the configure programs: the list's lines, and gpg's
// status lines of one verification judged against it.
#include <gtest/gtest.h>

#include "config/CConfigureSigners.h"

namespace {

const QByteArray kListed = "0123456789ABCDEF0123456789ABCDEF01234567";
const QByteArray kSubkey = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
const QByteArray kOther = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

// gpg's VALIDSIG line: the signing key first, the primary key last
QByteArray validSig(const QByteArray& signingKey, const QByteArray& primaryKey) {
    return "[GNUPG:] VALIDSIG " + signingKey + " 2024-01-01 1704067200 0 4 0 22 10 00 " +
           primaryKey + "\n";
}

TEST(ConfigureSignersTest, TheListHoldsOneFingerprintALine) {
    int ignored = -1;
    const QStringList fingerprints = CConfigureSigners::fingerprintsOf(
        "# the signers of the configuration programs\n"
        "  " +
            kListed.toLower() +
            "  # the maker's key\n"
            "\n"
            "# " +
            kOther + "\n" + kSubkey +
            "\r\n"
            "0123 4567 89AB CDEF 0123  4567 89AB CDEF 0123 4567\n"
            "0123456789ABCDEF0123456789ABCDEF0123456\n"
            "0123456789ABCDEF0123456789ABCDEF0123456G\n",
        &ignored);
    EXPECT_EQ(fingerprints,
              (QStringList{QString::fromLatin1(kListed), QString::fromLatin1(kSubkey)}));
    EXPECT_EQ(ignored, 3);
}

TEST(ConfigureSignersTest, OnlyAListedSignersGoodSignatureCounts) {
    const QStringList listed{QString::fromLatin1(kListed)};
    struct Row {
        const char* name;
        QByteArray status;
        bool trusted;
        const char* refusal;
        QStringList untrusted;
    } const rows[] = {
        {"the listed primary key", validSig(kSubkey, kListed), true, "", {}},
        {"the listed signing key", validSig(kListed, kOther), true, "", {}},
        {"a signer off the list", validSig(kOther, kOther), false, "", {kOther}},
        {"one listed and one not",
         validSig(kOther, kOther) + validSig(kListed, kListed),
         true,
         "",
         {kOther}},
        {"no status at all", "", false, "", {}},
        {"a bad signature beside a good one",
         validSig(kListed, kListed) + "[GNUPG:] BADSIG 0123456789ABCDEF a@b\n",
         false,
         "BADSIG",
         {}},
        {"an error",
         "[GNUPG:] ERRSIG 0123456789ABCDEF 22 10 00 1704067200 9 -\n" + validSig(kListed, kListed),
         false,
         "ERRSIG",
         {}},
        {"an expired key",
         "[GNUPG:] EXPKEYSIG 0123 a@b\n" + validSig(kListed, kListed),
         false,
         "EXPKEYSIG",
         {}},
        {"a revoked key",
         "[GNUPG:] REVKEYSIG 0123 a@b\n" + validSig(kListed, kListed),
         false,
         "REVKEYSIG",
         {}},
        {"an expired signature",
         "[GNUPG:] EXPSIG 0123 a@b\n" + validSig(kListed, kListed),
         false,
         "EXPSIG",
         {}},
        // a user id that reads like a status line is no status line
        {"a message repeating a user id",
         "gpg: Good signature from \"" + validSig(kListed, kListed),
         false,
         "",
         {}},
        {"the word without its blank", "[GNUPG:]VALIDSIG " + kListed + "\n", false, "", {}},
        {"a word that only begins like one",
         validSig(kListed, kListed).replace("VALIDSIG", "VALIDSIGX"),
         false,
         "",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CConfigureSigners::Verdict verdict = CConfigureSigners::judge(row.status, listed);
        EXPECT_EQ(verdict.trusted, row.trusted);
        EXPECT_EQ(verdict.refusal, QLatin1String(row.refusal));
        EXPECT_EQ(verdict.untrusted, row.untrusted);
    }
}

}  // namespace
