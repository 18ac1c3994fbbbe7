#ifndef ORQ_HELPCONSTANTS_H
#define ORQ_HELPCONSTANTS_H

#include <QString>

// usage text printed by the help command, relative to the program's directory
inline const QString HELP_TEXT_FILE = QStringLiteral("../data/OnDemandHelp.txt");

#endif  // ORQ_HELPCONSTANTS_H
