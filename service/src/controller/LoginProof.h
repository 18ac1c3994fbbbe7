#ifndef ORQ_LOGINPROOF_H
#define ORQ_LOGINPROOF_H

// What a login with new credentials, on a session of its own, says of them
// before the agent keeps them.
enum class LoginProof {
    Accepted,  // the controller took them
    Refused,   // it refused them, or could not be reached
    NotSent,   // this controller's road never sends them (a "Production"
               // channel controller logs in with blank credentials)
};

#endif  // ORQ_LOGINPROOF_H
