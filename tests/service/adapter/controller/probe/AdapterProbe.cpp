// A second process of the agent for the adapter's tests: builds a namespace
// adapter under ORQ_ROOT, logs in with the user name and password given and
// reads one path the given number of times through the request chain.
// Arguments: user, password, path, count. Status 0 when every read gave 0.

#include <QCoreApplication>
#include <QStringList>

#include "CNoSystemLog.h"
#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "kintent/CKIntent.h"
#include "logger/CSystemLog.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CNoSystemLog noSystemLog;
    CSystemLog::setSink(&noSystemLog);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        return 2;
    }
    CTQSAdapter adapter(QStringLiteral("/opt/orq/bin"), false, true);
    adapter.setBMXCredentials(arguments[1], arguments[2]);
    int failed = 0;
    for (int i = 0; i < arguments[4].toInt(); ++i) {
        QByteArray response;
        QString etag;
        failed +=
            adapter.performRequest(REST_TOOL_RAWGET, arguments[3], response, etag, CKIntent()) == 0
                ? 0
                : 1;
    }
    return failed == 0 ? 0 : 1;
}
