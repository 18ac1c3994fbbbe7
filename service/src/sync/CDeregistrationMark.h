#ifndef ORQ_CDEREGISTRATIONMARK_H
#define ORQ_CDEREGISTRATIONMARK_H

#include <QString>

// The administrator's deregistration, remembered on the host. Set only when
// DEREGISTER removed the agent's provider from the controller; while it
// stands the agent registers nothing by itself (a registration is refused
// where it starts, in the metadata interface) and starts no service of its
// own accord. REGISTER, START and a mode change take it away. A provider
// the controller lost without it is registered again as ever.
class CDeregistrationMark {
public:
    CDeregistrationMark() = delete;

    static bool isSet();
    // true once the mark is on disk (a failure logged)
    static bool set();
    // true once no mark is left (a failure logged)
    static bool clear();
    // the mark's file under the test root
    static QString path();
};

#endif  // ORQ_CDEREGISTRATIONMARK_H
