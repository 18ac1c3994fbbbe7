// The settings-file reader both imports share: what a file becomes, and
// which files are refused whole.
#include <gtest/gtest.h>

#include <QFile>

#include "CLogTest.h"
#include "ConfigStateTest.h"
#include "command/CCommand.h"
#include "config/CExportConfigCommandExecutor.h"
#include "config/CSettingsFileReader.h"
#include "constants/OptionId.h"

namespace {

// key, option id and value of each record, "KEY#id=value"
QStringList described(const KIntentList& records) {
    // Keeps the order and any duplicates of the records, so comparing two lists also checks the
    // sequence in which the file's keys were read.
    QStringList lines;
    for (const KSharedPtr& record : records) {
        // The value is filled in last, so a "%1" inside it cannot be taken for a place marker.
        lines << QStringLiteral("%1#%2=%3")
                     .arg(record->getString(PARAMETER_NAME_ATTRIBUTE, nullptr))
                     .arg(record->getInt(PARAMETER_INDEX_ATTRIBUTE, nullptr))
                     .arg(record->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr));
    }
    return lines;
}

class SettingsFileReaderTest : public CLogTest {
protected:
    // One reader serves all rows of a table, so a key left waiting by one text must not affect the
    // next.
    CSettingsFileReader m_reader;
};

// The rows pin down the pairing rule. A key takes the next line that is neither blank nor a
// comment as its value; a key that gets none is dropped without harm, but a value with no key
// waiting refuses the whole text. Keys are upper-cased before the lookup, and a record keeps the
// value as the check rewrote it, so "yes" for REBOOTALLOWED becomes "True".
TEST_F(SettingsFileReaderTest, FilesBecomeRecordsOrAreRefusedWhole) {
    const QString refused = QStringLiteral("refused");
    struct Case {
        const char* name;
        const char* text;
        // An empty list is a successful read without records, which differs from a refusal.
        QStringList records;  // or {refused}
        // Null means that the row does not look at the log, not that nothing may be logged.
        const char* logged;
    } cases[] = {
        {"comments and blanks between key and value",
         "# saved\n\n[<MODE>]\n  // later\n\n   ondemand  \n",
         {"MODE#2=ondemand"},
         nullptr},
        {"a lower-case key with blanks inside the markers",
         "[< pollingintervalinminutes >]\n45\n",
         {"POLLINGINTERVALINMINUTES#1=45"},
         nullptr},
        {"CR-LF lines",
         "[<SAVELOGS>]\r\ntrue\r\n[<MODE>]\r\nautostage\r\n",
         {"SAVELOGS#11=true", "MODE#2=autostage"},
         nullptr},
        {"the mixed-case key the export writes, and an internal key",
         "[<DirectDeploy>]\ntrue\n[<KXZAMPID>]\nanything\n",
         {"DIRECTDEPLOY#27=true", "KXZAMPID#18=anything"},
         nullptr},
        {"a repeated key gives two records",
         "[<REBOOTDELAY>]\n120\n[<REBOOTDELAY>]\n300\n",
         {"REBOOTDELAY#9=120", "REBOOTDELAY#9=300"},
         nullptr},
        {"a key followed by a key: the first is dropped",
         "[<MODE>]\n[<SAVELOGS>]\nfalse\n",
         {"SAVELOGS#11=false"},
         nullptr},
        {"a trailing key without a value is dropped",
         "[<SAVELOGS>]\nfalse\n[<MODE>]\n",
         {"SAVELOGS#11=false"},
         nullptr},
        {"only comments", "# nothing\n// here\n", {}, nullptr},
        // what an older export wrote for a number it could not read
        {"the missing number is no value",
         "[<KXZAMPID>]\n-3276890\n[<REBOOTDELAY>]\n-3276890\n[<REBOOTMESSAGE>]\n-3276890\n"
         "[<SAVELOGS>]\nfalse\n",
         {"REBOOTMESSAGE#8=-3276890", "SAVELOGS#11=false"},
         "Parameter KXZAMPID holds no number; it is left out"},
        {"the check's rewrite is kept",
         "[<REBOOTALLOWED>]\nyes\n[<FORCE>]\nall\n",
         {"REBOOTALLOWED#23=True", "FORCE#4=ALL"},
         nullptr},
        {"an empty key",
         "[<SAVELOGS>]\ntrue\n[<   >]\nx\n",
         {refused},
         "Parameter name is an empty string; config file incorrect"},
        {"an unknown key after a good one",
         "[<SAVELOGS>]\ntrue\n[<nosuchkey>]\nx\n",
         {refused},
         "Parameter name NOSUCHKEY is invalid"},
        {"a value before any key",
         "true\n[<SAVELOGS>]\ntrue\n",
         {refused},
         "Parameter followed by multiple values"},
        {"two values",
         "[<SAVELOGS>]\ntrue\nfalse\n",
         {refused},
         "Parameter followed by multiple values"},
        {"an invalid value",
         "[<POLLINGINTERVALINMINUTES>]\n1\n",
         {refused},
         "Parameter value 1 for parameter POLLINGINTERVALINMINUTES is invalid"},
        // a reboot message reaches the console, the log and the host's
        // shutdown command: blanks pass, control characters do not, and the
        // refused line is logged escaped
        {"a reboot message with blanks",
         "[<REBOOTMESSAGE>]\nBack in five minutes\n",
         {"REBOOTMESSAGE#8=Back in five minutes"},
         nullptr},
        {"a reboot message with an escape",
         "[<REBOOTMESSAGE>]\nnow\x1b[2J\n",
         {refused},
         "Parameter value now\\x1b[2J for parameter REBOOTMESSAGE is invalid"},
        {"a reboot message with a tab",
         "[<REBOOTMESSAGE>]\nback\tsoon\n",
         {refused},
         "Parameter value back\\x09soon for parameter REBOOTMESSAGE is invalid"},
        {"a reboot message with a next-line character",
         "[<REBOOTMESSAGE>]\nback\xc2\x85[ERROR] :: forged\n",
         {refused},
         "Parameter value back\\x85[ERROR] :: forged for parameter REBOOTMESSAGE is invalid"},
        {"a letter that only Unicode upper-cases to the key",
         "[<savelog\xC5\xBF>]\ntrue\n",
         {refused},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString logged = QString::fromUtf8(c.logged == nullptr ? "" : c.logged);
        // The log grows across the rows, so only the difference counts. "Parameter followed by
        // multiple values" is expected from two rows: the second starts at 1 and must end at 2.
        const int loggedBefore = logCount(logged);
        // Starts with a leftover record on purpose: a refusal has to empty the list, and a
        // successful read has to replace its content instead of appending.
        KIntentList records{KSharedPtr::create()};
        const bool read = m_reader.readConfigText(QString::fromUtf8(c.text), records, true);
        // The marker cannot be mistaken for a real record, whose text always contains "#" and "=".
        if (c.records == QStringList{refused}) {
            EXPECT_FALSE(read);
            // Also covers records read before the fault: SAVELOGS ahead of the unknown key must
            // not survive, or half a file would be applied.
            EXPECT_TRUE(records.isEmpty());
        } else {
            EXPECT_TRUE(read);
            EXPECT_EQ(described(records), c.records);
        }
        if (c.logged != nullptr) {
            EXPECT_EQ(logCount(logged), loggedBefore + 1) << c.logged;
        }
    }
}

TEST_F(SettingsFileReaderTest, TheValueCheckPrintsUnlessQuiet) {
    for (const bool quiet : {true, false}) {
        // Each pass needs its own capture, ended by GetCapturedStdout below; starting a second one
        // while the first is open is a fatal error in googletest.
        testing::internal::CaptureStdout();
        KIntentList records;
        EXPECT_FALSE(
            m_reader.readConfigText(QStringLiteral("[<MODE>]\nsometimes\n"), records, quiet));
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        // Expects the notice exactly when quiet is false. The refusal itself is the same in both
        // passes.
        EXPECT_EQ(printed.startsWith(QStringLiteral("Invalid options:")), !quiet)
            << printed.toStdString();
    }
    int id = 0;
    // The lookup does not fold case, so a caller must pass the upper-case key; the reader does so
    // before it asks.
    EXPECT_FALSE(m_reader.lookupOptionId(QStringLiteral("mode"), id));
    EXPECT_TRUE(m_reader.lookupOptionId(QStringLiteral("BMXPASSWORD"), id));
    EXPECT_EQ(id, OptionId::BMXPASSWORD);
    QString value = QStringLiteral("x");
    // An id that belongs to no option is refused instead of being let through unchecked.
    EXPECT_FALSE(CSettingsFileReader::isValidOptionValue(-1, value, true));
}

TEST_F(SettingsFileReaderTest, AMissingFileOrADirectoryIsAFailedRead) {
    KIntentList records;
    EXPECT_FALSE(m_reader.readConfigFile(rooted("/missing.dat"), records, true));
    // The parser cannot report this one, since no text was ever read; the log line is what tells a
    // failed read from a refused content.
    EXPECT_EQ(logCount(QStringLiteral("File read operation failed")), 1);
    // the parser lets a directory through as the file's name
    EXPECT_FALSE(m_reader.readConfigFile(makeDir(QStringLiteral("/a-directory")), records, true));
    // The count includes the missing file above, so the directory adds exactly one line.
    EXPECT_EQ(logCount(QStringLiteral("File read operation failed")), 2);
}

// Adds nothing to its base; it exists because googletest names the suite after the fixture class.
class SettingsRoundTripTest : public ConfigStateTest {};

// Writes an export, reads it back with the real reader and compares that with a much simpler parse
// of the same file. The expected list thus follows whatever keys the export writes, in their
// order.
TEST_F(SettingsRoundTripTest, AFullExportReadsBackAsItsKeysAndValues) {
    // an empty value is written as an empty line, and never read back
    m_tools.insert("ORQCompName", "");
    // Needed after the insert, which changes the object in memory alone; the exporter works from
    // the stored records.
    store();
    const QString path = rooted(QStringLiteral("/export.dat"));
    KIntentList parameters{KSharedPtr::create()};
    parameters.first()->setString(PARAMETER_NAME_ATTRIBUTE, QStringLiteral("FILENAME"));
    parameters.first()->setString(PARAMETER_VALUE_ATTRIBUTE, path);
    CExportConfigCommandExecutor exporter(false, true, true, m_metadata.get(), parameters, true);
    // ASSERT ends the test here, as the steps below need the file that this call writes.
    ASSERT_EQ(exporter.execute(), 0);

    KIntentList records;
    ASSERT_TRUE(CSettingsFileReader().readConfigFile(path, records, true));
    QStringList expected;
    // Lives outside the loop because a key and its value stand on separate lines.
    QString key;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("[<"))) {
            // Cuts off "[<" and ">]", two characters at each end: "[<MODE>]" has 8, so 4 are taken
            // from position 2. Upper-casing is needed because the export writes mixed-case keys
            // such as DirectDeploy, while the reader returns them in upper case.
            key = line.mid(2, line.size() - 4).toUpper();
        } else if (!line.isEmpty()) {
            // Skipping empty lines leaves out the blank ORQCompName value, and the next key line
            // then replaces its key. It also drops the empty piece that split yields after a final
            // line end.
            expected << key + QLatin1Char('=') + line;
        }
    }
    QStringList read;
    for (const KSharedPtr& record : records) {
        read << record->getString(PARAMETER_NAME_ATTRIBUTE, nullptr) + QLatin1Char('=') +
                    record->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr);
    }
    EXPECT_EQ(read, expected);
    // Guards the comparison above, which would also hold if both lists were empty or equally
    // short.
    EXPECT_EQ(read.size(), 25);
    EXPECT_FALSE(read.join(QLatin1Char(' ')).contains(QStringLiteral("ORQCOMPNAME")));
}

}  // namespace
