#ifndef ORQ_BASECONSTANTS_H
#define ORQ_BASECONSTANTS_H

// The vocabulary every component sees. The text-buffer constants of the
// virtual-NIC and app-token group live with the controller libraries
// (lib/vnic/VnicConstants.h), which own that buffer type.

#include <QString>

inline const QString AES_KEY_FILE_NAME = QStringLiteral("//orq_aes");
inline const QString HIGH_SECURITY_CREDENTIALS_KEY =
    QStringLiteral("highsecurity_mode_credentials");
inline const QString HIGH_SECURITY_SESSION_ID_KEY = QStringLiteral("highsecurity_mode_sessionid");
inline const QString INSTALL_ROOT_PATH = QStringLiteral("/opt/orq/");
inline const QString CREDENTIAL_MASK = QStringLiteral("<********>");
inline const QString URL_WITH_CREDENTIALS_REGEX = QStringLiteral("htt[ps]+://.*:.*@.*");
inline const QString STAGING_DIRECTORY_NAME = QStringLiteral("stagingdirectory");
inline const QString SERVER_GENERATION_REGEX = QStringLiteral(R"re((Wex\s*\d+))re");
inline const QString PRODUCT_NAME_REGEX = QStringLiteral("Product Name: *(.+)");

#endif  // ORQ_BASECONSTANTS_H
