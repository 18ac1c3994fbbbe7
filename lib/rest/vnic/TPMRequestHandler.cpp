/*
 * Turns plain calls into operations on a TPMUtility store. A call copies its texts into a form on
 * the stack, hands the form to the store's virtual method and returns the result left there. That
 * result starts as the general failure, so an operation that ends without setting it is reported
 * as failed. Copies of salt and token are zeroed when the form goes out of scope, on a return or
 * an exception alike.
 */
#include "vnic/TPMRequestHandler.h"

#include <exception>

#include "core/ResultCodes.h"
#include "vnic/TPMResponseForm.h"
#include "vnic/TokenStoreLog.h"

namespace BMX {
namespace VNIC {
namespace TPMRequestHandler {

namespace {

ByteVector bytesOf(const kxsrv::TextBuffer& text) {
    return ByteVector(text.data, text.data + text.length);
}

int32_t caught(const char* function, const kxsrv::TextBuffer& hostAppId, const std::exception& e) {
    StoreLogException(TPM_REQUEST_HANDLER_NAME, function, hostAppId, e);
    return KXSRV_RC_ExceptionCaught;
}

}  // namespace

int32_t SaveAppToken(TPMUtility& store, const kxsrv::TextBuffer& hostAppId,
                     const kxsrv::TextBuffer& appToken, const kxsrv::TextBuffer& salt) {
    try {
        SaveAppTokenRespForm form;
        form.hostAppId = hostAppId;
        form.salt = bytesOf(salt);
        form.appToken = bytesOf(appToken);
        store.SaveAppToken(form);
        return form.result;
    } catch (const std::exception& e) {
        return caught("SaveAppToken", hostAppId, e);
    }
}

int32_t RetrieveAppToken(TPMUtility& store, const kxsrv::TextBuffer& hostAppId,
                         const kxsrv::TextBuffer& salt, kxsrv::TextBuffer& appToken) {
    try {
        RetrieveAppTokenRespForm form;
        form.hostAppId = hostAppId;
        form.salt = bytesOf(salt);
        store.RetrieveAppToken(form);
        // Result 0 alone does not mean a token: an empty vital file gives 0 with tokenFound false.
        // The caller then gets 0 and an empty text, so it has to test the text as well.
        if (form.result == KXSRV_RC_Success && form.tokenFound) {
            appToken.Assign(form.appToken.data(), form.appToken.size());
        } else {
            appToken.Clear();
        }
        return form.result;
    } catch (const std::exception& e) {
        return caught("RetrieveAppToken", hostAppId, e);
    }
}

int32_t RemoveAppToken(TPMUtility& store, const kxsrv::TextBuffer& hostAppId) {
    try {
        RemoveAppTokenRespForm form;
        form.hostAppId = hostAppId;
        store.RemoveAppToken(form);
        return form.result;
    } catch (const std::exception& e) {
        return caught("RemoveAppToken", hostAppId, e);
    }
}

int32_t GetAppIdsInBlob(TPMUtility& store, const kxsrv::TextBuffer& hostAppId,
                        kxsrv::TextBufferVector& ids) {
    try {
        TPMResponseForm form;
        form.hostAppId = hostAppId;
        store.GetAppIdsInBlob(form, ids);
        // Drops the whole list, ids the caller had put there before included, so that a failed
        // listing cannot pass for a complete one.
        if (form.result != KXSRV_RC_Success) {
            ids.clear();
        }
        return form.result;
    } catch (const std::exception& e) {
        return caught("GetAppIdsInBlob", hostAppId, e);
    }
}

}  // namespace TPMRequestHandler
}  // namespace VNIC
}  // namespace BMX
