#ifndef ORQ_CPLAINFILENAME_H
#define ORQ_CPLAINFILENAME_H

#include <QString>

// A file name from outside the agent (the controller's namespaces, the update
// manager's reports, a script's output) that is joined to a directory: it
// must stay one name in that directory, or a delete, read or rename could
// reach any file of the host.
class CPlainFileName {
public:
    CPlainFileName() = delete;

    // not empty, not "." or "..", without "/" and without a control
    // character (below 0x20, NUL among them, or 0x7f)
    static bool isPlain(const QString& name);
    // the same; a refused name is logged with what it came as (origin)
    static bool accept(const QString& name, const QString& origin);
    // the name as it may stand in a log line: control characters as \xNN
    static QString printable(const QString& name);
};

#endif  // ORQ_CPLAINFILENAME_H
