#ifndef ORQ_VNIC_TPMRESPONSEFORM_H
#define ORQ_VNIC_TPMRESPONSEFORM_H

#include <cstdint>

#include "core/ResultCodes.h"
#include "core/TextBuffer.h"
#include "vnic/VnicConstants.h"

// The request and response records of the app-token store: a form carries
// one operation's input and receives its result. Forms that hold a salt, a
// key or a token zero them when they go.
namespace BMX {
namespace VNIC {

// zeroes the bytes where the compiler cannot drop it
void WipeBytes(ByteVector& bytes);

class TPMResponseForm {
public:
    virtual ~TPMResponseForm() = default;

    kxsrv::TextBuffer hostAppId;  // the subject of the operation and its log context
    int32_t result = KXSRV_RC_GeneralFailure;
};

class SaveAppTokenRespForm : public TPMResponseForm {
public:
    ~SaveAppTokenRespForm() override {
        WipeBytes(salt);
        WipeBytes(appToken);
    }

    ByteVector salt;
    ByteVector appToken;  // plain
};

class RetrieveAppTokenRespForm : public TPMResponseForm {
public:
    ~RetrieveAppTokenRespForm() override {
        WipeBytes(salt);
        WipeBytes(appToken);
    }

    ByteVector salt;
    bool tokenFound = false;
    ByteVector appToken;  // plain, set by the operation
};

class RemoveAppTokenRespForm : public TPMResponseForm {};

class EncryptDecryptResponseForm : public TPMResponseForm {
public:
    ~EncryptDecryptResponseForm() override {
        WipeBytes(recordKey);
        WipeBytes(salt);
        WipeBytes(input);
        WipeBytes(output);
    }

    ByteVector recordKey;  // the blob's 32-byte record key
    ByteVector salt;
    ByteVector iv;  // the blob's 16-byte IV, never altered
    ByteVector input;
    bool encrypt = true;
    ByteVector output;
};

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_TPMRESPONSEFORM_H
