/*
 * Drives CInstall's apply and bundle deployment against a fake esxcli and checks the commands
 * issued, the return value and the reported type and word. A test sets the text esxcli prints,
 * calls apply() or deployBundle(), then reads the results from the fixture's members and the
 * recorded calls. Bundles take a longer path: apply, run the bundle's Execute_Component script,
 * then remove the component. The result members keep their values between calls within a test.
 */
#include <gtest/gtest.h>

#include "InstallTest.h"
#include "constants/Constants.h"

// Software components and firmware bundles handed to the fake esxcli; the
// outcome comes from the console log.

namespace {

class HypervisorApplyTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        // The space and the apostrophe in the directory name show that the path reaches esxcli as
        // one unbroken argument.
        m_location = makeDir(QStringLiteral("/var/tmp/orq/queued/foo dir's"));
        writeFile(QStringLiteral("/var/tmp/orq/queued/foo dir's/foo_1.0-1.zip"), "depot");
    }
    int apply(const QStringList& parameters) {
        return m_install.applySoftwareComponent(m_location, QStringLiteral("foo_1.0-1.zip"),
                                                parameters, m_type, m_word, m_console);
    }
    // the bundle's installer script, as applying the bundle leaves it
    void writeExecuteComponent(const QString& bundle) {
        QString dir = QStringLiteral("/opt/Zest_Package/") + bundle;
        // QString::remove edits dir in place, so "Fw-2.0_VMw.zip" becomes the directory
        // /opt/Zest_Package/Fw-2.0.
        writeExecuteComponentIn(dir.remove(QStringLiteral("_VMw.zip")));
    }
    void writeExecuteComponentIn(const QString& dir) {
        // The script notes its working directory and prints a line before handing over to the
        // fake, which records the arguments and supplies the exit status. $ORQ_ROOT is left for
        // the shell to expand at run time, while the fakes' path is pasted in now, inside single
        // quotes.
        const QString path = writeFile(dir + QStringLiteral("/Execute_Component"),
                                       "#!/bin/sh\npwd > \"$ORQ_ROOT/script.cwd\"\n"
                                       "echo 'flashing'\n. '" +
                                           QFile::encodeName(orqFakesDir()) +
                                           "/lib/fake.sh'\nfake_main execute-component \"$@\"\n");
        // The script is started as a program, so the owner's execute bit is added to the
        // permissions the file already has.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    }
    int deployBundle(const QString& bundle, const QStringList& parameters) {
        writeFile(QStringLiteral("/var/tmp/orq/queued/foo dir's/") + bundle, "bundle");
        return m_install.deployFirmwareBundle(m_location, bundle, parameters, m_type, m_word);
    }
    QString package() const { return m_location + QStringLiteral("/foo_1.0-1.zip"); }

    QString m_location;
    int m_type = 100;
    QString m_word = TASK_RESULT_UPDATE_FAILED;
    QString m_console;
};

}  // namespace

TEST_F(HypervisorApplyTest, ApplyCommandByVersionWithParametersBeforeThePackage) {
    setApplyOutput(kAppliedOutput);
    struct Row {
        QByteArray esxi;
        QStringList parameters;
        QStringList arguments;
    };
    // ESXi 7 and 8 use "component apply", 6.7 uses "vib install". Extra parameters go before "-d",
    // and "-x y" must stay a single argument despite its space.
    const Row rows[] = {
        {"7.0.3", {}, {"software", "component", "apply", "-d", package()}},
        {"8.0.1", {}, {"software", "component", "apply", "-d", package()}},
        {"6.7.0", {}, {"software", "vib", "install", "-d", package()}},
        {"7.0.3",
         {"--no-sig-check", "-x y"},
         {"software", "component", "apply", "--no-sig-check", "-x y", "-d", package()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.esxi.toStdString() + " " + row.parameters.join(' ').toStdString());
        // The call log grows with each command, so it is removed to let the exact comparison below
        // see this row's call alone.
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        setEsxiVersion(row.esxi);
        EXPECT_EQ(apply(row.parameters), 0);
        EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")), QList<QStringList>{row.arguments});
        EXPECT_EQ(m_type, 0);
        EXPECT_EQ(m_word, TASK_RESULT_SUCCESS);
        EXPECT_EQ(m_console, QString::fromUtf8(kAppliedOutput));
    }
    // After four applies the log holds the output just once, so each apply starts its console log
    // afresh.
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/tmp/foo_1.0-1.log")), kAppliedOutput);
}

TEST_F(HypervisorApplyTest, OutcomeComesFromTheConsoleLogNeverTheStatus) {
    struct Row {
        const char* what;
        QByteArray output;
        int status;
        int value;
        int type;
        QString word;
    };
    const Row rows[] = {
        {"success with a failing status", kAppliedOutput, 1, 0, 0, TASK_RESULT_SUCCESS},
        {"reboot required", kRebootOutput, 0, 0, 1, TASK_RESULT_SYSTEM_RESET_REQUIRED},
        {"a dependency error", kDependencyOutput, 0, 0, 6, TASK_RESULT_DEPENDENCY_FAILURE},
        {"an untrusted signer: no result",
         "[InstallationError]\n Could not find a trusted signer\n", 0, DEPLOY_NOT_CARRIED_OUT, 100,
         TASK_RESULT_INVALID_FILE},
        {"nothing printed", "", 0, 0, 7, TASK_RESULT_UPDATE_FAILED},
    };
    // Type and word carry over from row to row. The signer row follows one that left type 6, so
    // its 100 was written by that call and is not the member's starting value.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setApplyOutput(row.output);
        // Set in every row, so the failing status of the first row does not leak into the later
        // ones.
        setFakeExit(QStringLiteral("esxcli-software-component-apply"), row.status);
        EXPECT_EQ(apply({}), row.value);
        EXPECT_EQ(m_type, row.type);
        EXPECT_EQ(m_word, row.word);
    }
}

TEST_F(HypervisorApplyTest, RebootRequiredStopsTakingBundlesAtTheFirstLevel) {
    setApplyOutput(kRebootOutput);
    // InstallTest::SetUp sets this process-wide flag to true, and TearDown sets it again so that
    // the cleared value does not reach other tests.
    EXPECT_TRUE(CGlobal::s_preferComponentBundle);
    EXPECT_EQ(apply({}), 0);
    EXPECT_FALSE(CGlobal::s_preferComponentBundle);
    EXPECT_EQ(apply({}), 0);
    EXPECT_FALSE(CGlobal::s_preferComponentBundle);
}

TEST_F(HypervisorApplyTest, MissingConsoleLogIsNotCarriedOut) {
    // a directory where the console log belongs: nothing can be read
    makeDir(QStringLiteral("/opt/orq/tmp/foo_1.0-1.log"));
    // Values that no outcome uses, so the checks below show that a call without a readable log
    // leaves all three outputs alone.
    m_type = 42;
    m_word = QStringLiteral("kept");
    m_console = QStringLiteral("kept");
    EXPECT_EQ(apply({}), DEPLOY_NOT_CARRIED_OUT);
    EXPECT_EQ(m_type, 42);
    EXPECT_EQ(m_word, QStringLiteral("kept"));
    EXPECT_EQ(m_console, QStringLiteral("kept"));
    EXPECT_TRUE(logged(QStringLiteral("Unable to read from console log file : [%1]")
                           .arg(logDir() + QStringLiteral("/foo_1.0-1.log"))));
}

TEST_F(HypervisorApplyTest, FirmwareBundleAppliesRunsItsScriptAndIsRemoved) {
    const QString bundle = QStringLiteral("Fw-2.0_VMw.zip");
    const QString bundlePath = m_location + QLatin1Char('/') + bundle;
    setApplyOutput(kAppliedOutput);
    writeExecuteComponent(bundle);
    struct Row {
        QStringList parameters;
        QStringList esxcliParameters;
        QStringList scriptArguments;
    };
    // "--no-sig-check" goes to esxcli and the rest to the script. With {"--no-sig-check", "-x"}
    // the script gets just "-x"; when nothing is left for it, it gets the defaults "-s" and "-f".
    const Row rows[] = {
        {{}, {}, {"-s", "-f"}},
        {{"--no-sig-check"}, {"--no-sig-check"}, {"-s", "-f"}},
        {{"--no-sig-check", "-x"}, {"--no-sig-check"}, {"-x"}},
        {{"-x", "a b"}, {}, {"-x", "a b"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.parameters.join(' ').toStdString());
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        EXPECT_EQ(deployBundle(bundle, row.parameters), 0);
        const QStringList apply = QStringList{"software", "component", "apply"} +
                                  row.esxcliParameters + QStringList{"-d", bundlePath};
        const QStringList removal = {"software", "component", "remove", "-n",
                                     "Zest-Package-Fw-2.0"};
        // Comparing the whole list also fixes the order: one apply, then one removal under the
        // name built from the bundle's, with "_VMw.zip" cut off.
        EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")), (QList<QStringList>{apply, removal}));
        EXPECT_EQ(fakeCalls(QStringLiteral("execute-component")),
                  QList<QStringList>{row.scriptArguments});
    }
    EXPECT_EQ(readFile(QStringLiteral("/script.cwd")).trimmed(),
              QFile::encodeName(rooted(QStringLiteral("/opt/Zest_Package/Fw-2.0"))));
    // the script's output follows esxcli's in the console log
    EXPECT_TRUE(readFile(QStringLiteral("/opt/orq/tmp/Fw-2.0_VMw.log")).endsWith("flashing\n"));

    // the script's exit code is the result
    setFakeExit(QStringLiteral("execute-component"), 1);
    // Unlike esxcli's status, the script's counts: exit code 1 turns the result into a required
    // reset although esxcli's text says no reboot is needed.
    EXPECT_EQ(deployBundle(bundle, {}), 1);
    EXPECT_EQ(m_type, 1);
    EXPECT_EQ(m_word, TASK_RESULT_SYSTEM_RESET_REQUIRED);
}

TEST_F(HypervisorApplyTest, FirmwareBundleWithoutItsPackageDirectoryRunsNoScript) {
    const QString bundle = QStringLiteral("Fw-2.0_VMw.zip");
    setApplyOutput(kAppliedOutput);
    setEsxiVersion("6.7.0");
    // whatever "./Execute_Component" the agent's own directory holds must not run
    writeExecuteComponentIn(QStringLiteral("/agent"));
    const QString before = QDir::currentPath();
    // If the directory cannot be entered, the test stops here, because the planted script would
    // then not be in reach and its absence from the calls would prove nothing.
    ASSERT_TRUE(QDir::setCurrent(rooted(QStringLiteral("/agent"))));
    const int value = deployBundle(bundle, {});
    // The working directory belongs to the whole process, so it is put back before the checks.
    QDir::setCurrent(before);
    EXPECT_EQ(value, DEPLOY_NOT_CARRIED_OUT);
    EXPECT_TRUE(fakeCalls(QStringLiteral("execute-component")).isEmpty());
    // The component is still removed when its script could not run; on ESXi 6 this goes through
    // "vib remove" with the bare name.
    EXPECT_EQ(esxcliCalls({"software", "vib", "remove"}),
              (QList<QStringList>{{"software", "vib", "remove", "-n", "Fw-2.0"}}));
    EXPECT_TRUE(logged(QStringLiteral("The firmware package directory %1 is missing")
                           .arg(rooted(QStringLiteral("/opt/Zest_Package/Fw-2.0")))));
}
