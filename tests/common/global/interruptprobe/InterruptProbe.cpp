// Runs one child through the process helpers and waits for it, as the agent
// does, on the terminal it was started on. Argument: the child's shell line.
// Exits 0 when the child ended, 1 when the wait failed.

#include <QCoreApplication>
#include <QStringList>

#include "global/CGlobal.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        return 2;
    }
    QByteArray output;
    QByteArray errors;
    int exitCode = 0;
    const bool ran = CGlobal::runProcessWithTimeout(QString(), QStringLiteral("sh"),
                                                    {QStringLiteral("-c"), arguments.at(1)}, output,
                                                    errors, exitCode, 60000);
    return ran ? 0 : 1;
}
