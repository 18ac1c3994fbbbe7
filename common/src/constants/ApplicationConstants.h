#ifndef ORQ_APPLICATIONCONSTANTS_H
#define ORQ_APPLICATIONCONSTANTS_H

#include <QString>

// the program's own file name; the detached verification runs it with OPT_VERIFY
inline const QString TOOL_PROCESS_NAME = QStringLiteral("orq");
inline const QString OPT_VERIFY = QStringLiteral("-verify");

// the agent as a host application of the controller: detection, the
// application account and its token login name it so
inline const QString HOST_APPLICATION_ID = QStringLiteral("5c3e91d0-7a2b-4e66-9f14-b8d0c2e7a913");
inline const QString HOST_APPLICATION_NAME = QStringLiteral("Integrated Orq Tools");

#endif  // ORQ_APPLICATIONCONSTANTS_H
