#ifndef ORQ_APPACCOUNTSUPPORT_H
#define ORQ_APPACCOUNTSUPPORT_H

#include <QString>

class CCommandExecutor;
class CORQMetadataInterface;
class CTQSAdapter;

// What the two "appaccount" commands share.

// The controller is the newest one (type 7), or the reason it is not is
// shown; action ("create", "remove") completes the detection-failure line.
bool checkAppAccountController(CCommandExecutor& executor, const QString& action);
// the process's adapter behind the interface's controller view, or null
CTQSAdapter* adapterBehind(const CORQMetadataInterface* metadataInterface);
// one outcome line of an "appaccount" command
void showAppAccountMessage(CCommandExecutor& executor, const QString& message);

#endif  // ORQ_APPACCOUNTSUPPORT_H
