// The update mode over the controller's task queue against the emulator.
#include <gtest/gtest.h>

#include "ControllerViewFixture.h"
#include "constants/Constants.h"
#include "sync/CORQMetadataInterface.h"

namespace {

// Checks the number the view gives for the queued update mode, as derived from the agent's
// settings, the external manager's baseline settings and the queue's tasks. A case puts these
// documents into the emulator with controllerState and then calls refresh, which drops the old
// view so that nothing read for an earlier case can decide the new one. The order matters:
// resources first, then refresh, then the questions to the view. The legacy case builds its own
// interface and needs no resources, since it must answer without a request.
class UpdateModeTest : public ControllerViewFixture {
protected:
    // the agent's settings, the external manager's baseline settings (none
    // when empty) and the queue's tasks by their states
    void controllerState(bool flag, const std::string& messageId,
                         const std::vector<std::string>& tasks,
                         const std::string& baseline = std::string()) {
        std::string members =
            R"("/redfish/v1/systems/1/kxorq/settings": )" +
            settingsText(R"("EnableBMXQueuedUpdates": )" + std::string(flag ? "true" : "false") +
                         R"(, "UriBaseline": "None", "MessageID": ")" + messageId + "\"");
        // Task paths count from 1, so {"Completed", "pending"} becomes UpdateTaskQueue/1 and /2.
        // The vector's order is thus the queue's order, on which the first-match rows depend.
        for (size_t i = 0; i < tasks.size(); ++i) {
            members += R"(, "/redfish/v1/UpdateService/UpdateTaskQueue/)" + std::to_string(i + 1) +
                       R"(": {"State": ")" + tasks[i] + "\"}";
        }
        if (!baseline.empty()) {
            members +=
                R"(, "/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings": )" +
                baseline;
        }
        resources(members);
    }
    int refresh() {
        m_view.reset();
        // The manager's settings are loaded ahead of the refresh, so that it finds them in the new
        // view. Rows on the local path leave them unloaded.
        if (m_withBaseline) {
            view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
        }
        return view().refreshQueuedUpdateState();
    }
    bool m_withBaseline = false;
};

// BaselineUri stays empty in all these documents, so the manager rows differ only in the flag and
// the install state.
std::string baselineWith(bool flag, const std::string& state) {
    return R"({"BaselineUri": "", "EnableBMXQueuedUpdates": )" +
           std::string(flag ? "true" : "false") + R"(, "InstallState": {"State": ")" + state +
           "\"}}";
}

}  // namespace

TEST_F(UpdateModeTest, TheQueueDecidesTheCode) {
    struct Row {
        const char* name;
        bool flag;
        std::string messageId;
        std::vector<std::string> tasks;
        std::string baseline;  // empty: the local path
        int code;
    };
    // In the first row "Completed" matches nothing and the second task decides, in any letter
    // case: 86. The manager rows set the local and the manager's flag against each other to show
    // whose counts: local false with manager true gives 89 or 87, while an uninitialized manager
    // with false leaves the local true in force and gives 87.
    const std::vector<Row> rows = {
        {"another state, then pending in lower case", true, "x", {"Completed", "pending"}, "", 86},
        {"in progress before pending: the first match",
         true,
         "x",
         {"InProgress", "Pending"},
         "",
         88},
        {"local path, completed and marked", true, "BmxQueuedUpdateCompleted", {"Done"}, "", 89},
        {"local path, completed without the mark", true, "Other", {"Done"}, "", 87},
        {"flag off with three tasks", false, "x", {"Pending", "Pending", "Pending"}, "", 84},
        {"flag on, empty queue", true, "x", {}, "", 84},
        {"manager path: its settings decide, no reboot",
         false,
         "Other",
         {"Done"},
         baselineWith(true, "Installing"),
         89},
        {"manager path: reboot pending",
         false,
         "BmxQueuedUpdateCompleted",
         {"Done"},
         baselineWith(true, "InstalledPendingReboot"),
         87},
        {"manager uninitialized: the local settings decide",
         true,
         "Other",
         {"Done"},
         baselineWith(false, "uninitialized"),
         87},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controllerState(row.flag, row.messageId, row.tasks, row.baseline);
        // Set anew for each row and before refresh, because the rows share one fixture object and
        // would otherwise keep the previous row's choice.
        m_withBaseline = !row.baseline.empty();
        EXPECT_EQ(refresh(), row.code);
        EXPECT_EQ(view().getQueuedUpdateStatus(), row.code);
        EXPECT_EQ(view().hasTaskQueueEntries(), !row.tasks.empty());
        // Active means 86 to 89. The 84 rows are inactive even when three tasks wait or the flag
        // is on.
        EXPECT_EQ(view().isQueuedUpdateActive(), row.code >= 86 && row.code <= 89);
        // the metadata interface answers from the view
        const CORQMetadataInterface metadata(&view(), nullptr, false);
        EXPECT_EQ(metadata.getQueuedUpdateStatus(), row.code);
        EXPECT_EQ(metadata.isQueuedUpdateActive(), view().isQueuedUpdateActive());
    }
    // Checked once after the loop, so these lines vouch for the rows together and not for each
    // one.
    EXPECT_TRUE(logMentions(QStringLiteral("This system generation is Wex10 or Higher.")));
    EXPECT_TRUE(logMentions(QStringLiteral("Baseline URI empty is : true.")));
}

TEST_F(UpdateModeTest, AnUnreadableExpandedQueueGivesOne) {
    for (const int answer : {500, 404}) {
        SCOPED_TRACE(answer);
        controllerState(true, "BmxQueuedUpdateCompleted", {"Pending"});
        // the count reads, the expanded list does not
        fault("[" + status("GET", kQueue, answer, 0, 1) + "]");
        // The failure code is kept as the status, yet 1 lies outside 86 to 89 and so does not
        // count as an active update.
        EXPECT_EQ(refresh(), 1);
        EXPECT_EQ(view().getQueuedUpdateStatus(), 1);
        EXPECT_FALSE(view().isQueuedUpdateActive());
        fault("[]");
    }
    // an unreadable queue counts as empty
    controllerState(true, "x", {"Pending"});
    // Here the count read fails too, so the pending task goes unseen and the result is 84, as for
    // an empty queue, and not 1.
    fault("[" + status("GET", kQueue, 500, 0) + "]");
    EXPECT_EQ(refresh(), 84);
    EXPECT_FALSE(view().hasTaskQueueEntries());
}

TEST_F(UpdateModeTest, ALegacyControllerIsNotDeterminedWithoutARequest) {
    CTQSInterface legacy(&adapter(false), false, false);
    // Marked after the construction, so that only requests made by the refresh itself would count.
    const size_t from = mark();
    EXPECT_EQ(legacy.refreshQueuedUpdateState(), 85);
    EXPECT_EQ(journal("request").size(), from);
    EXPECT_FALSE(logMentions(QStringLiteral("This system generation is Wex10 or Higher.")));
}
