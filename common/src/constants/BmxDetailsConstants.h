#ifndef ORQ_BMXDETAILSCONSTANTS_H
#define ORQ_BMXDETAILSCONSTANTS_H

#include <QString>

// The controller access details record: its class (also its record file's
// name and its legacy table's name) and the members that the record class
// of the service layer and the start-up migration below it both name.
inline const QString BMX_DETAILS_CLASS = QStringLiteral("CORQBMXDetails");
inline const QString KEY_BMX_NAME = QStringLiteral("bmxname");
// the key under which the details of the local controller are stored
inline const QString LOCAL_BMX_NAME = QStringLiteral("localbmx");
inline const QString KEY_BMX_PASSPHRASE = QStringLiteral("passphrase");
inline const QString KEY_BMX_USERNAME = QStringLiteral("username");
inline const QString KEY_BMX_PASSWORD = QStringLiteral("password");
inline const QString KEY_BMX_CERTIFICATE_PATH = QStringLiteral("certificatepath");
inline const QString KEY_BMX_PRIVATE_KEY_PATH = QStringLiteral("privatekeypath");
inline const QString KEY_BMX_PRIVATE_KEY_PASSWORD = QStringLiteral("privatekeypassword");
inline const QString KEY_BMX_PROVIDER_TYPE = QStringLiteral("providertype");
inline const QString KEY_BMX_VERSION_DB = QStringLiteral("orqversionDB");
inline const QString KEY_BMX_IS_READ = QStringLiteral("isread");

#endif  // ORQ_BMXDETAILSCONSTANTS_H
