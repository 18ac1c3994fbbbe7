#include "queue/CInstall.h"

#include "global/CGlobal.h"

CInstall::CInstall() : m_outputParser(std::make_unique<CEsxcliOutputParser>()) {}

CInstall::~CInstall() = default;

bool CInstall::runInstallerCommand(const QString& commandLine, int& status,
                                   const QString& workingDir) {
    // a package or esxcli that never ends would hold the whole queue
    switch (CGlobal::runSystemCommandWithLimit(workingDir, commandLine, kCommandLimitMs, status,
                                               true)) {
        case CGlobal::ProcessEnd::Exited:
        case CGlobal::ProcessEnd::Killed:
            return true;
        case CGlobal::ProcessEnd::NotStarted:
        case CGlobal::ProcessEnd::TimedOut:
            break;
    }
    return false;
}
