// Where the update manager takes its staging inventory from: the image's
// package directory, or the staging directory when every package is copied
// before the inventory; older managers may name their self-discovery
// packages in the baseline's database.
#include <QDir>
#include <QFileInfo>

#include "deploy/CStageCommandExecutor.h"
#include "deploy/CStagingLayout.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"

void CStageCommandExecutor::chooseComponentSource(StageRun& run) {
    run.selfDiscoveryList.clear();
    run.inventoryFromImage = false;
    run.selfDiscovery = false;
    if (run.zamVersion8) {
        run.componentSource = run.packageDirectory;
        run.inventoryFromImage = true;
        return;
    }
    if (m_offlineEnvironment) {
        run.componentSource = run.packageDirectory;
        return;
    }
    run.componentSource = run.stagingDirectory;
    const QDir packages(run.packageDirectory);
    if (!QFileInfo(packages.filePath(CStagingLayout::DATABASE_DIR)).isDir()) {
        return;
    }
    const QDir staging(run.stagingDirectory);
    const QString database = staging.filePath(CStagingLayout::BASELINE_DATABASE);
    if (!CGlobal::copyDirectory(packages.filePath(CStagingLayout::DATABASE_DIR),
                                staging.filePath(CStagingLayout::DATABASE_DIR),
                                {QFileInfo(CStagingLayout::BASELINE_DATABASE).fileName()}, false,
                                true, false, QStringList(), int(CGlobal::CStageTimer::kBudgetMs))) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Copying BaselineDB.pdb file to staging directory failed."));
        return;
    }
    // the database pool would create a missing file rather than fail on it
    if (!QFileInfo(database).isFile()) {
        return;
    }
    if (readSelfDiscoveryComponents(run.selfDiscoveryList, database, run.packageDirectory) != 0) {
        run.selfDiscoveryList.clear();
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to read self discovery components from "
                                               "BaselineDB.pdb, all components will be "
                                               "downloaded."));
        return;
    }
    run.componentSource = run.packageDirectory;
    run.inventoryFromImage = true;
    run.selfDiscovery = true;
}
