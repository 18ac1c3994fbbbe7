// "orq -status" through the real program while the controller's queued
// updates are active: the status summary, then the inventory report of the
// controller's task queue and component repository.
#include <QFile>

#include "QueueProgramTest.h"

namespace {

class QueueStatusProgramTest : public QueueProgramTest {
protected:
    // the output from the inventory report's header on
    static QString inventory(const QString& output) {
        const int at = output.indexOf(QStringLiteral("[ INVENTORY REPORT ]"));
        // Without the header the result is empty, which differs from a filled expected file, so a
        // missing report fails the comparison.
        return at < 0 ? QString() : output.mid(at);
    }
    static QString expected(const char* name) {
        QFile file(QStringLiteral(ORQ_E2E_EXPECTED "/") + QLatin1String(name));
        // Opened without text translation: line ends and the final newline count in the
        // comparison.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return QString::fromUtf8(file.readAll());
    }
};

const char* const kTwoItemsThreeEntries = R"({
    "tasks": [
        {"Id": "1", "Name": "BIOS update", "Filename": "bios.zip", "State": "Pending",
         "UpdatableBy": ["Bmc", "RuntimeAgent"], "Command": "ApplyUpdate"},
        {"Id": "2", "Name": "NIC firmware", "Filename": "nic.zqexe", "State": "Pending",
         "UpdatableBy": "Uefi", "Command": "ApplyUpdate"}],
    "components": [
        {"Id": "a", "Filename": "bios.zip", "Version": "2.10.4", "Criticality": "Critical",
         "Activates": "AfterReboot"},
        {"Id": "b", "Filename": "nic.zqexe", "Version": "1.2", "Criticality": "Recommended",
         "Activates": "Immediately"},
        {"Id": "c", "Filename": "other.zip", "Activates": "AfterReboot"}]})";

}  // namespace

TEST_F(QueueStatusProgramTest, TheQueueAndRepositoryFollowTheSummary) {
    startController(kTwoItemsThreeEntries);
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    // Everything after the header is compared, so extra output behind the report fails too.
    EXPECT_EQ(inventory(status.output), expected("two-items-three-entries.txt"))
        << status.output.toStdString();
}

TEST_F(QueueStatusProgramTest, AnUnreadableRepositoryLeavesItsFieldsEmpty) {
    startController(kTwoItemsThreeEntries);
    // Applied after startController, which creates the emulator. The fault names only the
    // repository's path, so the queue's own path is not touched by it, and the scenario is
    // otherwise that of the test above.
    m_emulator->apply(bmxemu::parseScenarioText(
        R"({"faults": [{"on": "request", "method": "GET",
                        "path": "/redfish/v1/UpdateService/ComponentRepository",
                        "answer": "status", "status": 500, "times": 0}]})"));
    const Run status = run({"-status"});
    // A repository answering 500 is expected to cost the report some fields, not the run its
    // success.
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_EQ(inventory(status.output), expected("repository-unreadable.txt"))
        << status.output.toStdString();
}
