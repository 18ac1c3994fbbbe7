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
// where the staging phase puts the signature files and keys of the payloads
inline const QString CONFIGURE_SIGNATURE_FOLDER = QStringLiteral("/opt/orq/signature_files/");
// the controller's virtual-media kind of the manager's signature image
inline const QString CONFIGURE_MEDIA_TYPE = QStringLiteral("Floppy");

#endif  // ORQ_CONFIGURECONSTANTS_H
