#ifndef ORQ_CPROCESSSTATE_H
#define ORQ_CPROCESSSTATE_H

// State a process keeps from its first use to its end: the SMBIOS table and
// the virtual-NIC endpoint found in it, the channel's credentials and
// security switch, the controller's generation. In production one process
// meets one controller, so none of it is ever forgotten. A test program runs
// many cases, each against a controller of its own: its shared fixtures
// start every case with resetAll(). No command reaches it.
class CProcessState {
public:
    CProcessState() = delete;

    using Reset = void (*)();
    // Registers how one owner forgets its state, from a static initialiser
    // beside that state (so a program holds the resets of exactly the state
    // it links). Always true, for the initialiser.
    static bool registerReset(Reset reset);
    // Runs every registered reset; only while no thread uses the state.
    static void resetAll();
};

#endif  // ORQ_CPROCESSSTATE_H
