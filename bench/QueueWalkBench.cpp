#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>

#include <string>
#include <vector>

#include "BenchEmulator.h"
#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "queue/CBMXUpdateTask.h"

// A walk over a queue of 100 items against the emulator program, every
// answer of the queue and its items held back 5 ms: the agent's requests
// (the collection through the namespace adapter, then each item read into a
// task record by CBMXUpdateTask::readTask, as the queued-update run walks
// it) beside the same 101 requests sent by one curl in sequence, against the
// same emulator in the same run.

namespace {

constexpr int kItems = 100;
constexpr int kReplyDelayMs = 5;
constexpr const char* kQueuePath = "/redfish/v1/UpdateService/UpdateTaskQueue";

QByteArray scenario() {
    QByteArray tasks;
    for (int i = 1; i <= kItems; ++i) {
        tasks += (i == 1 ? "" : ", ") + QByteArray(R"({"State": "Complete", "Filename": "c)") +
                 QByteArray::number(i) + R"(.zip", "Result": {"MessageId": "Success"}})";
    }
    return QByteArray(R"({"controller": {"generation": 7},
        "https": {"caFile": "/etc/bmx-ca.pem"}, "sessions": {"limit": 64},
        "accounts": [{"user": "admin", "password": "pw"}],
        "updateService": {"tasks": [)") +
           tasks + R"(]},
        "faults": [{"on": "request", "method": "GET", "path": ")" +
           kQueuePath + R"(*", "answer": "delay", "ms": )" + QByteArray::number(kReplyDelayMs) +
           R"(, "times": 0}],
        "journal": {"bodies": false}})";
}

CBenchEmulator& server() {
    static CBenchEmulator s_server(QStringLiteral("orq-queuewalkbench-XXXXXX"), scenario());
    return s_server;
}

std::string itemPath(int i) {
    return std::string(kQueuePath) + "/" + std::to_string(i);
}

}  // namespace

// The adapter and its client are made (detection, the login) by a first
// read before the clock starts: a run does that once, not per item.
static void BM_QueueWalk(benchmark::State& state) {
    CBenchEmulator& s = server();
    CTQSAdapter adapter(s.root.path() + QStringLiteral("/opt/orq/bin"), false, true);
    adapter.setBMXCredentials(QString::fromLatin1(CBenchEmulator::kUser),
                              QString::fromLatin1(CBenchEmulator::kPassword));
    CBMXUpdateTask taskAccess(&adapter);
    KSharedPtr first;
    if (taskAccess.readTask(QString::fromStdString(itemPath(1)), first) != 0) {
        state.SkipWithError("the first read failed");
        return;
    }
    for (auto _ : state) {
        KSharedPtr queue;
        QString etag;
        if (adapter.getResource(QString::fromLatin1(kQueuePath), queue, etag) != 0) {
            state.SkipWithError("the queue read failed");
            break;
        }
        const KIntentList members = queue->getIntentList(KEY_MEMBERS, nullptr);
        int read = 0;
        for (const KSharedPtr& member : members) {
            KSharedPtr task;
            read += taskAccess.readTask(member->getString(KEY_ODATA_ID, nullptr), task) == 0;
        }
        if (read != kItems) {
            state.SkipWithError("an item read failed");
            break;
        }
    }
    state.counters["requests"] = 1 + kItems;
}
BENCHMARK(BM_QueueWalk)->Iterations(3)->Unit(benchmark::kMillisecond);

// one curl for all: one process and one connection, as the agent keeps one
static void BM_CurlQueueWalk(benchmark::State& state) {
    CBenchEmulator& s = server();
    std::vector<std::string> arguments;
    for (int i = 0; i <= kItems; ++i) {
        arguments.push_back("--output");
        arguments.push_back("/dev/null");
        arguments.push_back(s.url(i == 0 ? kQueuePath : itemPath(i)));
    }
    for (auto _ : state) {
        if (s.curl(arguments) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.counters["requests"] = 1 + kItems;
}
BENCHMARK(BM_CurlQueueWalk)->Iterations(3)->Unit(benchmark::kMillisecond);
