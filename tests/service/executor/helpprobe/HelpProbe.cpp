// Runs the help executor as the program would: its data directory is found
// from the directory this executable was copied to. Arguments: "auto" and
// "silent" set the quiet flags. The log goes under ORQ_ROOT.

#include <QCoreApplication>
#include <QStringList>

#include "CNoSystemLog.h"
#include "executor/CHelpCommandExecutor.h"
#include "global/CGlobal.h"
#include "logger/CSystemLog.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CNoSystemLog noSystemLog;
    CSystemLog::setSink(&noSystemLog);
    const QStringList arguments = app.arguments();
    CGlobal::initApplicationLog(QStringLiteral("orq"));
    int result = 0;
    {
        CHelpCommandExecutor help(arguments.contains(QStringLiteral("auto")),
                                  arguments.contains(QStringLiteral("silent")), nullptr);
        result = help.execute();
    }
    CGlobal::closeApplicationLog();
    CSystemLog::setSink(nullptr);
    return result;
}
