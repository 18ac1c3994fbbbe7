/*
 * Checks how SET options are validated: the value check for one option id, the tables from option
 * name to id, and whole SET texts run through a CCommand. The value cases call validateOptionValue
 * directly and compare the verdict, the value afterwards and the console output. The SET cases go
 * through validateParameters and read the record back as NAME=value@id rows. Console output is
 * captured around the calls, and each capture is closed before the next begins, since gtest allows
 * one stdout capture at a time.
 */
#include <gtest/gtest.h>

#include "COrqTest.h"
#include "CommandTestSupport.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "constants/OptionId.h"

namespace {

// The refusal texts are compared in full, so a changed word or bound fails the tests. The line end
// is left out here and added where the expected output is put together.
const char kRange2to1440[] = "Invalid options: Value given is out of range (2-1440)";
const char kRange60to3600[] = "Invalid options: Value given is out of range (60-3600)";
const char kRange0to10[] = "Invalid options: Value given is out of range (0-10)";
const char kMode[] =
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
const char kStagingDirectory[] = "Invalid options: Staging directory path cannot be empty";
const char kForce[] =
    "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None";
const char kTrueFalse[] = "Invalid options: Supported values are true or false";
const char kOptional[] = "Invalid options: Supported values are SNMP, VBX, WBEM, or None";
const char kAction[] =
    "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded";
const char kRebootMessage[] =
    "Invalid options: Maximum allowed length for rebootmessage is 256 characters";
// Expected from the SET command alone: validateOptionValue accepts the same kind of message, as
// the REBOOTMESSAGE case with an escape character shows.
const char kRebootMessageControl[] =
    "Invalid options: rebootmessage cannot hold control characters";
const char kBaselineUri[] =
    "Invalid options: Baselineuri value must start with http/https and end with .iso";

// One call of validateOptionValue, which takes the value by reference and may change it.
struct OptionCase {
    int id;
    QString value;
    bool accepted;
    QString after;    // the value afterwards
    QString printed;  // what reaches the console
};

OptionCase pass(int id, const QString& value) {
    return {id, value, true, value, QString()};
}
// Accepted, but normalised in place: "all,firmware" goes in and "ALL" comes back.
OptionCase rewrite(int id, const QString& value, const QString& after) {
    return {id, value, true, after, QString()};
}
// A refusal must leave the value as it was. A null message stands for a refusal that prints
// nothing, as with INSTALLSTAGEOCCURREDMODE and "Deployed".
OptionCase fail(int id, const QString& value, const char* message) {
    return {id, value, false, value,
            message == nullptr ? QString() : QString::fromUtf8(message) + QLatin1Char('\n')};
}

class CCommandOptionsTest : public COrqTest {
protected:
    // SET on text: the built rows with their indexes, or "refused"; printed
    // receives the console output
    static QString set(const QString& text, QString* printed = nullptr) {
        CCommand command(CommandIndex::SET, QStringLiteral("SET"), text, nullptr);
        testing::internal::CaptureStdout();
        const bool ok = command.validateParameters();
        // Ends the capture before an expectation can fail, so that gtest's own failure report is
        // not swallowed as command output.
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        if (printed != nullptr) {
            *printed = out;
        }
        if (!ok) {
            EXPECT_FALSE(isBuilt(command.commandRecord()));
            return QStringLiteral("refused");
        }
        // The flag adds the option id to each row, so "mode=autostage" reads "MODE=autostage@2".
        return recordRows(command.commandRecord(), true).join(QLatin1Char('|'));
    }
};

}  // namespace

TEST_F(CCommandOptionsTest, OptionValuesWithTheirRefusalTexts) {
    const QString long256(256, QLatin1Char('m'));
    const QString long257(257, QLatin1Char('m'));
    // Ranges include both ends: 2 and 1440 pass, 1 and 1441 do not. Words match in any case, but
    // blanks count, so "ondemand " and "firmware, software" are refused. In a FORCE list, ALL
    // swallows the other entries only when they are valid too: "all,firmware" becomes "ALL", while
    // "all,bogus" is refused. ACTION keeps "yes" as typed, whereas REBOOTALLOWED turns it into
    // "True".
    const OptionCase cases[] = {
        pass(OptionId::POLLINGINTERVALINMINUTES, "2"),
        pass(OptionId::POLLINGINTERVALINMINUTES, "1440"),
        fail(OptionId::POLLINGINTERVALINMINUTES, "1", kRange2to1440),
        fail(OptionId::POLLINGINTERVALINMINUTES, "1441", kRange2to1440),
        fail(OptionId::POLLINGINTERVALINMINUTES, "ten", kRange2to1440),
        pass(OptionId::MODE, "autodeployreboot"),
        pass(OptionId::MODE, "OnDemand"),
        pass(OptionId::MODE, "AUTOSTAGE"),
        pass(OptionId::MODE, "autodeploy"),
        fail(OptionId::MODE, "ondemand ", kMode),
        fail(OptionId::MODE, "", kMode),
        pass(OptionId::STAGINGDIRECTORY, "/var/tmp/orq"),
        fail(OptionId::STAGINGDIRECTORY, "", kStagingDirectory),
        pass(OptionId::FORCE, "firmware,software"),
        rewrite(OptionId::FORCE, "all,firmware", "ALL"),
        rewrite(OptionId::FORCE, "all", "ALL"),
        pass(OptionId::FORCE, "none"),
        fail(OptionId::FORCE, "firmware, software", kForce),
        fail(OptionId::FORCE, "", kForce),
        fail(OptionId::FORCE, "all,bogus", kForce),
        pass(OptionId::IGNOREWARNINGS, "True"),
        fail(OptionId::IGNOREWARNINGS, "yes", kTrueFalse),
        pass(OptionId::OPTIONALCOMPONENTS, "snmp,wbem"),
        pass(OptionId::OPTIONALCOMPONENTS, "VBX"),
        fail(OptionId::OPTIONALCOMPONENTS, "snmp,", kOptional),
        fail(OptionId::OPTIONALCOMPONENTS, "", kOptional),
        pass(OptionId::ACTION, "yes"),
        pass(OptionId::ACTION, "No"),
        pass(OptionId::ACTION, "ifneeded"),
        pass(OptionId::ACTION, "Always"),
        pass(OptionId::ACTION, "NEVER"),
        fail(OptionId::ACTION, "sometimes", kAction),
        pass(OptionId::REBOOTMESSAGE, long256),
        pass(OptionId::REBOOTMESSAGE, ""),
        fail(OptionId::REBOOTMESSAGE, long257, kRebootMessage),
        // the controller's documents keep the length test alone
        pass(OptionId::REBOOTMESSAGE, "a\x1b[2Jb\n"),
        fail(OptionId::REBOOTDELAY, "59", kRange60to3600),
        pass(OptionId::REBOOTDELAY, "60"),
        pass(OptionId::REBOOTDELAY, "3600"),
        fail(OptionId::REBOOTDELAY, "3601", kRange60to3600),
        pass(OptionId::BASELINEURI, "none"),
        pass(OptionId::BASELINEURI, "https://host/bundle.ISO"),
        pass(OptionId::BASELINEURI, "HTTP://host/b.iso"),
        fail(OptionId::BASELINEURI, "ftp://host/b.iso", kBaselineUri),
        fail(OptionId::BASELINEURI, "http://host/b.img", kBaselineUri),
        fail(OptionId::BASELINEURI, "", kBaselineUri),
        pass(OptionId::SAVELOGS, "false"),
        fail(OptionId::SAVELOGS, "0", kTrueFalse),
        pass(OptionId::STAGERETRYCOUNT, "0"),
        pass(OptionId::STAGERETRYCOUNT, "10"),
        pass(OptionId::STAGERETRYCOUNT, "many"),
        fail(OptionId::STAGERETRYCOUNT, "11", kRange0to10),
        fail(OptionId::STAGERETRYCOUNT, "-1", kRange0to10),
        pass(OptionId::TPMBYPASSFLAG, "TRUE"),
        fail(OptionId::TPMBYPASSFLAG, "on", kTrueFalse),
        pass(OptionId::INSTALLSTAGEOCCURREDMODE, ""),
        pass(OptionId::INSTALLSTAGEOCCURREDMODE, "none"),
        pass(OptionId::INSTALLSTAGEOCCURREDMODE, "stagedinautobmxqueuedmode"),
        fail(OptionId::INSTALLSTAGEOCCURREDMODE, "Deployed", nullptr),
        rewrite(OptionId::REBOOTALLOWED, "yes", "True"),
        rewrite(OptionId::REBOOTALLOWED, "No", "False"),
        pass(OptionId::REBOOTALLOWED, "true"),
        pass(OptionId::REBOOTALLOWED, "FALSE"),
        fail(OptionId::REBOOTALLOWED, "maybe", kTrueFalse),
        pass(OptionId::ENABLEBMXQUEUEDUPDATES, "false"),
        fail(OptionId::ENABLEBMXQUEUEDUPDATES, "", kTrueFalse),
        // ids without a check, a negative one included
        pass(0, ""),
        pass(-5, "x"),
        pass(30, ""),
    };
    for (const OptionCase& c : cases) {
        // The call may write to its argument, so it works on a copy and c.value stays intact for
        // the second run.
        QString value = c.value;
        testing::internal::CaptureStdout();
        const bool accepted = CCommand::validateOptionValue(c.id, value, false);
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        EXPECT_EQ(accepted, c.accepted) << c.id << " '" << qPrintable(c.value) << "'";
        EXPECT_EQ(value, c.after) << c.id << " '" << qPrintable(c.value) << "'";
        EXPECT_EQ(printed, c.printed) << c.id << " '" << qPrintable(c.value) << "'";

        // quiet: the same answer, nothing on the console
        QString quietValue = c.value;
        // The quiet run starts from the original input again. Reusing the first copy would test
        // "True" where the case says "yes".
        testing::internal::CaptureStdout();
        EXPECT_EQ(CCommand::validateOptionValue(c.id, quietValue, true), c.accepted);
        EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
    }
    // These ids accept even an empty value: the ten internal options, and 25, 26 and 28 from the
    // settable table.
    for (int id : {14, 15, 16, 17, 18, 19, 20, 22, 25, 26, 27, 28, 29}) {
        QString empty;
        EXPECT_TRUE(CCommand::validateOptionValue(id, empty, false)) << id;
    }
}

// The setters choose by these numbers: each name pinned to its id, in its table.
TEST_F(CCommandOptionsTest, OptionNamesPinTheirIds) {
    // Written as plain numbers rather than OptionId constants, so that renumbering the constants
    // and the table together still fails.
    const QHash<QString, int> settable = {
        {"POLLINGINTERVALINMINUTES", 1},
        {"MODE", 2},
        {"STAGINGDIRECTORY", 3},
        {"FORCE", 4},
        {"IGNOREWARNINGS", 5},
        {"OPTIONALCOMPONENTS", 6},
        {"ACTION", 7},
        {"REBOOTMESSAGE", 8},
        {"REBOOTDELAY", 9},
        {"BASELINEURI", 10},
        {"SAVELOGS", 11},
        {"STAGERETRYCOUNT", 12},
        {"TPMBYPASSFLAG", 13},
        {"INSTALLSTAGEOCCURREDMODE", 21},
        {"REBOOTALLOWED", 23},
        {"ENABLEBMXQUEUEDUPDATES", 24},
        {"BMXUSERNAME", 25},
        {"BMXPASSWORD", 26},
        {"BMXCERTIFICATE", 28},
    };
    // These names have ids but are not open to SET: "verify=true" is refused in the SetCommand
    // cases.
    const QHash<QString, int> internal = {
        {"OPERATIONREQUESTOR", 14}, {"ISSELFUPDATE", 15},
        {"SELFUPDATESTATUS", 16},   {"ORQCOMPNAME", 17},
        {"KXZAMPID", 18},           {"REQUESTSTATUS", 19},
        {"BASELINEVERSION", 20},    {"VERIFY", 22},
        {"DIRECTDEPLOY", 27},       {"UPDATESUBOPERATIONALLOWED", 29},
    };
    QHash<QString, int> gotSettable;
    QHash<QString, int> gotInternal;
    // Both tables start empty, so comparing them whole also catches a name that was added or
    // dropped.
    CCommand::getOptionId(gotSettable, gotInternal);
    EXPECT_EQ(gotSettable, settable);
    EXPECT_EQ(gotInternal, internal);
}

TEST_F(CCommandOptionsTest, OptionTablesAndInternalOptions) {
    // The two tables are filled in different ways. The settable one is replaced, so STALE goes.
    // The internal one is merged into what the caller holds: OTHER stays, and VERIFY changes from
    // 1 to 22.
    QHash<QString, int> settable{{QStringLiteral("STALE"), 99}};
    QHash<QString, int> internal{{QStringLiteral("OTHER"), 98}, {QStringLiteral("VERIFY"), 1}};
    CCommand::getOptionId(settable, internal);
    EXPECT_EQ(settable.size(), 19);
    EXPECT_FALSE(settable.contains(QStringLiteral("STALE")));
    EXPECT_EQ(internal.size(), 11);
    EXPECT_EQ(internal.value(QStringLiteral("OTHER")), 98);
    EXPECT_EQ(internal.value(QStringLiteral("VERIFY")), OptionId::VERIFY);
    // every id from 1 to 29 once, over both tables
    QList<int> ids = settable.values() + internal.values();
    // 98 belongs to the OTHER entry put in above. Without it, 19 settable and 10 internal ids
    // leave the 29 expected.
    ids.removeOne(98);
    // QHash gives its values in no fixed order. Once sorted, a gap or a duplicate id shows as a
    // difference from 1 to 29.
    std::sort(ids.begin(), ids.end());
    QList<int> all;
    for (int id = 1; id <= 29; ++id) {
        all << id;
    }
    EXPECT_EQ(ids, all);
    EXPECT_EQ(settable.value(QStringLiteral("POLLINGINTERVALINMINUTES")), 1);
    EXPECT_EQ(settable.value(QStringLiteral("INSTALLSTAGEOCCURREDMODE")), 21);
    EXPECT_EQ(settable.value(QStringLiteral("BMXCERTIFICATE")), 28);
    EXPECT_EQ(internal.value(QStringLiteral("UPDATESUBOPERATIONALLOWED")), 29);

    for (int id : {14, 15, 16, 17, 18, 19, 20, 22}) {
        EXPECT_TRUE(CCommand::checkInternalOption(id, QString(), true, false)) << id;
        EXPECT_FALSE(CCommand::checkInternalOption(id, QString(), false, false)) << id;
    }
    // 27 and 29 stand in the internal table and are still turned down, so being listed there is
    // not enough to pass this check.
    for (int id : {0, 13, 21, 27, 29, 30}) {
        EXPECT_FALSE(CCommand::checkInternalOption(id, QString(), true, false)) << id;
    }
}

TEST_F(CCommandOptionsTest, SetCommand) {
    struct Case {
        const char* text;
        const char* result;
        const char* printed;
    };
    // Some byte escapes are split into two literals because a hex escape takes in every hex digit
    // that follows: "\x9b2J" would read the 2 as part of the number. The refused control
    // characters include U+009B and U+0085, while U+00A0, just above that range, passes.
    const Case cases[] = {
        {"mode=autostage", "MODE=autostage@2", ""},
        {"MODE=OnDemand pollingintervalinminutes=30 force=all,firmware rebootallowed=yes",
         "MODE=OnDemand@2|POLLINGINTERVALINMINUTES=30@1|FORCE=ALL@4|REBOOTALLOWED=True@23", ""},
        // a value is everything after the first "="
        {"bmxusername=admin bmxpassword=a=b=", "BMXUSERNAME=admin@25|BMXPASSWORD=a=b=@26", ""},
        {"baselineuri=https://h/b.iso?x=1.iso", "BASELINEURI=https://h/b.iso?x=1.iso@10", ""},
        // keys by ASCII rules: a sharp s is no "SS"
        {"bmxpaßword=x", "refused", ""},
        {"rebootmessage=", "REBOOTMESSAGE=@8", ""},
        {"rebootmessage= ", "refused", ""},
        {"pollingintervalinminutes=1", "refused", kRange2to1440},
        {"verify=true", "refused", ""},
        {"mode", "refused", ""},
        {"", "refused", ""},
        {"bogus=1 mode=never", "refused", kMode},
        {"rebootmessage=Hello world", "refused", ""},
        // what the console, the log and the host's shutdown command would
        // show raw
        {"rebootmessage=a\x1b[2Jb", "refused", kRebootMessageControl},
        {"rebootmessage=a\nb", "refused", kRebootMessageControl},
        {"rebootmessage=a\tb", "refused", kRebootMessageControl},
        {"rebootmessage=a\x7f", "refused", kRebootMessageControl},
        {"rebootmessage=a\xc2\x9b"
         "2J",
         "refused", kRebootMessageControl},
        {"rebootmessage=a\xc2\x85"
         "b",
         "refused", kRebootMessageControl},
        {"rebootmessage=caf\xc3\xa9\xc2\xa0!", "REBOOTMESSAGE=caf\xc3\xa9\xc2\xa0!@8", ""},
        {"mode=autostage  savelogs=true", "refused", ""},
        {"mode=bad savelogs=bad", "refused", kMode},
    };
    // The cases also show how far a scan goes. An unknown name dooms the command but does not end
    // the scan: "bogus=1 mode=never" still prints the mode message. A bad value ends it: "mode=bad
    // savelogs=bad" prints that message once and nothing about savelogs. Two blanks in a row, or
    // one at the end, leave an empty token, which is refused without a message.
    for (const Case& c : cases) {
        QString printed;
        EXPECT_EQ(set(QString::fromUtf8(c.text), &printed), QString::fromUtf8(c.result)) << c.text;
        // An empty text means that nothing may be printed, not even a line end.
        const QString expected =
            *c.printed ? QString::fromUtf8(c.printed) + QLatin1Char('\n') : QString();
        EXPECT_EQ(printed, expected) << c.text;
    }
}

TEST_F(CCommandOptionsTest, RefusedSetKeepsTheCheckedPairsOutOfTheRecord) {
    // The text splits at the blank. "rebootmessage=Hello" passes and enters the parameters record,
    // then "world", which has no "=", fails the command.
    CCommand command(CommandIndex::SET, QStringLiteral("SET"),
                     QStringLiteral("rebootmessage=Hello world"), nullptr);
    EXPECT_FALSE(command.validateParameters());
    EXPECT_EQ(parameterRows(command.parametersRecord(), true),
              QStringList{"REBOOTMESSAGE=Hello@8"});
    // The accepted pair stays behind in the parameters record, so a caller must go by the verdict
    // or the command record, which has no attributes until it is built.
    EXPECT_TRUE(command.commandRecord()->attributeNames().isEmpty());
}
