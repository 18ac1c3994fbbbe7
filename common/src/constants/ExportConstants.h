#ifndef ORQ_EXPORTCONSTANTS_H
#define ORQ_EXPORTCONSTANTS_H

#include <QString>

#include "constants/BaseConstants.h"

// followed by "_" and the date and time of the export
inline const QString EXPORT_FILE_STEM = QStringLiteral("OrqToolsConfiguration");
inline const QString EXPORT_FILE_DATE_FORMAT = QStringLiteral("dd-MM-yyyy");
inline const QString EXPORT_FILE_TIME_FORMAT = QStringLiteral("hh-mm-ss");
inline const QString EXPORT_FILE_SUFFIX = QStringLiteral(".dat");
inline const QString EXPORTED_INVENTORY_FILE = QStringLiteral("ExportedSystemInventoryData.json");

// The agent's own settings backups. The first lands in the vital directory,
// the installation backup beside the program's directory; every other name
// is taken relative to the log directory.
inline const QString BACKUP_CONFIG_FILE = QStringLiteral("backup_cfg.dat");
inline const QString BACKUP_CONFIG_PATH = VITAL_DIRECTORY_PATH + QStringLiteral("/backup_cfg.dat");
inline const QString BACKUP_CONFIG_SELF_UPDATE_FILE = QStringLiteral("backup_cfg_selfupdate.dat");
inline const QString BACKUP_CONFIG_INSTALLING_FILE =
    QStringLiteral("../config/backup_cfg_installing.dat");

#endif  // ORQ_EXPORTCONSTANTS_H
