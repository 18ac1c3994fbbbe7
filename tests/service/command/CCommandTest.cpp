/*
 * Runs CCommand's validation for many command indexes and looks at what reaches its records. A
 * text goes in through the constructor or initialize, validateParameters decides, and on success
 * the gathered parameters are copied into the command record, which the tests read back as
 * NAME=value rows. The path tests work on real files and folders below the fixture's root, because
 * validation looks at the file system and, for an export, creates folders. The fixture puts back
 * the global ESXi flag and the working directory, which would otherwise carry over from one test
 * to the next.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "COrqTest.h"
#include "CommandTestSupport.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "global/CGlobal.h"

namespace {

class CCommandTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        // The flag is static and outlives a test, so it is cleared both here and in TearDown.
        CGlobal::s_isESXi700 = false;
        m_savedCwd = QDir::currentPath();
    }
    void TearDown() override {
        CGlobal::s_isESXi700 = false;
        // Goes back before the base class tears down, because the export test makes root() the
        // working directory.
        QDir::setCurrent(m_savedCwd);
        COrqTest::TearDown();
    }

    // validates text for the command index; rows of the built record, or
    // "refused"
    static QString run(int index, const QString& text) {
        // The index picks the validator. The name can be a filler, since the rows returned hold
        // parameters only.
        CCommand command(index, QStringLiteral("X"), text, nullptr);
        if (!command.validateParameters()) {
            // A refusal must also leave the command record unbuilt, so every refused case in the
            // tables checks this as well.
            EXPECT_FALSE(isBuilt(command.commandRecord())) << index << " " << qPrintable(text);
            return QStringLiteral("refused");
        }
        // An accepted command without parameters gives an empty string, which is why a refusal
        // needs a word of its own.
        return recordRows(command.commandRecord()).join(QLatin1Char('|'));
    }

    QString m_savedCwd;
};

// The index is a plain int so that numbers without a validator, such as 18 or -1, can be tried
// too.
struct ValidationCase {
    int index;
    const char* text;
    const char* result;  // "refused", or the parameter rows joined by "|"
};

}  // namespace

TEST_F(CCommandTest, CommandRecordOfACommandWithoutParameters) {
    CCommand help(CommandIndex::HELP, QStringLiteral("HELP"), QString(), nullptr);
    ASSERT_TRUE(help.validateParameters());
    const KSharedPtr record = help.commandRecord();
    bool ok = false;
    EXPECT_EQ(record->className(), QStringLiteral("command"));
    EXPECT_EQ(record->getString(COMMAND_NAME_ATTRIBUTE, &ok), QStringLiteral("HELP"));
    EXPECT_EQ(record->getLongLong(COMMAND_INDEX_ATTRIBUTE, &ok), 1);
    // The stored type is pinned besides the number, so a change to another integer type shows up
    // here.
    EXPECT_EQ(record->attributeType(COMMAND_INDEX_ATTRIBUTE), int(QMetaType::LongLong));
    const KSharedPtr parameters = record->getChild(COMMAND_PARAMETERS_ATTRIBUTE, &ok);
    ASSERT_TRUE(ok);
    // Without parameters the list attribute is absent, not empty, so a reader of the record has to
    // allow for that.
    EXPECT_FALSE(parameters->hasAttribute(PARAMETER_LIST_ATTRIBUTE));

    CCommand topic(CommandIndex::HELP, QStringLiteral("HELP"), QStringLiteral("status"), nullptr);
    EXPECT_FALSE(topic.validateParameters());
    // A refused command's record lacks even the name and the index.
    EXPECT_TRUE(topic.commandRecord()->attributeNames().isEmpty());
}

TEST_F(CCommandTest, ParametersKeepTheirOrderAndReachTheRecordOnlyWhenBuilt) {
    CCommand command(CommandIndex::ACTIVATE, QStringLiteral("ACTIVATE"),
                     QStringLiteral("force=a force=b"), nullptr);
    ASSERT_TRUE(command.validateParameters());
    // Names come out in upper case, and a repeated name is kept as a second row instead of
    // replacing the first. The index is -1 where SET would give an option id.
    EXPECT_EQ(recordRows(command.commandRecord(), true), (QStringList{"FORCE=a@-1", "FORCE=b@-1"}));

    // the record holds a copy: a later parameter shows only after a rebuild
    command.addParameter(QStringLiteral("LATE"), QString());
    EXPECT_EQ(recordRows(command.commandRecord()).size(), 2);
    command.buildCommandRecord();
    EXPECT_EQ(recordRows(command.commandRecord()).size(), 3);

    // re-initialising starts from empty records; the record taken keeps its
    // content
    const KSharedPtr taken = command.commandRecord();
    command.initialize(CommandIndex::STATUS, QStringLiteral("STATUS"), QStringLiteral("bogus"));
    EXPECT_FALSE(command.validateParameters());
    EXPECT_TRUE(command.commandRecord()->attributeNames().isEmpty());
    EXPECT_TRUE(parameterRows(command.parametersRecord()).isEmpty());
    // The record taken earlier still holds FORCE twice and LATE. This works only if initialize
    // puts new records in place; clearing the shared one would empty it for everyone who holds it.
    EXPECT_EQ(recordRows(taken).size(), 3);
    bool ok = false;
    EXPECT_EQ(taken->getString(COMMAND_NAME_ATTRIBUTE, &ok), QStringLiteral("ACTIVATE"));
}

TEST_F(CCommandTest, NamedParameterParsing) {
    struct Case {
        QStringList allowed;
        const char* text;
        bool accepted;
        // A refused text still leaves the parameters that matched, so the expected list is given
        // for both outcomes.
        QStringList added;  // parameters record, built or not
    };
    // A name without "=" takes the next token as its value, and that token is then judged as a
    // name itself: "FILENAME /tmp/x" adds the pair and is refused all the same. A bad token does
    // not stop the scan, so "a=1 bogus=2 b=3" still adds B. Full Unicode upper-casing would turn
    // both a sharp s and two long s (U+017F) into "SS" and let them match BMXPASSWORD; ASCII rules
    // keep them out. Upper-case switches gather their values but do not turn credential mode on.
    const Case cases[] = {
        {{"force", "noautoverify"}, "force=yes noautoverify", true, {"FORCE=yes", "NOAUTOVERIFY="}},
        // the value token is examined in its own turn as a name
        {{"FILENAME"}, "FILENAME /tmp/x", false, {"FILENAME=/tmp/x"}},
        {{"A", "B"}, "a=1 bogus=2 b=3", false, {"A=1", "B=3"}},
        {{"A", "B"}, "a=1  b=3", false, {"A=1", "B=3"}},
        // a value is everything after the first "=", a name matches by ASCII rules
        {{"A"}, "a=1=2", true, {"A=1=2"}},
        {{"BMXPASSWORD"}, "bmxpaßword=x", false, {}},
        {{"BMXPASSWORD"}, "bmxpa\u017f\u017fword=x", false, {}},
        // credential mode: both switches in lower case somewhere in the text
        {{"-u", "-p"}, "-u admin -p pa=ss", true, {"-U=admin", "-P=pa=ss"}},
        {{"-u", "-p"}, "-u Adm-Pin -p pw", false, {"-U=Adm-Pin", "-P=pw"}},
        {{"-u", "-p"}, "-U admin -P pw", false, {"-U=admin", "-P=pw"}},
    };
    for (const Case& c : cases) {
        // The parser is called directly, so the allowed names come from the case and not from the
        // validator for CREATE.
        CCommand command(CommandIndex::CREATE, QStringLiteral("CREATE"), QString::fromUtf8(c.text),
                         nullptr);
        EXPECT_EQ(command.parseNamedParameters(c.allowed), c.accepted) << c.text;
        // On success parseNamedParameters builds the command record itself; no further call is
        // needed here.
        EXPECT_EQ(isBuilt(command.commandRecord()), c.accepted) << c.text;
        EXPECT_EQ(parameterRows(command.parametersRecord()), c.added) << c.text;
    }
}

TEST_F(CCommandTest, ValidatorsByCommandIndex) {
    // The rule that a bare name takes the next token explains some odd rows. "noautoverify
    // simulate" gives NOAUTOVERIFY=simulate and then SIMULATE= as well, and passes because
    // simulate is an allowed name too. In the same way SERVERSETTINGS picks up BMXUSERNAME=a,
    // which then appears again as its own row. VERSION keeps its word as typed, so "Short" stays
    // "Short". CONFIGURE drops a value given to stage: "stage=yes" becomes STAGE= with nothing
    // after it.
    const ValidationCase cases[] = {
        {CommandIndex::HELP, "", ""},
        {CommandIndex::HELP, "status", "refused"},
        {CommandIndex::STATUS, "", ""},
        {CommandIndex::STATUS, "serversettings", "SERVERSETTINGS="},
        {CommandIndex::STATUS, "ServerSettings BMXUSERNAME=a BMXPASSWORD=b",
         "SERVERSETTINGS=BMXUSERNAME=a|BMXUSERNAME=a|BMXPASSWORD=b"},
        {CommandIndex::STATUS, "force", "refused"},
        {CommandIndex::STAGE, "simulate", "SIMULATE="},
        {CommandIndex::STAGE, "noautoverify", "refused"},
        {CommandIndex::DEPLOY, "noautoverify simulate", "NOAUTOVERIFY=simulate|SIMULATE="},
        {CommandIndex::DEPLOY, "offlinehighsecurity", "OFFLINEHIGHSECURITY="},
        {CommandIndex::DEPLOY, "BMXCERTIFICATE=/c.pem", "BMXCERTIFICATE=/c.pem"},
        {CommandIndex::DEPLOY, "force", "refused"},
        {CommandIndex::DEPLOY, "simulate  noautoverify", "refused"},
        {CommandIndex::DEPLOYREBOOT, "noautoverify", "NOAUTOVERIFY="},
        {CommandIndex::DEPLOYREBOOT, "simulate", "refused"},
        {CommandIndex::REGISTER, "", ""},
        {CommandIndex::REGISTER, "now", "refused"},
        {CommandIndex::DEREGISTER, "", ""},
        {CommandIndex::DEREGISTER, "x", "refused"},
        {CommandIndex::CLEARSTAGING, "BMXUSERNAME=a BMXPASSWORD=b", "BMXUSERNAME=a|BMXPASSWORD=b"},
        {CommandIndex::CLEARSTAGING, "BMXCERTIFICATE=/c.pem", "refused"},
        {CommandIndex::ACTIVATE, "force", "FORCE="},
        {CommandIndex::STOP, "", ""},
        {CommandIndex::STOP, "BMXUSERNAME=a", "BMXUSERNAME=a"},
        {CommandIndex::STOP, "force", "refused"},
        {CommandIndex::START, "BMXPASSWORD=b", "BMXPASSWORD=b"},
        {CommandIndex::START, "simulate", "refused"},
        {CommandIndex::VERSION, "", ""},
        {CommandIndex::VERSION, "Short", "Short="},
        {CommandIndex::VERSION, "SHORT", "SHORT="},
        {CommandIndex::VERSION, "short x", "refused"},
        {CommandIndex::VERSION, " short", "refused"},
        {CommandIndex::VERIFY, "force=yes", "FORCE=yes"},
        {CommandIndex::VERIFY, "simulate", "refused"},
        {CommandIndex::ISSELFUPDATE, "", ""},
        {CommandIndex::ISSELFUPDATE, "x", "refused"},
        {CommandIndex::IMPORTCONFIGFROMBPK, "", ""},
        {CommandIndex::IMPORTCONFIGFROMBPK, "x", "refused"},
        {CommandIndex::CLEARBMXCREDS, "", ""},
        {CommandIndex::CLEARCERTIFICATE, "x", "refused"},
        {CommandIndex::DELETE, "", ""},
        {CommandIndex::DELETE, "-u a", "refused"},
        {CommandIndex::CREATE, "", "refused"},
        {CommandIndex::CREATE, "-u admin -p s3cret", "-U=admin|-P=s3cret"},
        {CommandIndex::CONFIGURE, "options=bios", "OPTIONS=bios"},
        {CommandIndex::CONFIGURE, "options=BIOS,LOCALSTORAGE stage serversettings",
         "OPTIONS=BIOS,LOCALSTORAGE|STAGE=|SERVERSETTINGS="},
        {CommandIndex::CONFIGURE, "OPTIONS=localStorage", "OPTIONS=localStorage"},
        {CommandIndex::CONFIGURE, "stage=yes", "STAGE="},
        {CommandIndex::CONFIGURE, "options=raid", "refused"},
        {CommandIndex::CONFIGURE, "options", "refused"},
        {CommandIndex::CONFIGURE, "", "refused"},
        {CommandIndex::CONFIGURE, "options=bios junk", "refused"},
        {CommandIndex::DEPLOYFINISH, "orqreturncode=3", "ORQRETURNCODE=3"},
        {CommandIndex::DEPLOYFINISH, "ORQRETURNCODE= 7 ", "refused"},
        {CommandIndex::DEPLOYFINISH, "", ""},
        {CommandIndex::DEPLOYFINISH, "junk orqreturncode=3", "ORQRETURNCODE=3"},
        {CommandIndex::DEPLOYFINISH, "orqreturncode=3 junk", "refused"},
        {CommandIndex::DEPLOYFINISH, "orqreturncode", "refused"},
        {CommandIndex::DEPLOYFINISH, "orqreturncode=", "ORQRETURNCODE="},
        {CommandIndex::BMXQUEUEDUPDATE, "orqreturncode=0", "ORQRETURNCODE=0"},
        {CommandIndex::BMXQUEUEDUPDATE, "x", "refused"},
        {CommandIndex::IMPORTKEYS, "", "refused"},
        {CommandIndex::IMPORTKEYS, "path=/", "refused"},
        {CommandIndex::IMPORTKEYS, "dir=/nonexistent/orq/keys", "refused"},
        {CommandIndex::IMPORTCONFIG, "", "refused"},
        {CommandIndex::IMPORTCONFIG, "/nonexistent/orq.cfg", "refused"},
        {CommandIndex::ADDCERTIFICATE, "/nonexistent/c.pem", "refused"},
        {CommandIndex::EXPORTCONFIG, "", "FILENAME="},
        // indexes without a validator
        {CommandIndex::NONE, "", "refused"},
        {18, "", "refused"},
        {21, "", "refused"},
        {24, "", "refused"},
        {31, "", "refused"},
        {-1, "", "refused"},
    };
    for (const ValidationCase& c : cases) {
        EXPECT_EQ(run(c.index, QString::fromUtf8(c.text)), QString::fromUtf8(c.result))
            << c.index << " '" << c.text << "'";
    }
}

TEST_F(CCommandTest, RegisterStopAndStartAreRefusedOnESXi700) {
    // Set before run creates its command. REGISTER and STOP accept an empty text in the table
    // above, so a refusal here comes from the flag.
    CGlobal::s_isESXi700 = true;
    for (int index : {CommandIndex::REGISTER, CommandIndex::STOP, CommandIndex::START}) {
        EXPECT_EQ(run(index, QString()), QStringLiteral("refused")) << index;
    }
    // the others are untouched
    EXPECT_EQ(run(CommandIndex::DEREGISTER, QString()), QString());
    // The empty result means accepted without parameters, not refused.
    EXPECT_EQ(run(CommandIndex::STATUS, QString()), QString());
}

TEST_F(CCommandTest, FileParameters) {
    // A folder and a plain file serve alike below, because IMPORTCONFIG and IMPORTKEYS ask only
    // whether the path exists.
    const QString dir = makeDir(QStringLiteral("/keys"));
    const QString file = writeFile(QStringLiteral("/in/orq.cfg"), "x");
    // something must exist at the path; a directory counts, blanks do not
    EXPECT_EQ(run(CommandIndex::IMPORTCONFIG, QStringLiteral("  %1 ").arg(file)),
              QStringLiteral("FILENAME=%1").arg(file));
    EXPECT_EQ(run(CommandIndex::IMPORTCONFIG, dir), QStringLiteral("FILENAME=%1").arg(dir));
    EXPECT_EQ(run(CommandIndex::ADDCERTIFICATE, file), QStringLiteral("FILENAME=%1").arg(file));
    // one IMPORTKEYS per dir= token, in order; the key in any case
    EXPECT_EQ(run(CommandIndex::IMPORTKEYS, QStringLiteral("dir=%1 DIR=%2").arg(dir, file)),
              QStringLiteral("IMPORTKEYS=%1|IMPORTKEYS=%2").arg(dir, file));
    // One missing path refuses the whole command, although the first one exists.
    EXPECT_EQ(run(CommandIndex::IMPORTKEYS, QStringLiteral("dir=%1 dir=/nonexistent").arg(dir)),
              QStringLiteral("refused"));
}

TEST_F(CCommandTest, ExportPathDirectoryIsCreatedWhenMissing) {
    // The relative paths below resolve against the working directory. The test stops if the change
    // fails, as validation would otherwise create folders wherever the run was started.
    ASSERT_TRUE(QDir::setCurrent(root()));
    // a bare file name: the working directory exists
    EXPECT_EQ(run(CommandIndex::EXPORTCONFIG, QStringLiteral("orq.cfg")),
              QStringLiteral("FILENAME=orq.cfg"));
    // a relative path whose directory is missing: created, kept relative
    EXPECT_EQ(run(CommandIndex::EXPORTCONFIG, QStringLiteral(" out/sub/orq.cfg ")),
              QStringLiteral("FILENAME=out/sub/orq.cfg"));
    // Validation alone has created the folder; no export has run.
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/out/sub")).isDir());
    // below a plain file no directory can be made
    writeFile(QStringLiteral("/plain"), "x");
    // "plain" is a file, so "plain/sub" cannot be created, and the failure to make the folder
    // becomes a refusal.
    EXPECT_EQ(run(CommandIndex::EXPORTCONFIG, QStringLiteral("plain/sub/orq.cfg")),
              QStringLiteral("refused"));
}

// A path where nothing exists is refused with the reason, which names the
// path (escaped); other refusals give none, and a command validated anew
// starts without one.
TEST_F(CCommandTest, APathWhereNothingExistsIsTheRefusalsReason) {
    const QString dir = makeDir(QStringLiteral("/keys"));
    // Only a path is formed here; the test does not create anything at it.
    const QString missing = rooted(QStringLiteral("/no-such/orq.cfg"));
    const struct {
        int index;
        QString text;
        QString reason;
    } rows[] = {
        {CommandIndex::IMPORTCONFIG, missing,
         QStringLiteral("No file or folder exists at ") + missing},
        {CommandIndex::IMPORTCONFIG, QStringLiteral(" %1 ").arg(missing),
         QStringLiteral("No file or folder exists at ") + missing},
        {CommandIndex::ADDCERTIFICATE, missing,
         QStringLiteral("No file or folder exists at ") + missing},
        {CommandIndex::IMPORTKEYS, QStringLiteral("dir=%1 dir=%2").arg(dir, missing),
         QStringLiteral("No file or folder exists at ") + missing},
        {CommandIndex::IMPORTKEYS, QStringLiteral("dir=%1\x1b[2J").arg(missing),
         QStringLiteral("No file or folder exists at %1\\x1b[2J").arg(missing)},
        // refusals of another kind say nothing of their own
        {CommandIndex::IMPORTCONFIG, QString(), QString()},
        {CommandIndex::IMPORTKEYS, QStringLiteral("path=%1").arg(dir), QString()},
        {CommandIndex::STATUS, QStringLiteral("bogus"), QString()},
    };
    // With two dir= tokens the reason names the one that failed, not the first. An escape
    // character in the path comes out as the four characters \x1b, so the reason does not carry it
    // raw to wherever it is shown.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        CCommand command(row.index, QStringLiteral("X"), row.text, nullptr);
        EXPECT_FALSE(command.validateParameters());
        EXPECT_EQ(command.refusalReason(), row.reason);
        // The same object is used again with a folder that exists, which IMPORTCONFIG accepts. A
        // reason left over from the first refusal would show here.
        command.initialize(CommandIndex::IMPORTCONFIG, QStringLiteral("X"), dir);
        EXPECT_TRUE(command.validateParameters());
        EXPECT_EQ(command.refusalReason(), QString());
    }
}

// The export's path is kept cleaned, so that its folder is made and its
// file opened at one path; a folder made for it is named in its record.
TEST_F(CCommandTest, AnExportPathIsCleanedAndTheFolderMadeForItIsNamed) {
    const QString base = makeDir(QStringLiteral("/base"));
    // Reads the folder from the first entry of the parameters record. An empty string means that
    // no folder was made, so a record without parameters answers with the distinct word "none".
    const auto made = [](const CCommand& command) {
        const KIntentList parameters =
            command.parametersRecord()->getIntentList(PARAMETER_LIST_ATTRIBUTE, nullptr);
        return parameters.isEmpty()
                   ? QStringLiteral("none")
                   : parameters.first()->getString(PARAMETER_MADE_DIRECTORY_ATTRIBUTE, nullptr);
    };
    // The order of the rows matters, since each finds the folders left by those before it. The
    // first creates "a" and "a/c" and names "a", the topmost new one. The second cleans to the
    // same path and has nothing to make. In the third "a" exists already, so "a/d" is named
    // although "a/d/e" is made as well.
    const struct {
        QString text;
        QString fileName;
        QString made;  // the first folder made, empty when none
    } rows[] = {
        // "a" is missing: "a/c" is made, never "a/b"
        {base + QStringLiteral("/a/b/../c/out.cfg"), base + QStringLiteral("/a/c/out.cfg"),
         base + QStringLiteral("/a")},
        // now there: nothing is made
        {base + QStringLiteral("/a/./c//out.cfg"), base + QStringLiteral("/a/c/out.cfg"),
         QString()},
        {base + QStringLiteral("/a/d/e/out.cfg"), base + QStringLiteral("/a/d/e/out.cfg"),
         base + QStringLiteral("/a/d")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        CCommand command(CommandIndex::EXPORTCONFIG, QStringLiteral("X"), row.text, nullptr);
        ASSERT_TRUE(command.validateParameters());
        EXPECT_EQ(recordRows(command.commandRecord()),
                  QStringList{QStringLiteral("FILENAME=") + row.fileName});
        EXPECT_EQ(made(command), row.made);
        // The folder is looked up from the cleaned path, the one an export would write to.
        EXPECT_TRUE(QFileInfo(QFileInfo(row.fileName).path()).isDir());
    }
    // Making folders from the path as typed would need "a/b" before ".." could step back out of
    // it. Its absence shows that cleaning came first.
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/a/b")));
}
