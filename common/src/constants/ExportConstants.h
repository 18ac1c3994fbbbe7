#ifndef ORQ_EXPORTCONSTANTS_H
#define ORQ_EXPORTCONSTANTS_H

#include <QString>

// followed by "_" and the date and time of the export
inline const QString EXPORT_FILE_STEM = QStringLiteral("OrqToolsConfiguration");
inline const QString EXPORTED_INVENTORY_FILE = QStringLiteral("ExportedSystemInventoryData.json");

#endif  // ORQ_EXPORTCONSTANTS_H
