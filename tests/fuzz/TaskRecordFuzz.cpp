// Arbitrary controller replies for a queue item and a repository entry read
// into the task and component records: nothing may crash or leak, the two
// keys that are always present are there, and every number comes from its
// word table.
//
// Input: a JSON text (the reply's object), read both as an item and as an entry.
#include <cstdint>

#include <QString>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "kintent/CKIntent.h"
#include "queue/CBMXUpdateTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const KSharedPtr reply = CKIntent::fromJson(text);
    if (reply.isNull()) {
        return 0;
    }
    CKIntent task;
    CBMXUpdateTask::fillTaskRecord(*reply, task);
    ORQ_FUZZ_CHECK(task.getLongLong(CBMXUpdateTask::kTaskTimeoutMinutes, nullptr) >= 0, text);
    bool present = false;
    const int state = task.getInt(CBMXUpdateTask::kTaskState, &present);
    ORQ_FUZZ_CHECK(!present || (state >= 0 && state <= CBMXUpdateTask::Exception), text);
    CBMXUpdateTask::stateToString(state);
    CKIntent component;
    CBMXUpdateTask::fillComponentRecord(*reply, component);
    ORQ_FUZZ_CHECK(component.hasAttribute(CBMXUpdateTask::kComponentExecutionParameters), text);
    for (const QString& updater : component.getStringList(CBMXUpdateTask::kUpdatableBy, nullptr)) {
        ORQ_FUZZ_CHECK(updater.compare(QStringLiteral("bmc"), Qt::CaseInsensitive) != 0, text);
    }
    CKIntent::toJson(&task);
    CKIntent::toJson(&component);
    return 0;
}
