#ifndef ORQ_PLNKCERTIFICATEPIN_H
#define ORQ_PLNKCERTIFICATEPIN_H

#include <cstddef>
#include <cstdint>

// The controller's channel certificate, when the trust store cannot vouch
// for it, is trusted on first use: its SHA-256 fingerprint is kept in the
// vital directory, and a later certificate that differs is refused.
// Deleting the file accepts the next certificate seen.

inline constexpr const char kPlnkCertificatePinFile[] = "/opt/orq/vital/BmxChannelCertificate.pin";

// true when the certificate (DER) is the pinned one, or when nothing was
// pinned yet and it is pinned now; false when it differs from the pin or
// cannot be pinned
bool PlnkAcceptPinnedCertificate(const uint8_t* der, size_t length);

#endif  // ORQ_PLNKCERTIFICATEPIN_H
