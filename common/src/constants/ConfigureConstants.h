#ifndef ORQ_CONFIGURECONSTANTS_H
#define ORQ_CONFIGURECONSTANTS_H

#include <QString>

// Names of the BIOS and local-storage configuration blobs of the configure command.
inline const QString BIOS_ACTUATOR_REGEX = QStringLiteral("(biosActuatorZIP[0-9]*)");
inline const QString LOCAL_STORAGE_ACTUATOR_REGEX =
    QStringLiteral("(localStorageActuatorZIP[0-9]*)");
inline const QString LOCAL_STORAGE_ACTUATOR_NAME = QStringLiteral("localStorageActuatorZIP");
inline const QString BIOS_ACTUATOR_NAME = QStringLiteral("biosActuatorZIP");
inline const QString BIOS_ACTUATOR_SIGNATURE = QStringLiteral("biosActuatorZIP.sig");
inline const QString LOCAL_STORAGE_ACTUATOR_SIGNATURE =
    QStringLiteral("localStorageActuatorZIP.sig");

#endif  // ORQ_CONFIGURECONSTANTS_H
