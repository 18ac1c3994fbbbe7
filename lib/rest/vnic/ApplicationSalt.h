#ifndef ORQ_VNIC_APPLICATIONSALT_H
#define ORQ_VNIC_APPLICATIONSALT_H

#include <cstddef>

#include "core/TextBuffer.h"

// The application salt: the installation's own secret that the token store
// mixes into the key of the stored application token, so the controller
// client's token login and the application-account set-up must read the
// same one. It is made once, on first need, from the cryptographic random
// source, and kept in the program's vital directory (mode 0600). It is
// never logged and never sent to the controller.
//
// Form: 72 characters, the 8-character prefix, then 64 drawn from upper-
// and lower-case letters, digits, "+", "." and "-".
namespace VNIC {

inline constexpr char kApplicationSaltFileName[] = "AppSalt.dat";
inline constexpr char kApplicationSaltPrefix[] = "ORQSALT_";
inline constexpr size_t kApplicationSaltLength = 72;
inline constexpr char kApplicationSaltAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+.-";
inline constexpr int kApplicationSaltFileMode = 0600;

// 0 with the salt; -56 when the vital directory is missing; -57 when the
// salt file cannot be read or holds no salt (it is left as it stands: a
// new salt would make the stored token unreadable); -58 when a new salt
// cannot be written; -1 when the random source fails
int GetApplicationSalt(kxsrv::TextBuffer& salt);
// the salt file of this installation (a host path under the test root)
kxsrv::TextBuffer GetApplicationSaltPath();
// the text has the salt's form
bool IsApplicationSalt(const char* text, size_t length);

}  // namespace VNIC

#endif  // ORQ_VNIC_APPLICATIONSALT_H
