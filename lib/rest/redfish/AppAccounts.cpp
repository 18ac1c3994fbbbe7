/*
 * Keeps a host application's registration in two places, the controller's account collection
 * reached over Redfish and the local token store, and checks that they agree. Registration asks
 * both, posts the account, takes the token from the reply's header and saves it; when the token
 * cannot be kept, it tries to delete the new account. Removal tries the controller first and then
 * drops the local entry. The controller queries build on one another, from the account listing to
 * the pairs to the existence test, and the listing logs in with a client of its own.
 */
#include "redfish/AppAccounts.h"

#include <cstring>

#include "core/DebugLog.h"
#include "core/JSAllocator.h"
#include "core/ResultCodes.h"
#include "core/TpmLog.h"
#include "http/URL.h"
#include "redfish/CallFrames.h"
#include "redfish/JsonText.h"
#include "redfish/RedfishClient.h"
#include "vnic/TPMRequestHandler.h"
#include "vnic/TPMUtilityCFGImpl.h"
#include "vnic/VnicConstants.h"
#include "vnic/VnicEndpoint.h"

namespace VNIC {

namespace {

constexpr const char* kModule = "VNIC";
constexpr size_t kHostAppIdLength = 36;
// The controller and the agent are compared over this many final characters, so with a
// 36-character id the compared part starts at offset 32.
constexpr size_t kIdTailChars = 4;
// Asks for the accounts themselves in the listing, so that one GET is enough; plain links would
// lack the fields ReadAppAccountListing needs and be skipped.
constexpr const char* kListQuery = "?$expand=.";
// validLogin refuses any kind but these two, whereas RedfishLogin takes everything that is not an
// app token as user name and password.
constexpr uint8_t kLoginUserPassword = 0;
constexpr uint8_t kLoginAppToken = 1;

// The frame of every function: "Start", then the work
template <class Work>
int framed(const kxsrv::TextBuffer& hostAppId, const char* function, Work work) {
    // Framed functions call one another, so one request can write several "Start" lines, each
    // under the name of its own function.
    const TpmLogContext context(hostAppId.data, kModule, function);
    WriteTpmLog(context, kTpmLogInformation, "Start");
    return redfish::RunLogged(context, work);
}

// Passes the result through without looking at it, so that a return statement can log and return
// at once. SaveAppToken and others hand it failures too: an "End" line does not prove success.
int end(const TpmLogContext& context, int result) {
    WriteTpmLog(context, kTpmLogInformation, "End");
    return result;
}

// The result is the caller's choice and need not be an error: RemoveAppTokenBMX logs through here
// and returns success when there was no account to remove.
int fail(const TpmLogContext& context, const char* line, int result) {
    WriteTpmLog(context, kTpmLogError, line);
    return result;
}

// Traces use this as well, so that they show four characters of the id instead of all of it.
kxsrv::TextBuffer tailOf(const kxsrv::TextBuffer& id) {
    return id.Right(kIdTailChars);
}

// the controller shows ids its own way: only the last four characters count
bool sameTail(const kxsrv::TextBuffer& listed, const kxsrv::TextBuffer& own) {
    // The application name plays no part here, unlike in removable, so an account can count as the
    // agent's and still not be one it may delete.
    return tailOf(listed).Equals(tailOf(own), false);
}

// the removal rule: the listed id's last four characters against characters
// 32 to 35 of the agent's, and the same name
bool removable(const kxsrv::TextBufferPair& account, const kxsrv::TextBuffer& hostAppId,
               const kxsrv::TextBuffer& hostAppName) {
    const kxsrv::TextBuffer& listed = account.first;
    // Both lengths are unsigned, so without this check a listed id of 3 characters would make 3 −
    // 4 wrap round and the comparison read far outside the text.
    if (listed.length < kIdTailChars || hostAppId.length < kHostAppIdLength) {
        return false;
    }
    // A listed id of 8 characters is compared from its offset 4 against offset 32 of the agent's.
    // The bytes must match exactly, so letter case counts in this part.
    return std::memcmp(listed.data + listed.length - kIdTailChars,
                       hostAppId.data + kHostAppIdLength - kIdTailChars, kIdTailChars) == 0 &&
           account.second.Equals(hostAppName, false);
}

// Lets the public operations refuse bad input before they touch the store or the network. An app
// token login needs only the salt besides the id and name; a password login needs both user name
// and password.
bool validLogin(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                const BMX::VNIC::LoginCredentials& login) {
    if (hostAppId.IsEmpty() || hostAppName.IsEmpty() || hostAppId.length != kHostAppIdLength) {
        return false;
    }
    if (login.kind == kLoginAppToken) {
        return !login.salt.IsEmpty();
    }
    return login.kind == kLoginUserPassword && !login.userName.IsEmpty() &&
           !login.password.IsEmpty();
}

}  // namespace

// On failure the text points to a string literal, which the caller can log at any later time; on
// success it is null. The list is added to, not cleared, and stays untouched when the body as a
// whole is refused.
int ReadAppAccountListing(const char* body, size_t length, AppAccountList& list,
                          const char*& failure) {
    JSDocument document;
    document.Parse(body, length);
    if (document.HasParseError() || document.IsNull()) {
        failure = "GetJSON failed, Invalid JSON";
        return KXSRV_RC_InvalidDataFormat;
    }
    const auto members =
        document.IsObject() ? document.FindMember("Members") : document.MemberEnd();
    // An empty array passes: a controller without accounts gives success and adds nothing to the
    // list.
    if (!document.IsObject() || members == document.MemberEnd() || !members->value.IsArray()) {
        failure = "\"Members\" not found or is not an array in the response.";
        return KXSRV_RC_InvalidData;
    }
    for (const auto& account : members->value.GetArray()) {
        // An entry that is no object, or lacks one of the three strings, is passed over instead of
        // failing the listing, so one odd account does not hide the others.
        if (!account.IsObject()) {
            continue;
        }
        const auto id = account.FindMember("Id");
        const auto appId = account.FindMember("HostAppId");
        const auto appName = account.FindMember("HostAppName");
        if (id == account.MemberEnd() || appId == account.MemberEnd() ||
            appName == account.MemberEnd() || !id->value.IsString() || !appId->value.IsString() ||
            !appName->value.IsString()) {
            continue;
        }
        kxsrv::TextBuffer key;
        // The length is given explicitly, so a NUL inside the id is not taken for its end here;
        // AppAccountPath refuses such an id later.
        key.Assign(id->value.GetString(), id->value.GetStringLength());
        kxsrv::TextBufferPair pair;
        pair.first.Assign(appId->value.GetString(), appId->value.GetStringLength());
        pair.second.Assign(appName->value.GetString(), appName->value.GetStringLength());
        // The account's id is the key, so a repeated id keeps the last entry.
        list[key] = pair;
    }
    failure = nullptr;
    return KXSRV_RC_Success;
}

// Builds the address of a single account from an id the controller sent. On false the path is left
// as it was.
bool AppAccountPath(const kxsrv::TextBuffer& id, kxsrv::TextBuffer& path) {
    // An empty id would leave no account in the path of the DELETE. The two dots need a test of
    // their own, because percent-encoding leaves dots as they are. The length comparison catches
    // an embedded NUL, behind which the search for dots does not look.
    if (id.IsEmpty() || id.Find('/') != kxsrv::TextBuffer::NotFound ||
        std::strstr(id.data, "..") != nullptr || std::strlen(id.data) != id.length) {
        return false;
    }
    path = BMX::VNIC::URI_APP_ACCOUNTS;
    // An id "a b" is appended as "a%20b", followed by the closing slash.
    kxsrv::AppendPercentEncodedSegment(path, id.data, id.length);
    path.AppendChar('/');
    return true;
}

int IsValidRedfishResponse(const kxsrv::TextBuffer& hostAppId, const kxsrv::HttpResponse& reply) {
    return framed(hostAppId, "IsValidRedfishResponse", [&](const TpmLogContext& context) {
        // The format is judged before the status, so an error reply that is not JSON is reported
        // as a bad format and its status code is not traced.
        if (!IsJsonResponse(reply)) {
            return fail(context, "Response is not JSON Format", KXSRV_RC_InvalidDataFormat);
        }
        // Everything outside 200 to 206 fails, redirects included.
        if (reply.statusCode < 200 || reply.statusCode > 206) {
            KXSRV_TRACE(kDebugError,
                        "VNIC::IsValidRedfishResponse: hostAppId:%s ERROR: Response not OK, %d\n",
                        tailOf(hostAppId).data, int(reply.statusCode));
            // The lambda's return type is deduced from its returns, which must all agree; the cast
            // keeps this one at int like those of fail and end.
            return int(KXSRV_RC_HttpErrorStatus);
        }
        return end(context, KXSRV_RC_Success);
    });
}

// Prepares and logs in a client that the caller owns and then uses for its own transactions. The
// login's fields are not checked here; the operations do that through validLogin or their own
// tests.
int RedfishLogin(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                 const BMX::VNIC::LoginCredentials& login, redfish::Client& client) {
    return framed(hostAppId, "RedfishLogin", [&](const TpmLogContext& context) {
        const int ready = ReadyToUse();
        if (ready != KXSRV_RC_Success) {
            return fail(context, "ReadyToUse failed", ready);
        }
        // The client must know its server before either form of login can reach it.
        const int named = client.SetServerName(BMX::VNIC::VNIC_SERVER_NAME_PREFIX.data);
        if (named != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError, "VNIC::RedfishLogin: SetServerName failed, %s (%d)\n",
                        ResultCodeToText(named), named);
            return named;
        }
        if (login.kind == kLoginAppToken) {
            const int result = client.Login(hostAppId, hostAppName, login.salt);
            if (result != KXSRV_RC_Success) {
                KXSRV_TRACE(kDebugError,
                            "VNIC::RedfishLogin with salt: Redfish login failed: %s (%d)\n",
                            ResultCodeToText(result), result);
                return result;
            }
        } else {
            const int result = client.Login(login.userName.data, login.password.data);
            if (result != KXSRV_RC_Success) {
                KXSRV_TRACE(kDebugError,
                            "VNIC::RedfishLogin with UID and PWD: Redfish login failed: %s (%d)\n",
                            ResultCodeToText(result), result);
                return result;
            }
        }
        return end(context, KXSRV_RC_Success);
    });
}

int GetAppAccountIdsFromBMX(const kxsrv::TextBuffer& hostAppId,
                            const kxsrv::TextBuffer& hostAppName,
                            const BMX::VNIC::LoginCredentials& login, AppAccountList& list) {
    return framed(hostAppId, "GetAppAccountIdsFromBMX", [&](const TpmLogContext& context) {
        // This client serves the listing alone; a caller that goes on to post or delete logs in
        // again with another one.
        redfish::Client client;
        const int logged = RedfishLogin(hostAppId, hostAppName, login, client);
        if (logged != KXSRV_RC_Success) {
            return fail(context, "RedfishLogin failed", logged);
        }
        kxsrv::TextBuffer path(BMX::VNIC::URI_APP_ACCOUNTS);
        path.Append(kListQuery);
        kxsrv::HttpResponse response;
        const int sent = client.Transaction("GET", path.data, nullptr, nullptr, 0, response);
        if (sent != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError,
                        "VNIC::GetAppAccountIdsFromBMX : ERROR: Get %s failed: %s (%d)\n",
                        path.data, ResultCodeToText(sent), sent);
            return sent;
        }
        // A transaction that succeeded only means that a reply arrived; its format and status are
        // judged here, before the body is parsed.
        const int valid = IsValidRedfishResponse(hostAppId, response);
        if (valid != KXSRV_RC_Success) {
            return fail(context, "IsValidRedfishResponse failed", valid);
        }
        const char* failure = nullptr;
        const int read =
            ReadAppAccountListing(response.body.data, response.body.length, list, failure);
        if (read != KXSRV_RC_Success) {
            return fail(context, failure, read);
        }
        return end(context, KXSRV_RC_Success);
    });
}

int GetAppIdsFromBMX(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                     const BMX::VNIC::LoginCredentials& login, HostAppPairs& pairs) {
    return framed(hostAppId, "GetAppIdsFromBMX", [&](const TpmLogContext& context) {
        AppAccountList list;
        const int listed = GetAppAccountIdsFromBMX(hostAppId, hostAppName, login, list);
        if (listed != KXSRV_RC_Success) {
            return fail(context, "GetAppAccountsFromBMX failed", listed);
        }
        // The controller's own account ids are dropped here. Code that must address an account, as
        // RemoveAppTokenBMX does, uses the full listing instead.
        for (const auto& account : list) {
            pairs.push_back(account.second);
        }
        return end(context, KXSRV_RC_Success);
    });
}

int AppIdExistsInBMX(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                     const BMX::VNIC::LoginCredentials& login, bool& exists) {
    return framed(hostAppId, "AppIdExistsInBMX", [&](const TpmLogContext& context) {
        HostAppPairs pairs;
        const int listed = GetAppIdsFromBMX(hostAppId, hostAppName, login, pairs);
        if (listed != KXSRV_RC_Success) {
            return fail(context, "GetAppIdsFromBMX failed", listed);
        }
        // Set only after the listing succeeded, so on a failure the caller's value stays as it was
        // and must not be read as an answer.
        exists = false;
        for (const kxsrv::TextBufferPair& pair : pairs) {
            exists = exists || sameTail(pair.first, hostAppId);
        }
        WriteTpmLog(
            context, kTpmLogInformation,
            exists ? "Success : AppId Present in BMX" : "Success : AppId not Present in BMX");
        return int(KXSRV_RC_Success);
    });
}

int IsHostAppRegisteredWithTPMAndBMX(const kxsrv::TextBuffer& hostAppId,
                                     const kxsrv::TextBuffer& hostAppName,
                                     const BMX::VNIC::LoginCredentials& login, bool& registered) {
    return framed(hostAppId, "IsHostAppRegisteredWithTPMAndBMX", [&](const TpmLogContext& context) {
        // Checked before either side is asked, so a bad login costs no store access and no
        // request.
        if (!validLogin(hostAppId, hostAppName, login)) {
            return fail(context, "InvalidParameter", KXSRV_RC_InvalidParameter);
        }
        bool inStore = false;
        // The local store is asked first; when it fails, the controller is not contacted.
        const int stored = AppIdExistsInTPM(hostAppId, inStore);
        if (stored != KXSRV_RC_Success) {
            return fail(context, "AppIdExistsInTPM failed", stored);
        }
        bool onController = false;
        const int listed = AppIdExistsInBMX(hostAppId, hostAppName, login, onController);
        if (listed != KXSRV_RC_Success) {
            return fail(context, "appIdExistsInBMX failed", listed);
        }
        // Only agreement is an answer: present on both sides gives true, absent on both gives
        // false, each with success.
        if (inStore && onController) {
            registered = true;
            WriteTpmLog(context, kTpmLogInformation, "Success : AppId Present in both BMX and TPM");
            return int(KXSRV_RC_Success);
        }
        if (!inStore && !onController) {
            registered = false;
            WriteTpmLog(context, kTpmLogInformation,
                        "Success : AppId not Present in both BMX and TPM");
            return int(KXSRV_RC_Success);
        }
        // One side alone is a half registration. It returns an error that names the side holding
        // the id, and the caller's flag is left unchanged.
        return inStore ? fail(context, "AppId Present in TPM but not in BMX",
                              KXSRV_RC_AppIdPresentInTpm)
                       : fail(context, "AppId Present in BMX but not in TPM",
                              KXSRV_RC_AppIdPresentInBmx);
    });
}

int GenerateAndSaveAppToken(const kxsrv::TextBuffer& hostAppId,
                            const kxsrv::TextBuffer& hostAppName, const kxsrv::TextBuffer& salt,
                            const kxsrv::TextBuffer& userName, const kxsrv::TextBuffer& password,
                            TokenNotKept* notKept) {
    return framed(hostAppId, "GenerateAndSaveAppToken", [&](const TpmLogContext& context) {
        // Registration takes a user name and password, since the app token it is to obtain does
        // not exist yet; the salt is stored with the token later.
        if (hostAppId.IsEmpty() || hostAppName.IsEmpty() || salt.IsEmpty() || userName.IsEmpty() ||
            password.IsEmpty() || hostAppId.length != kHostAppIdLength) {
            return fail(context, "InvalidParameter", KXSRV_RC_InvalidParameter);
        }
        BMX::VNIC::LoginCredentials login;
        login.kind = kLoginUserPassword;
        login.userName = userName;
        login.password = password;
        bool registered = false;
        const int state =
            IsHostAppRegisteredWithTPMAndBMX(hostAppId, hostAppName, login, registered);
        // A half registration ends here as well, so no second account is posted beside one that is
        // left over on the controller.
        if (state != KXSRV_RC_Success) {
            return fail(context, "IsHostAppRegisteredWithTPMAndBMX failed", state);
        }
        if (registered) {
            return fail(context, "AppId already registered! Cannot Proceed",
                        KXSRV_RC_AppIdAlreadyRegistered);
        }
        // The check above used clients of its own, so the POST needs a fresh login.
        redfish::Client client;
        const int logged = RedfishLogin(hostAppId, hostAppName, login, client);
        if (logged != KXSRV_RC_Success) {
            return fail(context, "RedfishLogin failed", logged);
        }
        // Names and values are paired by position, and the count passed to FormatJsonObject must
        // match both arrays.
        static const char* const kNames[] = {"HostAppName", "HostAppId"};
        const kxsrv::TextBuffer* values[] = {&hostAppName, &hostAppId};
        kxsrv::TextBuffer body;
        redfish::FormatJsonObject(body, kNames, values, 2);
        kxsrv::HttpResponse response;
        const int sent = client.Transaction("POST", BMX::VNIC::URI_APP_ACCOUNTS.data, nullptr,
                                            body.data, body.length, response);
        if (sent != KXSRV_RC_Success) {
            KXSRV_TRACE(
                kDebugError,
                "VNIC::GenerateAndSaveAppToken :hostAppId:%s Redfish Post failed: %s (%d)\n",
                tailOf(hostAppId).data, ResultCodeToText(sent), sent);
            return sent;
        }
        const int valid = IsValidRedfishResponse(hostAppId, response);
        if (valid != KXSRV_RC_Success) {
            return fail(context, "IsValidRedfishResponse failed", valid);
        }
        // an account whose token is not kept would lock the next
        // registration out (-54): it goes again, under the same login
        const auto tokenNotKept = [&](const char* line, int result) {
            WriteTpmLog(context, kTpmLogError, line);
            TokenNotKept outcome;
            outcome.happened = true;
            // The removal lists the accounts again and finds the new one by id tail and name, not
            // by anything in the POST reply.
            outcome.removal = RemoveAppTokenBMX(hostAppId, hostAppName, login);
            if (outcome.removal != KXSRV_RC_Success) {
                WriteTpmLog(context, kTpmLogError, "RemoveAppTokenBMX failed");
            }
            // Written only on this path, so a caller that wants to tell the cases apart must start
            // with an outcome of its own.
            if (notKept != nullptr) {
                *notKept = outcome;
            }
            // The first cause is returned, even when the removal failed too; the removal's result
            // reaches the caller only through the outcome.
            return result;
        };
        kxsrv::TextBuffer token;
        kxsrv::HttpHeaderList::GetValue(token, response.headers, BMX::VNIC::HEADER_APP_TOKEN.data);
        // The token is looked for only in the header of this reply. A missing header and an empty
        // one are treated alike, as a registration that cannot be used.
        if (token.IsEmpty()) {
            return tokenNotKept("App Token not found in BMX Reponse", KXSRV_RC_NotFound);
        }
        // The account already exists on the controller at this point, so a failed save must go
        // through tokenNotKept and not simply return.
        const int saved = SaveAppToken(hostAppId, token, salt);
        return saved != KXSRV_RC_Success ? tokenNotKept("SaveAppToken Failed", saved)
                                         : end(context, saved);
    });
}

// The result alone does not tell whether something was deleted: with no matching account it is
// success and the flag stays false. The flag is cleared before any work, so every early return
// leaves it false.
int RemoveAppTokenBMX(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                      const BMX::VNIC::LoginCredentials& login, bool* removed) {
    if (removed != nullptr) {
        *removed = false;
    }
    return framed(hostAppId, "RemoveAppTokenBMX", [&](const TpmLogContext& context) {
        AppAccountList list;
        const int listed = GetAppAccountIdsFromBMX(hostAppId, hostAppName, login, list);
        if (listed != KXSRV_RC_Success) {
            return fail(context, "GetAppAccountsFromBMX failed", listed);
        }
        // Points at a key inside the list, which must stay unchanged until the path has been built
        // from it.
        const kxsrv::TextBuffer* accountId = nullptr;
        bool counted = false;
        for (const auto& account : list) {
            // Two questions are asked of the accounts: whether one counts as the agent's by its
            // tail, and which is the first that may be removed. An account with the agent's tail
            // but another name sets only the first, which leads to the error below.
            counted = counted || sameTail(account.second.first, hostAppId);
            if (accountId == nullptr && removable(account.second, hostAppId, hostAppName)) {
                accountId = &account.first;
            }
        }
        if (accountId == nullptr) {
            // an account that counts as ours but is not ours to remove is
            // no success: registration would still see it (-54)
            return counted ? fail(context, "AppId present in BMX but not removable",
                                  KXSRV_RC_AppIdPresentInBmx)
                           : fail(context, "AppId not present in BMX", KXSRV_RC_Success);
        }
        kxsrv::TextBuffer path;
        // The id comes from the controller's reply, so it is checked before it becomes part of a
        // DELETE address.
        if (!AppAccountPath(*accountId, path)) {
            return fail(context, "Invalid account Id in BMX Response", KXSRV_RC_InvalidData);
        }
        redfish::Client client;
        const int logged = RedfishLogin(hostAppId, hostAppName, login, client);
        if (logged != KXSRV_RC_Success) {
            return fail(context, "RedfishLogin failed", logged);
        }
        kxsrv::HttpResponse response;
        const int sent = client.Transaction("DELETE", path.data, nullptr, nullptr, 0, response);
        if (sent != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError,
                        "VNIC::RemoveAppTokenBMX : hostAppId:%s, ERROR: Post %s failed: %s (%d)\n",
                        tailOf(hostAppId).data, path.data, ResultCodeToText(sent), sent);
            return sent;
        }
        const int valid = IsValidRedfishResponse(hostAppId, response);
        if (valid != KXSRV_RC_Success) {
            return fail(context, "IsValidRedfishResponse failed", valid);
        }
        // Set only after the controller confirmed the deletion with a valid reply.
        if (removed != nullptr) {
            *removed = true;
        }
        return end(context, valid);
    });
}

// The result speaks for the local store only: when the controller's side fails, a warning is
// logged and success may still be returned, with the account left on the controller.
int RemoveAppToken(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                   const BMX::VNIC::LoginCredentials& login) {
    return framed(hostAppId, "RemoveAppToken", [&](const TpmLogContext& context) {
        if (!validLogin(hostAppId, hostAppName, login)) {
            return fail(context, "InvalidParameter", KXSRV_RC_InvalidParameter);
        }
        if (RemoveAppTokenBMX(hostAppId, hostAppName, login) != KXSRV_RC_Success) {
            // the local entry goes all the same
            WriteTpmLog(context, kTpmLogWarning, "RemoveAppTokenBMX failed");
        }
        const int removed = RemoveAppTokenTPM(hostAppId);
        return removed != KXSRV_RC_Success ? fail(context, "RemoveAppTokenTPM failed", removed)
                                           : end(context, removed);
    });
}

// Wraps the salt in an app token login and calls the overload above, which refuses an empty salt
// as an invalid parameter.
int RemoveAppToken(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                   const kxsrv::TextBuffer& salt) {
    return framed(hostAppId, "RemoveAppToken(salt)", [&](const TpmLogContext& context) {
        BMX::VNIC::LoginCredentials login;
        login.kind = kLoginAppToken;
        login.salt = salt;
        return end(context, RemoveAppToken(hostAppId, hostAppName, login));
    });
}

// Does not check its arguments; GenerateAndSaveAppToken has tested the id and salt and found the
// token not empty before it calls this.
int SaveAppToken(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& token,
                 const kxsrv::TextBuffer& salt) {
    return framed(hostAppId, "SaveAppToken", [&](const TpmLogContext& context) {
        return end(context, redfish::OnFreshStore([&](BMX::VNIC::TPMUtility& store) {
                       return BMX::VNIC::TPMRequestHandler::SaveAppToken(store, hostAppId, token,
                                                                         salt);
                   }));
    });
}

// Touches only the local entry; the account on the controller is the business of
// RemoveAppTokenBMX.
int RemoveAppTokenTPM(const kxsrv::TextBuffer& hostAppId) {
    return framed(hostAppId, "RemoveAppTokenTPM", [&](const TpmLogContext& context) {
        return end(context, redfish::OnFreshStore([&](BMX::VNIC::TPMUtility& store) {
                       return BMX::VNIC::TPMRequestHandler::RemoveAppToken(store, hostAppId);
                   }));
    });
}

int GetAppIdsInTPM(const kxsrv::TextBuffer& hostAppId, kxsrv::TextBufferVector& ids) {
    return framed(hostAppId, "GetAppIdsInTPM", [&](const TpmLogContext& context) {
        return end(context, redfish::OnFreshStore([&](BMX::VNIC::TPMUtility& store) {
                       return BMX::VNIC::TPMRequestHandler::GetAppIdsInBlob(store, hostAppId, ids);
                   }));
    });
}

int AppIdExistsInTPM(const kxsrv::TextBuffer& hostAppId, bool& exists) {
    return framed(hostAppId, "AppIdExistsInTPM", [&](const TpmLogContext& context) {
        // A wrong length returns before the flag is written, so the caller's value is meaningful
        // only after success.
        if (hostAppId.length != kHostAppIdLength) {
            return fail(context, "InvalidParameter", KXSRV_RC_InvalidParameter);
        }
        exists = false;
        kxsrv::TextBufferVector ids;
        const int listed = GetAppIdsInTPM(hostAppId, ids);
        if (listed != KXSRV_RC_Success) {
            return fail(context, "GetAppIdsInTPM failed", listed);
        }
        for (const kxsrv::TextBuffer& id : ids) {
            // The store is compared by the whole id, whereas the controller's listing is compared
            // by the last four characters only.
            if (id.Equals(hostAppId, false)) {
                exists = true;
                WriteTpmLog(context, kTpmLogInformation, "AppId Present");
                break;
            }
        }
        return end(context, KXSRV_RC_Success);
    });
}

}  // namespace VNIC
