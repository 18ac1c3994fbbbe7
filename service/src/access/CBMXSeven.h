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

    // 0 with the type, 134 (type untouched) when the virtual NIC cannot be
    // reached, 1 (type 0) for any other failure
    int detectBMXTypeForAppAccount(uint32_t& type);
    // 0 created, 132 already in the token store, 1 failed; a null user name
    // or password fails, an empty one goes to the registration
    int createAppAccount(const QString& userName, const QString& password);
    // 0 the local token is gone, 133 not in the token store, 1 failed
    int removeAppAccount();
};

#endif  // ORQ_CBMXSEVEN_H
