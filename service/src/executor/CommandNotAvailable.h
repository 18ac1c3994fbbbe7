#ifndef ORQ_COMMANDNOTAVAILABLE_H
#define ORQ_COMMANDNOTAVAILABLE_H

#include <QString>

#include "global/CGlobal.h"

// The answer of an executor whose command is not built yet: one log line
// naming the class, and result 1, so a caller never takes it for success.
inline int commandNotAvailable(const QString& className) {
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("%1: this command is not available yet").arg(className));
    return 1;
}

#endif  // ORQ_COMMANDNOTAVAILABLE_H
