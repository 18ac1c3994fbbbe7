/*
 * Exercises the masked encoding of credential texts and the call that turns a Credentials record
 * into a CredentialContext. The first two tests take encoded texts apart through Base64 to check
 * their byte layout and the refusal of altered input. The fixture keeps one context: a case fills
 * a zeroed record, hands it to process(), which clears the context before calling
 * ProcessCredentials, and then looks at what the context holds. Ownership runs through all of it:
 * strings are copied, key contexts are owned or borrowed, and Clear() must leave nothing behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "COrqTest.h"
#include "TestPki.h"
#include "core/Base64.h"
#include "core/Memory.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "credentials/CredentialString.h"
#include "credentials/Credentials.h"
#include "crypto/Crypto.h"
#include "crypto/PublicKeyContext.h"

namespace {

// a heap text of the library, wiped and freed when it goes
struct Secret {
    // Takes ownership of text, which may be null: decoded() builds one straight from a decode that
    // can be refused.
    explicit Secret(char* text) : text(text) {}
    ~Secret() { WipeAndFreeString(text); }
    char* text;
};

// Maps a refused decode to the marker "<null>", because a std::string cannot be built from a null
// pointer. Tests compare against that marker, so "<null>" must not be used as a credential text
// here.
std::string decoded(const char* encoded) {
    Secret text(DecodeCredentialString(encoded));
    return text.text != nullptr ? std::string(text.text) : std::string("<null>");
}

// Copies the result before freeing the library's buffer. A failed encode comes back as an empty
// string, so callers need no null check.
std::string base64(const std::string& bytes) {
    char* text = Base64Encode(bytes.data(), bytes.size(), nullptr);
    std::string result = text != nullptr ? text : "";
    FreeMemory(text);
    return result;
}

// Builds the string from the reported length and not from a terminator, since masked bytes may
// contain zeros. A failed decode yields an empty string.
std::string unbase64(const char* text) {
    size_t length = 0;
    unsigned char* bytes = Base64Decode(text, std::strlen(text), &length);
    std::string result(reinterpret_cast<char*>(bytes), bytes != nullptr ? length : 0);
    FreeMemory(bytes);
    return result;
}

}  // namespace

TEST(CredentialStringTest, EncodesWithFreshMasksAndDecodesBack) {
    // The texts cover one byte (shorter than the four mask bytes), a text longer than the mask,
    // blanks, and bytes above 0x7F. The last is five bytes long, so it must encode to 13.
    for (const char* text : {"a", "administrator", "p@ss w0rd with blanks", "\xc3\xa9t\xc3\xa9"}) {
        SCOPED_TRACE(text);
        Secret first(EncodeCredentialString(text));
        Secret second(EncodeCredentialString(text));
        ASSERT_NE(first.text, nullptr);
        ASSERT_NE(second.text, nullptr);
        EXPECT_STRNE(first.text, second.text);  // new mask bytes each time
        EXPECT_EQ(decoded(first.text), text);
        EXPECT_EQ(decoded(second.text), text);

        // n + 8 bytes: the text masked, then a check value, then four mask bytes never 0
        const std::string bytes = unbase64(first.text);
        const size_t n = std::strlen(text);
        // The index arithmetic below relies on this size, so a mismatch ends the test here.
        ASSERT_EQ(bytes.size(), n + 8);
        // every byte of the text masked by a mask byte that is never 0: none
        // stands as it was (a search for the text anywhere in the bytes would
        // find a short one among the random ones now and then)
        for (size_t i = 0; i < n; ++i) {
            EXPECT_NE(bytes[i], text[i]) << i;
        }
        for (size_t i = n + 4; i < n + 8; ++i) {
            EXPECT_NE(bytes[i], '\0');
        }
        // unmasking by hand from the last check-value byte backwards gives the text
        std::string unmasked = bytes;
        // Walks from index n + 3 down to 0 while k cycles through the four mask bytes. For "a", n
        // is 1: byte 4 is unmasked with byte 5, byte 3 with 6, byte 2 with 7, byte 1 with 8, and
        // byte 0 with byte 5 again. The mask bytes themselves are never changed by the loop.
        for (size_t i = n + 4, k = 0; i-- > 0; ++k) {
            unmasked[i] = char(unmasked[i] ^ bytes[n + 4 + k % 4]);
        }
        // Compares the text part alone; the four check-value bytes behind it are covered by the
        // refusal test.
        EXPECT_EQ(unmasked.substr(0, n), text);
    }
    // Null and empty texts both encode to null. This is why an empty password later shows up as a
    // null pointer in the context.
    EXPECT_EQ(EncodeCredentialString(nullptr), nullptr);
    EXPECT_EQ(EncodeCredentialString(""), nullptr);
}

TEST(CredentialStringTest, RefusesWhatDoesNotDecodeOrCheck) {
    Secret encoded(EncodeCredentialString("secret"));
    std::string bytes = unbase64(encoded.text);
    std::string changedCheck = bytes;
    // "secret" has six characters, so its text occupies bytes 0 to 5 and the check value starts at
    // 6. Because masking is an XOR, flipping a bit here flips the same bit of the unmasked check
    // value.
    changedCheck[6] = char(changedCheck[6] ^ 0x01);  // the first check-value byte
    std::string changedText = bytes;
    // After unmasking, this turns the leading 's' into 'S'. The text stays perfectly readable, so
    // it takes the check value to notice the change.
    changedText[0] = char(changedText[0] ^ 0x20);
    const struct {
        const char* what;
        // Held as a std::string because the base64() results are temporaries that would be gone
        // before the loop reads them. Seven bytes is one less than the eight that the check value
        // and mask need even without any text.
        std::string encoded;
        bool decodes;
    } cases[] = {
        {"as encoded", encoded.text, true},
        {"check value changed", base64(changedCheck), false},
        {"text changed", base64(changedText), false},
        {"seven bytes", base64(bytes.substr(0, 7)), false},
        {"not Base64", "c2Vj cmV0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decoded(c.encoded.c_str()) != "<null>", c.decodes);
    }
    EXPECT_EQ(DecodeCredentialString(nullptr), nullptr);
    for (int i = 0; i < 64; ++i) {
        // The mask keeps the low byte alone, so sign extension cannot make the comparison pass or
        // fail by accident.
        EXPECT_NE(RandomNonZeroByte() & 0xFF, 0);
    }
}

// ProcessCredentials by type, with certificates made by the openssl command.
class CredentialsTest : public CPkiTest {
protected:
    void SetUp() override {
        CPkiTest::SetUp();
        // Must come before the first process() call, which starts with Clear(): that has to find
        // null pointers and not leftover bytes. It also gives isWiped() a known state for any
        // padding.
        std::memset(&m_context, 0, sizeof m_context);
    }
    void TearDown() override {
        m_context.Clear();
        COrqTest::TearDown();
    }

    // All pointers start null and all lengths zero, so a case sets just the fields it is about and
    // the rest count as not given.
    static Credentials record(int32_t type) {
        Credentials credentials;
        std::memset(&credentials, 0, sizeof credentials);
        credentials.CredentialType = type;
        return credentials;
    }

    int process(const Credentials& credentials) {
        // Drops what the previous case left, so one test can run many cases on the same context
        // without results carrying over.
        m_context.Clear();
        return ProcessCredentials(&credentials, &m_context);
    }

    // Looks at the raw bytes of the object instead of named fields, so a leftover pointer, length
    // or type anywhere in it is noticed.
    bool isWiped() const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&m_context);
        for (size_t i = 0; i < sizeof m_context; ++i) {
            if (bytes[i] != 0) {
                return false;
            }
        }
        return true;
    }

    CredentialContext m_context;
};

TEST_F(CredentialsTest, TypesWithoutMaterial) {
    const struct {
        int32_t type;
        int result;
        // The type expected in the context afterwards. Credential types 0 and 1 both end as
        // context type 1, and a refusal does not always blank the context: 2 and 3 leave their
        // type behind, while 7, 10 and -1 leave 0.
        int32_t contextType;
    } cases[] = {
        {0, 0, 1},
        {1, 0, 1},
        {2, KXSRV_RC_NotSupported, 2},  // refused, but the context keeps the type
        {3, KXSRV_RC_NotSupported, 3},
        {7, KXSRV_RC_NotSupported, 0},  // no smart cards here; the context is cleared
        {10, KXSRV_RC_InvalidParameter, 0},
        {-1, KXSRV_RC_InvalidParameter, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(process(record(c.type)), c.result);
        EXPECT_EQ(m_context.type, c.contextType);
    }
    EXPECT_EQ(ProcessCredentials(nullptr, &m_context), KXSRV_RC_InvalidParameter);
}

TEST_F(CredentialsTest, UserNamesAndPasswordsAreKeptEncoded) {
    Credentials plain = record(kCredentialPassword);
    plain.pszUserName = "admin";
    plain.pszPassword = "top secret";
    ASSERT_EQ(process(plain), 0);
    EXPECT_EQ(m_context.type, CredentialContext::kUserPassword);
    // The password must not sit in the context as it was given; the decoded() checks then show
    // that it can still be recovered.
    EXPECT_STRNE(m_context.password, "top secret");
    EXPECT_EQ(decoded(m_context.userName), "admin");
    EXPECT_EQ(decoded(m_context.password), "top secret");

    // type 5 takes strings that are encoded already
    Secret user(EncodeCredentialString("operator"));
    Secret password(EncodeCredentialString("pw"));
    Credentials encoded = record(kCredentialEncoded);
    encoded.pszUserName = user.text;
    encoded.pszPassword = password.text;
    ASSERT_EQ(process(encoded), 0);
    // Equal text shows that the string was not encoded a second time, which would have brought new
    // mask bytes.
    EXPECT_STREQ(m_context.userName, user.text);
    // Compares pointers. The Secret objects free their texts at the end of the test and the
    // context is cleared separately, so sharing one buffer would free it twice.
    EXPECT_NE(m_context.userName, user.text);  // a copy of its own
    EXPECT_EQ(decoded(m_context.password), "pw");

    // an empty password encodes to nothing
    plain.pszPassword = "";
    // An empty password is accepted and a null one, below, is refused. Code reading the context
    // must therefore expect a null password under kUserPassword.
    ASSERT_EQ(process(plain), 0);
    EXPECT_EQ(m_context.type, CredentialContext::kUserPassword);
    EXPECT_EQ(m_context.password, nullptr);

    for (bool nullUser : {true, false}) {
        // plain has an empty password by now, which is valid by itself, so the null pointer set on
        // the next line is the one reason for the refusal.
        Credentials missing = plain;
        (nullUser ? missing.pszUserName : missing.pszPassword) = nullptr;
        EXPECT_EQ(process(missing), KXSRV_RC_InvalidParameter);
        EXPECT_TRUE(isWiped());
    }

    // Fills the context again, since the refused cases above left it blank and Clear() would have
    // nothing to wipe.
    ASSERT_EQ(process(encoded), 0);
    m_context.Clear();
    EXPECT_TRUE(isWiped());
}

TEST_F(CredentialsTest, CertificateSources) {
    pki().makeSelfSigned("client", "/CN=client");
    // The same kind of key as the client's, so the mismatch case fails because the keys do not
    // belong together and not because their algorithms differ.
    pki().makeKey("other", "ec");
    const QByteArray bundle = pki().read(pki().makePkcs12("client", "bundle pw"));
    const QByteArray certificate = pki().read(pki().certificatePath("client"));
    const QByteArray key = pki().read(pki().keyPath("client"));
    // The records store bare pointers into these strings and byte arrays, so they are named locals
    // that outlive the loop and not temporaries inside the fill functions.
    const std::string bundleFile = pki().path("client.p12").toStdString();
    const std::string certificateFile = pki().certificatePath("client").toStdString();
    const std::string keyFile = pki().keyPath("client").toStdString();
    const std::string otherKeyFile = pki().keyPath("other").toStdString();
    const std::string missing = (root() + "/missing").toStdString();

    using Fill = std::function<void(Credentials&)>;
    const Fill pfxFile = [&](Credentials& c) {
        c.pszPfxFile = bundleFile.c_str();
        c.pszKeyPassword = "bundle pw";
    };
    const Fill files = [&](Credentials& c) {
        c.pszCertificateFile = certificateFile.c_str();
        c.pszPrivateKeyFile = keyFile.c_str();
    };
    const Fill inMemory = [&](Credentials& c) {
        c.pCertificateData = certificate.constData();
        c.cbCertificateData = uint64_t(certificate.size());
        c.pPrivateKeyData = key.constData();
        c.cbPrivateKeyData = uint64_t(key.size());
    };
    // the sources in the order they are tried
    const struct {
        const char* what;
        Fill fill;
        // The codes tell two failures apart: material that is absent or incomplete gives
        // InvalidParameter, while material that was named but cannot be opened, decrypted or
        // matched gives AccessDenied.
        int result;
    } cases[] = {
        {"named certificate", [](Credentials& c) { c.pszNamedCertificate = "My Cert"; },
         KXSRV_RC_NotSupported},
        {"pfx file", pfxFile, 0},
        {"pfx file, wrong password",
         [&](Credentials& c) {
             // Starts from the working setup and then overrides one field, so the order matters:
             // calling pfxFile last would put the right password back.
             pfxFile(c);
             c.pszKeyPassword = "wrong";
         },
         KXSRV_RC_AccessDenied},
        {"missing pfx file", [&](Credentials& c) { c.pszPfxFile = missing.c_str(); },
         KXSRV_RC_AccessDenied},
        {"pfx data",
         [&](Credentials& c) {
             c.pPfxData = bundle.constData();
             c.cbPfxData = uint64_t(bundle.size());
             c.pszKeyPassword = "bundle pw";
         },
         0},
        {"certificate and key files", files, 0},
        {"a key that is not the certificate's",
         [&](Credentials& c) {
             files(c);
             c.pszPrivateKeyFile = otherKeyFile.c_str();
         },
         KXSRV_RC_AccessDenied},
        {"missing key file",
         [&](Credentials& c) {
             files(c);
             c.pszPrivateKeyFile = missing.c_str();
         },
         KXSRV_RC_AccessDenied},
        {"certificate file alone",
         [&](Credentials& c) { c.pszCertificateFile = certificateFile.c_str(); },
         KXSRV_RC_InvalidParameter},
        {"certificate and key in memory", inMemory, 0},
        {"certificate in memory alone",
         [&](Credentials& c) {
             inMemory(c);
             // The key pointer stays set. A length of zero alone is enough for the key to count as
             // not given.
             c.cbPrivateKeyData = 0;
         },
         KXSRV_RC_InvalidParameter},
        {"nothing", [](Credentials&) {}, KXSRV_RC_InvalidParameter},
        // the bundle comes first: the files, with their wrong key, are not read
        {"pfx file before certificate files",
         [&](Credentials& c) {
             files(c);
             c.pszPrivateKeyFile = otherKeyFile.c_str();
             pfxFile(c);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Credentials credentials = record(kCredentialCertificate);
        c.fill(credentials);
        EXPECT_EQ(process(credentials), c.result);
        if (c.result == 0) {
            EXPECT_EQ(m_context.type, CredentialContext::kPublicKey);
            // The key context was built from the record's material, so it belongs to m_context, in
            // contrast to the borrowed one in the next test.
            EXPECT_EQ(m_context.borrowed, 0);
            // An assertion and not an expectation, because the next two lines dereference the
            // pointer.
            ASSERT_NE(m_context.publicKeyContext, nullptr);
            EXPECT_TRUE(m_context.publicKeyContext->HasCertificate());
            EXPECT_TRUE(m_context.publicKeyContext->HasPrivateKey());
        } else {
            EXPECT_TRUE(isWiped());
        }
    }
}

TEST_F(CredentialsTest, ABorrowedKeyContextOutlivesTheClear) {
    pki().makeSelfSigned("client", "/CN=client");
    kxsrv::crypto::PublicKeyContext keys;
    const QByteArray pem = pki().read(pki().certificatePath("client"));
    // Imports the certificate without its private key; a borrowed context is accepted in that
    // state.
    ASSERT_EQ(keys.ImportCertificate(pem.constData(), size_t(pem.size()), 0), 0);
    Credentials credentials = record(kCredentialPublicKey);
    credentials.pPublicKeyContext = &keys;
    ASSERT_EQ(process(credentials), 0);
    EXPECT_EQ(m_context.publicKeyContext, &keys);
    EXPECT_EQ(m_context.borrowed, 1);
    // Has to drop the pointer without deleting it. keys is a local object, so a delete here would
    // be invalid, and a pointer kept until TearDown() would dangle.
    m_context.Clear();
    EXPECT_TRUE(isWiped());
    EXPECT_TRUE(keys.HasCertificate());  // still the caller's, still alive
}

TEST_F(CredentialsTest, ASessionTokenIsCopiedWhole) {
    Credentials credentials = record(kCredentialToken);
    std::strcpy(credentials.szToken, "0123456789abcdef");
    // Counts the 16 characters without the terminating zero.
    credentials.TokenLength = 16;
    ASSERT_EQ(process(credentials), 0);
    EXPECT_EQ(m_context.type, CredentialContext::kToken);
    // The record is expected byte for byte at the start of the context, which is what lets
    // AsRecord() hand it back. A field added to either structure has to keep that overlap.
    EXPECT_EQ(std::memcmp(&m_context, &credentials, sizeof credentials), 0);
    EXPECT_STREQ(m_context.AsRecord().szToken, "0123456789abcdef");
    EXPECT_EQ(m_context.AsRecord().TokenLength, 16);
}
