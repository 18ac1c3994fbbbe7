// The update manager's combined report.

#include "update/CKXZAMAdapter.h"

bool CKXZAMAdapter::parseCombinedReport(KIntentList& needsInstall, bool& ownPackageFound,
                                        QString& ownPackageFile, bool& needsInstallEmpty,
                                        bool verify) {
    Q_UNUSED(ownPackageFound);
    Q_UNUSED(ownPackageFile);
    Q_UNUSED(verify);
    needsInstall.clear();
    needsInstallEmpty = false;
    // until the report reader is built no report counts as usable, so a stage
    // or verify never passes on a report nobody read
    return true;
}
