// One queued component deployed from the emulator's repository: the checks
// before the installer, the download into the staging directory and the
// outcome recorded for the task item.
#include <gtest/gtest.h>

#include "AdoptedStaging.h"
#include "InstallTest.h"
#include "QueueRunFixture.h"

namespace {

const QString kStateMember = QStringLiteral("State");

// a software component esxcli takes as a depot, as the repository serves it
std::string depotContent() {
    return R"({"base64": ")" +
           zipOf({{"foo_1.0-1.zip", zipOf({{"metadata.zip", "m"}})}}).toBase64().toStdString() +
           R"("})";
}

class QueuedComponentDeployTest : public QueueRunFixture {
protected:
    // the task of the component with these members (none: no component)
    void offer(const std::string& componentMembers) {
        const std::string component = componentMembers.empty()
                                          ? "\"\""
                                          : R"("/redfish/v1/UpdateService/ComponentRepository/c")";
        prepare(R"("tasks": [{"Id": "1", "State": "Pending", "Component": )" + component + "}]" +
                (componentMembers.empty()
                     ? std::string()
                     : R"(, "components": [{"Id": "c", )" + componentMembers + "}]"));
        setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
    }
    int deploy(bool makeStaging = true) {
        m_executor.reset();
        auto& queued = executor();
        if (makeStaging) {
            adoptStagingDirectory(rooted(QStringLiteral("/staging")));
        }
        queued.setStagingDirectory(staging());
        KSharedPtr task;
        EXPECT_EQ(queued.taskAccess()->readTask(QString(kItemPrefix) + "1", task), 0);
        testing::internal::CaptureStdout();
        const int result = queued.deployQueuedComponent(task);
        m_printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        return result;
    }
    QString payload(const QString& member) const {
        return m_executor->taskPayload()->getString(member, nullptr);
    }
    QString payloadMessageId() const {
        const KSharedPtr result = m_executor->taskPayload()->getChild("Result", nullptr);
        return result.isNull() ? QStringLiteral("<none>") : result->getString("MessageId", nullptr);
    }
    size_t downloads() const {
        size_t found = 0;
        for (const Json::Value& entry : sent("GET")) {
            found += entry["path"].asString().rfind("/fwrepo/", 0) == 0 ? 1 : 0;
        }
        return found;
    }
    // what the deploy left in the staging directory (beside the agent's
    // marker of a directory it adopted)
    QStringList stagingFiles() const {
        QStringList files =
            QDir(staging()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        files.removeAll(STAGING_DIRECTORY_MARKER);
        return files;
    }
    QString m_printed;
};

}  // namespace

TEST_F(QueuedComponentDeployTest, RefusalsAndSkipsBeforeTheInstaller) {
    struct Row {
        const char* name;
        std::string component;
        bool makeStaging;
        const char* partial;
        const char* state;
        const char* messageId;
        int result;
        bool failure;
        bool downloadAsked;
        QStringList left;
    };
    const QList<Row> rows = {
        {"no component", "", true, nullptr, "Exception", "UpdateBadParameter", 96, true, false, {}},
        {"not the agent's",
         R"("Filename": "fw.zip", "UpdatableBy": ["Bmc", "Uefi"], "content": "x")",
         true,
         nullptr,
         "Exception",
         "UpdateBadParameter",
         96,
         true,
         false,
         {}},
        {"staging directory missing",
         R"("Filename": "fw.zip", "content": "x")",
         false,
         nullptr,
         "Exception",
         "UpdateRepositoryUnavailable",
         96,
         true,
         false,
         {}},
        {"download 404, partial file removed",
         R"("Filename": "gone.zip")",
         true,
         "gone.zip",
         "Exception",
         "UpdateRepositoryUnavailable",
         96,
         true,
         true,
         {}},
        // a name the agent will not install is not downloaded either
        {"upper-case .ZIP",
         R"("Filename": "fw.ZIP", "content": "x")",
         true,
         nullptr,
         "Exception",
         "UpdateInvalidOS",
         96,
         true,
         false,
         {}},
        {"a name without .zip",
         R"("Filename": "authorized_keys", "content": "ssh-ed25519 AAAA")",
         true,
         nullptr,
         "Exception",
         "UpdateInvalidOS",
         96,
         true,
         false,
         {}},
        {"the agent at its installed version",
         R"("Name": "orq tools for ESXi", "Filename": "orqComponent-6.2.1.zip",
            "Version": "2025.08.00", "content": "x")",
         true,
         nullptr,
         "Complete",
         "AlreadyUpToDate",
         0,
         false,
         true,
         {"orqComponent-6.2.1.zip"}},
        // the stream stops past the size the controller gave and a mebibyte
        {"larger than its size says",
         R"("Filename": "big.zip", "SizeBytes": 10, "content": {"size": 1048587})",
         true,
         nullptr,
         "Exception",
         "UpdateRepositoryUnavailable",
         96,
         true,
         true,
         {}},
        {"a name leading out of the staging directory",
         R"("Filename": "../x.zip", "content": "x")",
         true,
         nullptr,
         "Exception",
         "UpdateBadParameter",
         96,
         true,
         false,
         {}},
        {"a name that is .. less its .zip",
         R"("Filename": "...zip", "content": "x")",
         true,
         nullptr,
         "Exception",
         "UpdateBadParameter",
         96,
         true,
         false,
         {}},
        // the download, or the folder it unpacks into, would stand in the
        // marker's place
        {"the marker's name",
         R"("Filename": ".orq-staging", "content": "x")",
         true,
         nullptr,
         "Exception",
         "UpdateBadParameter",
         96,
         true,
         false,
         {}},
        {"the marker's name with .zip",
         R"("Filename": ".orq-staging.zip", "content": "x")",
         true,
         nullptr,
         "Exception",
         "UpdateBadParameter",
         96,
         true,
         false,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        offer(row.component);
        QDir(staging()).removeRecursively();
        if (row.partial != nullptr) {
            // left by an earlier download into the agent's directory
            adoptStagingDirectory(staging());
            writeFile(QStringLiteral("/staging/") + row.partial, "part of it");
        }
        const size_t before = downloads();
        EXPECT_EQ(deploy(row.makeStaging), row.result);
        EXPECT_EQ(payload(kStateMember), row.state);
        EXPECT_EQ(payloadMessageId(), row.messageId);
        EXPECT_EQ(m_executor->cumulativeFailure(), row.failure);
        EXPECT_FALSE(m_executor->cumulativeReboot());
        EXPECT_EQ(downloads() > before, row.downloadAsked);
        EXPECT_EQ(stagingFiles(), row.left);
        if (row.makeStaging) {
            EXPECT_EQ(readFile(QStringLiteral("/staging/") + STAGING_DIRECTORY_MARKER), "made");
        }
        // nothing beside the staging directory
        EXPECT_FALSE(QFileInfo::exists(rooted(QStringLiteral("/x.zip"))));
        EXPECT_FALSE(QFileInfo::exists(rooted(QStringLiteral("/...zip"))));
        // the installer never ran
        EXPECT_TRUE(esxcli({"software", "component", "apply"}).isEmpty());
    }
    EXPECT_TRUE(logMentions("component entry is NULL"));
    EXPECT_TRUE(logMentions("Component fw.zip could not be downloaded as staging directory " +
                            staging() + " does not exist."));
    EXPECT_TRUE(logMentions("Downloading component gone.zip to staging directory failed"));
    EXPECT_TRUE(logMentions("Component big.zip is larger than 1048586 bytes; download stopped"));
    EXPECT_TRUE(logMentions("The component is not a VMWARE component : fw.ZIP"));
    EXPECT_FALSE(logMentions("Downloading component fw.ZIP to staging directory"));
    EXPECT_TRUE(logMentions(
        "Component (orqComponent-6.2.1.zip) is already up to date. skipping the update"));
}

// A controller's file name with a line feed is no name of the staging
// directory: nothing is downloaded or made, and the name reaches the log
// only escaped, so its line feed starts no line of its own.
TEST_F(QueuedComponentDeployTest, ANameWithAControlCharacterForgesNoLogLine) {
    offer(R"("Filename": "foo\n[ERROR] :: forged ....zip", "content": "x")");
    const size_t before = downloads();
    EXPECT_EQ(deploy(), 96);
    EXPECT_EQ(payloadMessageId(), "UpdateBadParameter");
    EXPECT_EQ(downloads(), before);
    EXPECT_EQ(stagingFiles(), QStringList());
    const QString log = logText();
    EXPECT_TRUE(CLogSession::mentions(
        log, "Component file name [foo\\x0a[ERROR] :: forged ....zip] is not a plain file name"))
        << log.toStdString();
    // the log cuts a record at a fixed width, and the logged component's
    // members follow Qt's hash order, seeded anew in each process: a cut can
    // fall right before the name's "[ERROR]". So line breaks and blanks do
    // not count: shown raw, the name reads "foo[ERROR]::forged"; escaped, a
    // "\n" or "\x0a" stands between
    EXPECT_FALSE(CLogSession::mentions(log, "foo\n[ERROR] :: forged")) << log.toStdString();
    EXPECT_FALSE(m_printed.contains("forged"));
}

// the controls beyond ASCII (U+0085 ends a line for many readers, U+009B
// starts a terminal's escape) and the line separators: the whole item the
// run logs shows them escaped, as the refusal does
TEST_F(QueuedComponentDeployTest, ANameWithAControlBeyondAsciiReachesNoLogRaw) {
    offer(R"("Filename": "a\u0085b\u009bc\u2028d.zip", "content": "x")");
    EXPECT_EQ(deploy(), 96);
    EXPECT_EQ(payloadMessageId(), "UpdateBadParameter");
    const QString log = logText();
    for (const QChar c : {QChar(0x85), QChar(0x9b), QChar(0x2028)}) {
        EXPECT_FALSE(log.contains(c)) << int(c.unicode()) << log.toStdString();
    }
    EXPECT_TRUE(CLogSession::mentions(log, "a\\x85b\\x9bc\\u2028d.zip")) << log.toStdString();
}

TEST_F(QueuedComponentDeployTest, DepotComponentIsDownloadedAppliedAndRemoved) {
    // a configuration read up to its zero byte
    const QByteArray configuration =
        QByteArray(R"({"Type": "file", "FileName": "/etc/foo/foo.conf", "Content": "a=1"})") +
        QByteArray(1, '\0') + "not JSON";
    offer(R"("Filename": "foo.zip", "ExecutionParameters": "--no-sig-check  -f",
             "Configuration": ")" +
          configuration.toBase64().toStdString() + R"(", "content": )" + depotContent());
    setFakeStdout(QStringLiteral("esxcli-software-component-apply"), kRebootOutput);
    EXPECT_EQ(deploy(), 0);
    EXPECT_EQ(payload(kStateMember), "Complete");
    EXPECT_EQ(payloadMessageId(), "SystemResetRequired");
    EXPECT_TRUE(payload("ResultLog").contains("Reboot Required: true"));
    EXPECT_TRUE(m_executor->cumulativeReboot());
    EXPECT_FALSE(m_executor->cumulativeFailure());
    // split at every blank, the empty word kept
    EXPECT_EQ(esxcli({"software", "component", "apply"}),
              (QList<QStringList>{{"software", "component", "apply", "--no-sig-check", "", "-f",
                                   "-d", staging() + "/foo/foo_1.0-1.zip"}}));
    EXPECT_EQ(readFile(QStringLiteral("/etc/foo/foo.conf")), "a=1");
    EXPECT_TRUE(stagingFiles().isEmpty());
    EXPECT_TRUE(
        m_printed.contains("Component (foo.zip) deployment completed with "
                           "(SystemResetRequired)"));
}

TEST_F(QueuedComponentDeployTest, NewerAgentPackageIsInstalledAsSelfUpdate) {
    offer(R"("Name": "Orq Tools", "Filename": "orqComponent-6.2.2.zip", "Version": "2025.9.0",
             "content": )" +
          depotContent());
    setFakeStdout(QStringLiteral("esxcli-software-component-apply"), kAppliedOutput);
    EXPECT_EQ(deploy(), 0);
    EXPECT_EQ(payload(kStateMember), "Complete");
    EXPECT_EQ(payloadMessageId(), "Success");
    EXPECT_TRUE(m_metadata->getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate")));
    EXPECT_EQ(esxcli({"software", "component", "apply"}).size(), 1);
}

TEST_F(QueuedComponentDeployTest, AgentPackageThatCannotBeUnpackedClearsSelfUpdate) {
    offer(R"("Name": "Orq Tools", "Filename": "orqComponent-6.2.2.zip", "Version": "2025.9.0",
             "content": "not a zip")");
    EXPECT_EQ(deploy(), 96);
    EXPECT_EQ(payload(kStateMember), "Exception");
    EXPECT_EQ(payload("ResultLog"), "");
    EXPECT_EQ(payloadMessageId(), "");
    // the installer's own failure is no refusal; what it downloaded and
    // unpacked is gone all the same
    EXPECT_FALSE(m_executor->cumulativeFailure());
    EXPECT_EQ(stagingFiles(), QStringList());
    EXPECT_FALSE(m_metadata->getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate")));
    EXPECT_TRUE(
        logMentions("Setting isselfupdate flag to false as ORQ component went into "
                    "exception state"));
}
