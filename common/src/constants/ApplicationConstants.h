#ifndef ORQ_APPLICATIONCONSTANTS_H
#define ORQ_APPLICATIONCONSTANTS_H

#include <QString>

// the program's own file name; the detached verification runs it with OPT_VERIFY
inline const QString TOOL_PROCESS_NAME = QStringLiteral("orq");
inline const QString OPT_VERIFY = QStringLiteral("-verify");

#endif  // ORQ_APPLICATIONCONSTANTS_H
