// The controller credentials of a command line against the emulator's
// virtual-NIC controller and its accounts, and the system-details table.
#include <gtest/gtest.h>

#include "ApplicationFixture.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "constants/CommandConstants.h"

namespace {

// Runs handleBMXCredentials on hand-built parameter lists and checks four things: the return
// value, the printed text, what is left in the list and what reached the stored record. The
// fixture supplies the emulated controller, the accounts and the stored values. A test that needs
// the controller starts it before the call, because the call may try the pair against it. The list
// is changed in place, so its contents are checked only after the call. The last test stands apart
// and checks only the text of the details table.
const QString kSaved = QStringLiteral(
    "Successfully saved BMX credentials. Use the command orq -clearbmxcreds to clear stored BMX "
    "credentials.");
const QString kRefused =
    QStringLiteral("BMX cannot be accessed with the username and password supplied.");
// The trailing space belongs to the prompt. These are bytes because the terminal test waits for
// them in the raw output.
const QByteArray kPasswordPrompt = "Provide BMX password for BMX username: ";

class CredentialsTest : public ApplicationFixture {
protected:
    static KSharedPtr parameter(const QString& name, const QString& value) {
        KSharedPtr record(new CKIntent());
        record->setString(PARAMETER_NAME_ATTRIBUTE, name);
        record->setString(PARAMETER_VALUE_ATTRIBUTE, value);
        return record;
    }
    // Keeps the list's order, so a comparison shows both which parameters are left and how they
    // are ordered.
    static QStringList names(const KIntentList& list) {
        QStringList found;
        for (const KSharedPtr& record : list) {
            found << record->getString(PARAMETER_NAME_ATTRIBUTE, nullptr);
        }
        return found;
    }
    // the controller asks the first read of its managers for a session, as
    // a controller reached over the virtual NIC does
    void startVnicAskingForALogin() {
        startVnic(R"("faults": [{"on": "request", "method": "GET", "path": "/redfish/v1/Managers*",
                                 "answer": "status", "status": 401}])");
    }
    // result: 1 when the command's credentials were kept (as they should)
    Run handle(int index, KIntentList& list, bool supportedPlatform = true) {
        // The capture must begin before the call and be collected after it, so printed holds this
        // one call's output and nothing from an earlier one.
        testing::internal::CaptureStdout();
        const bool kept =
            CKXTOOLSApplication::handleBMXCredentials(context(supportedPlatform), index, list);
        return {kept ? 1 : 0, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }
};

TEST_F(CredentialsTest, SetStoresCredentialsTheControllerAccepts) {
    startVnicAskingForALogin();
    // The mixed case is deliberate: both credential names must be recognised whatever their case,
    // and the unrelated parameter between them must survive.
    KIntentList list{parameter("bmxusername", kUser), parameter("POLLINGINTERVALINMINUTES", "30"),
                     parameter("BmxPassword", kPassword)};
    const Run done = handle(CommandIndex::SET, list);
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed.trimmed(), kSaved);
    // The credential parameters are taken out of the list, and the rest stays for the command
    // itself.
    EXPECT_EQ(names(list), QStringList{"POLLINGINTERVALINMINUTES"});
    EXPECT_EQ(stored(QStringLiteral("username")), QString::fromLatin1(kUser));
    // A successful save must not leave the password in the log.
    EXPECT_FALSE(logText().contains(QString::fromLatin1(kPassword)));
}

TEST_F(CredentialsTest, SetStoresNothingTheControllerRefusesOrThatIsNotNeeded) {
    startVnicAskingForALogin();
    KIntentList refused{parameter("BMXUSERNAME", kUser), parameter("BMXPASSWORD", "wrong")};
    const Run refusedRun = handle(CommandIndex::SET, refused);
    EXPECT_EQ(refusedRun.result, 0);
    EXPECT_EQ(refusedRun.printed.trimmed(), kRefused);
    // the refused pair is not what the run logs in with
    QString held;
    QString heldPassword;
    adapter().getBMXCredentials(held, heldPassword);
    EXPECT_NE(heldPassword, QStringLiteral("wrong"));
    // A refused pair is taken out of the list as well, so an empty list does not mean success;
    // only the result tells the two apart.
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_NE(stored(QStringLiteral("username")), QString::fromLatin1(kUser));

    // This pair is the valid one, so only the unsupported platform can keep it from being stored.
    KIntentList unsupported{parameter("BMXUSERNAME", kUser), parameter("BMXPASSWORD", kPassword)};
    EXPECT_EQ(handle(CommandIndex::SET, unsupported, false).printed.trimmed(),
              QStringLiteral("Credentials not required on this system."));
    EXPECT_NE(stored(QStringLiteral("username")), QString::fromLatin1(kUser));

    // another command logs in for the run and prints nothing
    KIntentList status{parameter("BMXUSERNAME", kUser), parameter("BMXPASSWORD", kPassword)};
    EXPECT_TRUE(handle(CommandIndex::STATUS, status).printed.isEmpty());
    // Read back from the adapter, since a command other than SET prints nothing that would show
    // the login was taken.
    QString user;
    QString password;
    adapter().getBMXCredentials(user, password);
    EXPECT_EQ(user, QString::fromLatin1(kUser));
}

TEST_F(CredentialsTest, AUserNameWithoutPasswordAsksOnceWithoutEcho) {
    startVnic();
    KIntentList list{parameter("BMXUSERNAME", kUser)};
    // Starts as true so that the test fails if the terminal side never gets as far as reading the
    // echo state.
    bool echoed = true;
    const Run done = runOnTerminal(
        [&] {
            CKXTOOLSApplication::handleBMXCredentials(context(), CommandIndex::SET, list);
            return 0;
        },
        [&](CPseudoTerminal& terminal) {
            // Wait for the prompt before looking at the echo state; an earlier look could see the
            // terminal before the password read has changed it.
            terminal.readUntil(kPasswordPrompt);
            echoed = terminal.echoes();
            // The spaces around the password are part of the input, and the run must still end
            // with the saved message.
            terminal.type(QByteArray("  ") + kPassword + "  \n");
        });
    EXPECT_FALSE(echoed);
    EXPECT_EQ(done.printed.count(QString::fromLatin1(kPasswordPrompt)), 1);
    EXPECT_FALSE(done.printed.contains(QString::fromLatin1(kPassword)));
    EXPECT_TRUE(done.printed.contains(kSaved)) << done.printed.toStdString();
}

// A value the run does not use is named and fails the command: a password
// without a user name, a blank user name, a certificate file that is not
// there (which asks nothing).
TEST_F(CredentialsTest, AValueNotTakenIsNamed) {
    // Each row gives the command, its parameters and the exact output: one line per value not
    // taken, in the order given. In the last row the pair is accepted, so only the certificate is
    // named, yet the command still fails.
    const struct {
        const char* name;
        int index;
        KIntentList list;
        QString printed;
    } rows[] = {
        {"a password alone and a missing certificate", CommandIndex::STATUS,
         KIntentList{parameter("BMXPASSWORD", kPassword),
                     parameter("BMXCERTIFICATE", rooted("/missing.pem"))},
         "Value given for BMXPASSWORD was not taken\n"
         "Value given for BMXCERTIFICATE was not taken\n"},
        {"a blank pair", CommandIndex::SET,
         KIntentList{parameter("BMXUSERNAME", ""), parameter("BMXPASSWORD", "")},
         "Value given for BMXUSERNAME was not taken\n"
         "Value given for BMXPASSWORD was not taken\n"},
        {"a missing certificate beside a pair", CommandIndex::STATUS,
         KIntentList{parameter("BMXUSERNAME", kUser), parameter("BMXPASSWORD", kPassword),
                     parameter("BMXCERTIFICATE", rooted("/missing.pem"))},
         "Value given for BMXCERTIFICATE was not taken\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows are const and the call empties its list, so it works on a copy.
        KIntentList list = row.list;
        const Run done = handle(row.index, list);
        EXPECT_EQ(done.result, 0);
        EXPECT_TRUE(list.isEmpty());
        // Compared without trimming, so the line ends and the absence of any other output count
        // too.
        EXPECT_EQ(done.printed, row.printed);
        EXPECT_NE(stored(QStringLiteral("username")), QString::fromLatin1(kUser));
    }
}

TEST_F(CredentialsTest, TheSystemDetailsAreAFramedTableAHundredColumnsWide) {
    const QString text = CKXTOOLSApplication::systemDetailsText(
        true, 5, 2.5f, true, QStringLiteral("VMware ESXi"), QStringLiteral("8.0.2"));
    QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(0), QStringLiteral("OS and BMX details:"));
    EXPECT_EQ(lines.at(1), QString(100, QLatin1Char('-')));
    const QString rows = lines.at(2);
    // The four rows and the closing rule follow each other without line breaks: 4 * 100 + 100 =
    // 500 characters. The slices below rely on this length, so a mismatch ends the test here.
    ASSERT_EQ(rows.size(), 500);
    const QStringList expected = {"|          BMX Type: BMX5", "|          Firmware Version: 2.50",
                                  "|          OS Name: VMware ESXi",
                                  "|          OS Version: 8.0.2"};
    for (int i = 0; i < 4; ++i) {
        const QString row = rows.mid(i * 100, 100);
        // The first text has 25 characters, so 74 spaces fill it to 99 and the bar lands in column
        // 100. Trimming removes nothing from a row framed by bars at both ends.
        EXPECT_EQ(row.trimmed(), expected.at(i) + QString(99 - expected.at(i).size(), ' ') + "|");
        EXPECT_TRUE(row.endsWith(QLatin1Char('|')));
    }
    EXPECT_EQ(rows.mid(400), QString(100, QLatin1Char('-')));

    // Without the controller part only the two OS rows remain, with two bars each, hence 4.
    EXPECT_EQ(CKXTOOLSApplication::systemDetailsText(false, 0, 0, true, "ESXi", "7.0.3").count('|'),
              4);
    // With both parts switched off there is no heading or rule either, even though a type and a
    // version are passed.
    EXPECT_TRUE(CKXTOOLSApplication::systemDetailsText(false, 7, 1.0f, false, "", "").isEmpty());
}

}  // namespace
