#ifndef ORQ_COMMANDCONSTANTS_H
#define ORQ_COMMANDCONSTANTS_H

#include <QString>
#include <QStringList>

// The words of a command line after its command word: the parameter names
// the validators store, and the keys they take (in any ASCII case). The
// password mask of every logged command line knows them from here, so a key
// the validators accept is always a key the mask stops at.

inline const QString PARAMETER_FILENAME = QStringLiteral("FILENAME");
inline const QString PARAMETER_OPTIONS = QStringLiteral("OPTIONS");
inline const QString PARAMETER_SERVERSETTINGS = QStringLiteral("SERVERSETTINGS");
inline const QString PARAMETER_STAGE = QStringLiteral("STAGE");
inline const QString PARAMETER_ORQRETURNCODE = QStringLiteral("ORQRETURNCODE");
// IMPORTCONFIG's internal switch: every setting of the file, not only the settable ones
inline const QString PARAMETER_IMPORTEVERYTHING = QStringLiteral("importeverything");
inline const QString PARAMETER_IMPORTKEYS = QStringLiteral("IMPORTKEYS");
inline const QString PARAMETER_SIMULATE = QStringLiteral("SIMULATE");
inline const QString PARAMETER_NOAUTOVERIFY = QStringLiteral("NOAUTOVERIFY");
inline const QString PARAMETER_OFFLINEHIGHSECURITY = QStringLiteral("OFFLINEHIGHSECURITY");
inline const QString PARAMETER_FORCE = QStringLiteral("FORCE");
inline const QString PARAMETER_BMXUSERNAME = QStringLiteral("BMXUSERNAME");
inline const QString PARAMETER_BMXPASSWORD = QStringLiteral("BMXPASSWORD");
inline const QString PARAMETER_BMXCERTIFICATE = QStringLiteral("BMXCERTIFICATE");
inline const QString PARAMETER_APP_USER = QStringLiteral("-U");
inline const QString PARAMETER_APP_PASSWORD = QStringLiteral("-P");
// the key of IMPORTKEYS's directories
inline const QString PARAMETER_DIRECTORY_KEY = QStringLiteral("dir");

// every key the validators take; the password switch is also written "/p"
inline const QStringList COMMAND_LINE_KEYS = {
    PARAMETER_OPTIONS,
    PARAMETER_SERVERSETTINGS,
    PARAMETER_STAGE,
    PARAMETER_ORQRETURNCODE,
    PARAMETER_SIMULATE,
    PARAMETER_NOAUTOVERIFY,
    PARAMETER_OFFLINEHIGHSECURITY,
    PARAMETER_FORCE,
    PARAMETER_BMXUSERNAME,
    PARAMETER_BMXPASSWORD,
    PARAMETER_BMXCERTIFICATE,
    PARAMETER_APP_USER,
    PARAMETER_APP_PASSWORD,
    PARAMETER_DIRECTORY_KEY,
    QStringLiteral("/U"),
    QStringLiteral("/P"),
};

#endif  // ORQ_COMMANDCONSTANTS_H
