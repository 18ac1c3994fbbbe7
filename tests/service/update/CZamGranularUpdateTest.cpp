// The update manager's progress watcher on its own thread, driven pass by
// pass on the virtual clock: the test plays the manager and writes the
// execution-details files while the watcher is held in its pause, so every
// pass is one look and the outcome does not depend on timing.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "CLogSession.h"
#include "COrqTest.h"
#include "update/CZamGranularUpdate.h"

namespace {

// One call of the watcher's callback, kept for comparison. In the rows below split is true when
// the node has arguments, and false for a baseline code or a node without arguments.
struct Publication {
    QString id;
    QString arguments;
    bool split;
    bool operator==(const Publication& other) const {
        return id == other.id && arguments == other.arguments && split == other.split;
    }
};

// Googletest finds this through the argument's namespace, so it must stay beside the struct to
// give readable failures.
void PrintTo(const Publication& publication, std::ostream* out) {
    *out << "{" << publication.id.toStdString() << ", \"" << publication.arguments.toStdString()
         << "\", " << publication.split << "}";
}

const QString kDetailsDir = QStringLiteral("/var/log/zam/");

// an execution-details file: nodes as (status code, arguments or null)
QByteArray details(const QList<QPair<QString, const char*>>& nodes, const QString& baseline) {
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<executiondetails>\n<noderesults>\n");
    for (const auto& node : nodes) {
        // The texts go into the XML without escaping, so codes and arguments must not contain
        // markup characters.
        xml += QStringLiteral("<node><name>localhost</name><status_code>%1</status_code>")
                   .arg(node.first);
        // A null pointer leaves the element out altogether, which differs from an empty string,
        // where the element would be there but empty.
        if (node.second != nullptr) {
            xml += QStringLiteral("<status_args>%1</status_args>").arg(QLatin1String(node.second));
        }
        xml += QStringLiteral("</node>\n");
    }
    xml += QStringLiteral(
               "</noderesults>\n<baselineresults><baseline><status_code>%1</status_code>"
               "</baseline></baselineresults>\n</executiondetails>\n")
               .arg(baseline);
    return xml.toUtf8();
}

class ZamWatcherTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_log = std::make_unique<CLogSession>();
        makeDir(kDetailsDir);
        // Taken before any watcher exists, so a file given a negative second is older than the
        // watcher's start.
        m_start = QDateTime::currentDateTime();
    }
    // The watcher sleeps on the virtual clock and wakes only when the test advances it. Waiting
    // without the passes would therefore hang, so the clock is moved until the thread has ended
    // and only then is it joined and destroyed.
    void TearDown() override {
        if (m_watcher) {
            m_watcher->stop();
            while (!m_watcher->hasEnded()) {
                pass();
            }
            m_watcher->wait();
            m_watcher.reset();
        }
        m_log.reset();
        COrqTest::TearDown();
    }

    // writes a file whose modification time lies that many seconds after
    // the watcher's start (before it when negative)
    void write(const QString& name, const QByteArray& content, int second) {
        const QString path = writeFile(kDetailsDir + name, content);
        QFile file(path);
        // Setting the time needs an open file, and ReadWrite keeps the content, which WriteOnly
        // would cut to nothing. The time is set after the writing, since writing sets it to the
        // present.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(m_start.addSecs(second), QFileDevice::FileModificationTime));
    }

    // starts the watcher and holds it in its first pause
    void start(const QStringList& existing) {
        // The callback runs on the watcher's thread, hence the lock. It uses the fixture through
        // this, which is valid because TearDown joins the thread first.
        m_watcher = std::make_unique<CZamGranularUpdate>(
            existing, [this](const QString& id, const QString& arguments, bool split) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_published.append({id, arguments, split});
            });
        m_watcher->start();
        // No pause has been counted before the start, so the first one ends the waiting.
        settle(0);
    }
    // one pass: the clock moves on by one pause, the watcher looks once and
    // is held in its next pause (or has ended)
    void pass() {
        // The count must be read before the clock moves. Otherwise the watcher might already be in
        // its next pause, and settle would wait for one more that never comes.
        const int before = clock().workerPauses();
        clock().advance(CZamGranularUpdate::kPassPauseMs);
        settle(before);
    }
    void settle(int pausesBefore) {
        // A watcher that has ended enters no further pause, so the second condition keeps the last
        // pass after a stop from waiting forever.
        while (clock().workerPauses() <= pausesBefore && !m_watcher->hasEnded()) {
            std::this_thread::yield();
        }
    }
    // what was published since the last call
    QList<Publication> taken() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Empties the list in the same step, so each comparison sees only what its own pass
        // published.
        return std::exchange(m_published, {});
    }

    const CLogSession& log() const { return *m_log; }
    CZamGranularUpdate& watcher() { return *m_watcher; }

private:
    std::unique_ptr<CLogSession> m_log;
    std::unique_ptr<CZamGranularUpdate> m_watcher;
    // Guards m_published, which the watcher's thread fills and the test's thread empties.
    std::mutex m_mutex;
    QList<Publication> m_published;
    QDateTime m_start;
};

}  // namespace

TEST_F(ZamWatcherTest, PublishesEachNewStatusOfThisRunsFile) {
    const QString completed = QStringLiteral("ZAM.Node.DeploymentCompleted");
    const QString inProgress = QStringLiteral("ZAM.Node.ComponentDeploymentInProgress");
    const QString earlier = QStringLiteral("ZAM_Execution_Details_1.xml");
    // The lower-case name and upper-case ending show that the file is recognised without regard to
    // case.
    const QString mine = QStringLiteral("zam_execution_details_2.XML");
    write(earlier, details({{QStringLiteral("Old.Code"), "x,y"}}, QStringLiteral("Old.Base")), -60);
    start({earlier});

    // The script runs while the watcher is held in its pause; then one pass follows, and exactly
    // the expected publications must have come out of it.
    struct Pass {
        const char* what;
        std::function<void()> script;
        QList<Publication> expected;
    };
    // The rows form one continuous run and depend on their order, since the watcher remembers what
    // it has read and sent. Each write gets a later second than the one before, so that it counts
    // as a change. Of the rows without a readable file only the two changed ones log an error, as
    // an unchanged file is not opened again.
    const QList<Pass> passes = {
        {"the earlier file, even changed, is not adopted",
         [&] {
             // The new time lies after the start, so only its place in the existing list keeps
             // this file from being adopted.
             write(earlier, details({{QStringLiteral("Old.Code"), "z"}}, QStringLiteral("B")), 1);
         },
         {}},
        {"this run's file is adopted",
         [&] {
             // Adopting takes a pass of its own; the content is read and published in the next
             // row, without a further change.
             write(mine, details({{completed, "c1,1.0"}}, "B.1"), 2);
         },
         {}},
        {"a completion is published as in progress", [] {}, {{inProgress, "c1,1.0", true}}},
        {"the next completion too",
         [&] {
             write(mine, details({{completed, "c2,2.0"}}, "B.1"), 4);
         },
         {{inProgress, "c2,2.0", true}}},
        {"a repeated completion is not republished",
         [&] {
             // This is the third reading that logs the completed code, after c1 and the first c2.
             // The next identical one takes the baseline instead, which explains the count of 3
             // checked below.
             write(mine, details({{completed, "c2,2.0"}}, "B.1"), 5);
         },
         {}},
        {"the next identical reading falls to the baseline",
         [&] {
             write(mine, details({{completed, "c2,2.0"}}, "B.1"), 6);
         },
         {{"B.1", "", false}}},
        {"an unchanged file is not read", [] {}, {}},
        {"two nodes: the baseline step, unchanged",
         [&] {
             // With more than one node the nodes' codes are passed over and only the baseline
             // counts. B.1 has been sent already, so nothing is published.
             write(mine, details({{"N.A", "1"}, {"N.B", "2"}}, "B.1"), 8);
         },
         {}},
        {"two nodes: a new baseline",
         [&] {
             write(mine, details({{"N.A", "1"}, {"N.B", "2"}}, "B.2"), 9);
         },
         {{"B.2", "", false}}},
        {"an unreadable file", [&] { write(mine, QByteArray(), 10); }, {}},
        {"still unreadable, unchanged", [] {}, {}},
        {"unreadable again, changed", [&] { write(mine, "<not xml", 12); }, {}},
        {"a node without arguments",
         [&] {
             write(mine, details({{"N.X", nullptr}}, "B.2"), 13);
         },
         {{"N.X", "", false}}},
        {"a code without pieces completes",
         [&] {
             // The replacement works on the last piece of the code, so it also applies when there
             // are no dots and the whole code is that piece.
             write(mine, details({{"DeploymentCompleted", "a,b"}}, "B.2"), 14);
         },
         {{"ComponentDeploymentInProgress", "a,b", true}}},
    };
    for (const Pass& row : passes) {
        SCOPED_TRACE(row.what);
        row.script();
        pass();
        EXPECT_EQ(taken(), row.expected);
    }
    // long lines wrap: count the message's start
    EXPECT_EQ(log().text().count(QStringLiteral("Error in reading the file")), 2);
    EXPECT_TRUE(log().mentions(
        QStringLiteral("Error in reading the file %1").arg(rooted(kDetailsDir + mine))));
    // The earlier file was never read, neither before nor after its change.
    EXPECT_FALSE(log().mentions(QStringLiteral("Old.Code")));
    EXPECT_TRUE(
        log().logged(QStringLiteral("ZAM Granular status update Node Args are is  c2,2.0")));
    // the repeated completion was logged and remembered, not sent
    EXPECT_EQ(
        log().count(
            QStringLiteral("ZAM Granular status update Node Status Code is  %1").arg(completed)),
        3);

    // after a stop request: one more look, then the end
    write(mine, details({{"N.Y", "last"}}, "B.2"), 20);
    // The request comes while the watcher is held in its pause, so the change written just before
    // it must still be seen.
    watcher().stop();
    pass();
    EXPECT_TRUE(watcher().hasEnded());
    EXPECT_EQ(taken(), (QList<Publication>{{"N.Y", "last", true}}));
}

TEST_F(ZamWatcherTest, FileFromBeforeTheStartWaitsForItsNextChange) {
    start({});
    // The name is not in the existing list, so the file is adopted, but its time before the start
    // keeps its content from being read.
    write(QStringLiteral("ZAM_Execution_Details.xml"), details({{"N.A", "1"}}, "B"), -5);
    pass();
    pass();
    EXPECT_TRUE(taken().isEmpty());
    // found and adopted once, then only followed
    EXPECT_EQ(log().text().count(QStringLiteral("ZAM_Execution_Details xml")), 1);
    // The content is the same as before and only the time has moved past the start, which is
    // enough to have it read.
    write(QStringLiteral("ZAM_Execution_Details.xml"), details({{"N.A", "1"}}, "B"), 1);
    pass();
    EXPECT_EQ(taken(), (QList<Publication>{{"N.A", "1", true}}));
}

TEST_F(ZamWatcherTest, NewestFileByTimeThenName) {
    EXPECT_TRUE(CZamGranularUpdate::newestExecutionDetailsFile().isEmpty());
    write(QStringLiteral("ZAM_Execution_Details_b.xml"), "<a/>", 3);
    write(QStringLiteral("ZAM_Execution_Details_a.xml"), "<a/>", 3);
    write(QStringLiteral("ZAM_Execution_Details_c.xml"), "<a/>", 1);
    // This is the newest file of all, but its name does not fit and it must be passed over. Of the
    // two files at second 3 the name decides, so a wins over b, while c is older.
    write(QStringLiteral("Other.xml"), "<a/>", 9);
    EXPECT_EQ(CZamGranularUpdate::newestExecutionDetailsFile(),
              rooted(kDetailsDir + "ZAM_Execution_Details_a.xml"));
}

TEST_F(ZamWatcherTest, StopBeforeTheFirstPassLooksAtNothing) {
    write(QStringLiteral("ZAM_Execution_Details.xml"), details({{"N.A", "1"}}, "B"), 1);
    CZamGranularUpdate early({}, [](const QString&, const QString&, bool) { FAIL(); });
    // The request is made before the thread exists, so the object has to remember it until start.
    early.stop();
    early.start();
    // The clock is not advanced here, so a watcher that entered a pause would never leave it and
    // this loop would not end.
    while (!early.hasEnded()) {
        std::this_thread::yield();
    }
    early.wait();
    EXPECT_EQ(clock().workerPauses(), 0);
    EXPECT_FALSE(log().mentions(QStringLiteral("ZAM_Execution_Details xml")));
}
