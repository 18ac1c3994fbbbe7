#ifndef ORQ_REDFISH_APPACCOUNTS_H
#define ORQ_REDFISH_APPACCOUNTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/HttpResponse.h"
#include "core/TextBuffer.h"
#include "core/TextBufferRecords.h"

namespace redfish {
class Client;
}

// The agent's application account on the controller (virtual NIC only):
// listing, registration state, creation with the token saved in the local
// store, removal, and the thin wrappers of the store. Every function
// returns a library result code and lets no exception out.
namespace VNIC {

struct TextLess {
    bool operator()(const kxsrv::TextBuffer& a, const kxsrv::TextBuffer& b) const {
        return kxsrv::TextBuffer::Less(a, b);
    }
};
// "Id" → ("HostAppId", "HostAppName")
using AppAccountList = std::map<kxsrv::TextBuffer, kxsrv::TextBufferPair, TextLess>;
using HostAppPairs = std::vector<kxsrv::TextBufferPair>;

// the accounts of a listing's body into list: 0, -3 not a JSON document,
// -16 no "Members" array (the line to write in failure)
int ReadAppAccountListing(const char* body, size_t length, AppAccountList& list,
                          const char*& failure);
// the delete path of an account: false for an "Id" holding "/" or "..",
// others percent-encoded as one path segment
bool AppAccountPath(const kxsrv::TextBuffer& id, kxsrv::TextBuffer& path);

int RedfishLogin(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                 const BMX::VNIC::LoginCredentials& login, redfish::Client& client);
int GetAppAccountIdsFromBMX(const kxsrv::TextBuffer& hostAppId,
                            const kxsrv::TextBuffer& hostAppName,
                            const BMX::VNIC::LoginCredentials& login, AppAccountList& list);
int GetAppIdsFromBMX(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                     const BMX::VNIC::LoginCredentials& login, HostAppPairs& pairs);
int AppIdExistsInBMX(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                     const BMX::VNIC::LoginCredentials& login, bool& exists);
int IsHostAppRegisteredWithTPMAndBMX(const kxsrv::TextBuffer& hostAppId,
                                     const kxsrv::TextBuffer& hostAppName,
                                     const BMX::VNIC::LoginCredentials& login, bool& registered);
// What a registration did with the account it made when the token could not
// be kept (the reply held none, or the store did not take it): the account
// is removed again, so that it is not left without a token.
struct TokenNotKept {
    bool happened = false;
    // the removal's result: 0 removed (or gone already), else why it stayed
    int removal = 0;
};
int GenerateAndSaveAppToken(const kxsrv::TextBuffer& hostAppId,
                            const kxsrv::TextBuffer& hostAppName, const kxsrv::TextBuffer& salt,
                            const kxsrv::TextBuffer& userName, const kxsrv::TextBuffer& password,
                            TokenNotKept* notKept = nullptr);
// removed, when given: whether an account was deleted (0 with none there is
// nothing to remove)
int RemoveAppTokenBMX(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                      const BMX::VNIC::LoginCredentials& login, bool* removed = nullptr);
int RemoveAppToken(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                   const BMX::VNIC::LoginCredentials& login);
int RemoveAppToken(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                   const kxsrv::TextBuffer& salt);
int IsValidRedfishResponse(const kxsrv::TextBuffer& hostAppId, const kxsrv::HttpResponse& reply);

// the local store, each call on a fresh store object
int SaveAppToken(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& token,
                 const kxsrv::TextBuffer& salt);
int RemoveAppTokenTPM(const kxsrv::TextBuffer& hostAppId);
int GetAppIdsInTPM(const kxsrv::TextBuffer& hostAppId, kxsrv::TextBufferVector& ids);
int AppIdExistsInTPM(const kxsrv::TextBuffer& hostAppId, bool& exists);

}  // namespace VNIC

#endif  // ORQ_REDFISH_APPACCOUNTS_H
