#ifndef ORQ_QHDATAMEMBERS_H
#define ORQ_QHDATAMEMBERS_H

// Members of the external manager's server settings and of their local
// record CQHData, as every reader and writer of the agent names them.

#include <QString>

namespace qhdata {

inline const QString MEMBER_INSTALL_STATE = QStringLiteral("InstallState");

}  // namespace qhdata

#endif  // ORQ_QHDATAMEMBERS_H
