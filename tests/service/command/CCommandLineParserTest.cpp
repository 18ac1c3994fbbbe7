#include <gtest/gtest.h>

#include <memory>

#include "COrqTest.h"
#include "CommandTestSupport.h"
#include "ServiceLogTest.h"
#include "command/CCommandLineParser.h"
#include "command/CommandIndex.h"
#include "global/CGlobal.h"

namespace {

class CCommandLineParserTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        CGlobal::s_isESXi700 = false;
    }
    void TearDown() override {
        CGlobal::s_isESXi700 = false;
        COrqTest::TearDown();
    }

    // "INDEX NAME rows" of the accepted command, or "refused"
    static QString parse(CCommandLineParser& parser, const QString& text) {
        if (!parser.parse(text)) {
            return QStringLiteral("refused");
        }
        const KSharedPtr record = parser.getCommands();
        if (record == nullptr) {
            return QStringLiteral("no record");
        }
        bool ok = false;
        QString result = QString::number(record->getLongLong(COMMAND_INDEX_ATTRIBUTE, &ok)) +
                         QLatin1Char(' ') + record->getString(COMMAND_NAME_ATTRIBUTE, &ok);
        const QStringList rows = recordRows(record);
        if (!rows.isEmpty()) {
            result += QLatin1Char(' ') + rows.join(QLatin1Char('|'));
        }
        return result;
    }
};

}  // namespace

TEST_F(CCommandLineParserTest, CommandTexts) {
    struct Case {
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {"-status", "2 STATUS"},
        {"/Status", "2 STATUS"},
        {"-STATUS", "2 STATUS"},
        {"-?", "1 ?"},
        {"/?", "1 ?"},
        {"/help", "1 HELP"},
        {"-set mode=autostage", "6 SET MODE=autostage"},
        {"-set   mode=autostage", "6 SET MODE=autostage"},
        {"-deploy simulate  noautoverify", "refused"},
        {"-deploy noautoverify", "4 DEPLOY NOAUTOVERIFY="},
        {"-deployreboot", "5 DEPLOYREBOOT"},
        {"-stage", "3 STAGE"},
        {"-importconfigfrombpk", "23 IMPORTCONFIGFROMBPK"},
        {"-exportconfig", "8 EXPORTCONFIG FILENAME="},
        {"-register", "9 REGISTER"},
        {"-deregister", "10 DEREGISTER"},
        {"-clearstaging", "11 CLEARSTAGING"},
        {"-activate force", "12 ACTIVATE FORCE="},
        {"-stop", "13 STOP"},
        {"-start", "14 START"},
        {"-version short", "15 VERSION short="},
        {"-deployfinish orqreturncode=0", "16 DEPLOYFINISH ORQRETURNCODE=0"},
        {"-verify", "17 VERIFY"},
        {"-isselfupdate", "19 ISSELFUPDATE"},
        {"-configure options=bios", "20 CONFIGURE OPTIONS=bios"},
        {"-clearbmxcreds", "26 CLEARBMXCREDS"},
        {"-clearcertificate", "28 CLEARCERTIFICATE"},
        {"appaccount create -u admin -p s3cret", "30 CREATE -U=admin|-P=s3cret"},
        {"-create -u admin -p s3cret", "30 CREATE -U=admin|-P=s3cret"},
        {"APPACCOUNT Delete", "29 DELETE"},
        {"appaccount status", "2 STATUS"},
        {"appaccounts delete", "29 DELETE"},
        // refused forms
        {"", "refused"},
        {"status", "refused"},
        {" -status", "refused"},
        {"--status", "refused"},
        {"-", "refused"},
        {"- status", "refused"},
        {"appaccount", "refused"},
        {"appaccount  create -u a -p b", "refused"},
        {"appacc create", "refused"},
        {"-status -version", "refused"},
        {"-help topic", "refused"},
        {"-bogus", "refused"},
        {"-queuedupdate", "refused"},
        {"-create", "refused"},
    };
    for (const Case& c : cases) {
        CCommandLineParser parser(nullptr);
        EXPECT_EQ(parse(parser, QString::fromUtf8(c.text)), QString::fromUtf8(c.result)) << c.text;
    }
}

TEST_F(CCommandLineParserTest, CommandTableHoldsEveryCommandWord) {
    CCommandLineParser parser(nullptr);
    const QHash<QString, int>& table = parser.commandTable();
    // 26 command words of the index table and "?"
    EXPECT_EQ(table.size(), 27);
    for (int unassigned : {18, 21, 24, 25}) {
        EXPECT_FALSE(table.values().contains(unassigned)) << unassigned;
    }
    EXPECT_EQ(table.value(QStringLiteral("?")), CommandIndex::HELP);
    EXPECT_EQ(table.value(QStringLiteral("CREATE")), CommandIndex::CREATE);
    EXPECT_EQ(table.value(QStringLiteral("IMPORTKEYS")), CommandIndex::IMPORTKEYS);
}

// Every part of the agent names a command by these numbers: each command
// word pinned to its index.
TEST_F(CCommandLineParserTest, CommandWordsPinTheirIndexes) {
    const QHash<QString, int> words = {
        {"HELP", 1},
        {"?", 1},
        {"STATUS", 2},
        {"STAGE", 3},
        {"DEPLOY", 4},
        {"DEPLOYREBOOT", 5},
        {"SET", 6},
        {"IMPORTCONFIG", 7},
        {"EXPORTCONFIG", 8},
        {"REGISTER", 9},
        {"DEREGISTER", 10},
        {"CLEARSTAGING", 11},
        {"ACTIVATE", 12},
        {"STOP", 13},
        {"START", 14},
        {"VERSION", 15},
        {"DEPLOYFINISH", 16},
        {"VERIFY", 17},
        {"ISSELFUPDATE", 19},
        {"CONFIGURE", 20},
        {"IMPORTKEYS", 22},
        {"IMPORTCONFIGFROMBPK", 23},
        {"CLEARBMXCREDS", 26},
        {"ADDCERTIFICATE", 27},
        {"CLEARCERTIFICATE", 28},
        {"DELETE", 29},
        {"CREATE", 30},
    };
    CCommandLineParser parser(nullptr);
    EXPECT_EQ(parser.commandTable(), words);
}

TEST_F(CCommandLineParserTest, CommandRecordOutlivesTheParserAndLaterParses) {
    KSharedPtr record;
    {
        CCommandLineParser parser(nullptr);
        EXPECT_EQ(parser.getCommands(), nullptr);
        ASSERT_TRUE(parser.parse(QStringLiteral("-set mode=ondemand")));
        record = parser.getCommands();
        ASSERT_NE(record, nullptr);

        // a refusal before the table lookup leaves the accepted command
        EXPECT_FALSE(parser.parse(QStringLiteral("status")));
        EXPECT_NE(parser.getCommands(), nullptr);
        EXPECT_FALSE(parser.parse(QStringLiteral("-nosuchcommand")));
        EXPECT_NE(parser.getCommands(), nullptr);
        // a refusal by the validator re-initialised the command
        EXPECT_FALSE(parser.parse(QStringLiteral("-status force")));
        EXPECT_EQ(parser.getCommands(), nullptr);
        ASSERT_TRUE(parser.parse(QStringLiteral("-status")));
        bool ok = false;
        EXPECT_EQ(parser.getCommands()->getString(COMMAND_NAME_ATTRIBUTE, &ok),
                  QStringLiteral("STATUS"));
    }
    bool ok = false;
    EXPECT_EQ(record->getString(COMMAND_NAME_ATTRIBUTE, &ok), QStringLiteral("SET"));
    EXPECT_EQ(recordRows(record), QStringList{"MODE=ondemand"});
}

TEST_F(CCommandLineParserTest, ESXi700RefusesServiceControlWords) {
    CGlobal::s_isESXi700 = true;
    CCommandLineParser parser(nullptr);
    for (const char* text : {"-register", "/stop", "-START"}) {
        EXPECT_EQ(parse(parser, QString::fromUtf8(text)), QStringLiteral("refused")) << text;
    }
    EXPECT_EQ(parse(parser, QStringLiteral("-deregister")), QStringLiteral("10 DEREGISTER"));
    CGlobal::s_isESXi700 = false;
}

namespace {

class CCommandLineParserLogTest : public ServiceLogTest {};

}  // namespace

TEST_F(CCommandLineParserLogTest, NoLogLineShowsAPassword) {
    const QString password = QStringLiteral("Sup3rS3cret");
    const QStringList texts = {
        QStringLiteral("-deploy BMXUSERNAME=admin BMXPASSWORD=%1"),
        QStringLiteral("-deploy BMXUSERNAME=admin BMXPASSWORD %1"),
        QStringLiteral("-deploy BMXUSERNAME=admin BMXPASSWORD= %1"),
        QStringLiteral("appaccount create -u admin -p %1"),
        QStringLiteral("appaccount create -u admin -p  %1"),
        QStringLiteral("-create -u admin -P %1 extra"),
        QStringLiteral("-deployfinish -p %1 orqreturncode=1"),
        QStringLiteral("-deployfinish BMXPASSWORD=%1"),
        QStringLiteral("-bmxpassword=%1"),
        QStringLiteral("bmxpassword=%1"),
        QStringLiteral("-set bmxusername=admin bmxpassword=%1 mode=never"),
        QStringLiteral("-status 'BMXPASSWORD=two %1'"),
        QStringLiteral("-set baselineuri=https://admin:%1@host/b.iso"),
    };
    for (const QString& text : texts) {
        CCommandLineParser parser(nullptr);
        testing::internal::CaptureStdout();
        parser.parse(text.arg(password));
        testing::internal::GetCapturedStdout();
    }
    const QString log = logText();
    EXPECT_FALSE(log.contains(password, Qt::CaseInsensitive)) << log.toStdString();
    EXPECT_FALSE(syslogText().contains(password, Qt::CaseInsensitive));
    // the lines are there, with the mask in place of the password
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Command without EXE name: -deploy BMXUSERNAME=admin BMXPASSWORD=<********>\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(
        QStringLiteral("Command without EXE name: appaccount create -u admin -p <********>\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Inside validateParametersInstallFinishCommand rest of the command -p <********> "
        "orqreturncode=1\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Parameter name <********>\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Command BMXPASSWORD=<********> is invalid\n")));
}

// Argument lists as a shell hands them over (no quote characters left),
// joined by single blanks as the command runner joins them; the password
// holds blanks, "=", "@" and quotes. No piece of it reaches the log, in the
// parser's lines or in the argument list as the runner logs it.
TEST_F(CCommandLineParserLogTest, PasswordsAsAShellHandsThemOverNeverReachTheLog) {
    const QString password = QStringLiteral("Zq1 Zq2=Zq3@Zq4 'Zq5\"");
    const QStringList pieces = {"Zq1", "Zq2", "Zq3", "Zq4", "Zq5"};
    const QList<QStringList> argumentLists = {
        {"-deploy", "BMXUSERNAME=admin", "BMXPASSWORD=" + password, "simulate"},
        {"-deploy", "BMXPASSWORD", password, "noautoverify"},
        {"-deploy", "BMXPASSWORD=", password},
        {"-status", "BMXPASSWORD", "=", password},
        {"-status", "bmxPassword=" + password, "serversettings"},
        {"-set", "bmxusername=admin", "bmxpassword=" + password, "mode=autostage"},
        {"appaccount", "create", "-u", "admin", "-p", password},
        {"-create", "-u", "admin", "-P", password},
        {"-create", "-p=" + password},
        {"-p=" + password},
        {"/p=" + password},
        {"appaccount", "-p=" + password},
        {"-deployfinish", "-p", password, "orqreturncode=1"},
        {"-set", "baselineuri=https://admin:Zq1@Zq2@host/b.iso"},
    };
    for (const QStringList& arguments : argumentLists) {
        CCommandLineParser parser(nullptr);
        testing::internal::CaptureStdout();
        parser.parse(arguments.join(QLatin1Char(' ')));
        testing::internal::GetCapturedStdout();
        const QString listed = CGlobal::maskSecrets(arguments);
        for (const QString& piece : pieces) {
            EXPECT_FALSE(listed.contains(piece)) << listed.toStdString();
        }
    }
    const QString log = logText();
    for (const QString& piece : pieces) {
        EXPECT_FALSE(log.contains(piece)) << piece.toStdString() << " in\n" << log.toStdString();
        EXPECT_FALSE(syslogText().contains(piece));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Command P=<********> is invalid\n")))
        << log.toStdString();
}

TEST_F(CCommandLineParserLogTest, RefusalLogLinesInOrder) {
    struct Case {
        const char* text;
        QStringList lines;
    };
    const Case cases[] = {
        {"", {"[DEBUG]", "Command without EXE name:", "[INFO]", "No command provided\n"}},
        {"status",
         {"Command without EXE name: status\n", "Command status is invalid\n",
          "at the end of the parseSingleCommand status is false\n"}},
        {"- status",
         {"Command without EXE name: - status\n", "Command  is invalid\n",
          "at the end of the parseSingleCommand status is false\n"}},
        {"-status force",
         {"Command without EXE name: -status force\n",
          "Inside the validate parameter check for status\n",
          "at the end of the parseSingleCommand status is false\n"}},
    };
    for (const Case& c : cases) {
        const int start = logText().size();
        CCommandLineParser parser(nullptr);
        EXPECT_FALSE(parser.parse(QString::fromUtf8(c.text)));
        const QString written = logText().mid(start);
        int pos = 0;
        for (const QString& line : c.lines) {
            const int found = written.indexOf(line, pos);
            EXPECT_GE(found, 0) << c.text << ": " << line.toStdString() << " in\n"
                                << written.toStdString();
            pos = found < 0 ? pos : found + line.size();
        }
    }
}

// the reason of the last refusal, and none once a command is accepted or
// refused without one
TEST_F(CCommandLineParserTest, TheRefusalReasonIsThatOfTheLastCommand) {
    CCommandLineParser parser(nullptr);
    const QString missing = rooted(QStringLiteral("/no-such"));
    EXPECT_FALSE(parser.parse(QStringLiteral("-importkeys dir=") + missing));
    EXPECT_EQ(parser.refusalReason(), QStringLiteral("No file or folder exists at ") + missing);
    EXPECT_FALSE(parser.parse(QStringLiteral("-nosuchcommand")));
    EXPECT_EQ(parser.refusalReason(), QString());
    EXPECT_FALSE(parser.parse(QStringLiteral("-importconfig ") + missing));
    EXPECT_FALSE(parser.refusalReason().isEmpty());
    EXPECT_TRUE(parser.parse(QStringLiteral("-status")));
    EXPECT_EQ(parser.refusalReason(), QString());
}
