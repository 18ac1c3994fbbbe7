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
    // character (below 0x20, NUL among them, 0x7f, or U+0080 to U+009F)
    static bool isPlain(const QString& name);
    // the same; a refused name is logged with what it came as (origin)
    static bool accept(const QString& name, const QString& origin);
    // the name (or a path) as it may stand in a log line or on the console:
    // control characters as \xNN, U+2028 and U+2029 as \u2028 and \u2029
    static QString printable(const QString& name);
};

#endif  // ORQ_CPLAINFILENAME_H
