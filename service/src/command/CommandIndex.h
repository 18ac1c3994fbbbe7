#ifndef ORQ_COMMANDINDEX_H
#define ORQ_COMMANDINDEX_H

// The number by which every part of the agent names a command: the command
// record's "command_index", the parameter validators, the executor factory
// and the commands the application makes up itself. The numbers are fixed;
// 18, 21 and 24 are unassigned, 25 is the internal queued-update run, which
// no command word reaches.
namespace CommandIndex {
enum : int {
    NONE = 0,
    HELP = 1,
    STATUS = 2,
    STAGE = 3,
    DEPLOY = 4,
    DEPLOYREBOOT = 5,
    SET = 6,
    IMPORTCONFIG = 7,
    EXPORTCONFIG = 8,
    REGISTER = 9,
    DEREGISTER = 10,
    CLEARSTAGING = 11,
    ACTIVATE = 12,
    STOP = 13,
    START = 14,
    VERSION = 15,
    DEPLOYFINISH = 16,
    VERIFY = 17,
    ISSELFUPDATE = 19,
    CONFIGURE = 20,
    IMPORTKEYS = 22,
    IMPORTCONFIGFROMBPK = 23,
    BMXQUEUEDUPDATE = 25,
    CLEARBMXCREDS = 26,
    ADDCERTIFICATE = 27,
    CLEARCERTIFICATE = 28,
    DELETE = 29,
    CREATE = 30,
    LAST = CREATE,
};
}

#endif  // ORQ_COMMANDINDEX_H
