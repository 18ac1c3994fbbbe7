#include "constants/MessageCode.h"
#include "constants/VersionConstants.h"
#include "global/CGlobal.h"

int CGlobal::getFullMessageId(int code, QString& fullId) {
    // read at every call: the platform detection at start-up changes the prefix
    const QString& prefix =
        s_isSupportedPlatform ? MESSAGE_ID_PREFIX : MESSAGE_ID_PREFIX_UNSUPPORTED;
    fullId = prefix + QLatin1Char('.') + MESSAGE_REGISTRY_VERSION + QLatin1Char('.') +
             getMessageIdKey(code);
    return 0;
}
