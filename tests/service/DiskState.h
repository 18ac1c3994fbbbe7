#ifndef ORQ_TESTS_SERVICE_DISKSTATE_H
#define ORQ_TESTS_SERVICE_DISKSTATE_H

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "HostCommand.h"
#include "SqliteCommand.h"

// Reads what a test left on disk through a program of its own: python3's
// strict json module for record files (databases: SqliteCommand.h).
namespace DiskState {

// the file parsed by python3 (no NaN, no duplicate keys, one whole
// document), as a tree; *ok false when python refuses it
inline QJsonObject jsonFile(const QString& path, bool* ok) {
    static const char* const script =
        "import json,sys\n"
        "def pairs(p):\n"
        "    keys=[k for k,_ in p]\n"
        "    if len(keys)!=len(set(keys)): raise ValueError('duplicate key')\n"
        "    return dict(p)\n"
        "def bad(c): raise ValueError(c)\n"
        "with open(sys.argv[1],encoding='utf-8') as f:\n"
        "    v=json.load(f,object_pairs_hook=pairs,parse_constant=bad)\n"
        "if not isinstance(v,dict): raise ValueError('not an object')\n"
        "sys.stdout.write(json.dumps(v))\n";
    QProcess python;
    python.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral("-c"), QString::fromLatin1(script), path});
    const ::testing::AssertionResult finished = commandEnded(python, 60000);
    EXPECT_TRUE(finished);
    const QByteArray out = python.readAllStandardOutput();
    *ok = finished && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    return *ok ? QJsonDocument::fromJson(out).object() : QJsonObject();
}

}  // namespace DiskState

#endif  // ORQ_TESTS_SERVICE_DISKSTATE_H
