/*
 * Pins how the local store keeps its JSON records on disk: creation at first use, damaged files,
 * writes of members and children with their etag and isWriteSynced markers, failed saves, two
 * writers at once, and when a file is read again. The tests mostly put raw JSON in place, act
 * through m_store and then compare the stored file, so a right value in memory cannot hide a wrong
 * one on disk. The store remembers the first use of a record, which makes the order of first use,
 * removal and reset matter inside a test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <functional>

#include "CNoFileOverride.h"
#include "LocalStoreTest.h"
#include "ProcessProbe.h"
#include "records/CORQRebootOptions.h"

namespace {

using RecordFilesTest = LocalStoreTest;

}  // namespace

TEST_F(RecordFilesTest, FirstUseCreatesEachRecordOnceAndNamesOnlySetTheirFlag) {
    const struct {
        const char* className;
        const char* member;  // a default member of the record
    } records[] = {{"CORQData", "ServiceState"},
                   {"CORQSettingsData", "RequestStatus"},
                   {"CSystemInventory", "NodeStatus"},
                   {"CQHData", "InstallType"}};
    for (const auto& r : records) {
        SCOPED_TRACE(r.className);
        EXPECT_FALSE(exists(recordPath(r.className)));
        EXPECT_EQ(m_store->ensureRecordFile(r.className), 0);
        // One known member is enough to tell a file filled with defaults from an empty one.
        EXPECT_TRUE(record(r.className).contains(r.member));
        // once per process: a file removed in between stays removed
        QFile::remove(rooted(recordPath(r.className)));
        m_store->ensureRecordFile(r.className);
        EXPECT_FALSE(exists(recordPath(r.className)));
    }
    EXPECT_TRUE(m_log->logged("baseline URI: None"));
    // True because the loop had to create the settings record; AReadableRecordIsKept finds the
    // flag false when a readable record was already there.
    EXPECT_TRUE(m_store->isServerSettingsOpened());
    // These names have no record file of their own, yet the call returns 0 for them as well, so a
    // 0 does not prove that a file exists.
    for (const char* name : {"tasksettings", "qhtasksettings", "updatetaskqueue", "Other"}) {
        EXPECT_EQ(m_store->ensureRecordFile(name), 0);
        EXPECT_FALSE(exists(recordPath(name))) << name;
    }
    // the reset clears the flag, so the next use creates the file again
    m_store->resetRecord("CORQData");
    // Without the reset this call would do nothing, since the file removed in the loop was already
    // counted as used.
    m_store->ensureRecordFile("CORQData");
    EXPECT_TRUE(exists(recordPath("CORQData")));
}

TEST_F(RecordFilesTest, AReadableRecordIsKept) {
    writeRecord("CORQSettingsData", R"({"RequestStatus": "Staged"})");
    m_store->ensureRecordFile("CORQSettingsData");
    // The whole object is compared: an existing record with a single member is not filled up with
    // the defaults it lacks.
    EXPECT_EQ(record("CORQSettingsData"), QJsonObject({{"RequestStatus", "Staged"}}));
    EXPECT_TRUE(m_log->logged("ORQSettings DB already initialised"));
    EXPECT_FALSE(m_store->isServerSettingsOpened());
}

TEST_F(RecordFilesTest, ADamagedRecordIsKeptAsideBeforeTheDefaults) {
    // The text ends where the value of UriBaseline should begin, so it does not parse although
    // RequestStatus could still be made out.
    const QByteArray damaged = R"({"RequestStatus": "Staged", "UriBaseline": )";
    writeRecord("CORQSettingsData", damaged);
    m_store->ensureRecordFile("CORQSettingsData");
    // The kept file has to match byte for byte, so that nothing of the damaged content is lost
    // when the defaults take its place.
    EXPECT_EQ(readFile(recordPath("CORQSettingsData") + ".damaged"), damaged);
    // Idle is the default; Staged here would mean that a member had been salvaged from the damaged
    // text.
    EXPECT_EQ(record("CORQSettingsData").value("RequestStatus").toString(), QStringLiteral("Idle"));
    EXPECT_TRUE(m_log->text().contains(QStringLiteral("[ERROR]")));
    EXPECT_TRUE(m_log->mentions(QStringLiteral("The record file %1 cannot be read; it is kept as "
                                               "%1.damaged")
                                    .arg(rooted(recordPath("CORQSettingsData")))));
}

// after the first use too: a read that meets a damaged file sets it aside at
// once (logged once), so the record counts as gone, never as its defaults
TEST_F(RecordFilesTest, ADamagedRecordMetAtAnyReadIsSetAsideOnce) {
    writeRecord("CORQData", R"({"Mode": "ondemand", "PollingIntervalInMinutes": 30})");
    // First use is spent on a good file. Otherwise the damage below could be met by the first-use
    // step, which writes defaults, and not by the reads under test.
    m_store->ensureRecordFile("CORQData");
    // The string is never closed. Each round appends the name of its read, for example {"Mode":
    // "ondegetString, which stays unreadable and tells the files set aside in different rounds
    // apart.
    const QByteArray damaged = R"({"Mode": "onde)";
    // (a long line is wrapped in the log)
    const auto logged = [this] {
        return m_log->text().remove(QLatin1Char('\n')).count(QStringLiteral(".json.damaged"));
    };
    // With the file set aside the getters fall back to an empty string and 0, recordExists() is
    // false, and setString() returns 1, because a member write does not bring a missing record
    // back.
    const struct {
        const char* read;
        std::function<void()> run;
    } reads[] = {
        {"getString", [&] { EXPECT_EQ(m_store->getString("CORQData", "Mode"), QString()); }},
        {"getInteger",
         [&] { EXPECT_EQ(m_store->getInteger("CORQData", "PollingIntervalInMinutes"), 0); }},
        {"recordExists", [&] { EXPECT_FALSE(m_store->recordExists("CORQData")); }},
        {"setString",
         [&] { EXPECT_EQ(m_store->setString("CORQData", "Mode", "x", "E1", true), 1); }},
    };
    // Counts the finished rounds, and so also the expected log entries; count - 1 is the index of
    // the row that ran before.
    int count = 0;
    for (const auto& r : reads) {
        SCOPED_TRACE(r.read);
        writeRecord("CORQData", damaged + r.read);
        r.run();
        EXPECT_FALSE(exists(recordPath("CORQData")));
        EXPECT_EQ(readFile(recordPath("CORQData") + ".damaged"), damaged + r.read);
        // the one set aside before stays beside it
        if (count > 0) {
            // The newest damaged file takes the plain suffix and the previous one is found under
            // .1: after the getInteger round, .damaged holds the getInteger text and .damaged.1
            // the getString text.
            EXPECT_EQ(readFile(recordPath("CORQData") + ".damaged.1"),
                      damaged + reads[count - 1].read);
        }
        EXPECT_EQ(logged(), ++count);
        // gone now: the next read has nothing to set aside or log
        r.run();
        EXPECT_EQ(logged(), count);
        EXPECT_FALSE(exists(recordPath("CORQData")));
    }
}

TEST_F(RecordFilesTest, MemberWritesApplyTheMarkersInOneRewrite) {
    writeRecord("CORQData", R"({"Mode": "ondemand", "Port": "x", "etag": "E0",
                                "isWriteSynced": false})");
    // no etag and no mark: only the member
    EXPECT_EQ(m_store->setString("CORQData", "Mode", "autodeploy", "", false), 0);
    // An empty etag means "leave the stored one", so E0 survives; it does not blank the member.
    EXPECT_EQ(
        record("CORQData"),
        QJsonObject(
            {{"Mode", "autodeploy"}, {"Port", "x"}, {"etag", "E0"}, {"isWriteSynced", false}}));
    // both markers
    EXPECT_EQ(m_store->setInteger("CORQData", "PollingIntervalInMinutes", 9, "E1", true), 0);
    // PollingIntervalInMinutes was not in the record before: a setter adds a member that is
    // absent, next to both markers.
    QJsonObject expected{{"Mode", "autodeploy"},
                         {"Port", "x"},
                         {"PollingIntervalInMinutes", 9},
                         {"etag", "E1"},
                         {"isWriteSynced", true}};
    EXPECT_EQ(record("CORQData"), expected);
    // a setter of another kind changes nothing, and the record is still rewritten
    EXPECT_EQ(m_store->setBool("CORQData", "Port", true, "E2", false), 0);
    // The last write passed false as its mark, yet isWriteSynced stays true from the write before:
    // false leaves the mark alone and does not clear it. Port keeps its string, and only the etag
    // moves to E2.
    expected["etag"] = "E2";
    EXPECT_EQ(record("CORQData"), expected);
}

// A write that leaves the record as it stands keeps its file (an atomic
// save makes a new one): nothing waits for the disk to store the same text.
TEST_F(RecordFilesTest, AWriteThatChangesNothingKeepsTheFile) {
    writeRecord("CORQData", R"({"Mode": "ondemand", "etag": "E0", "isWriteSynced": true})");
    // An atomic save replaces the file with a new one, so the inode number tells whether a save
    // took place even when the text is the same.
    const auto inode = [this] {
        struct stat status {};
        ::stat(QFile::encodeName(rooted(recordPath("CORQData"))).constData(), &status);
        return status.st_ino;
    };
    // The text above was written by hand and may be laid out differently from what the store
    // saves. The inode is taken only after this call, so a rewrite here does not matter.
    EXPECT_EQ(m_store->setString("CORQData", "Mode", "ondemand", "E0", true), 0);
    const ino_t kept = inode();
    EXPECT_EQ(m_store->setString("CORQData", "Mode", "ondemand", "E0", true), 0);
    EXPECT_EQ(inode(), kept);
    // Mode is the same as before; the new etag alone is a change and has to reach the disk.
    EXPECT_EQ(m_store->setString("CORQData", "Mode", "ondemand", "E1", true), 0);
    EXPECT_NE(inode(), kept);
    EXPECT_EQ(record("CORQData"),
              QJsonObject({{"Mode", "ondemand"}, {"etag", "E1"}, {"isWriteSynced", true}}));
}

TEST_F(RecordFilesTest, MemberReadsHaveTheirFallbacksAndCreateNothing) {
    // With no record file an integer reads as 0, whereas a file that lacks the member gives
    // -3276890 further down. A caller that tests for one of the two does not catch the other.
    EXPECT_EQ(m_store->getInteger("CORQData", "KXZAMPID"), 0);
    EXPECT_EQ(m_store->getString("CORQData", "Mode"), QString());
    EXPECT_FALSE(m_store->getBool("CORQData", "IsSelfUpdate"));
    EXPECT_FALSE(m_store->recordExists("CORQData"));
    EXPECT_FALSE(m_store->hasMember("CORQData", "Mode"));
    EXPECT_FALSE(exists(recordPath("CORQData")));

    writeRecord("CORQData", R"({"Mode": "ondemand", "KXZAMPID": 12, "IsSelfUpdate": true})");
    EXPECT_EQ(m_store->getInteger("CORQData", "KXZAMPID"), 12);
    EXPECT_EQ(m_store->getInteger("CORQData", "Missing"), -3276890);
    EXPECT_EQ(m_store->getString("CORQData", "Mode"), QStringLiteral("ondemand"));
    EXPECT_TRUE(m_store->getBool("CORQData", "IsSelfUpdate"));
    EXPECT_TRUE(m_store->recordExists("CORQData"));
    EXPECT_TRUE(m_store->hasMember("CORQData", "Mode"));
}

// For the settings record, setRecord() copies a fixed set of members into the stored child and
// does not replace it. ChildOfAnotherRecordIsReplacedWhole shows the other behaviour.
TEST_F(RecordFilesTest, ChildMergeOfTheSettings) {
    writeRecord("CORQSettingsData",
                R"({"RebootOptions": {"Action": "Never", "DelaySeconds": 600,
                                      "RebootMessage": "old", "Extra": "kept"}})");
    KSharedPtr reboot(new CKIntent("RebootOptions"));
    reboot->setString("Action", QStringLiteral("Always"));
    reboot->setInt("DelaySeconds", 10);
    reboot->setString("RebootMessage", QStringLiteral("now"));
    reboot->setString("NotCopied", QStringLiteral("x"));
    EXPECT_EQ(m_store->setRecord("CORQSettingsData", "RebootOptions", reboot, "", false), 0);
    // Extra exists only in the stored child and stays; NotCopied exists only in the given one and
    // is dropped, since it is not among the members the merge knows.
    EXPECT_EQ(child("CORQSettingsData", "RebootOptions"), QJsonObject({{"Action", "Always"},
                                                                       {"DelaySeconds", 10},
                                                                       {"RebootMessage", "now"},
                                                                       {"Extra", "kept"}}));

    // without the guard member: the child stays, the markers still apply
    KSharedPtr partial(new CKIntent("RebootOptions"));
    // DelaySeconds is the only member given, so the merge is skipped as a whole: 99 is not stored
    // and 10 stays. The call still returns 0, so its result does not tell whether the child was
    // taken over.
    partial->setInt("DelaySeconds", 99);
    EXPECT_EQ(m_store->setRecord("CORQSettingsData", "RebootOptions", partial, "E5", true), 0);
    EXPECT_EQ(child("CORQSettingsData", "RebootOptions").value("DelaySeconds").toInt(), 10);
    EXPECT_EQ(record("CORQSettingsData").value("etag").toString(), QStringLiteral("E5"));

    // another member name changes nothing; a missing stored child is made
    KSharedPtr other(new CKIntent("InstallSet"));
    other->setString("Action", QStringLiteral("x"));
    m_store->setRecord("CORQSettingsData", "InstallSet", other, "", false);
    // The name InstallSet is not one the settings merge handles, so the child is not even added as
    // a new member.
    EXPECT_FALSE(record("CORQSettingsData").contains("InstallSet"));
    KSharedPtr schedule(new CKIntent("Schedule"));
    schedule->setString("DateTime", QStringLiteral("2026-01-01T00:00:00Z"));
    m_store->setRecord("CORQSettingsData", "Schedule", schedule, "", false);
    EXPECT_TRUE(m_log->logged("schedPtr is null"));
    // what the given child lacks takes the class's default, never the
    // framework's missing value
    EXPECT_EQ(child("CORQSettingsData", "Schedule"),
              QJsonObject({{"DateTime", "2026-01-01T00:00:00Z"},
                           {"Recurrence", 0},
                           {"ScheduleType", ""},
                           {"ScheduleStatus", ""},
                           {"ScheduleOptions", ""}}));
}

// A stored child of the settings that lacks a member (or holds it as null):
// the typed copy leaves it out, and a write of the copy (the schedule
// state's, the reboot options') stores the class's default for it, never
// the framework's missing value.
TEST_F(RecordFilesTest, ACopiedChildStoresNoMissingValue) {
    // Each row stores a child without a usable value for the member in lacking; written is the
    // default that must stand there after the copy is stored again.
    const struct {
        const char* member;
        const char* stored;
        const char* lacking;
        int written;
    } rows[] = {
        {"Schedule", R"({"DateTime": "2030-01-01T00:00:00Z", "ScheduleType": "Once"})",
         "Recurrence", 0},
        {"RebootOptions", R"({"Action": "Always", "RebootMessage": "m"})", "DelaySeconds", 60},
        {"RebootOptions", R"({"Action": "Always", "DelaySeconds": null})", "DelaySeconds", 60},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.member) + " " + row.stored);
        // Wraps the child in a record, giving for the first row {"Schedule": {"DateTime": ...,
        // "ScheduleType": "Once"}}.
        writeRecord("CORQSettingsData",
                    QByteArray(R"({")") + row.member + R"(": )" + row.stored + "}");
        const KSharedPtr copy = m_store->getRecord("CORQSettingsData", row.member);
        ASSERT_FALSE(copy.isNull());
        // The gap must show as an absent attribute. A copy that held the framework's missing value
        // would look like a real number to the write that follows.
        EXPECT_FALSE(copy->hasAttribute(row.lacking));
        EXPECT_EQ(m_store->setRecord("CORQSettingsData", row.member, copy, "", false), 0);
        EXPECT_EQ(child("CORQSettingsData", row.member).value(row.lacking), row.written);
        // Searching the raw text finds the missing value under any member, not just the one named
        // in the row.
        EXPECT_FALSE(readFile(recordPath("CORQSettingsData")).contains("-3276890"));
    }

    // the schedule state's own write
    writeRecord("CORQSettingsData",
                R"({"Schedule": {"DateTime": "2030-01-01T00:00:00Z", "ScheduleType": "Once"}})");
    // The state is passed as a number but stored as text, 2 becoming Waiting. The date and type
    // already stored have to survive this write.
    m_store->setScheduleState(2);
    EXPECT_EQ(child("CORQSettingsData", "Schedule"),
              QJsonObject({{"DateTime", "2030-01-01T00:00:00Z"},
                           {"ScheduleType", "Once"},
                           {"ScheduleStatus", "Waiting"},
                           {"Recurrence", 0},
                           {"ScheduleOptions", ""}}));
}

// Outside the settings record the given child takes the place of the stored one: MessageID is gone
// because the new child does not carry it.
TEST_F(RecordFilesTest, ChildOfAnotherRecordIsReplacedWhole) {
    writeRecord("CQHData", R"({"InstallState": {"State": "Pending", "MessageID": "M"}})");
    KSharedPtr state(new CKIntent("InstallState"));
    state->setString("State", QStringLiteral("Uninitialized"));
    EXPECT_EQ(m_store->setRecord("CQHData", "InstallState", state, "", false), 0);
    EXPECT_EQ(child("CQHData", "InstallState"), QJsonObject({{"State", "Uninitialized"}}));
}

TEST_F(RecordFilesTest, AFailedSaveIsReportedAsOne) {
    writeRecord("CORQData", R"({"Mode": "ondemand", "LastOperationTime": "None"})");
    writeRecord("CORQSettingsData", R"({"RequestStatus": "Staged"})");
    // first use and the lock files before the directory turns read-only
    m_store->ensureRecordFile("CORQData");
    m_store->ensureRecordFile("CORQSettingsData");
    // This write must succeed, since it leaves the value that the failed saves below must not
    // disturb.
    EXPECT_EQ(m_store->setString("CORQData", "Mode", "autostage", "", false), 0);
    EXPECT_EQ(m_store->setString("CORQSettingsData", "MessageID", "", "", false), 0);
    const QByteArray vital = QFile::encodeName(rooted("/opt/orq/vital"));
    // Mode 0500 still lets the owner read and enter the directory but not create files in it, so
    // an atomic save fails before it can touch the existing record.
    ASSERT_EQ(::chmod(vital.constData(), 0500), 0);
    {
        // A process running as root is not held back by directory modes. This object lasts to the
        // end of the block, so the failures also occur when the tests run as root.
        const CNoFileOverride asAnyUser;
        EXPECT_EQ(m_store->setString("CORQData", "Mode", "autodeploy", "", false), 1);
        EXPECT_EQ(m_store->setInteger("CORQData", "KXZAMPID", 1, "", false), 1);
        EXPECT_EQ(m_store->setRecordList("CORQData", "List", {}, "", false), 1);
        EXPECT_EQ(m_store->resetRequest(), 1);
        // The call hands back no result here, so its failure is checked through the log line and
        // the unchanged LastOperationTime.
        m_store->setLastOperationTime();
    }
    ::chmod(vital.constData(), 0700);
    // The old record must be whole and hold autostage, the last value saved before the directory
    // was closed, not autodeploy.
    EXPECT_EQ(record("CORQData").value("Mode").toString(), QStringLiteral("autostage"));
    EXPECT_EQ(record("CORQData").value("LastOperationTime").toString(), QStringLiteral("None"));
    EXPECT_TRUE(m_log->logged("Setting Last Operation Time is failed"));
}

// A member write reads the record, changes one member and saves the whole file. Two processes that
// interleave these steps would put back each other's older values unless the steps are kept
// together.
TEST_F(RecordFilesTest, TwoProcessesWritingOneRecordKeepBothChanges) {
    // The record exists before the forks, so both children start from the same file and neither
    // has to create it.
    m_store->ensureRecordFile("CORQData");
    constexpr int kRounds = 300;
    const auto writer = [this](const char* member) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Each child works through a store of its own, as a separate program would, and not
            // through the parent's m_store.
            CJsonInterface store(false, true, *m_adapter);
            int failures = 0;
            for (int i = 1; i <= kRounds; ++i) {
                // setInteger() returns 0 on success and nonzero on failure, so the sum stays 0
                // only if all 300 writes went through.
                failures += store.setInteger("CORQData", member, i, "", false);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        return pid;
    };
    const pid_t first = writer("KXZAMPID");
    const pid_t second = writer("PollingIntervalInMinutes");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    for (const pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(waitForChild(pid, &status), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Both children finish on 300. A smaller number for either member would mean that the other
    // child had saved an older copy over its last write.
    EXPECT_EQ(m_store->getInteger("CORQData", "KXZAMPID"), kRounds);
    EXPECT_EQ(m_store->getInteger("CORQData", "PollingIntervalInMinutes"), kRounds);
}

// A record is read from its file again only once the file changed: another
// writer's save (a new file), a rewrite in place, even one whose time is set
// back (its change time moves), a removal. What a read hands out is a copy
// of its own. A file changed within the settle time is read at every read.
TEST_F(RecordFilesTest, ARecordIsReadFromItsFileOnlyAfterItChanged) {
    // With no settle time a file counts as settled at once, so the kept copy may be used right
    // after a write and the number of file reads below is exact.
    CJsonInterface::setRecordSettleMs(0);
    const auto interval = [this] {
        return m_store->getInteger("CORQData", "PollingIntervalInMinutes");
    };
    const auto reads = [] { return CJsonInterface::recordFileReads("CORQData"); };
    writeRecord("CORQData", R"({"Mode": "ondemand", "PollingIntervalInMinutes": 30})");
    EXPECT_EQ(interval(), 30);
    EXPECT_EQ(m_store->getString("CORQData", "Mode"), QStringLiteral("ondemand"));
    EXPECT_EQ(reads(), 1);
    // Sets 5 on the copy handed out and drops it. The next read still gives 30 with no further
    // file read, so the kept record was not reached.
    CJsonInterface::loadRecord("CORQData")->setInt("PollingIntervalInMinutes", 5);
    EXPECT_EQ(interval(), 30);
    EXPECT_EQ(reads(), 1);

    const auto modified = [this] {
        struct stat status {};
        ::stat(QFile::encodeName(rooted(recordPath("CORQData"))).constData(), &status);
        return status.st_mtim;
    };
    // In each row interval is the value expected after the change and fileReads the number of file
    // reads it may cost. A removal costs none: there is no file to read, and the integer falls
    // back to 0.
    const struct {
        const char* name;
        std::function<void()> change;
        int interval;
        int fileReads;
    } rows[] = {
        {"another writer's save",
         [] {
             // Loads and saves past m_store, so the store gets no notice of the change and has to
             // see it from the file.
             const KSharedPtr record = CJsonInterface::loadRecord("CORQData");
             record->setInt("PollingIntervalInMinutes", 40);
             bool saved = false;
             CKIntent::saveToJsonFile(record, "CORQData", &saved);
             ASSERT_TRUE(saved);
         },
         40, 1},
        {"a rewrite in place of another size",
         [this] {
             writeRecord("CORQData", R"({"Mode": "ondemand", "PollingIntervalInMinutes": 400})");
         },
         400, 1},
        {"a rewrite in place of the same size, its time set back",
         [&] {
             // utimensat() takes the access time and then the modification time; both are set to
             // the modification time from before the rewrite. As 300 is as long as 400, size and
             // modification time both match the old file and only the change time differs.
             const timespec before[2] = {modified(), modified()};
             writeRecord("CORQData", R"({"Mode": "ondemand", "PollingIntervalInMinutes": 300})");
             ASSERT_EQ(::utimensat(AT_FDCWD,
                                   QFile::encodeName(rooted(recordPath("CORQData"))).constData(),
                                   before, 0),
                       0);
         },
         300, 1},
        // nothing to read, nothing kept
        {"a removal", [this] { QFile::remove(rooted(recordPath("CORQData"))); }, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken before the change runs, so a load made inside the change would count against the
        // row as well.
        const int before = reads();
        row.change();
        EXPECT_EQ(interval(), row.interval);
        // The second read must be served from the kept record: two reads after a change raise the
        // counter by one, not two.
        EXPECT_EQ(interval(), row.interval);
        EXPECT_EQ(reads(), before + row.fileReads);
    }

    // The file written next is far younger than this minute, so a kept copy may not be relied on
    // yet: a further change could fall within the same timestamp. Both reads therefore go to the
    // file, and the counter rises by 2.
    CJsonInterface::setRecordSettleMs(60000);
    writeRecord("CORQData", R"({"Mode": "ondemand", "PollingIntervalInMinutes": 30})");
    const int before = reads();
    EXPECT_EQ(interval(), 30);
    EXPECT_EQ(interval(), 30);
    EXPECT_EQ(reads(), before + 2);
}
