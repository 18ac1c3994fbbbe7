/*
 * Runs the commands that add and clear a client certificate and clear stored credentials, checking
 * what they print and what the controller details record holds afterwards. Tests first set the
 * controller's generation and firmware, as adding a certificate depends on them, then drive the
 * prompts through a pseudo-terminal or run the executor with plain output capture. The commands
 * share the fixture's adapter and local records, so a certificate or login stored by one step is
 * what a later clear removes. Clearing also reads the deploy state, which setDeployState writes
 * beforehand.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "AccessFixture.h"
#include "access/CAddCertificateCommandExecutor.h"
#include "access/CClearBMXCredsCommandExecutor.h"
#include "access/CDeleteCertificateCommandExecutor.h"
#include "command/CCommand.h"
#include "constants/CommandConstants.h"

// ADDCERTIFICATE, CLEARCERTIFICATE and CLEARBMXCREDS against the emulator's
// channel controller and the credential store of the test's root.
class CredentialCommandsTest : public AccessFixture {
protected:
    // Builds the parameter list as the command line would deliver it: one entry whose name
    // attribute marks it as the file and whose value attribute is the path.
    static KIntentList fileParameter(const QString& path) {
        KSharedPtr parameter(new CKIntent());
        parameter->setString(PARAMETER_NAME_ATTRIBUTE, PARAMETER_FILENAME);
        parameter->setString(PARAMETER_VALUE_ATTRIBUTE, path);
        return {parameter};
    }
    // generation 5 at firmware 2.<minor>, on the High Security channel
    void startGeneration5(int minor, const std::string& parts = std::string()) {
        // The channel has to be started before the scenario is applied to it. parts is raw JSON
        // for further top-level members, without braces or a leading comma: with "security": {...}
        // the text becomes {"controller": {...}, "security": {...}}, and without parts just the
        // controller member.
        startChannel(4);
        emulator().apply(bmxemu::parseScenarioText(
            R"({"controller": {"generation": 5, "securityState": 4, "firmwareMajor": 2,
                "firmwareMinor": )" +
            std::to_string(minor) + "}" + (parts.empty() ? std::string() : ", " + parts) + "}"));
    }
    // the certificate's files and the prompts answered: key path, "yes", password
    Run addCertificate(const QString& certificate, const QString& key,
                       const QByteArray& hasPassword, bool silent = false) {
        CAddCertificateCommandExecutor executor(false, silent, metadata(), &adapter(),
                                                fileParameter(certificate));
        // The typist runs in its own thread while the executor blocks on its prompts, and follows
        // the same branches as the executor. Where the executor stops asking, the typist must stop
        // too, or it would wait for a prompt that never comes.
        return runOnTerminal(executor, [&](CPseudoTerminal& terminal) {
            // If the executor gives up before its first prompt, nothing is typed and its own
            // output decides the test.
            if (!terminal.readUntil("Enter private key path :").contains("key path")) {
                return;
            }
            // The blanks around the path are deliberate: the stored key path is later compared
            // with the bare one, so the executor has to trim what was typed.
            terminal.type(QByteArray("  ") + QFile::encodeName(key) + "  \n");
            // With a missing key file the executor fails right after the path and never asks about
            // a password.
            if (!QFile::exists(key)) {
                return;
            }
            terminal.readUntil("(yes/no) :");
            terminal.type(hasPassword + "\n");
            // Case is ignored here because a test answers "Yes" with a capital, which the executor
            // must accept as well.
            if (hasPassword.toLower().contains("yes")) {
                terminal.readUntil("Enter private key password :");
                terminal.type("secret\n");
            }
        });
    }
    void storeCredentials() {
        // An ASSERT in a helper leaves the helper only, and the calling test goes on. The second
        // one reads the record back, so that a later empty user name can be put down to the clear
        // command.
        ASSERT_EQ(
            adapter().importCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)),
            0);
        ASSERT_EQ(stored(QStringLiteral("username")), QString::fromLatin1(kUser));
    }
};

TEST_F(CredentialCommandsTest, ACertificateTheControllerTakesIsStored) {
    QString certificate;
    QString key;
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=agent", certificate, key));
    // The controller is told to accept this very certificate; firmware 2.10 is the lowest that
    // passes the version check.
    startGeneration5(
        10, R"("security": {"clientCertificates": [")" + certificate.toStdString() + R"("]})");
    const Run done = addCertificate(certificate, key, "Yes");
    EXPECT_EQ(done.result, 0);
    EXPECT_TRUE(
        done.printed.contains("Successfully connected to BMX. Use the command orq "
                              "-clearcertificate to clear stored BMX certificate."));
    EXPECT_FALSE(done.printed.contains("secret"));
    EXPECT_EQ(stored(QStringLiteral("certificatepath")), certificate);
    EXPECT_EQ(stored(QStringLiteral("privatekeypath")), key);
    EXPECT_FALSE(stored(QStringLiteral("privatekeypassword")).isEmpty());
    // The key's password must be kept, but not in the form it was typed: not empty above, not the
    // plain text here, and absent from the log below.
    EXPECT_NE(stored(QStringLiteral("privatekeypassword")), QStringLiteral("secret"));
    EXPECT_FALSE(logText().contains(QStringLiteral("secret")));
    // The log shows firmware 2.10 as 2.1, so a search for "2.10" would find nothing.
    EXPECT_TRUE(logMentions("BMX version is 5, 2.1"));

    // and CLEARCERTIFICATE takes it out again, in a finished deploy state
    setDeployState(QStringLiteral("InstallFailed"));
    CDeleteCertificateCommandExecutor clear(false, false, metadata(), &adapter());
    const Run cleared = run(clear);
    EXPECT_EQ(cleared.result, 0);
    EXPECT_EQ(cleared.printed, "Removed BMX certificate details from database.\n");
    // An empty value and not "<no record>": clearing blanks the member and leaves the record
    // itself in place.
    EXPECT_EQ(stored(QStringLiteral("certificatepath")), QString());
}

TEST_F(CredentialCommandsTest, ACertificateTheControllerRefusesFailsAndIsNotStored) {
    QString certificate;
    QString key;
    QString other;
    QString otherKey;
    // made first and moved aside: the files of each certificate have one name
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=other", other, otherKey));
    ASSERT_TRUE(QFile::rename(other, rooted(QStringLiteral("/other.pem"))));
    other = rooted(QStringLiteral("/other.pem"));
    // The second certificate is written under the file names the first one had, which is why other
    // now points to the moved copy.
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=agent", certificate, key));
    // the controller knows another agent's certificate only
    startGeneration5(30,
                     R"("security": {"clientCertificates": [")" + other.toStdString() + R"("]})");
    // The version is high enough and both files exist, so the connection with the certificate is
    // what fails.
    const Run done = addCertificate(certificate, key, "no");
    EXPECT_EQ(done.result, 1);
    EXPECT_TRUE(
        done.printed.contains("BMX connection was unsuccessful. Try again or verify BMX "
                              "is in CAC mode and that this certificate has been "
                              "imported"));
    EXPECT_FALSE(done.printed.contains("Enter private key password :"));
    // No details record exists at all, which shows that the certificate is tried on the controller
    // before anything is written.
    EXPECT_EQ(stored(QStringLiteral("certificatepath")), QStringLiteral("<no record>"));
}

TEST_F(CredentialCommandsTest, TheVersionGateAndMissingFiles) {
    QString certificate;
    QString key;
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=agent", certificate, key));
    // Minor 9 is one below the limit. Read as decimals 2.9 would be larger than 2.10, so this row
    // fails if major and minor are not compared as separate numbers.
    startGeneration5(9);
    CAddCertificateCommandExecutor tooOld(false, false, metadata(), &adapter(),
                                          fileParameter(certificate));
    // Needs no terminal, as the refusal comes before the first prompt.
    Run done = run(tooOld);
    EXPECT_EQ(done.result, CAddCertificateCommandExecutor::kNotSupported);
    EXPECT_EQ(done.printed,
              "Adding certificates is supported only for BMX 5 with version greater than or "
              "equal to 2.10\n");

    emulator().apply(bmxemu::parseScenarioText(
        R"({"controller": {"generation": 5, "securityState": 4, "firmwareMajor": 2, "firmwareMinor": 10}})"));
    CAddCertificateCommandExecutor noFile(false, false, metadata(), &adapter(),
                                          fileParameter(rooted(QStringLiteral("/gone.pem"))));
    done = run(noFile);
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed, "The file " + rooted(QStringLiteral("/gone.pem")) +
                                " is not present in the provided location\n");
    // no parameter at all reads nothing past the list
    CAddCertificateCommandExecutor noParameter(false, true, metadata(), &adapter(), {});
    // The executor is silent, so the empty output says nothing about the cause; the result of 1 is
    // what counts.
    done = run(noParameter);
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed, QString());

    // The certificate exists this time and the key does not, so the complaint comes after the key
    // path was typed.
    const Run noKey = addCertificate(certificate, rooted(QStringLiteral("/gone.key")), "no");
    EXPECT_EQ(noKey.result, 1);
    EXPECT_TRUE(noKey.printed.contains("The file " + rooted(QStringLiteral("/gone.key")) +
                                       " is not present in the provided location"));
}

TEST_F(CredentialCommandsTest, ANewestControllerGivesNoVersion) {
    startVnic();
    // the client exists with the detected type 7
    adapter().setBMXCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    // The path names no existing file, yet no missing-file line appears: the version is asked for
    // before the file is looked at.
    CAddCertificateCommandExecutor executor(false, false, metadata(), &adapter(),
                                            fileParameter(rooted(QStringLiteral("/x"))));
    const Run done = run(executor);
    EXPECT_EQ(done.result, CAddCertificateCommandExecutor::kNotSupported);
    // The executor is not silent, so this shows that the failed version query is reported through
    // the log alone.
    EXPECT_EQ(done.printed, QString());
    EXPECT_TRUE(logMentions("Failed to get BMX version"));
}

TEST_F(CredentialCommandsTest, ClearingCredentialsWaitsForTheDeploy) {
    startGeneration5(10);
    // nothing stored yet
    CClearBMXCredsCommandExecutor first(false, false, metadata());
    // With no credentials stored, clearing is a failure, unlike deleting an app account that does
    // not exist.
    Run done = run(first);
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed, "Unable to remove BMX credentials from database.\n");

    storeCredentials();
    // The mixed spellings show that the state is compared without regard to case. The finished
    // state has to come last, as it empties the record that the refused rows still check.
    struct {
        const char* state;
        bool refused;
    } const rows[] = {
        {"installing", true}, {"Staging", true}, {"ACTIVATING", true}, {"Installed", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        setDeployState(QString::fromLatin1(row.state));
        CClearBMXCredsCommandExecutor clear(false, false, metadata());
        done = run(clear);
        if (row.refused) {
            EXPECT_EQ(done.result, 1);
            // The line repeats the state as it was written to the record, so "ACTIVATING" stays in
            // capitals.
            EXPECT_EQ(done.printed, "Current deploy status is " + QString::fromLatin1(row.state) +
                                        ". BMX credentials cannot be cleared in this state\n");
            EXPECT_EQ(stored(QStringLiteral("username")), QString::fromLatin1(kUser));
        } else {
            EXPECT_EQ(done.result, 0);
            EXPECT_EQ(done.printed, "Removed BMX credentials from database.\n");
            EXPECT_EQ(stored(QStringLiteral("username")), QString());
            EXPECT_EQ(stored(QStringLiteral("password")), QString());
        }
    }
    // CLEARCERTIFICATE is held back the same way
    setDeployState(QStringLiteral("Installing"));
    // No certificate was stored in this test; the deploy state alone brings the refusal.
    CDeleteCertificateCommandExecutor clear(false, false, metadata(), &adapter());
    done = run(clear);
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.printed,
              "Current deploy status is Installing. BMX certificates cannot be cleared in this "
              "state\n");
}
