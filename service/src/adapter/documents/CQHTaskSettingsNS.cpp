/*
 * Checks a list of tasks whose settings and results are nested below each entry. validate reads
 * the list and hands each non-null entry to checkTask, which goes through Properties to
 * BaselineSettings and then to TaskResults, with childOrWarn fetching each object. An object that
 * cannot be read ends the check of that task, but the other tasks are still examined. One bad task
 * makes the whole document invalid.
 */
#include "adapter/documents/CQHTaskSettingsNS.h"

#include "global/AsciiCase.h"
#include "global/CGlobal.h"

namespace {

// the types whose tasks name a program and an order
const QStringList kProgramTaskTypes = {QStringLiteral("bios"), QStringLiteral("storage")};
// the one comparison of the external manager's words in which letter case counts
const QStringList kTaskStates = {QStringLiteral("Pending"), QStringLiteral("Running"),
                                 QStringLiteral("Failed"), QStringLiteral("Activated"),
                                 QStringLiteral("Idle")};

// the child, or null with the warning logged
KSharedPtr childOrWarn(const CKIntent& record, const QString& member) {
    bool ok = false;
    KSharedPtr child = record.getChild(member, &ok);
    // Absent and null children both come back as null, so callers need to test only the pointer.
    if (!ok || child.isNull()) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Unable to read %1 from kxserversettings/tasksettings namespace")
                    .arg(member));
        return KSharedPtr();
    }
    return child;
}

bool checkTask(const CKIntent& task) {
    const KSharedPtr properties = childOrWarn(task, QStringLiteral("Properties"));
    if (properties.isNull()) {
        return false;
    }
    const KSharedPtr baseline = childOrWarn(*properties, QStringLiteral("BaselineSettings"));
    if (baseline.isNull()) {
        return false;
    }
    bool ok = false;
    const QString type = baseline->getString(QStringLiteral("Type"), &ok);
    if (!ok) {
        return false;
    }
    bool valid = true;
    // Other types need neither member and go straight to the results. A "bios" task lacking both
    // ProgramName and Order logs two errors before it is refused.
    if (AsciiCase::listContains(kProgramTaskTypes, type)) {
        const QString program = baseline->getString(QStringLiteral("ProgramName"), &ok);
        if (!ok || program.isEmpty()) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Error in ProgramName value %1 read from "
                                   "kxserversettings/tasksettings namespace is invalid")
                        .arg(program));
            valid = false;
        }
        // Any readable integer is accepted, zero and negative ones included.
        const int order = baseline->getInt(QStringLiteral("Order"), &ok);
        if (!ok) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Error in Order value %1 read from "
                                                    "kxserversettings/tasksettings namespace "
                                                    "is invalid")
                                         .arg(order));
            valid = false;
        }
    }
    // Tested only now so that a bad program name does not hide a bad order.
    if (!valid) {
        return false;
    }
    const KSharedPtr results = childOrWarn(*properties, QStringLiteral("TaskResults"));
    if (results.isNull()) {
        return false;
    }
    const QString state = results->getString(QStringLiteral("TaskState"), &ok);
    if (!ok) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Unable to read TaskSate from "
                                               "kxserversettings/tasksettings namespace"));
        return false;
    }
    // QStringList::contains is case-sensitive by default: "Pending" passes, "pending" is refused.
    if (!kTaskStates.contains(state)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("TaskSate value %1 read from "
                                                "kxserversettings/tasksettings namespace is "
                                                "invalid")
                                     .arg(state));
        return false;
    }
    return true;
}

}  // namespace

CQHTaskSettingsNS::CQHTaskSettingsNS() {
    setClassName(QStringLiteral("CQHTaskSettingsNS"));
}

CQHTaskSettingsNS::CQHTaskSettingsNS(const CKIntent& other) : CKIntentInheritor(other) {}

CQHTaskSettingsNS::~CQHTaskSettingsNS() = default;

CKIntent* CQHTaskSettingsNS::clone() const {
    return new CQHTaskSettingsNS(*this);
}

CKIntent* CQHTaskSettingsNS::createInstance() const {
    return new CQHTaskSettingsNS();
}

bool CQHTaskSettingsNS::validate() const {
    bool ok = false;
    const KIntentList tasks = getIntentList(QStringLiteral("TaskSettings"), &ok);
    if (!ok) {
        // the JSON reader keeps an empty array as an empty string list
        bool isList = false;
        // The call fills isList before && reads it. Emptiness alone would not tell [] from a
        // member that is no list, and a list with strings in it, such as ["a"], is still refused.
        ok = getStringList(QStringLiteral("TaskSettings"), &isList).isEmpty() && isList;
    }
    if (!ok) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Unable to read TaskSettings from "
                                               "kxserversettings/tasksettings namespace"));
        return false;
    }
    bool valid = true;
    for (const KSharedPtr& task : tasks) {
        // The && guards the dereference, so a null entry counts as invalid. Because &= evaluates
        // its right side regardless, a task after a failed one is still checked and its problems
        // logged.
        valid &= !task.isNull() && checkTask(*task);
    }
    return valid;
}
