/*
 * Runs deployComponent on downloads built in memory and checks the returned value, the log text
 * and result word handed back to the caller, the esxcli calls made, the audit events and what is
 * left on disk. The fake esxcli is prepared before a run: the exit status of its component listing
 * lets an unpacked zip pass as a depot, and its apply output decides the result. The log text and
 * word start with recognizable values, which shows when a run leaves them alone. Recorded calls
 * and events pile up over runs, so tests that count them clear them in between.
 */
#include <gtest/gtest.h>

#include "CLogCapture.h"
#include "InstallTest.h"
#include "constants/Constants.h"

// One downloaded package installed from end to end: unpacked, installed by
// its kind with the fake esxcli, logged, audited and cleaned up.

namespace {

class ComponentInstallerTest : public InstallTest {
protected:
    int deploy(const QString& fileName, const QStringList& parameters = {}, qint64 size = 1) {
        return m_install.deployComponent(downloads(), fileName, parameters, m_logText, m_word,
                                         size);
    }
    // a download holding a software component (a depot esxcli accepts)
    void downloadComponent(const QString& download, const QByteArray& component) {
        // The parameter hides the inherited method of the same name, so the call has to be
        // qualified. The component is itself a zip inside the downloaded zip, which makes the
        // download one level deep.
        InstallTest::download(download, zipOf({{component, zipOf({{"metadata.zip", "m"}})}}));
        setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
    }
    QList<QStringList> applies() const { return esxcliCalls({"software", "component", "apply"}); }

    CFakeEventLog m_eventLog;
    QString m_logText = QStringLiteral("caller's log");
    QString m_word = QStringLiteral("caller's word");
};

}  // namespace

TEST_F(ComponentInstallerTest, SoftwareComponentAppliedFromItsFolder) {
    downloadComponent(QStringLiteral("foo.zip"), "foo_1.0-1.zip");
    setApplyOutput(kAppliedOutput);
    EXPECT_EQ(deploy(QStringLiteral("foo.zip"), {QStringLiteral("--no-sig-check")}), 0);
    // The caller's parameters go between the subcommand and "-d", and the depot is given by its
    // full path inside the folder named after the download.
    EXPECT_EQ(applies(), (QList<QStringList>{{"software", "component", "apply", "--no-sig-check",
                                              "-d", downloads() + "/foo/foo_1.0-1.zip"}}));
    EXPECT_EQ(m_word, TASK_RESULT_SUCCESS);
    // The text is put together in a fixed order: banner, component name, esxcli's own output,
    // return code and closing rule. The caller's earlier text is replaced, not extended.
    EXPECT_EQ(m_logText, INSTALL_LOG_BANNER + QStringLiteral("\nComponent name : foo_1.0-1.zip\n") +
                             QString::fromUtf8(kAppliedOutput) + QStringLiteral("Return Code : 0") +
                             INSTALL_LOG_RULE);
    // the download and its folder are gone
    EXPECT_TRUE(QDir(downloads()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(ComponentInstallerTest, ResultsOfTheApplyAndTheRetry) {
    struct Row {
        const char* what;
        QByteArray output;
        // What deployComponent returns, which is not the return code written to the log: a needed
        // reboot returns 0 and logs 1, a dependency failure returns 0 and logs -1.
        int value;
        QString word;
        int returnCode;
        int attempts;
    };
    // A dependency error and output of no known form are tried a second time; a refused downgrade
    // and an untrusted signer end after one attempt. Of these rows the signer alone counts as not
    // carried out, the others return 0 even when the update failed.
    const Row rows[] = {
        {"reboot required", kRebootOutput, 0, TASK_RESULT_SYSTEM_RESET_REQUIRED, 1, 1},
        {"a dependency error twice", kDependencyOutput, 0, TASK_RESULT_DEPENDENCY_FAILURE, -1, 2},
        {"output of no known form twice", "Something went wrong\n", 0, TASK_RESULT_UPDATE_FAILED,
         -1, 2},
        {"a downgrade refused", "[ComponentDowngradeError]\n Components: foo\n", 0,
         TASK_RESULT_UPDATE_FAILED, -1, 1},
        {"an untrusted signer", "[InstallationError]\n Could not find a trusted signer\n",
         DEPLOY_NOT_CARRIED_OUT, TASK_RESULT_INVALID_FILE, -1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Without this the apply calls of earlier rows would be counted as attempts of this one.
        // The download is made anew as well, since a run removes it.
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        m_eventLog.offered.clear();
        downloadComponent(QStringLiteral("foo.zip"), "foo_1.0-1.zip");
        setApplyOutput(row.output);
        EXPECT_EQ(deploy(QStringLiteral("foo.zip")), row.value);
        EXPECT_EQ(applies().size(), row.attempts);
        EXPECT_EQ(m_word, row.word);
        // Looks at the end alone, because the middle of the text is the esxcli output, which
        // differs from row to row.
        EXPECT_TRUE(m_logText.endsWith(QStringLiteral("Return Code : %1").arg(row.returnCode) +
                                       INSTALL_LOG_RULE));
        EXPECT_TRUE(logged(QStringLiteral("Component foo_1.0-1.zip had been attempted to install "
                                          "%1 time(s)")
                               .arg(row.attempts)));
    }
    // Checked once after the loop, as the service log keeps the messages of all the rows.
    EXPECT_TRUE(logged(QStringLiteral("Retrying the deployment of foo_1.0-1.zip")));
}

TEST_F(ComponentInstallerTest, InstallationIsAudited) {
    downloadComponent(QStringLiteral("foo.zip"), "foo_1.0-1.zip");
    setApplyOutput(kRebootOutput);
    ASSERT_EQ(deploy(QStringLiteral("foo.zip")), 0);
    bool found = false;
    // A run may offer other events too, so the whole list is searched for the one with this text.
    for (const auto& record : m_eventLog.offered) {
        found = found || record.second.contains(
                             QStringLiteral("foo_1.0-1.zip Installation Success, Reboot Required"));
    }
    EXPECT_TRUE(found);
}

TEST_F(ComponentInstallerTest, DowngradeRemovesTheInstalledComponentFirst) {
    struct Row {
        QByteArray component;
        const char* installed;
        bool removed;
    };
    // 2.10.2 is below the installed 2.10.4 and leads to a removal. Equal versions do not, and
    // neither does 2.10.4 without the build suffix, so a missing suffix is not taken as older. The
    // last row would be a downgrade from 9.0 to 1.0 by its numbers, but is exempt.
    const Row rows[] = {
        {"foo_2.10.2-1OEM.700.zip", "2.10.4-1OEM.700", true},
        {"foo_2.10.4-1OEM.700.zip", "2.10.4-1OEM.700", false},
        {"foo_2.10.4.zip", "2.10.4-1OEM.700", false},
        // the agent's own package is never checked
        {"orqComponent_1.0.zip", "9.0", false},
    };
    setApplyOutput(kAppliedOutput);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.component.constData());
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        // The installed name differs from the "foo" in the file name, so the removal must use the
        // name esxcli reports and not one cut from the file.
        setInstalled(QStringLiteral("foo-driver"), QString::fromLatin1(row.installed));
        downloadComponent(QStringLiteral("pkg.zip"), row.component);
        EXPECT_EQ(deploy(QStringLiteral("pkg.zip")), 0);
        const QList<QStringList> removals = esxcliCalls({"software", "component", "remove"});
        const QList<QStringList> expected = {
            {"software", "component", "remove", "-n", "foo-driver"}};
        EXPECT_EQ(removals, row.removed ? expected : QList<QStringList>());
        ASSERT_EQ(applies().size(), 1);
        // the removal comes before the apply
        if (row.removed) {
            // Calling first() on an empty list is not allowed, so the test stops here if the
            // removal is missing.
            ASSERT_FALSE(removals.isEmpty());
            EXPECT_TRUE(fakeCalls(QStringLiteral("esxcli")).indexOf(removals.first()) <
                        fakeCalls(QStringLiteral("esxcli")).indexOf(applies().first()));
        }
    }
    // The recorded calls were cleared at the start of the last row, so this speaks for
    // orqComponent_1.0.zip: its installed version was not even asked for.
    EXPECT_TRUE(esxcliCalls({"software", "component", "get"}).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral(
        "Downgrade scenario is detected.Component foo-driver will be uninstalled before upgrade")));
}

TEST_F(ComponentInstallerTest, MissingConsoleLogOrDownloadIsNotCarriedOut) {
    downloadComponent(QStringLiteral("foo.zip"), "foo_1.0-1.zip");
    // A directory where the console log belongs keeps that file from being opened. The path
    // follows from the component: foo_1.0-1.zip less ".zip" plus ".log".
    makeDir(QStringLiteral("/opt/orq/tmp/foo_1.0-1.log"));
    EXPECT_EQ(deploy(QStringLiteral("foo.zip")), DEPLOY_NOT_CARRIED_OUT);
    EXPECT_EQ(m_word, TASK_RESULT_UPDATE_FAILED);
    QDir(rooted(QStringLiteral("/opt/orq/tmp/foo_1.0-1.log"))).removeRecursively();

    // a download that is no zip: the caller's texts stay, no audit event,
    // the download is removed
    m_logText = QStringLiteral("caller's log");
    m_word = QStringLiteral("caller's word");
    m_eventLog.offered.clear();
    download(QStringLiteral("fw.zqexe"), packageScript());
    EXPECT_EQ(deploy(QStringLiteral("fw.zqexe")), DEPLOY_NOT_CARRIED_OUT);
    EXPECT_EQ(m_logText, QStringLiteral("caller's log"));
    EXPECT_EQ(m_word, QStringLiteral("caller's word"));
    // Events of other kinds are allowed; an installation that never began must not be recorded as
    // one.
    for (const auto& record : m_eventLog.offered) {
        EXPECT_NE(record.first, CAuditLog::ComponentInstallation) << record.second.toStdString();
    }
    EXPECT_FALSE(exists(QStringLiteral("/var/tmp/orq/queued/fw.zqexe")));
    EXPECT_TRUE(logged(
        QStringLiteral("Failed to get the bundle zip from the component fw.zqexe located at %1")
            .arg(downloads())));
}

TEST_F(ComponentInstallerTest, FirmwareBundleAndZestPackageRemovedAfterEveryRun) {
    setApplyOutput(kAppliedOutput);
    setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
    struct Row {
        const char* what;
        bool packageDir;
        int value;
    };
    const Row rows[] = {
        {"the script runs", true, 0},
        {"its package directory is missing", false, DEPLOY_NOT_CARRIED_OUT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        // Written for each row because the run removes the whole directory. It also makes sure the
        // parent exists in the second row, where just the package's own folder is missing.
        writeFile(QStringLiteral("/opt/Zest_Package/other/leftover"), "x");
        if (row.packageDir) {
            // The folder is the bundle's name less "_VMw.zip": Fw-2.0_VMw.zip is looked for in
            // Fw-2.0. The script adds one line to the shared log, which is the text expected back
            // from the run.
            const QString script =
                writeFile(QStringLiteral("/opt/Zest_Package/Fw-2.0/Execute_Component"),
                          "#!/bin/sh\necho flashed >> \"$ORQ_ROOT/var/zrq/Component.log\"\n");
            // The script is run as a program, so the owner's execute bit is added to the written
            // file.
            QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
        }
        download(QStringLiteral("fw.zip"), zipOf({{"Fw-2.0_VMw.zip", "bundle"}}));
        EXPECT_EQ(deploy(QStringLiteral("fw.zip")), row.value);
        // One removal is expected in both rows, so the clean-up does not depend on the script
        // having run.
        EXPECT_EQ(esxcliCalls({"software", "component", "remove"}).size(), 1);
        EXPECT_FALSE(exists(QStringLiteral("/opt/Zest_Package")));
        EXPECT_TRUE(QDir(downloads()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
        // its log text is the package's section of the shared log
        EXPECT_EQ(m_logText,
                  INSTALL_LOG_BANNER + (row.packageDir ? QStringLiteral("flashed\n") : QString()));
    }
}

TEST_F(ComponentInstallerTest, SelfExtractingPackageByItsExitCode) {
    download(QStringLiteral("fw.zip"), zipOf({{"fw.zqexe64", packageScript()}}));
    // The package's exit code 4 comes back unchanged as the value of the deployment, while the
    // word reports a failed update.
    setFakeExit(QStringLiteral("package"), 4);
    EXPECT_EQ(deploy(QStringLiteral("fw.zip"), {}, 104857601), 4);
    EXPECT_EQ(m_word, TASK_RESULT_UPDATE_FAILED);
    // The package is told to use its own extraction folder for temporary files, so these vanish
    // with that folder.
    EXPECT_EQ(fakeCalls(QStringLiteral("package")),
              (QList<QStringList>{{"--tmp=" + downloads() + "/fw", "-s", "-f"}}));
    // Unlike a software component, a package adds no name and no return code: the banner is
    // followed by its own output.
    EXPECT_EQ(m_logText, INSTALL_LOG_BANNER + QStringLiteral("installed[0m  fine\n"));
}

// The clean-up removes the download's own folder, never the downloads
// directory or the one above it: "...zip" less ".zip" is "..".
TEST_F(ComponentInstallerTest, CleanUpStaysBelowTheDownloads) {
    // Two witnesses, written once before the loop so that they have to outlast all three runs.
    // Without ".zip" the names become "..", "" and ".": the first would take the file above the
    // downloads along, the other two the neighbouring download.
    writeFile(QStringLiteral("/var/tmp/orq/queued/other.zip"), "another download");
    writeFile(QStringLiteral("/var/tmp/orq/keep"), "beside the downloads");
    for (const QString& name :
         {QStringLiteral("...zip"), QStringLiteral(".zip"), QStringLiteral("..zip")}) {
        SCOPED_TRACE(name.toStdString());
        download(name, zipOf({{"fw.zqexe64", packageScript()}}));
        EXPECT_EQ(deploy(name), DEPLOY_NOT_CARRIED_OUT);
        // A refused download is still removed itself; just the folder derived from its name is
        // left alone.
        EXPECT_FALSE(exists(QStringLiteral("/var/tmp/orq/queued/") + name));
        EXPECT_TRUE(exists(QStringLiteral("/var/tmp/orq/queued/other.zip")));
        EXPECT_TRUE(exists(QStringLiteral("/var/tmp/orq/keep")));
    }
}
