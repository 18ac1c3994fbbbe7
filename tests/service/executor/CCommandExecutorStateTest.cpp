#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "CommandTestSupport.h"
#include "LocalOnlyMetadata.h"
#include "adapter/CTQSAdapter.h"
#include "constants/MessageCode.h"
#include "executor/CCommandExecutor.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"

// The deploy-state bookkeeping over the local records (a local-only
// metadata interface writes them alone) with the external manager's report
// answered by the controller view's holder.

namespace {

class CPlainExecutor : public CCommandExecutor {
public:
    using CCommandExecutor::CCommandExecutor;
    int execute() override { return 0; }
};

const QString kSettings = QStringLiteral("CORQSettingsData");
// stands where a member was not written
const QString kUntouched = QStringLiteral("untouched");

class DeployStateTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        m_supportedPlatform = CGlobal::s_isSupportedPlatform;
        CGlobal::s_isSupportedPlatform = true;
        g_lastBMXMessageId.clear();
        m_tqs->setExternalManagerReport(0);
        store(QStringLiteral("ondemand"), QString());
    }
    void TearDown() override {
        g_lastBMXMessageId.clear();
        CGlobal::s_isSupportedPlatform = m_supportedPlatform;
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }

    // the records before a call: every member the bookkeeping may write
    // holds kUntouched
    void store(const QString& mode, const QString& subOperation) const {
        writeRecord("CORQData", QJsonDocument(QJsonObject{{"Mode", mode}}).toJson());
        writeRecord(kSettings,
                    QJsonDocument(QJsonObject{{"RequestStatus", kUntouched},
                                              {"MessageID", kUntouched},
                                              {"UpdateSubOperationAllowed",
                                               subOperation.isNull() ? kUntouched : subOperation},
                                              {"InstallOrStageOccurredViaMode", kUntouched},
                                              {"AdditionalMessageIDs",
                                               QJsonArray{QJsonObject{{"MessageID", kUntouched}}}}})
                        .toJson());
    }
    QString setting(const QString& member) const {
        return record(kSettings).value(member).toString();
    }
    // "MessageID" of each additional message, with "(a,b)" for its arguments
    static QStringList rows(const QJsonArray& messages) {
        QStringList result;
        for (const QJsonValue& value : messages) {
            const QJsonObject message = value.toObject();
            QString row = message.value("MessageID").toString();
            if (message.contains("MessageArgs")) {
                QStringList arguments;
                for (const QJsonValue& argument : message.value("MessageArgs").toArray()) {
                    arguments << argument.toString();
                }
                row += "(" + arguments.join(",") + ")";
            }
            result << row;
        }
        return result;
    }
    static QStringList rows(const KIntentList& messages) {
        QStringList result;
        for (const KSharedPtr& message : messages) {
            bool ok = false;
            QString row = message->getString("MessageID", &ok);
            if (message->hasAttribute("MessageArgs")) {
                row += "(" + message->getStringList("MessageArgs", &ok).join(",") + ")";
            }
            result << row;
        }
        return result;
    }
    QStringList additionalMessages() const {
        return rows(record(kSettings).value("AdditionalMessageIDs").toArray());
    }
    static QString fullId(int code) {
        QString id;
        CGlobal::getFullMessageId(code, id);
        return id;
    }
    // the list with free slots up to ten
    static QStringList padded(QStringList rows) {
        while (rows.size() < 10) {
            rows << QString();
        }
        return rows;
    }
    // the messages stand in the log in this order
    ::testing::AssertionResult loggedInOrder(const QStringList& messages) const {
        const QString text = m_log->text();
        int from = 0;
        for (const QString& message : messages) {
            const int at = text.indexOf(" :: " + message + "\n", from);
            if (at < 0) {
                return ::testing::AssertionFailure()
                       << "not logged after the one before: " << message.toStdString();
            }
            from = at + 1;
        }
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    bool m_supportedPlatform = false;
};

}  // namespace

TEST_F(DeployStateTest, WhatEachStateWrites) {
    struct Case {
        const char* state;
        bool ignore;
        const char* onDemandMode;  // "InstallOrStageOccurredViaMode", empty: not written
        const char* autoMode;
    };
    const Case cases[] = {
        {"Pending", false, "", ""},
        {"Staging", false, "StagedInOnDemandMode", "StagedInAutoMode"},
        {"Staged", false, "", ""},
        {"StageFailed", true, "", ""},
        {"Installing", false, "DeployedInOnDemandMode", "DeployedInAutoMode"},
        {"InstalledPendingReboot", false, "", ""},
        {"InstallFailed", true, "", ""},
        {"Activating", false, "", ""},
        {"ActivateFailed", true, "", ""},
        {"Activated", true, "DeployedInOnDemandMode", "DeployedInAutoMode"},
        {"ScheduleFailed", true, "", ""},
        {"Scheduled", false, "", ""},
        // the mode message follows the exact word, the rest any case
        {"activated", true, "", ""},
        {"staging", false, "", ""},
        {"SCHEDULEFAILED", true, "", ""},
    };
    for (const Case& c : cases) {
        for (const bool autoMode : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.state << (autoMode ? " auto" : " on demand"));
            store(QStringLiteral("ondemand"), QString());
            CPlainExecutor executor(autoMode, false, m_metadata.get());
            EXPECT_EQ(executor.setStateAndMessage(c.state, MessageCode::Success), 0);
            EXPECT_EQ(setting("RequestStatus"), c.state);
            EXPECT_EQ(setting("MessageID"), "Success");
            EXPECT_EQ(setting("UpdateSubOperationAllowed"), c.ignore ? "Ignore" : kUntouched);
            const char* via = autoMode ? c.autoMode : c.onDemandMode;
            EXPECT_EQ(setting("InstallOrStageOccurredViaMode"), *via ? via : kUntouched);
            // no additional message: the list is left as it was
            EXPECT_EQ(additionalMessages(), QStringList{kUntouched});
        }
    }
}

TEST_F(DeployStateTest, WriteOrderAndTheReportLast) {
    // a failed report shows where the report ran
    m_tqs->setExternalManagerReport(5);
    CPlainExecutor executor(true, false, m_metadata.get());
    EXPECT_EQ(executor.setStateAndMessage("Activated", MessageCode::Success,
                                          {MessageCode::RebootingSystem}),
              5);
    EXPECT_TRUE(loggedInOrder({"retCode=34", "messageID=Success", "AdditionalMessageID count=1",
                               "Update sub operation allowed successfully set to Ignore",
                               "State successfully set to Activated",
                               "MessageID successfully set to Success",
                               "additionalMessageID = " + fullId(MessageCode::RebootingSystem),
                               "RetCode for messageArgs for additional message id is Success",
                               "Unable to sync KX Tools to QH in Ferrow mode in TQS",
                               "Failed to sync data from ORQ namespace to QH namespace"}));
    EXPECT_EQ(setting("RequestStatus"), "Activated");
    EXPECT_EQ(additionalMessages(), padded({fullId(MessageCode::RebootingSystem)}));
    EXPECT_EQ(setting("InstallOrStageOccurredViaMode"), "DeployedInAutoMode");
}

// A failed "MessageID" write is a failure of its own, whatever the caller's
// code: with 34 ("Success") the command would have ended with status 0.
TEST_F(DeployStateTest, FailedStateWriteIsAFailure) {
    // the settings record's lock cannot be taken, so every write of it fails
    makeDir("/opt/orq/vital/CORQSettingsData.lock");
    const QByteArray before = readFile(recordPath(kSettings));
    for (const int code : {int(MessageCode::Success), int(MessageCode::StageComponent)}) {
        SCOPED_TRACE(code);
        CPlainExecutor executor(true, false, m_metadata.get());
        EXPECT_EQ(executor.setStateAndMessage("Staging", code, {MessageCode::RebootingSystem}), 1);
    }
    EXPECT_EQ(m_log->count("Failed to set state & message"), 2);
    EXPECT_EQ(readFile(recordPath(kSettings)), before);
    // nothing after it: no state line, no message list, no report
    EXPECT_FALSE(m_log->mentions("State successfully set"));
    EXPECT_FALSE(m_log->mentions("RetCode for messageArgs"));
    EXPECT_FALSE(m_log->mentions("Unable to sync KX Tools"));
    EXPECT_FALSE(m_log->mentions("Failed to sync"));
}

TEST_F(DeployStateTest, CodeWithoutMessageKey) {
    CPlainExecutor executor(false, false, m_metadata.get());
    // 15 has no message key
    EXPECT_EQ(executor.setStateAndMessage("StageFailed", 15, {MessageCode::RebootingSystem}), 15);
    EXPECT_EQ(setting("UpdateSubOperationAllowed"), "Ignore");
    EXPECT_EQ(setting("RequestStatus"), kUntouched);
    EXPECT_EQ(setting("MessageID"), kUntouched);
    EXPECT_EQ(additionalMessages(), QStringList{kUntouched});
    EXPECT_TRUE(m_log->logged("messageID="));
}

TEST_F(DeployStateTest, ReportToTheExternalManager) {
    const QString changed =
        "Operation request was changed unexpectedly while processing previous request";
    struct Case {
        int report;
        const char* printed;
        bool errorLine;  // "Failed to sync data from ORQ namespace to QH namespace"
    };
    const Case cases[] = {{0, "", false}, {17, "changed", false}, {1, "", true}, {5, "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        m_tqs->setExternalManagerReport(c.report);
        const int errorsBefore =
            m_log->count("Failed to sync data from ORQ namespace to QH namespace");
        const int changedBefore = m_log->count(changed);
        CPlainExecutor executor(false, false, m_metadata.get());
        testing::internal::CaptureStdout();
        EXPECT_EQ(executor.setStateAndMessage("Staged", MessageCode::Success), c.report);
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_EQ(printed, *c.printed ? changed + "\n" : QString());
        EXPECT_EQ(m_log->count(changed) - changedBefore, *c.printed ? 1 : 0);
        EXPECT_EQ(
            m_log->count("Failed to sync data from ORQ namespace to QH namespace") - errorsBefore,
            c.errorLine ? 1 : 0);
        // the state stands whatever the report said
        EXPECT_EQ(setting("RequestStatus"), "Staged");
    }
    EXPECT_TRUE(m_log->text().contains("[ERROR]"));
}

TEST_F(DeployStateTest, ScheduleMissedWaitsForTheUpdateManager) {
    struct Case {
        const char* mode;
        const char* subOperation;
        const char* state;
        int code;
        bool waiting;
    };
    const Case cases[] = {
        {"AutoDeploy", "stage", "ScheduleFailed", 64, true},
        {"autodeploy", "StageDeploy", "ScheduleFailed", 64, false},
        {"autodeployreboot", "Stage", "schedulefailed", 64, true},
        {"AUTODEPLOYREBOOT", "stagedeploy", "ScheduleFailed", 64, true},
        {"autodeployreboot", "Deploy", "ScheduleFailed", 64, false},
        {"autostage", "Stage", "ScheduleFailed", 64, false},
        {"ondemand", "Stage", "ScheduleFailed", 64, false},
        {"autodeploy", "Stage", "ScheduleFailed", 34, false},
        {"autodeploy", "Stage", "Scheduled", 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.mode << " " << c.subOperation << " " << c.state << " " << c.code);
        store(c.mode, c.subOperation);
        const int warnings =
            m_log->count("Schedule is missed due to WaitingForUpdateManagerInstruction");
        CPlainExecutor executor(true, false, m_metadata.get());
        const QList<int> codes = {MessageCode::RetryStageAtScheduleTime};
        EXPECT_EQ(executor.setStateAndMessage(c.state, c.code, codes), 0);
        QStringList expected = {fullId(MessageCode::RetryStageAtScheduleTime)};
        if (c.waiting) {
            // after the caller's codes
            expected << fullId(MessageCode::WaitingForUpdateManagerInstruction);
        }
        EXPECT_EQ(additionalMessages(), padded(expected));
        EXPECT_EQ(
            m_log->count("Schedule is missed due to WaitingForUpdateManagerInstruction") - warnings,
            c.waiting ? 1 : 0);
    }
    EXPECT_TRUE(m_log->text().contains("[WARN]"));
}

TEST_F(DeployStateTest, FailedDependencyReport) {
    const QJsonArray components = {QJsonObject{{"ComponentFileName", "a.rpm"}},
                                   QJsonObject{{"ComponentName", "no file name"}},
                                   QJsonObject{{"ComponentFileName", "b.zip"}}};
    const QJsonArray unnamed = {QJsonObject{{"ComponentName", "no file name"}}};
    const QString failed = fullId(MessageCode::FailedDependencyComponent);
    struct Case {
        const char* state;
        bool skip;
        bool hasFailed;
        const QJsonArray* list;
        QStringList messages;  // empty: the list is not written
    };
    const Case cases[] = {
        {"InstallFailed", false, true, &components, padded({failed + "(a.rpm,b.zip)"})},
        {"installedpendingreboot", false, true, &components, padded({failed + "(a.rpm,b.zip)"})},
        {"ActivateFailed", false, true, &unnamed, padded({failed})},
        {"Activated", false, true, &components, padded({failed + "(a.rpm,b.zip)"})},
        {"Activated", true, true, &components, {}},
        {"InstallFailed", false, false, &components, {}},
        {"Staged", false, true, &components, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " skip " << c.skip << " " << c.hasFailed);
        store("ondemand", QString());
        writeRecord("CSystemInventory",
                    QJsonDocument(QJsonObject{{"HasFailedDependencies", c.hasFailed},
                                              {"FailedDependencyComponents", *c.list}})
                        .toJson());
        CPlainExecutor executor(false, false, m_metadata.get());
        EXPECT_EQ(executor.setStateAndMessage(c.state, MessageCode::Success, {}, c.skip), 0);
        EXPECT_EQ(additionalMessages(),
                  c.messages.isEmpty() ? QStringList{kUntouched} : c.messages);
    }
}

TEST_F(DeployStateTest, MessageListIsAlwaysTen) {
    QList<int> eleven;
    QStringList ids;
    for (int code = MessageCode::RebootCouldNotBeHonored; eleven.size() < 11; ++code) {
        if (!getMessageIdKey(code).isEmpty()) {
            eleven << code;
            ids << fullId(code);
        }
    }
    const QList<QStringList> arguments = {{"one"}, {}, {"x", "y"}};
    QStringList withArguments = ids;
    withArguments[0] += "(one)";
    withArguments[2] += "(x,y)";
    struct Case {
        const char* lastControllerId;
        const char* updateManagerId;
        QList<int> codes;
        QStringList expected;
    };
    const Case cases[] = {
        {"", "", eleven, ids.mid(0, 10)},
        {"Base.1.0.Conflict", "", eleven, QStringList{"Base.1.0.Conflict"} + ids.mid(0, 9)},
        {"", "ZAM.3.Fail", eleven, QStringList{"ZAM.3.Fail"} + ids.mid(0, 9)},
        {"Base.1.0.Conflict", "ZAM.3.Fail", eleven,
         QStringList{"Base.1.0.Conflict", "ZAM.3.Fail"} + ids.mid(0, 8)},
        {"", "", eleven.mid(0, 2), padded(ids.mid(0, 2))},
        {"", "", {}, padded({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.lastControllerId << " " << c.updateManagerId << " " << c.codes.size());
        g_lastBMXMessageId = c.lastControllerId;
        CPlainExecutor executor(false, false, m_metadata.get());
        const KIntentList list = executor.buildMessageArgs(c.codes, {}, c.updateManagerId);
        EXPECT_EQ(rows(list), c.expected);
    }
    // arguments go with their code; a free slot has neither id nor arguments
    g_lastBMXMessageId.clear();
    CPlainExecutor executor(false, false, m_metadata.get());
    const KIntentList list = executor.buildMessageArgs(eleven.mid(0, 3), arguments, QString());
    EXPECT_EQ(rows(list), padded(withArguments.mid(0, 3)));
    ASSERT_EQ(list.size(), 10);
    EXPECT_TRUE(list.at(3)->hasAttribute("MessageID"));
    EXPECT_FALSE(list.at(3)->hasAttribute("MessageArgs"));
    EXPECT_FALSE(list.at(1)->hasAttribute("MessageArgs"));
}

TEST_F(DeployStateTest, LastControllerMessageAloneWritesNoList) {
    g_lastBMXMessageId = "Base.1.0.Conflict";
    CPlainExecutor executor(false, false, m_metadata.get());
    EXPECT_EQ(executor.setStateAndMessage("Staged", MessageCode::Success), 0);
    EXPECT_EQ(additionalMessages(), QStringList{kUntouched});
    // with a code it heads the list
    EXPECT_EQ(
        executor.setStateAndMessage("Staged", MessageCode::Success, {}, false, {}, "ZAM.3.Fail"),
        0);
    EXPECT_EQ(additionalMessages(), padded({"Base.1.0.Conflict", "ZAM.3.Fail"}));
    EXPECT_TRUE(m_log->logged("ZAMadditionalMessageID = ZAM.3.Fail"));
}

TEST_F(DeployStateTest, AdditionalMessageAlone) {
    CPlainExecutor executor(false, false, m_metadata.get());
    EXPECT_EQ(executor.setAdditionalMessage({}), 1);
    EXPECT_EQ(additionalMessages(), QStringList{kUntouched});

    m_tqs->setExternalManagerReport(17);
    EXPECT_EQ(executor.setAdditionalMessage({MessageCode::ZamRunningInstanceFound}), 17);
    EXPECT_EQ(additionalMessages(), padded({fullId(MessageCode::ZamRunningInstanceFound)}));
    EXPECT_EQ(setting("RequestStatus"), kUntouched);
    EXPECT_EQ(setting("MessageID"), kUntouched);

    QFile::remove(rooted("/opt/orq/vital/CORQSettingsData.lock"));
    makeDir("/opt/orq/vital/CORQSettingsData.lock");
    m_tqs->setExternalManagerReport(0);
    EXPECT_EQ(executor.setAdditionalMessage({MessageCode::ZamRunningInstanceFound}), 1);
    EXPECT_TRUE(m_log->logged("Failed to set additional message"));
}

TEST_F(DeployStateTest, GranularStatusLogsWhatItCouldNotWrite) {
    CPlainExecutor executor(false, false, m_metadata.get());
    executor.setGranularStatus(MessageCode::StageComponent, "a.rpm,b.rpm", true);
    executor.setGranularStatus(MessageCode::CopyingRequiredFiles, QString(), true);
    EXPECT_TRUE(
        loggedInOrder({"Clearing previous Additional Message ID's from ORQ Settings",
                       "Granular status update  is : " + fullId(MessageCode::StageComponent),
                       "Granular status Args are : a.rpm,b.rpm", "Unable to set granular message",
                       "Clearing previous Additional Message ID's from ORQ Settings",
                       "Granular status update  is : " + fullId(MessageCode::CopyingRequiredFiles),
                       "Unable to set granular message"}));
    EXPECT_EQ(m_log->count("Granular status Args are : "), 0);
    EXPECT_FALSE(m_log->mentions("Failed to sync"));
}
