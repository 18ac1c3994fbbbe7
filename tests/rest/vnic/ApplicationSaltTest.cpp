/*
 * Tests the salt kept in a file of the vital directory: the first call draws it and writes the
 * file, later calls read it back. A file that holds no valid salt makes the call fail and is not
 * replaced, and a missing directory is not created. The fixture gives each case its own root, so
 * the first call in a case finds no salt unless the case writes one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <string>

#include "TokenStoreFixture.h"
#include "core/ResultCodes.h"
#include "vnic/ApplicationSalt.h"

namespace {

constexpr const char* kSaltFile = "/opt/orq/vital/AppSalt.dat";

}  // namespace

class ApplicationSaltTest : public TokenStoreFixture {
protected:
    // Copies the text out even when the call fails, so the cases can see that a failure leaves an
    // empty salt.
    int32_t get(std::string& salt) {
        kxsrv::TextBuffer text;
        const int32_t rc = VNIC::GetApplicationSalt(text);
        salt = textOf(text);
        return rc;
    }
};

TEST_F(ApplicationSaltTest, MadeOnceInTheVitalDirectory) {
    std::string first;
    ASSERT_EQ(get(first), 0);
    EXPECT_TRUE(VNIC::IsApplicationSalt(first.data(), first.size()));
    EXPECT_EQ(first.substr(0, 8), "ORQSALT_");
    EXPECT_EQ(readFile(kSaltFile).toStdString(), first);
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(rooted(kSaltFile)).constData(), &status), 0);
    // Readable and writable by the owner alone; the mask keeps the setuid, setgid and sticky bits
    // in the comparison.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    std::string again;
    ASSERT_EQ(get(again), 0);
    EXPECT_EQ(again, first);

    // another installation draws its own; over many, every character of
    // the alphabet turns up
    QSet<char> seen;
    // A salt has 64 characters after its prefix, so 40 of them make 2,560 draws. With even draws
    // from 65 characters, one missing by chance is next to impossible.
    for (int n = 0; n < 40; ++n) {
        // Without the removal the call would read back the stored salt instead of drawing one.
        QFile::remove(rooted(kSaltFile));
        std::string other;
        ASSERT_EQ(get(other), 0);
        EXPECT_NE(other, first);
        for (char c : other.substr(8)) {
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 65);

    // made and read without a trace of it in the log
    EXPECT_FALSE(takeDebugLog().contains(QByteArray::fromStdString(first.substr(8))));
}

TEST_F(ApplicationSaltTest, AFileWithoutASaltIsLeftAlone) {
    const std::string valid = kSalt;
    // The prefix need not be the "ORQSALT_" of a newly made salt: "TESTSLT_" passes, while a
    // lower-case letter or a missing underscore does not. One trailing line feed is tolerated and
    // is not part of the result.
    const struct {
        const char* name;
        QByteArray content;
        int32_t rc;
    } cases[] = {
        {"a salt", kSalt, 0},
        {"a salt and a line feed", QByteArray(kSalt) + "\n", 0},
        {"empty", QByteArray(), KXSRV_RC_VitalFileReadFailed},
        {"one short", QByteArray(kSalt).left(71), KXSRV_RC_VitalFileReadFailed},
        {"one long", QByteArray(kSalt) + "A", KXSRV_RC_VitalFileReadFailed},
        {"a lower-case prefix", QByteArray(kSalt).replace(0, 1, "t"), KXSRV_RC_VitalFileReadFailed},
        {"no underscore", QByteArray(kSalt).replace(7, 1, "X"), KXSRV_RC_VitalFileReadFailed},
        {"a character outside", QByteArray(kSalt).replace(40, 1, "/"),
         KXSRV_RC_VitalFileReadFailed},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        writeFile(kSaltFile, row.content);
        std::string salt = "before";
        EXPECT_EQ(get(salt), row.rc);
        EXPECT_EQ(salt, row.rc == 0 ? valid : "");
        // Even an empty file stays as it is. A new salt in its place would change the cipher key,
        // and tokens saved under the old salt could no longer be decrypted.
        EXPECT_EQ(readFile(kSaltFile), row.content);
    }

    // without the vital directory nothing is made
    QDir(rooted("/opt/orq/vital")).removeRecursively();
    std::string salt;
    EXPECT_EQ(get(salt), KXSRV_RC_InvalidVitalFilePath);
    EXPECT_FALSE(exists("/opt/orq/vital"));
}
