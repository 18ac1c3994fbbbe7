/*
 * Supplies the application salt from a file in the vital directory and creates that file on first
 * use. GetApplicationSalt locks the directory, reads the file and checks its form; if the file is
 * missing, it draws a new salt and writes it under the same lock. The directory is locked rather
 * than the file because the file may not exist yet. The caller's buffer is assigned only when all
 * of this has succeeded.
 */
#include "vnic/ApplicationSalt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>

#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "crypto/Crypto.h"
#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "vnic/VitalPathTable.h"

namespace VNIC {

namespace {

// Subtracting 1 leaves out the terminating zero. This works because the constants are arrays;
// sizeof on a pointer would give the pointer's size.
constexpr size_t kPrefixLength = sizeof kApplicationSaltPrefix - 1;
constexpr size_t kAlphabetSize = sizeof kApplicationSaltAlphabet - 1;
// random bytes at or above this would favour the first characters
constexpr unsigned kUnbiasedLimit = 256 - 256 % kAlphabetSize;
// the salt and a line feed an administrator's editor may have added
constexpr size_t kReadLimit = kApplicationSaltLength + 1;

static_assert(kPrefixLength == 8, "an 8-character prefix");

QString directoryPath() {
    return CPlatform::hostPath(QString::fromLatin1(BMX::VNIC::VitalPathTable::kOrqRow.directory));
}

// Missing is kept apart from Failed because it alone leads to a new salt. A file that exists but
// cannot be read must not be replaced.
enum class Read { Done, Missing, Failed };

// at most kReadLimit bytes of the file
Read readSalt(const QByteArray& path, char* buffer, size_t& length) {
    const CFileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return errno == ENOENT ? Read::Missing : Read::Failed;
    }
    const qint64 got = CFileDescriptor::readUpTo(file.get(), buffer, qint64(kReadLimit));
    if (got < 0) {
        return Read::Failed;
    }
    length = size_t(got);
    return Read::Done;
}

// the prefix and 64 characters drawn without bias
bool makeSalt(char* salt) {
    std::memcpy(salt, kApplicationSaltPrefix, kPrefixLength);
    uint8_t random[64];
    size_t filled = kPrefixLength;
    // Rejected bytes can leave one block of 64 short, so blocks are drawn until the salt is full.
    // No terminator is written.
    while (filled < kApplicationSaltLength) {
        if (kxsrv::crypto::Initialize() != 0 ||
            kxsrv::crypto::GenerateRandomBytes(random, sizeof random) != 0) {
            WipeMemory(random, sizeof random);
            return false;
        }
        for (size_t i = 0; i < sizeof random && filled < kApplicationSaltLength; ++i) {
            // With an alphabet of 62 characters, for example, the limit would be 248: the bytes
            // 248 to 255 would give the first eight characters a fifth chance where the others
            // have four.
            if (random[i] < kUnbiasedLimit) {
                salt[filled++] = kApplicationSaltAlphabet[random[i] % kAlphabetSize];
            }
        }
    }
    WipeMemory(random, sizeof random);
    return true;
}

}  // namespace

// Checks the form, not the exact prefix: seven capital letters and an underscore, then characters
// of the alphabet. A salt put in place with another prefix of that form is accepted.
bool IsApplicationSalt(const char* text, size_t length) {
    if (length != kApplicationSaltLength) {
        return false;
    }
    for (size_t i = 0; i < kPrefixLength - 1; ++i) {
        if (text[i] < 'A' || text[i] > 'Z') {
            return false;
        }
    }
    if (text[kPrefixLength - 1] != '_') {
        return false;
    }
    for (size_t i = kPrefixLength; i < length; ++i) {
        // strchr also finds the terminator of the alphabet, so a zero byte would pass without its
        // own test.
        if (text[i] == '\0' || std::strchr(kApplicationSaltAlphabet, text[i]) == nullptr) {
            return false;
        }
    }
    return true;
}

kxsrv::TextBuffer GetApplicationSaltPath() {
    // No separator is inserted, so the two parts have to supply the slash between them.
    const QByteArray path =
        QFile::encodeName(directoryPath() + QString::fromLatin1(kApplicationSaltFileName));
    kxsrv::TextBuffer text;
    text.Assign(path.constData(), size_t(path.size()));
    return text;
}

int GetApplicationSalt(kxsrv::TextBuffer& salt) {
    const QByteArray directory = QFile::encodeName(directoryPath());
    // Serves as the handle for flock. It lives until the function returns, so reading, making and
    // writing the salt all happen under one lock.
    const CFileDescriptor lock(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0) {
        KXSRV_TRACE(kDebugError, "VNIC::GetApplicationSalt: no vital directory %s\n",
                    directory.constData());
        return KXSRV_RC_InvalidVitalFilePath;
    }
    // the service and a command may both be the first to need it: one
    // makes it, the other reads that one
    if (::flock(lock.get(), LOCK_EX) != 0) {
        KXSRV_TRACE(kDebugError, "VNIC::GetApplicationSalt: cannot lock %s\n",
                    directory.constData());
        return KXSRV_RC_VitalFileReadFailed;
    }
    const kxsrv::TextBuffer pathText = GetApplicationSaltPath();
    const QByteArray path(pathText.data, int(pathText.length));
    char text[kReadLimit];
    size_t length = 0;
    int rc = KXSRV_RC_Success;
    const Read read = readSalt(path, text, length);
    if (read == Read::Done) {
        // A salt followed by a line feed is shortened by one. Any other extra byte stays counted
        // and fails the length test in IsApplicationSalt.
        if (length == kApplicationSaltLength + 1 && text[kApplicationSaltLength] == '\n') {
            --length;
        }
        // An empty or damaged file is an error and is left in place; it is not overwritten with a
        // new salt.
        if (!IsApplicationSalt(text, length)) {
            KXSRV_TRACE(kDebugError, "VNIC::GetApplicationSalt: %s holds no salt\n",
                        path.constData());
            rc = KXSRV_RC_VitalFileReadFailed;
        }
    } else if (read == Read::Missing) {
        if (!makeSalt(text)) {
            KXSRV_TRACE(kDebugError, "VNIC::GetApplicationSalt: no random bytes\n");
            rc = KXSRV_RC_GeneralFailure;
        } else if (!CGlobal::writeFileAtomically(
                       QFile::decodeName(path),
                       QByteArray::fromRawData(text, int(kApplicationSaltLength)),
                       kApplicationSaltFileMode)) {
            rc = KXSRV_RC_VitalFileWriteFailed;
        } else {
            KXSRV_TRACE(kDebugProgress, "VNIC::GetApplicationSalt: made the salt in %s\n",
                        path.constData());
            // readSalt leaves length at 0 for a missing file, so it is set here for the assignment
            // below.
            length = kApplicationSaltLength;
        }
    } else {
        KXSRV_TRACE(kDebugError, "VNIC::GetApplicationSalt: cannot read %s\n", path.constData());
        rc = KXSRV_RC_VitalFileReadFailed;
    }
    if (rc == KXSRV_RC_Success) {
        salt.Assign(text, length);
    }
    // The branches meet here instead of returning early, so the stack copy is wiped after failures
    // as well.
    WipeMemory(text, sizeof text);
    return rc;
}

}  // namespace VNIC
