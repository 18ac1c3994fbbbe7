#ifndef ORQ_VNIC_TPMREQUESTHANDLER_H
#define ORQ_VNIC_TPMREQUESTHANDLER_H

#include <cstdint>

#include "core/TextBuffer.h"
#include "core/TextBufferRecords.h"
#include "vnic/TPMUtility.h"

// The one way into the app-token store: each call fills a form, runs one
// operation of the store and returns its library result code. A standard
// exception from the store gives -35 with the output left as it was.
namespace BMX {
namespace VNIC {
namespace TPMRequestHandler {

int32_t SaveAppToken(TPMUtility& store, const kxsrv::TextBuffer& hostAppId,
                     const kxsrv::TextBuffer& appToken, const kxsrv::TextBuffer& salt);
// the token when one was found, else an empty text
int32_t RetrieveAppToken(TPMUtility& store, const kxsrv::TextBuffer& hostAppId,
                         const kxsrv::TextBuffer& salt, kxsrv::TextBuffer& appToken);
int32_t RemoveAppToken(TPMUtility& store, const kxsrv::TextBuffer& hostAppId);
// the ids appended to the list; emptied on failure
int32_t GetAppIdsInBlob(TPMUtility& store, const kxsrv::TextBuffer& hostAppId,
                        kxsrv::TextBufferVector& ids);

}  // namespace TPMRequestHandler
}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_TPMREQUESTHANDLER_H
