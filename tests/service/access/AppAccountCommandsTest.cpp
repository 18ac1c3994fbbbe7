/*
 * Runs the app account create and delete commands against an emulated controller and compares the
 * result, the printed line and the log with the two places an account lives: the token store and
 * the controller's own account list. Each test calls startVnic first, changes what the controller
 * answers where needed, and then builds a fresh executor per command. Store and controller outlive
 * an executor, so one command finds what the one before it left. A command gives 0 when the wanted
 * end state holds, even if there was nothing to do, and 1 when it is refused or fails.
 */
#include <gtest/gtest.h>

#include "AccessFixture.h"
#include "CSmbiosTable.h"
#include "access/CCreateAppAccountCommandExecutor.h"
#include "access/CDeleteAppAccountCommandExecutor.h"
#include "redfish/ControllerDetection.h"
#include "vnic/ApplicationSalt.h"

// "appaccount create" and "appaccount delete" against the emulator's
// newest controller, with the token store of the test's root.
class AppAccountCommandsTest : public AccessFixture {
protected:
    // The executor lives for one call, while metadata() hands out the same interface throughout a
    // test. The adapter behind it is therefore shared, which lets a test look at its client after
    // a command.
    Run create(const QString& user, const QString& password, bool silent = false) {
        CCreateAppAccountCommandExecutor executor(false, silent, metadata(), user, password);
        return run(executor);
    }
    // Takes no user or password: removal works without the credentials that creation needs.
    Run remove(bool silent = false) {
        CDeleteAppAccountCommandExecutor executor(false, silent, metadata());
        return run(executor);
    }
    // Counts on the controller's side. Together with tokenStored() it shows whether both sides
    // agree, as either could hold an account that the other lacks.
    size_t controllerAccounts() { return emulator().model().sessions().appAccounts().size(); }
    // the host-interface record names a port where nothing listens
    void hideVnic() {
        // The table is built in memory and written over the memory device file in the test's root.
        // It has to be in place before a command first looks for the endpoint, because a found
        // endpoint is kept.
        CSmbiosTable table;
        table.add(1, CSmbiosTable::systemFields(std::string(16, '\x11')));
        table.add(42, CSmbiosTable::hostInterface({CSmbiosTable::vnicRecord({127, 0, 0, 1}, 1)}));
        const std::string file = table.file();
        writeFile(QStringLiteral("/vmfs/devices/char/mem/smbios"),
                  QByteArray(file.data(), int(file.size())));
    }
};

TEST_F(AppAccountCommandsTest, CreateThenDeleteMovesTheTokenInAndOutOfTheStore) {
    startVnic();
    // The first creation registers with the controller and stores the token, so both sides are
    // checked below: one token, one account.
    Run done = create(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.printed,
              "App account successfully created in BMX and stored in TPM. Use the command orq "
              "appaccount delete to delete the app account from TPM\n");
    EXPECT_TRUE(tokenStored());
    EXPECT_EQ(controllerAccounts(), 1u);
    EXPECT_TRUE(logMentions("Appaccount creation successful."));
    // the adapter's client was told
    EXPECT_NE(adapter().redfishLib(), nullptr);

    // Creating again is no error: the existing account is reported with result 0. The removal
    // below then brings the count to 0, so no second account was registered here.
    done = create(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.printed, "App account already exists\n");

    done = remove();
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.printed, "App account has been deleted Successfully\n");
    EXPECT_FALSE(tokenStored());
    EXPECT_EQ(controllerAccounts(), 0u);

    // Deleting what is already gone also gives 0, with a line of its own that tells it from a real
    // removal.
    done = remove();
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.printed, "App account does not exist\n");

    // neither the password nor the salt reaches the log
    kxsrv::TextBuffer salt;
    // The salt is read back from the store, since the test can't know it beforehand. It must be an
    // ASSERT: the search below means nothing without a salt to look for.
    ASSERT_EQ(VNIC::GetApplicationSalt(salt), KXSRV_RC_Success);
    EXPECT_FALSE(logText().contains(QString::fromLatin1(salt.data, int(salt.length))));
    EXPECT_FALSE(logText().contains(QStringLiteral("pw\"1")));
}

TEST_F(AppAccountCommandsTest, RefusalsAndFailuresGiveTheirLineAndOne) {
    startVnic();
    // each failure says why on the line after the command's own
    const QString failed = QStringLiteral("Failed to create the app account\n");
    // a user name never given; an empty one reaches the registration
    Run done = create(QString(), QString::fromLatin1(kPassword));
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed, failed + "The BMX user name or password given is empty\n");
    EXPECT_TRUE(logMentions("User name or password is null. App account not created."));
    // An empty but non-null user prints the same line as the null one above. The log tells the two
    // apart: the null name is stopped by the command, the empty one comes back from the
    // registration as -2.
    done = create(QStringLiteral(""), QString::fromLatin1(kPassword));
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed, failed + "The BMX user name or password given is empty\n");
    EXPECT_TRUE(logMentions("Error value from GenerateAndSaveAppToken is : -2"));
    // a password the controller refuses
    done = create(QString::fromLatin1(kUser), QStringLiteral("wrong-0ne"));
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed,
              failed + "BMX refused the login with the user name and password given\n");
    EXPECT_TRUE(logMentions("Error value from GenerateAndSaveAppToken is : -8"));
    // the controller holds the agent's account while the store does not
    emulator().apply(bmxemu::parseScenarioText(
        R"({"appAccounts": [{"Id": "1", "HostAppId": ")" + std::string(kAppId) +
        R"(", "HostAppName": "Integrated Orq Tools", "token": "t"}]})"));
    // The credentials are right this time, so the failure comes from the account already
    // registered under the same application id. The store must stay without a token, as the
    // controller's account was not made by this command.
    done = create(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed,
              failed + "BMX did not register the app account: AppId Present in BMX (-54)\n");
    EXPECT_FALSE(tokenStored());
    // a failed command leaves the adapter's client alone
    EXPECT_EQ(adapter().redfishLib(), nullptr);
}

TEST_F(AppAccountCommandsTest, DetectionDecidesInVirtualTime) {
    // Each row gives the generation the service root reports and the line either command must
    // print for it. Generation 5 is recognised but unsupported, so both lines are the same; 12 is
    // not recognised, so each command names its own failed action.
    struct {
        const char* what;
        int generation;
        const char* createLine;
        const char* deleteLine;
    } const rows[] = {
        {"generation 5", 5, "App account is supported only on Wex12 servers with BMX7",
         "App account is supported only on Wex12 servers with BMX7"},
        {"above 7", 12, "BMX version detection failed. Failed to create the app account",
         "BMX version detection failed. Failed to remove the app account"},
    };
    startVnic();
    // no PCI listing: the service root decides
    setFakeStdout(QStringLiteral("esxcli-hardware-pci-list"), QByteArray());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The number is spliced into the product name, so the first row reports "BMX 5" and the
        // second "BMX 12". Applying it again changes the running controller, with no restart
        // between rows.
        emulator().apply(bmxemu::parseScenarioText(
            R"({"redfish": {"resources": {"/redfish/v1": {"Oem": {"Kdx": {"Moniker":
            {"PRODGEN": "BMX )" +
            std::to_string(row.generation) + R"("}}}}}}})"));
        Run done = create(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        EXPECT_EQ(done.result, 1);
        EXPECT_EQ(done.printed, QString::fromLatin1(row.createLine) + "\n");
        done = remove();
        EXPECT_EQ(done.result, 1);
        EXPECT_EQ(done.printed, QString::fromLatin1(row.deleteLine) + "\n");
        EXPECT_FALSE(tokenStored());
    }
    EXPECT_EQ(controllerAccounts(), 0u);
    // The pauses between tries at the PCI listing are added up by the test's clock. Nine of them
    // at least must have been asked for over the four commands, which shows that an empty listing
    // is tried again before the service root decides.
    EXPECT_GE(clock().sleptMs(), 9 * qint64(kPciListingPauseMs));
}

TEST_F(AppAccountCommandsTest, AnUnreachableVirtualNicIsNamed) {
    startVnic();
    setFakeStdout(QStringLiteral("esxcli-hardware-pci-list"), QByteArray());
    // the endpoint is kept once found: hidden before the first look
    hideVnic();
    // Both commands share this line, as detection fails before either gets to its own work. The
    // log keeps the code, -50.
    const QString line = QStringLiteral(
        "Unable to access BMX using virtual NIC. Please ensure virtual NIC is enabled in BMX. "
        "Ensure that virtual NIC in the host OS is configured properly. Refer to documentation "
        "for more information.\n");
    Run done = create(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed, line);
    done = remove();
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed, line);
    EXPECT_TRUE(logMentions("Error value from DetectBMX is : -50"));
    EXPECT_EQ(controllerAccounts(), 0u);
}

TEST_F(AppAccountCommandsTest, APasswordSwitchWithoutValueAsksWithoutEcho) {
    startVnic();
    // The user is given but the password is a null string, which makes the executor ask for it
    // instead of refusing.
    CCreateAppAccountCommandExecutor executor(false, false, metadata(), QString::fromLatin1(kUser),
                                              QString());
    // Starts as true so that the check below fails if the typist never gets as far as looking at
    // the terminal.
    bool echoed = true;
    const Run done = runOnTerminal(executor, [&](CPseudoTerminal& terminal) {
        // The echo state is read only once the prompt is on the screen, when the executor is
        // waiting for input. Looking earlier could catch the terminal before echo was switched
        // off.
        terminal.readUntil(CCreateAppAccountCommandExecutor::kPasswordPrompt.toUtf8());
        echoed = terminal.echoes();
        terminal.type(QByteArray(kPassword) + "\n");
    });
    EXPECT_EQ(done.result, 0);
    EXPECT_FALSE(echoed);
    // The printed text is the whole terminal screen, so an echoed password would show up in it.
    EXPECT_FALSE(done.printed.contains(QString::fromLatin1(kPassword)));
    EXPECT_TRUE(done.printed.contains("App account successfully created in BMX"));
    EXPECT_TRUE(tokenStored());
}

TEST_F(AppAccountCommandsTest, AQuietRunOnlyLogs) {
    startVnic();
    // With silent set the line goes to the log and not to standard output; the result is the same
    // 0 as in a run that prints.
    const Run done = remove(true);
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.printed, QString());
    EXPECT_TRUE(logMentions("App account does not exist"));
}
