#ifndef ORQ_DEPLOYSTATECHECK_H
#define ORQ_DEPLOYSTATECHECK_H

#include <QString>

class CCommandExecutor;

// The stored controller credentials stay while a deploy is working
// ("Staging", "Installing", "Activating", in any case): false, with
// "Current deploy status is <state>. BMX <what> cannot be cleared in this
// state" shown; any other state, an empty one included, gives true.
bool checkNoDeployInProgress(CCommandExecutor& executor, const QString& what);

#endif  // ORQ_DEPLOYSTATECHECK_H
