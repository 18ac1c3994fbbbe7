#ifndef ORQ_ORQSETTINGSDATAMEMBERS_H
#define ORQ_ORQSETTINGSDATAMEMBERS_H

// Members of the agent's settings namespace "Settings" and of its local
// record CORQSettingsData, as every reader and writer of the agent names them.

#include <QString>

namespace orqsettings {

inline const QString MEMBER_REQUEST_STATUS = QStringLiteral("RequestStatus");
inline const QString MEMBER_URI_BASELINE = QStringLiteral("UriBaseline");

}  // namespace orqsettings

#endif  // ORQ_ORQSETTINGSDATAMEMBERS_H
