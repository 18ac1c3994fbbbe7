#ifndef ORQ_CBMXSEVEN_H
#define ORQ_CBMXSEVEN_H

#include <QString>
#include <cstdint>

// The agent's side of its application account on the newest controller
// (reached over the virtual NIC only): whether the controller is one, and
// creating or removing the account with its token in the local store. The
// identity comes from HOST_APPLICATION_ID and HOST_APPLICATION_NAME, the
// salt from the installation's salt file (never built in, never logged).
// Every outcome goes to the log; the caller only sees the result.
class CBMXSeven {
public:
    // results beside 0 (success) and 1 (failure, reason in the log)
    static constexpr int kAppAccountExists = 132;
    static constexpr int kAppAccountMissing = 133;
    static constexpr int kVnicUnreachable = 134;
    // the account was made but its token not kept: removed again (135), or
    // left on the controller (136)
    static constexpr int kTokenNotKept = 135;
    static constexpr int kTokenNotKeptAccountLeft = 136;

    // why a creation failed or its token was not kept (library result codes)
    struct TokenFailure {
        int token = 0;    // the registration's: -33 the reply held none, else the store's
        int removal = 0;  // the removal of the account again
        // the registration's result when it failed (-14 a null user name or
        // password, which never reaches it)
        int registration = 0;
    };

    // 0 with the type, 134 (type untouched) when the virtual NIC cannot be
    // reached, 1 (type 0) for any other failure
    int detectBMXTypeForAppAccount(uint32_t& type);
    // 0 created, 132 already in the token store, 135 or 136 (failure filled
    // in when given) the token not kept, 1 failed; a null user name or
    // password fails, an empty one goes to the registration
    int createAppAccount(const QString& userName, const QString& password,
                         TokenFailure* failure = nullptr);
    // 0 the local token is gone, or (the token store holding none) this
    // host's account removed from the controller, logged in with the user
    // name and password given; 133 neither in the token store nor on the
    // controller (not asked without a user name and password); 1 failed
    int removeAppAccount(const QString& userName = QString(), const QString& password = QString());

private:
    // this host's account on the controller, when the token store holds none
    int removeControllerAccount(const QString& userName, const QString& password);
};

#endif  // ORQ_CBMXSEVEN_H
