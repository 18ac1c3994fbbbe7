// The queue status report against the emulator's update service: the
// controller's queue and repository, read expanded, joined into the
// inventory report after the status summary.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "AdapterFixture.h"
#include "queue/CFerrowStatusCommandExecutor.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"

// readable failures
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// a label line as the report pads it: label with ".", value with blanks, 40 each
QString line(const QString& label, const QString& value) {
    // The label must fit in 40 characters, while a longer value is left unpadded through qMax.
    // "State" gets 35 dots before the colon, and a value of "3" gets 39 blanks after it. The
    // trailing blanks are part of the comparison, so trimming them here would break each expected
    // line.
    return label + QString(40 - label.size(), QLatin1Char('.')) + QStringLiteral(": ") + value +
           QString(qMax(0, 40 - int(value.size())), QLatin1Char(' '));
}

// The four numbers are independent inputs, not a total and its parts: an item can count under more
// than one updater, so the last three may add up to more than the first.
QString summary(int queued, int orq, int uefi, int bmx, const QString& reboot) {
    // The leading empty string yields the newline that run() keeps in front of the header. The
    // closing QString() ends the last line with a newline, so the empty string that opens a
    // block() after it shows as one blank line.
    return QStringList{
        QStringLiteral(""),
        QStringLiteral("--------------------"),
        QStringLiteral("[ INVENTORY REPORT ]"),
        QStringLiteral("--------------------"),
        QStringLiteral(""),
        line(QStringLiteral("ComponentCountInBMXTaskQueue"), QString::number(queued)),
        line(QStringLiteral("ORQUpdateableComponents"), QString::number(orq)),
        line(QStringLiteral("UEFIUpdateableComponents"), QString::number(uefi)),
        line(QStringLiteral("BMXUpdateableComponents"), QString::number(bmx)),
        line(QStringLiteral("RebootRequiredAfterDeploy"), reboot),
        QString()}
        .join(QLatin1Char('\n'));
}

// Values expected in one component's section. The name, state and updaters come from the queue
// item; reboot, version and criticality come from the repository entry and stay empty when none
// matches. All members are strings filled by position, so two swapped values still compile.
struct Block {
    QString file, name, reboot, version, state, criticality, updatableBy;
};

// The number counts the printed sections from 1 and is not the task's Id, which differs once an
// item before it is left out.
QString block(int number, const Block& b) {
    return QStringList{QStringLiteral(""),
                       QStringLiteral("Component %1)").arg(number),
                       QStringLiteral(""),
                       line(QStringLiteral("ComponentFileName"), b.file),
                       line(QStringLiteral("ComponentName"), b.name),
                       line(QStringLiteral("RebootRequired"), b.reboot),
                       line(QStringLiteral("VersionInBMXTaskQueue"), b.version),
                       line(QStringLiteral("State"), b.state),
                       line(QStringLiteral("Criticality"), b.criticality),
                       line(QStringLiteral("UpdatableBy"), b.updatableBy),
                       QString()}
        .join(QLatin1Char('\n'));
}

class QueueStatusReportTest : public AdapterFixture {
protected:
    // The metadata holds a raw pointer to the view, and the view was built on the adapter. Each
    // user therefore goes before what it uses, and the base fixture is torn down last.
    void TearDown() override {
        m_metadata.reset();
        m_view.reset();
        AdapterFixture::TearDown();
    }
    // the controller with the update service part, queued updates pending
    void startQueue(const std::string& updateService) {
        // a new controller each time: nothing of an earlier one's session is kept
        m_metadata.reset();
        m_view.reset();
        m_adapter.reset();
        startVnic(R"("updateService": )" + updateService);
        m_view = std::make_unique<CTQSInterfaceDouble>(&adapter(), false, false);
        m_metadata = std::make_unique<CORQMetadataInterface>(m_view.get(), nullptr, false);
        m_view->setQueuedUpdateStatus(86);
    }
    struct Run {
        int result;
        QString report;  // the lines from the inventory report's header on
    };
    // Builds a new executor for each call but keeps the view and metadata, so several runs in one
    // test share the session of one startQueue(). The quiet argument sets both of the executor's
    // first two flags.
    Run run(bool serverSettings = false, bool quiet = false) {
        testing::internal::CaptureStdout();
        CFerrowStatusCommandExecutor executor(quiet, quiet, m_metadata.get(), false,
                                              serverSettings);
        // An ASSERT_ would not compile in a function that returns a value, and leaving here would
        // keep the stdout capture open for the next run.
        EXPECT_TRUE(executor.isCommandAllowed());
        const int result = executor.execute();
        const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());
        // Whatever was printed before the header is dropped and everything after it is kept, so
        // unexpected output behind the last section fails the comparison too. Without a header the
        // report is empty.
        const int at = output.indexOf(QStringLiteral("\n--------------------\n[ INVENTORY"));
        return {result, at < 0 ? QString() : output.mid(at)};
    }

    // Declared before the metadata that points to it, so that default destruction also releases
    // the metadata first.
    std::unique_ptr<CTQSInterfaceDouble> m_view;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

}  // namespace

TEST_F(QueueStatusReportTest, QueueItemsJoinedWithTheirRepositoryEntries) {
    // The repository lists its entries in another order than the queue, which shows that the
    // report follows the queue. The ResetServer item is left out although its file is in the
    // repository, while "applyupdate" in lower case still counts.
    startQueue(R"({
        "tasks": [
            {"Id": "1", "Name": "BIOS update", "Filename": "bios.zip", "State": "Pending",
             "UpdatableBy": ["Bmc", "RuntimeAgent"], "Command": "ApplyUpdate"},
            {"Id": "2", "Name": "Reset", "Filename": "bios.zip", "Command": "ResetServer"},
            {"Id": "3", "Name": "NIC firmware", "Filename": "nic.zqexe", "State": "Complete",
             "UpdatableBy": "Uefi", "Command": "applyupdate"},
            {"Id": "4", "Name": "Driver", "Filename": "drv.zip", "State": "Exception",
             "UpdatableBy": ["bmc"], "Command": "ApplyUpdate"}],
        "components": [
            {"Id": "a", "Filename": "nic.zqexe", "Version": "1.2", "Criticality": "Recommended",
             "Activates": "immediately"},
            {"Id": "b", "Filename": "bios.zip", "Version": "2.10.4", "Criticality": "Critical",
             "Activates": "AfterReboot"},
            {"Id": "c", "Filename": "unqueued.zip", "Activates": "AfterReboot"},
            {"Id": "d", "Filename": "DRV.ZIP", "Version": "9"}]})");
    const Run status = run();
    EXPECT_EQ(status.result, 0);
    // Three of the four items remain. The BMX count is 1 although items 1 and 4 name "Bmc" and
    // "bmc". Item 4 finds no entry, since DRV.ZIP differs in case, so version 9 is not shown. The
    // "yes" comes from bios.zip, which activates after a reboot.
    EXPECT_EQ(status.report, summary(3, 1, 1, 1, "yes") +
                                 block(1, {"bios.zip", "BIOS update", "yes", "2.10.4", "Pending",
                                           "Critical", "Bmc,RuntimeAgent"}) +
                                 block(2, {"nic.zqexe", "NIC firmware", "no", "1.2", "Complete",
                                           "Recommended", "Uefi"}) +
                                 // file names match with case only
                                 block(3, {"drv.zip", "Driver", "", "", "Exception", "", "bmc"}));
    // Spells out one line by hand, 12 dots and 39 blanks, because the other expectations are built
    // by line() and would share a mistake made there.
    EXPECT_TRUE(
        status.report.contains(QStringLiteral("\nComponentCountInBMXTaskQueue............: 3") +
                               QString(39, ' ') + QStringLiteral("\n")));
    // The log counts the raw entries, the reset included, so it says 4 where the summary says 3.
    EXPECT_TRUE(logMentions(QStringLiteral("Number of entries in the task queue is 4")));
    EXPECT_TRUE(logMentions(QStringLiteral("Number of entries in the component repository is 4")));
    EXPECT_TRUE(logMentions(QStringLiteral("Component name is unqueued.zip")));
    EXPECT_TRUE(logMentions(QStringLiteral(
        "The component mentioned in the update queue is not present in the component repository")));
    EXPECT_TRUE(logMentions(QStringLiteral("Ferrow Mode : Fetch BMX task queue directly")));
    // it only reads
    EXPECT_TRUE(sent("PATCH").empty());
    EXPECT_TRUE(sent("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/").empty());
}

// (one controller per test: the client reads the SMBIOS table that names it once)
TEST_F(QueueStatusReportTest, EntriesThatDoNotActivateImmediatelyAskForAReboot) {
    // The three entries differ in "Activates" only: left out, null, and AfterReboot. Left out
    // reads as no reboot, but an explicit null asks for one.
    startQueue(R"({"tasks": [{"Id": "1", "Name": "A", "Filename": "a.zip"},
                             {"Id": "2", "Name": "B", "Filename": "b.zip"},
                             {"Id": "3", "Name": "C", "Filename": "c.zip"}],
        "components": [{"Id": "a", "Filename": "a.zip"},
                       {"Id": "b", "Filename": "b.zip", "Activates": null},
                       {"Id": "c", "Filename": "c.zip", "Activates": "AfterReboot"}]})");
    // The version, state, criticality and updater are not in the JSON above; they are the defaults
    // an entry gets when it leaves them out.
    const auto component = [](const char* file, const char* name, const char* reboot) {
        return Block{file, name, reboot, "1.0.0", "Pending", "Recommended", "RuntimeAgent"};
    };
    EXPECT_EQ(run().report, summary(3, 3, 0, 0, "yes") + block(1, component("a.zip", "A", "no")) +
                                block(2, component("b.zip", "B", "yes")) +
                                block(3, component("c.zip", "C", "yes")));
}

TEST_F(QueueStatusReportTest, OnlyMatchedEntriesCountForTheRebootAfterDeploy) {
    startQueue(R"({"tasks": [{"Id": "1", "Name": "A", "Filename": "a.zip"},
                             {"Id": "2", "Name": "Missing", "Filename": "missing.zip"}],
        "components": [{"Id": "a", "Filename": "a.zip"},
                       {"Id": "x", "Filename": "unqueued.zip", "Activates": "AfterReboot"}]})");
    // The unmatched item still counts in the queue and ORQ totals and keeps its own state and
    // updater. Neither its blank reboot value nor the unqueued entry's AfterReboot turns the
    // summary to "yes".
    EXPECT_EQ(
        run().report,
        summary(2, 2, 0, 0, "no") +
            block(1, {"a.zip", "A", "no", "1.0.0", "Pending", "Recommended", "RuntimeAgent"}) +
            block(2, {"missing.zip", "Missing", "", "", "Pending", "", "RuntimeAgent"}));
}

TEST_F(QueueStatusReportTest, TwoItemsNamingOneFilePrintTheLaterTwice) {
    startQueue(R"({"tasks": [
            {"Id": "1", "Name": "First", "Filename": "a.zip", "State": "Complete"},
            {"Id": "2", "Name": "Second", "Filename": "a.zip", "State": "Pending",
             "UpdatableBy": ["Uefi", "RuntimeAgent"]}],
        "components": [{"Id": "a", "Filename": "a.zip", "Version": "3.1"}]})");
    const Block later{"a.zip",       "Second",           "no", "3.1", "Pending",
                      "Recommended", "Uefi,RuntimeAgent"};
    // The totals still look at each item by itself: both name RuntimeAgent (the first by default),
    // giving 2, and only the second names Uefi, giving 1. Only the printed sections take the later
    // item's values twice.
    EXPECT_EQ(run().report, summary(2, 2, 1, 0, "no") + block(1, later) + block(2, later));
}

TEST_F(QueueStatusReportTest, AnEmptyQueuePrintsTheSummaryOnly) {
    // The repository holds an entry, so the zeros show that the counts come from the queue alone.
    startQueue(R"({"components": [{"Id": "a", "Filename": "a.zip"}]})");
    const Run status = run();
    EXPECT_EQ(status.result, 0);
    EXPECT_EQ(status.report, summary(0, 0, 0, 0, "no"));
}

TEST_F(QueueStatusReportTest, AnUnreadableQueuePrintsTheSameSummary) {
    // Read properly, this queue would give a count of 1, so the zeros below come from the fault.
    // The result stays 0 as well: neither it nor the report tells an unreadable queue from an
    // empty one.
    startQueue(R"({"tasks": [{"Id": "1", "Filename": "a.zip"}],
                   "components": [{"Id": "a", "Filename": "a.zip"}]})");
    const char* const faults[] = {
        R"([{"on": "request", "method": "GET", "path": "/redfish/v1/UpdateService/UpdateTaskQueue",
             "answer": "status", "status": 500, "times": 0}])",
        // members without their count
        R"([{"on": "request", "method": "GET", "path": "/redfish/v1/UpdateService/UpdateTaskQueue",
             "answer": "status", "status": 200, "times": 0,
             "body": {"Members": [{"Filename": "a.zip", "Command": "ApplyUpdate"}]}}])",
        R"([{"on": "request", "method": "GET", "path": "/redfish/v1/UpdateService/UpdateTaskQueue",
             "answer": "status", "status": 200, "times": 0, "body": {"Members@odata.count": 0,
             "Members": [{"Filename": "a.zip", "Command": "ApplyUpdate"}]}}])",
    };
    for (const char* rules : faults) {
        SCOPED_TRACE(rules);
        fault(rules);
        const Run status = run();
        EXPECT_EQ(status.result, 0);
        EXPECT_EQ(status.report, summary(0, 0, 0, 0, "no"));
    }
}

TEST_F(QueueStatusReportTest, ServerSettingsAndQuietFlagsChangeNothing) {
    startQueue(R"({"tasks": [{"Id": "1", "Name": "A", "Filename": "a.zip"}],
                   "components": [{"Id": "a", "Filename": "a.zip"}]})");
    const QString plain = run().report;
    // run() gives an empty string when the header is missing, and three empty reports would
    // compare equal.
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_EQ(run(true).report, plain);
    EXPECT_EQ(run(false, true).report, plain);
}

TEST_F(QueueStatusReportTest, OutsideQueuedUpdatesOnlyTheSummaryIsPrinted) {
    startQueue(R"({"tasks": [{"Id": "1", "Name": "A", "Filename": "a.zip"}]})");
    // Replaces the 86 that startQueue() set; the queue still holds an item that would otherwise be
    // reported.
    m_view->setQueuedUpdateStatus(85);
    const Run status = run();
    EXPECT_EQ(status.result, 0);
    // The summary in the test's name is the text ahead of the inventory header, which run() cuts
    // off. The block built by summary() is absent here too.
    EXPECT_TRUE(status.report.isEmpty());
    // Goes through the requests of all methods: the component repository is not even read in this
    // state.
    for (const Json::Value& request : sent()) {
        EXPECT_EQ(request["path"].asString().find("ComponentRepository"), std::string::npos);
    }
}
