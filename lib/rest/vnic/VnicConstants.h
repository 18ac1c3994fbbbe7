/*
 * Gives the virtual-NIC and app-token code one shared spelling of its fixed names, URIs and keys,
 * plus the byte vector type that TPM random data is returned in. The texts are inline constants,
 * so the files including this header share one object for each. The endpoint search, for one,
 * takes its default address from here.
 */
#ifndef ORQ_VNICCONSTANTS_H
#define ORQ_VNICCONSTANTS_H

// Virtual-NIC and app-token vocabulary, as borrowed text buffers of the
// controller library.

#include <cstdint>
#include <vector>

#include "core/TextBuffer.h"

namespace BMX {
namespace VNIC {

// the byte strings of the app-token store (IVs, keys, salts, tokens, records)
using ByteVector = std::vector<uint8_t>;

inline const kxsrv::TextBuffer VNIC_TPM_NV_AUTH_NAME =
    kxsrv::TextBuffer::Borrowed("KDX_VNICTPM_NVAUTH");
// Header and trailer marks are equally long, 12 characters each.
inline const kxsrv::TextBuffer VNIC_BLOB_HEADER = kxsrv::TextBuffer::Borrowed("KDX_VNIC_HDR");
inline const kxsrv::TextBuffer VNIC_BLOB_TRAILER = kxsrv::TextBuffer::Borrowed("KDX_VNIC_TRL");
// Two text characters, not a number.
inline const kxsrv::TextBuffer VNIC_BLOB_VERSION = kxsrv::TextBuffer::Borrowed("01");
inline const kxsrv::TextBuffer VNIC_TAG = kxsrv::TextBuffer::Borrowed("VNIC");
inline const kxsrv::TextBuffer TPM_REQUEST_HANDLER_NAME =
    kxsrv::TextBuffer::Borrowed("TPMRequestHandler");
inline const kxsrv::TextBuffer TPM_UTILITY_NAME = kxsrv::TextBuffer::Borrowed("TPMUtility");
inline const kxsrv::TextBuffer TPM_UTILITY_NV_IMPL_NAME =
    kxsrv::TextBuffer::Borrowed("TPMUtilityNVImpl");
inline const kxsrv::TextBuffer TPM_UTILITY_CFG_IMPL_NAME =
    kxsrv::TextBuffer::Borrowed("TPMUtilityCFGImpl");
inline const kxsrv::TextBuffer APP_TOKEN_FIXED_BLOB_NAME =
    kxsrv::TextBuffer::Borrowed("AppTokenFixedBlob");
inline const kxsrv::TextBuffer TPM_UTIL_TAG = kxsrv::TextBuffer::Borrowed("UTIL");
inline const kxsrv::TextBuffer VNIC_SERVER_NAME_PREFIX = kxsrv::TextBuffer::Borrowed("vnic:");
inline const kxsrv::TextBuffer DIGEST_SHA256_NAME = kxsrv::TextBuffer::Borrowed("SHA256");
// A word of four characters, so unlike EMPTY_TEXT it does not test as empty.
inline const kxsrv::TextBuffer VALUE_NONE = kxsrv::TextBuffer::Borrowed("None");
inline const kxsrv::TextBuffer EMPTY_TEXT = kxsrv::TextBuffer::Borrowed("");
// Ends in a slash, as the sessions URI does, so a name can follow directly; URI_REDFISH_ROOT has
// none.
inline const kxsrv::TextBuffer URI_APP_ACCOUNTS =
    kxsrv::TextBuffer::Borrowed("/redfish/v1/AccountService/Oem/Kdx/AppAccounts/");
inline const kxsrv::TextBuffer URI_SESSION_SERVICE_SESSIONS =
    kxsrv::TextBuffer::Borrowed("/redfish/v1/SessionService/Sessions/");
inline const kxsrv::TextBuffer URI_REDFISH_ROOT = kxsrv::TextBuffer::Borrowed("/redfish/v1");
inline const kxsrv::TextBuffer HEADER_APP_TOKEN = kxsrv::TextBuffer::Borrowed("X-Auth-AppToken");
// JSON property names are case-sensitive, so the capitals of this key and the next matter.
inline const kxsrv::TextBuffer OEM_KEY = kxsrv::TextBuffer::Borrowed("Oem");
inline const kxsrv::TextBuffer OEM_VENDOR_KEY = kxsrv::TextBuffer::Borrowed("Kdx");
inline const kxsrv::TextBuffer MONIKER_KEY = kxsrv::TextBuffer::Borrowed("Moniker");
inline const kxsrv::TextBuffer PRODUCT_GENERATION_KEY = kxsrv::TextBuffer::Borrowed("PRODGEN");
// the controller's virtual-NIC endpoint on its link-local network
inline const kxsrv::TextBuffer VNIC_DEFAULT_ADDRESS = kxsrv::TextBuffer::Borrowed("169.254.0.17");
// A bare file name: the VitalPathTable directories end in a slash, so joining gives, for example,
// "/opt/orq/vital/AppToken.dat".
inline const kxsrv::TextBuffer APP_TOKEN_FILE_NAME = kxsrv::TextBuffer::Borrowed("AppToken.dat");

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNICCONSTANTS_H
