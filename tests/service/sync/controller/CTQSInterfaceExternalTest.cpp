// The exchange with the external manager against the emulator: the import
// of its request, the schedule table, the report into its InstallState and
// the refresh of the operation requestor.
#include <gtest/gtest.h>

#include <QDateTime>

#include "ControllerViewFixture.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"

namespace {

// Wraps the text in double quotes for splicing into JSON. It escapes nothing, so the text must
// hold no quotes or backslashes; a null QString gives the empty JSON string "".
std::string quoted(const QString& text) {
    return "\"" + text.toStdString() + "\"";
}

// Each case first lays out the controller's resources with controller() or resources(), then
// drives the view and judges the outcome from two sides: what the controller holds afterwards, and
// which requests were sent since a mark.
class ExternalManagerTest : public ControllerViewFixture {
protected:
    // the agent's root with that requestor, its settings with those members
    // and the manager's document
    void controller(const char* requestor, const std::string& settingsMembers,
                    const std::string& baseline) {
        // The pieces join into one list of JSON members without outer braces. The requestor is put
        // between quotes here and must be plain text, while the baseline goes in as it stands and
        // must be a complete JSON value, so "{}" is the least a caller can pass.
        resources(std::string(R"("/redfish/v1/systems/1/kxorq": {"PollingIntervalInMinutes": 30,
                     "StagingDirectory": "/opt/orq/tmp/stagingdirectory", "Mode": "OnDemand",
                     "IsSelfUpdate": false, "OperationRequestor": ")") +
                  requestor + R"("}, "/redfish/v1/systems/1/kxorq/settings": )" +
                  settingsText(settingsMembers) +
                  R"(, "/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings": )" +
                  baseline);
    }
    // what the controller holds now, read by a view of its own
    Json::Value controllerSettings() {
        // The read goes through the adapter and not through view(), so namespaces the view already
        // holds cannot stand in for the controller's values. A failed read fails the test but
        // still returns a body, because a function with a return value cannot use the ASSERT
        // macros.
        Json::Value body;
        CKXToolsSettingsNS document;
        QString etag;
        EXPECT_EQ(adapter().getToolsSettings(document, etag), 0)
            << logText().right(1500).toStdString();
        EXPECT_TRUE(bmxemu::parseJson(CKIntent::toJson(&document).toStdString(), body));
        return body;
    }
    // Gives the body of the last matching request since the mark, so with several writes to one
    // path the final one counts. With no match the test fails and a null value comes back, as
    // back() on an empty vector would be undefined; comparisons on the null value then fail
    // without a crash.
    Json::Value lastBody(const std::string& method, const char* path, size_t from) const {
        const std::vector<Json::Value> found = sent(method, path, from);
        EXPECT_FALSE(found.empty()) << method << " " << path;
        return found.empty() ? Json::Value() : bodyOf(found.back());
    }
};

// A request that passes the import's gates: its state is Pending and queued updates are switched
// on. Its members have values that differ from the agent's defaults, so that a copied member can
// be told from an untouched one.
constexpr const char* kPendingRequest = R"({"BaselineUri": "https://appliance/b.iso",
    "InstallType": "FirmwareOnly", "EnableBMXQueuedUpdates": true, "ForceInstall": true,
    "InstallSchedule": {"DateTime": "2030-01-02T03:04:05Z", "ScheduleOptions": "StageAlongWithDeploy"},
    "InstallState": {"State": "Pending", "MessageID": "M1", "UpdateSubOperationAllowed": "Stage",
                     "AdditionalMessageIDs": [{"MessageID": "A1"}]}})";

}  // namespace

TEST_F(ExternalManagerTest, APendingRequestWithAScheduleBecomesTheAgentsSettings) {
    controller("OS Administrator", "", kPendingRequest);
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    EXPECT_EQ(view().syncFromExternalManager(m_tag, false), 0);
    const Json::Value settings = controllerSettings();
    EXPECT_EQ(settings["RequestStatus"], "Pending");
    EXPECT_EQ(settings["IgnoreWarnings"], true);
    EXPECT_EQ(settings["EnableBMXQueuedUpdates"], true);
    EXPECT_EQ(settings["UriBaseline"], "https://appliance/b.iso");
    // The request carries "M1", yet the agent's own message ID is expected to be empty, while the
    // additional message IDs are taken over.
    EXPECT_EQ(settings["MessageID"], "");
    EXPECT_EQ(settings["AdditionalMessageIDs"][0]["MessageID"], "A1");
    EXPECT_EQ(settings["OperationMode"], "Online");
    EXPECT_EQ(settings["UpdateSubOperationAllowed"], "Stage");
    // The request names neither Downgrade nor Rewrite: its ForceInstall is expected to show up as
    // both. InstallType "FirmwareOnly" splits into the two flags FirmwareOnly true and
    // SoftwareOnly false. Comparing the whole object also catches a surplus member.
    Json::Value options;
    options["Downgrade"] = true;
    options["FirmwareOnly"] = true;
    options["Rewrite"] = true;
    options["SoftwareOnly"] = false;
    EXPECT_EQ(settings["InstallationOptions"], options);
    const Json::Value& schedule = settings["Schedule"];
    EXPECT_EQ(schedule["DateTime"], "2030-01-02T03:04:05Z");
    EXPECT_EQ(schedule["ScheduleOptions"], "StageAlongWithDeploy");
    EXPECT_EQ(schedule["ScheduleStatus"], "Waiting");
    EXPECT_EQ(schedule["Recurrence"], 1);
    // State 4 is one of several that read "Waiting" in the settings, so the number is checked as
    // well as the text. It is the outcome of Pending with StageAlongWithDeploy, the first row of
    // the schedule table test below.
    EXPECT_EQ(view().getScheduleState(), 4);
    EXPECT_TRUE(
        logMentions(QStringLiteral("Successfully set the requestStatus in ORQ settings to "
                                   "Pending")));
    EXPECT_TRUE(logMentions(QStringLiteral("BMX Interface : Set the Operation mode to Online")));
}

// Each row meets one gate of the import. A refused request leaves RequestStatus as it was, for
// example "Idle", and an accepted one brings the manager's state in.
TEST_F(ExternalManagerTest, TheImportsGates) {
    struct Row {
        const char* name;
        std::string baseline;
        std::string settings;
        bool followAllStates;
        bool offline;
        const char* requestStatus;  // what "Settings" holds after the import
        const char* uriBaseline;
    };
    const std::string offlineRequest = R"({"InstallType": "FirmwareOnlyOffline",
        "EnableBMXQueuedUpdates": true, "BaselineUri": "null", "WaitTimeInSeconds": 90,
        "InstallState": {"State": "Pending"}})";
    // Rows that expect a refusal differ from an accepted one in a single point where possible:
    // Staged is refused or taken depending on followAllStates alone. "staged" against "Staged"
    // counts as the same state, so the agent's spelling stays.
    const Row rows[] = {
        {"uninitialized", R"({"InstallState": {"State": "Uninitialized"}})", "", false, false,
         "Idle", "None"},
        {"offline request, agent online", offlineRequest, "", false, false, "Idle", "None"},
        {"offline request, agent offline", offlineRequest, R"("UriBaseline": "https://old/b.iso")",
         false, true, "Pending", "None"},
        {"same state in any case",
         R"({"EnableBMXQueuedUpdates": true, "InstallState": {"State": "staged"}})",
         R"("RequestStatus": "Staged")", true, false, "Staged", "None"},
        {"staged without following all states",
         R"({"EnableBMXQueuedUpdates": true, "InstallState": {"State": "Staged"}})", "", false,
         false, "Idle", "None"},
        {"staged following all states",
         R"({"EnableBMXQueuedUpdates": true, "BaselineUri": "b", "InstallState": {"State": "Staged"}})",
         R"("UriBaseline": "https://old/b.iso")", true, false, "Staged", "None"},
        {"idle is never taken",
         R"({"EnableBMXQueuedUpdates": true, "InstallState": {"State": "Idle"}})",
         R"("RequestStatus": "Pending")", true, false, "Pending", "None"},
        {"queued updates switched off",
         R"({"EnableBMXQueuedUpdates": false, "InstallState": {"State": "Pending"}})", "", false,
         false, "Idle", "None"},
        {"queued-update flag missing", R"({"InstallState": {"State": "Pending"}})", "", false,
         false, "Idle", "None"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The old view goes before the resources are replaced, so that nothing it has read for one
        // row can answer for the next.
        m_view.reset();
        controller("OS Administrator", row.settings, row.baseline);
        // The view is built by hand because offline is fixed at construction and differs between
        // rows.
        m_view = std::make_unique<CTQSInterfaceDouble>(&adapter(), row.offline, false);
        view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
        // A request stopped by a gate is not an error: the import returns 0 in the refused rows as
        // well, so callers cannot tell from the result whether something was taken.
        EXPECT_EQ(view().syncFromExternalManager(m_tag, row.followAllStates), 0);
        const Json::Value settings = controllerSettings();
        EXPECT_EQ(settings["RequestStatus"], row.requestStatus);
        EXPECT_EQ(settings["UriBaseline"], row.uriBaseline);
        // the schedule is written whatever the gates said
        EXPECT_EQ(settings["Schedule"]["Recurrence"], 1);
        // No row's document has an InstallSchedule, so the schedule written is the empty one:
        // recurrence 1 and no date.
        EXPECT_EQ(settings["Schedule"]["DateTime"], "");
        if (row.offline) {
            EXPECT_EQ(settings["OperationMode"], "Offline");
            EXPECT_EQ(settings["WaitTimeInSeconds"], 90);
        }
    }
    // The settings alone cannot show which gate refused a row, as several end in "Idle". These log
    // lines tie the refusals to their reasons; they are looked up after the loop because the rows
    // share one log.
    EXPECT_TRUE(
        logMentions(QStringLiteral("Not syncing the values from QH, as Environment is "
                                   "Online but the request is Offline")));
    EXPECT_TRUE(
        logMentions(QStringLiteral("Could not sync the values as OS Settings State is: Staged")));
}

TEST_F(ExternalManagerTest, AnImportWithoutTheManagersDocumentWritesNothing) {
    controller("OS Administrator", "", kPendingRequest);
    fault("[" + status("GET", kBaseline, 500, 0) + "]");
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    // Taken after the namespace load, so that the count covers the import alone.
    size_t from = mark();
    EXPECT_EQ(view().syncFromExternalManager(m_tag, false), 1);
    EXPECT_EQ(count("PATCH", kSettings, from), 0u);
    // An empty rule list ends the failing GET, so the second half fails for its own reason, the
    // missing InstallState, and not for the read.
    fault("[]");
    // nor without an InstallState
    controller("OS Administrator", "", R"({"BaselineUri": "x"})");
    // The first view met a failed read of the manager's document; a new one starts without that
    // history.
    m_view.reset();
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    from = mark();
    EXPECT_EQ(view().syncFromExternalManager(m_tag, false), 1);
    EXPECT_EQ(count("PATCH", kSettings, from), 0u);
    EXPECT_TRUE(logMentions(QStringLiteral("Could not get Install state from QH namespace")));
}

// The import goes on after a failed write and still returns the failure. The agent can thus be
// left with a new mode and schedule beside its old request status, and a caller must not read a
// nonzero result as "nothing was written".
TEST_F(ExternalManagerTest, AnImportWhoseCopyWritesFailedFailsThoughItsScheduleWasWritten) {
    controller("OS Administrator", "", kPendingRequest);
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    view().loadNamespace(NS_SETTINGS, m_tag, false);
    // the first write's attempts are refused, the later writes go through
    fault("[" + status("PATCH", kSettings, 500, CTQSAdapter::kRequestAttempts) + "]");
    const size_t from = mark();
    // The rule refuses exactly kRequestAttempts PATCH requests, which uses up the retries of the
    // first write, the one that sets the request status. One refusal fewer and a retry would get
    // through.
    EXPECT_NE(view().syncFromExternalManager(m_tag, false), 0);
    EXPECT_TRUE(logMentions(QStringLiteral("Setting requestStatus in ORQ settings failed")));
    const Json::Value settings = controllerSettings();
    EXPECT_EQ(settings["RequestStatus"], "Idle");
    EXPECT_EQ(settings["OperationMode"], "Online");
    EXPECT_EQ(settings["Schedule"]["ScheduleStatus"], "Waiting");
    // The refused attempts are counted too, so a number above kRequestAttempts shows that further
    // writes were sent after the first one had given up.
    EXPECT_GT(count("PATCH", kSettings, from), size_t(CTQSAdapter::kRequestAttempts));
}

TEST_F(ExternalManagerTest, TheScheduleTableRowByRow) {
    // The manager's document on the controller is empty because each row hands its own document
    // straight to syncScheduleFromQH.
    controller("OS Administrator", R"("Schedule": {"ScheduleStatus": ""})", "{}");
    QString missed;
    QString retry;
    // The AdditionalMessageIDs are matched against full message IDs, whereas
    // InstallOrStageOccurredViaMode is matched against message keys; the two come from different
    // helpers and are not interchangeable in the rows.
    CGlobal::getFullMessageId(MessageCode::ScheduleMissed, missed);
    CGlobal::getFullMessageId(MessageCode::RetryStageAtScheduleTime, retry);
    const QString stagedAuto = getMessageIdKey(MessageCode::StagedInAutoMode);
    const QString deployedAuto = getMessageIdKey(MessageCode::DeployedInAutoMode);
    // The dates are taken from the current time so that the rows do not age. A whole day either
    // way keeps a slow run from crossing the deploy time.
    const QString past = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate);
    const QString future = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate);
    // "before" is the schedule state the view starts from and "expected" the one after the sync;
    // both are indexes into the list of texts below.
    struct Row {
        QString state;
        QString via;
        QString id;
        QString options;
        QString dateTime;
        bool selfUpdate;
        int before;
        int expected;
    };
    const QString along = QStringLiteral("StageAlongWithDeploy");
    const QString immediately = QStringLiteral("StageImmediately");
    const QString andRetry = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
    const QString none;
    // The inputs combine: Staging in auto mode with retry at deploy time gives 7 once the date is
    // past but 6 while it lies ahead. Two rows prove that the state is left alone, StageFailed
    // staying at 5 and Installing at 2; they start away from 1, since a reset to Idle would
    // otherwise look the same. Completed matches no rule and falls from 4 back to 1. Lower-case
    // values in some rows check that case does not matter.
    const QList<Row> rows = {
        {"Pending", none, none, along, future, false, 1, 4},
        {"pending", none, none, immediately, future, false, 1, 2},
        {"Staged", stagedAuto, none, along, future, false, 1, 7},
        {"Staging", stagedAuto.toLower(), none, andRetry, past, false, 1, 7},
        {"Staging", stagedAuto, none, andRetry, future, false, 1, 6},
        {"Staged", none, none, along, future, false, 1, 4},
        {"Staged", none, none, immediately, future, false, 1, 6},
        {"StageFailed", stagedAuto, none, immediately, future, false, 1, 3},
        {"StageFailed", stagedAuto, none, along, future, false, 1, 8},
        {"StageFailed", none, none, along, future, false, 5, 5},
        {"Scheduled", none, missed, along, future, false, 1, 3},
        {"Scheduled", none, retry.toLower(), along, future, false, 1, 5},
        {"Scheduled", none, none, along, future, false, 1, 6},
        {"Installing", deployedAuto, none, along, future, false, 1, 7},
        {"Installing", none, none, along, future, true, 1, 7},
        {"Installing", none, none, along, future, false, 2, 2},
        {"Activated", deployedAuto, none, along, future, false, 1, 8},
        {"InstallFailed", none, none, along, future, true, 1, 8},
        {"Activating", none, missed, along, future, false, 1, 3},
        {"InstalledPendingReboot", none, retry, along, future, false, 1, 5},
        {"ActivateFailed", none, none, along, future, false, 1, 4},
        {"InstallFailed", none, none, immediately, future, false, 1, 6},
        {"ScheduleFailed", none, none, along, future, false, 1, 3},
        {"Completed", none, none, along, future, false, 4, 1},
    };
    // Indexed by schedule state. States 2, 4, 5 and 6 all read "Waiting", so the text cannot tell
    // them apart and the loop checks the number too.
    const QStringList texts = {"",        "Idle",    "Waiting",     "Missed",   "Waiting",
                               "Waiting", "Waiting", "In Progress", "Completed"};
    for (const Row& row : rows) {
        SCOPED_TRACE((row.state + " " + row.via + " " + row.id + " " + row.options).toStdString());
        view().setScheduleState(row.before, m_tag);
        // Written in each row, false included, so that a true from an earlier row does not carry
        // over: Installing without a mode expects 7 during a self update but keeps its 2
        // otherwise.
        view().writeBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"), row.selfUpdate, m_tag);
        const KSharedPtr document = CKIntent::fromJson(QString::fromStdString(
            R"({"InstallSchedule": {"DateTime": )" + quoted(row.dateTime) +
            R"(, "ScheduleOptions": )" + quoted(row.options) +
            R"(}, "InstallState": {"InstallOrStageOccurredViaMode": )" + quoted(row.via) +
            R"(, "AdditionalMessageIDs": [{"MessageID": )" + quoted(row.id) + "}]}}"));
        // Stops the test before the null pointer would be dereferenced below, for instance when a
        // row's text breaks the JSON.
        ASSERT_FALSE(document.isNull());
        // The mark follows the row's own setup, so a request sent by that setup cannot be mistaken
        // for the schedule's write.
        const size_t from = mark();
        CKIntent target;
        view().syncScheduleFromQH(row.state, *document, target, m_tag);
        EXPECT_EQ(view().getScheduleState(), row.expected);
        EXPECT_EQ(lastBody("PATCH", kSettings, from)["Schedule"]["ScheduleStatus"],
                  texts[row.expected].toStdString());
        // The sync has two outputs that must agree: the PATCH to the controller and the object
        // passed in, which starts out blank in each row.
        EXPECT_EQ(target.getString(QStringLiteral("ScheduleStatus"), nullptr), texts[row.expected]);
        EXPECT_EQ(target.getString(QStringLiteral("DateTime"), nullptr), row.dateTime);
        EXPECT_EQ(target.getString(QStringLiteral("ScheduleOptions"), nullptr), row.options);
    }
    // without a schedule the state goes back to Idle and nothing is written
    view().setScheduleState(4, m_tag);
    const size_t from = mark();
    CKIntent target;
    // With a schedule, Pending would give 2 or 4. The empty document therefore shows that the
    // missing InstallSchedule decides, whatever the state says.
    view().syncScheduleFromQH(QStringLiteral("Pending"), CKIntent(), target, m_tag);
    EXPECT_EQ(view().getScheduleState(), 1);
    EXPECT_EQ(count("PATCH", kSettings, from), 0u);
    // Qt compares a null and an empty QString as equal, so this accepts either.
    EXPECT_EQ(target.getString(QStringLiteral("DateTime"), nullptr), QString());
    EXPECT_EQ(target.getInt(QStringLiteral("Recurrence"), nullptr), 1);
    EXPECT_EQ(target.getString(QStringLiteral("ScheduleStatus"), nullptr), QStringLiteral("Idle"));
    EXPECT_TRUE(logMentions(QStringLiteral("Schedule State reset to  Idle")));
}

TEST_F(ExternalManagerTest, AStateChangeWhileInstallingFailsTheInstallAndReports17) {
    controller("KXHelmora", R"("RequestStatus": "Installing", "MessageID": "M9")",
               R"({"InstallState": {"State": "Installing", "MessageID": "M1"}})");
    // Makes the view hold "Installing" before the controller's document changes. Without this load
    // the view would have no earlier state to compare the fresh read with.
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    // the manager changes its request; the view keeps what it read
    controller("KXHelmora", R"("RequestStatus": "Installing", "MessageID": "M9")",
               R"({"InstallState": {"State": "Staged", "MessageID": "M1"}})");
    const size_t from = mark();
    // The report reads the manager's document afresh, finds "Staged" where the view holds
    // "Installing", and returns the message code instead of 0. The failure is written on both
    // sides: into the agent's settings and into the manager's InstallState.
    EXPECT_EQ(view().syncToExternalManager(m_tag, false, false),
              MessageCode::StateChangedInServerSettings);
    const Json::Value settings = controllerSettings();
    EXPECT_EQ(settings["RequestStatus"], "InstallFailed");
    EXPECT_EQ(settings["UpdateSubOperationAllowed"], "Ignore");
    const Json::Value installState = lastBody("PATCH", kBaseline, from)["InstallState"];
    EXPECT_EQ(installState["State"], "InstallFailed");
    // The ID comes from the agent's settings, "M9", and replaces the manager's own "M1".
    EXPECT_EQ(installState["MessageID"], "M9");
    EXPECT_TRUE(logMentions(QStringLiteral("State mismatch in QH detected")));
}

TEST_F(ExternalManagerTest, OnlyTheAppliancesRequestsAreReported) {
    controller("OS Administrator", R"("RequestStatus": "Staged")",
               R"({"InstallState": {"State": "Staged"}})");
    // Both namespaces are loaded ahead of the mark, because the check below allows no request at
    // all, and a first read from the controller would be one.
    view().loadNamespace(NS_SETTINGS, m_tag, false);
    view().loadNamespace(TOOL_NAMESPACE, m_tag, false);
    size_t from = mark();
    EXPECT_EQ(view().syncToExternalManager(m_tag, false, false), 0);
    // An unmoved mark is stricter than counting PATCH requests: the skipped report does not even
    // read.
    EXPECT_EQ(mark(), from);
    EXPECT_TRUE(logMentions(
        QStringLiteral("Operation requestor is not QH; skipping update to QH namespace")));
    // the appliance's word in lower case reports
    EXPECT_EQ(view().writeString(TOOL_NAMESPACE, QStringLiteral("OperationRequestor"),
                                 QStringLiteral("kxhelmora"), m_tag),
              0);
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    // Leaves out the write of the requestor and the load above, so the PATCH found belongs to the
    // report.
    from = mark();
    EXPECT_EQ(view().syncToExternalManager(m_tag, false, false), 0);
    EXPECT_EQ(lastBody("PATCH", kBaseline, from)["InstallState"]["State"], "Staged");
    // a manager document that cannot be read afresh
    fault("[" + status("GET", kBaseline, 500, 0) + "]");
    // The view still holds a copy of the document from the earlier load, but the report does not
    // fall back on it and returns 1.
    EXPECT_EQ(view().syncToExternalManager(m_tag, false, false), 1);
    EXPECT_TRUE(logMentions(QStringLiteral("Failed to read OS Settings name space")));
}

TEST_F(ExternalManagerTest, TheWholeDocumentMirrorPutsOnlyADocumentItRead) {
    // The agent's settings say "Activated" with one additional message, "A". The failed
    // dependencies written below have to override that state on its way to the manager.
    controller("KXHelmora",
               R"("RequestStatus": "Activated", "MessageID": "M2",
                  "AdditionalMessageIDs": [{"MessageID": "A"}], "InstallOrStageOccurredViaMode": "V")",
               R"({"BaselineUri": "b", "InstallState": {"State": "Activated",
                   "AdditionalMessageIDs": [], "InstallOrStageOccurredViaMode": ""}})");
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    // two components whose dependencies failed
    writeFile(QStringLiteral("/opt/orq/vital/CSystemInventory.json"),
              R"({"ComponentInventory": {}, "FailedDependencyComponents": [
                   {"ComponentFileName": "a.zip"}, {"Other": 1}, {"ComponentFileName": "b.zip"}]})");
    size_t from = mark();
    EXPECT_EQ(view().syncToExternalManager(m_tag, false, true), 0);
    // With the last argument true the report goes out as one PUT of the whole document instead of
    // a PATCH, so members the report does not touch, such as BaselineUri, have to be in the body
    // or they would be lost.
    const Json::Value document = lastBody("PUT", kBaseline, from);
    EXPECT_EQ(document["BaselineUri"], "b");
    const Json::Value& installState = document["InstallState"];
    EXPECT_EQ(installState["State"], "InstallFailed");
    EXPECT_EQ(installState["MessageID"], "FailedDependencyComponent");
    EXPECT_EQ(installState["InstallOrStageOccurredViaMode"], "V");
    // One entry is the agent's own "A" and the second is added for the failed dependencies. Its
    // arguments list "a.zip" and "b.zip"; the component without a ComponentFileName is left out.
    ASSERT_EQ(installState["AdditionalMessageIDs"].size(), 2u);
    Json::Value names(Json::arrayValue);
    names.append("a.zip");
    names.append("b.zip");
    EXPECT_EQ(installState["AdditionalMessageIDs"][1]["MessageArgs"], names);

    // the mirror's own GET fails (after the fresh read went through): no PUT
    m_view.reset();
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    // The final 1 lets one GET through before the failures start. The view is loaded before the
    // rule is set, so that one is the report's fresh read and the mirror's own read is the first
    // to fail.
    fault("[" + status("GET", kBaseline, 500, 0, 1) + "]");
    from = mark();
    // A mirror that could not read does not fail the report. It sends no PUT, since there is no
    // document to lay the changes on.
    EXPECT_EQ(view().syncToExternalManager(m_tag, false, true), 0);
    EXPECT_GT(count("GET", kBaseline, from), 1u);
    EXPECT_EQ(count("PUT", kBaseline, from), 0u);
}

TEST_F(ExternalManagerTest, TheAdditionalMessageIsReportedToTheManager) {
    controller("KXHelmora", R"("RequestStatus": "Staged", "MessageID": "M3")",
               R"({"InstallState": {"State": "Staged"}})");
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    size_t from = mark();
    // Setting the message triggers the report by itself, and it takes the whole-document form,
    // hence a PUT.
    EXPECT_EQ(view().setAdditionalMessage(QStringLiteral("ORQ0042"), QString(), false), 0);
    EXPECT_EQ(count("PUT", kBaseline, from), 1u);
    // a report that fails is the result
    fault("[" + status("GET", kBaseline, 500, 0) + "]");
    EXPECT_EQ(view().setAdditionalMessage(QStringLiteral("ORQ0043"), QString(), false), 1);
    EXPECT_TRUE(
        logMentions(QStringLiteral("Failed to sync data from ORQ namespace to QH namespace")));
}

// The requestor switches to "KXHelmora" for a pending request, or for a staged one that has queued
// updates on, and returns to "OS Administrator" when the manager is uninitialized or unreadable. A
// document without an InstallState changes nothing.
TEST_F(ExternalManagerTest, TheRequestorFollowsTheManagersState) {
    struct Row {
        const char* requestor;
        std::string baseline;
        bool readFails;
        const char* expected;
        const char* uriBaseline;  // "None" after the request's reset
    };
    // The URI tells a real change of hands from a repeated one: Uninitialized resets the request
    // when the requestor was "KXHelmora" but leaves it alone when it was "OS Administrator"
    // already. After a failed read the requestor changes while the URI stays.
    const Row rows[] = {
        {"OS Administrator", R"({"InstallState": {"State": "pending"}})", false, "KXHelmora",
         "https://u/b.iso"},
        {"KXHelmora", R"({"InstallState": {"State": "Uninitialized"}})", false, "OS Administrator",
         "None"},
        {"OS Administrator", R"({"InstallState": {"State": "Uninitialized"}})", false,
         "OS Administrator", "https://u/b.iso"},
        {"OS Administrator",
         R"({"EnableBMXQueuedUpdates": true, "InstallState": {"State": "Staged"}})", false,
         "KXHelmora", "https://u/b.iso"},
        {"OS Administrator", R"({"InstallState": {"State": "Staged"}})", false, "OS Administrator",
         "https://u/b.iso"},
        {"KXHelmora", R"({"InstallState": {"State": "Staged"}})", true, "OS Administrator",
         "https://u/b.iso"},
        {"KXHelmora", R"({"BaselineUri": "x"})", false, "KXHelmora", "https://u/b.iso"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baseline);
        // Clears the rule of the row whose read fails; the row after it needs its GET answered.
        fault("[]");
        m_view.reset();
        controller(row.requestor, R"("RequestStatus": "Staged", "UriBaseline": "https://u/b.iso")",
                   row.baseline);
        if (row.readFails) {
            fault("[" + status("GET", kBaseline, 500, 0) + "]");
        }
        const int refreshed = view().refreshFromController(true, true, true, true, m_tag);
        EXPECT_EQ(refreshed != 0, row.readFails);
        if (row.readFails) {
            // the refresh stops at the failed read; the requestor follows on its own
            EXPECT_EQ(view().updateOperationRequestor(m_tag), 0);
        }
        // Drops the view's copy, so the requestor is read from the controller and not from what
        // the view believes it wrote.
        view().invalidateNamespace(TOOL_NAMESPACE);
        EXPECT_EQ(view().readString(TOOL_NAMESPACE, QStringLiteral("OperationRequestor"), m_tag),
                  QString::fromLatin1(row.expected));
        EXPECT_EQ(controllerSettings()["UriBaseline"], row.uriBaseline);
    }
}

TEST_F(ExternalManagerTest, TaskSettingsOutsideTheListAreNotCopied) {
    resources();
    const size_t from = mark();
    // An index without settings to copy is reported as a failure, not passed over as an empty
    // success.
    const int result = view().copyTaskSettingsToQH(0);
    EXPECT_NE(result, 0);
    EXPECT_TRUE(logMentions(QStringLiteral("Nothing to sync")));
    EXPECT_EQ(count("PATCH", "", from), 0u);
}

// the refresh's task-queue read is its result
TEST_F(ExternalManagerTest, TheRefreshReportsAFailedTaskQueueRead) {
    controller("OS Administrator", "", "{}");
    EXPECT_EQ(view().refreshFromController(false, false, true, false, m_tag), 0);
    fault("[" + status("GET", "/redfish/v1/updateService/updatetaskqueue/", 500, 0) + "]");
    EXPECT_NE(view().refreshFromController(false, false, true, false, m_tag), 0);
    // The rule is still in force here. The result is 0 because the third flag is off and the task
    // queue is not read, which ties the failure above to that flag.
    EXPECT_EQ(view().refreshFromController(false, false, false, false, m_tag), 0);
}

// Another writer changes the manager's document while the whole-document
// mirror's read of it is on its way: the mirror goes at the version it read
// and is laid over the newer one, keeping the other writer's member; a new
// request the manager put in place meanwhile is not overwritten.
TEST_F(ExternalManagerTest, TheWholeDocumentMirrorKeepsAnotherWritersChange) {
    controller("KXHelmora", R"("RequestStatus": "Activated", "MessageID": "M2")",
               R"({"BaselineUri": "b", "InstallType": "FirmwareOnly",
                   "InstallState": {"State": "Activated", "MessageID": "M1"}})");
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    // the report's fresh read goes first, the mirror's own read is held
    size_t from = mark();
    // The 1 lets the first GET pass and holds the second. The new InstallType reaches the
    // controller while that answer is under way, so the mirror works on a document that is already
    // outdated.
    whileAnswerHeld("GET", kBaseline, 1, R"("InstallType": "SoftwareOnly")",
                    [&] { EXPECT_EQ(view().syncToExternalManager(m_tag, false, true), 0); });
    // Looks at what the controller ends up with, not at a request body: the other writer's
    // "SoftwareOnly" and the report's "M2" must both be there.
    Json::Value baseline = held(kBaseline);
    EXPECT_EQ(baseline["InstallType"].asString(), "SoftwareOnly") << baseline;
    EXPECT_EQ(baseline["InstallState"]["State"].asString(), "Activated") << baseline;
    EXPECT_EQ(baseline["InstallState"]["MessageID"].asString(), "M2") << baseline;
    const std::vector<Json::Value> puts = sent("PUT", kBaseline, from);
    ASSERT_FALSE(puts.empty());
    // The condition makes the controller turn down a PUT based on an old version. Without the
    // header the first PUT would put "FirmwareOnly" back over the other writer's value.
    EXPECT_TRUE(puts[0]["headers"].isMember("If-Match")) << puts[0];

    // This time the state itself changes during the read. The outdated "Activated" is given up in
    // favour of the manager's "Pending", and the report still returns 0.
    whileAnswerHeld("GET", kBaseline, 1,
                    R"("InstallState": {"State": "Pending", "MessageID": "New"})",
                    [&] { EXPECT_EQ(view().syncToExternalManager(m_tag, false, true), 0); });
    baseline = held(kBaseline);
    EXPECT_EQ(baseline["InstallState"]["State"].asString(), "Pending") << baseline;
    EXPECT_EQ(baseline["InstallState"]["MessageID"].asString(), "New") << baseline;
}

// The manager adds to its InstallState while the mirror's read of it is on
// its way: only what the report changed of the InstallState it read goes
// over the newer one, so the manager's member stays.
TEST_F(ExternalManagerTest, TheWholeDocumentMirrorKeepsTheManagersNewerInstallState) {
    controller("KXHelmora", R"("RequestStatus": "Activated", "MessageID": "M2")",
               R"({"BaselineUri": "b", "InstallType": "FirmwareOnly",
                   "InstallState": {"State": "Activated", "MessageID": "M1"}})");
    view().loadNamespace(NS_SERVER_SETTINGS, m_tag, false);
    const size_t from = mark();
    // The change lands inside InstallState, the same object the report writes. Replacing that
    // object whole would drop the manager's new member, so the merge has to go member by member:
    // "M1" to "M2" is the report's change and is carried over.
    whileAnswerHeld("GET", kBaseline, 1,
                    R"("InstallState": {"UpdateSubOperationAllowed": "Allowed"})",
                    [&] { EXPECT_EQ(view().syncToExternalManager(m_tag, false, true), 0); });
    const Json::Value baseline = held(kBaseline);
    EXPECT_EQ(baseline["InstallState"]["UpdateSubOperationAllowed"].asString(), "Allowed")
        << baseline;
    EXPECT_EQ(baseline["InstallState"]["State"].asString(), "Activated") << baseline;
    EXPECT_EQ(baseline["InstallState"]["MessageID"].asString(), "M2") << baseline;
    // Two PUTs are expected: the first at the version the mirror had read, the second laid over
    // the newer document. One would mean that the change had not come in between, and more would
    // mean needless repeats.
    EXPECT_EQ(sent("PUT", kBaseline, from).size(), 2u);
}
