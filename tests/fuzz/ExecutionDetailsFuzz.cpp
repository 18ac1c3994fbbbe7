// The update manager's execution-details file, as the agent reads it: the
// error code of the last run, and the progress watcher's node and baseline
// steps over the same record. Nothing may crash, hang or leak; a completion
// is never published as completed while the manager goes on, and the fourth
// identical reading of a file publishes nothing.
//
// Input: the file's bytes.
#include <cstdint>

#include <QList>
#include <QString>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "update/CKXZAMAdapter.h"
#include "update/CZamGranularUpdate.h"

namespace {

const QString kDetailsFile = QStringLiteral("/var/log/zam/ZAM_Execution_Details.xml");

// one reading as the watcher's processing does it; the number published
int reading(CZamGranularUpdate& watcher, const KSharedPtr& root) {
    return watcher.publishNodeStatus(root) ? 0 : int(watcher.publishBaselineStatus(root));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QString file = CFuzzRoot::writeFile(CFuzzRoot::hostPath(kDetailsFile), input.bytes());
    CKXZAMAdapter::readExecutionDetails();

    const KSharedPtr root = CKIntent::loadFromXmlFile(file);
    if (root.isNull()) {
        return 0;
    }
    int published = 0;
    CZamGranularUpdate watcher(
        {}, [&published](const QString& id, const QString& arguments, bool split) {
            ++published;
            ORQ_FUZZ_CHECK(
                !split || id.section(QLatin1Char('.'), -1) != QLatin1String("DeploymentCompleted"),
                id + QLatin1Char(' ') + arguments);
        });
    for (int i = 0; i < 3; ++i) {
        reading(watcher, root);
    }
    const int before = published;
    reading(watcher, root);
    ORQ_FUZZ_CHECK(published == before, input.text());
    return 0;
}
