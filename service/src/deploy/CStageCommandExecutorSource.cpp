// Where the update manager takes its staging inventory from. Least form: the
// image's package directory; the self-discovery list comes with the
// components' staging.
#include "deploy/CStageCommandExecutor.h"

void CStageCommandExecutor::chooseComponentSource(StageRun& run) {
    run.componentSource = run.packageDirectory;
}
