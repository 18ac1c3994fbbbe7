/*
 * Feeds console texts to the esxcli output parser and checks the result type, the result word and
 * the log lines it gives for them. The parser keeps state: parse() adds to it, getResult() reads
 * it and clear() forgets it, so table rows are each parsed after a clear, and separate tests pin
 * what happens without one. Type and word are checked apart because one type can come with
 * different words. The component name and version are read by a static function that needs none of
 * this state. Log checks follow the loops, since the log gathers the lines of all rows.
 */
#include <gtest/gtest.h>

#include "CLogSession.h"
#include "ServiceLogTest.h"
#include "constants/Constants.h"
#include "update/CEsxcliOutputParser.h"

// Small console outputs of esxcli, in the forms it prints them, read by
// the parser the installer uses.

namespace {

using Parser = CEsxcliOutputParser;

// The parser and the last result are members, so rows within a test share them; gtest builds a new
// fixture for each test, so nothing passes from one test to another.
class EsxcliOutputParserTest : public ServiceLogTest {
protected:
    // a fresh parse of the text; the result the parser then reports
    void parseInstallation(const QString& text) {
        // Without the clear a "Reboot Required: true" from an earlier text would turn the next
        // success into a required reset. A failing ASSERT leaves just this helper: the calling
        // test goes on with the type and word of the row before.
        m_parser.clear();
        ASSERT_EQ(m_parser.parse(text, Parser::InstallationOutput), 0);
        ASSERT_EQ(m_parser.getResult(m_type, m_word), 0);
    }

    // the phrase in the log, also when a long record was wrapped
    bool logged(const QString& phrase) const { return CLogSession::mentions(logText(), phrase); }
    // Counts records whose message is exactly this text, from the separator to the line end.
    // Unlike logged() it misses a wrapped record, so it suits short messages.
    int count(const QString& message) const {
        return logText().count(QStringLiteral(" :: ") + message + QLatin1Char('\n'));
    }

    Parser m_parser;
    // No expected type is -1, so a result that was never filled in shows up as a mismatch.
    int m_type = -1;
    QString m_word;
};

// The %1 is filled by QString::arg, so the text has to be made a QString before use.
const char* const kApplied =
    "Installation Result\n"
    "   Message: Operation finished successfully.\n"
    "   Components Installed: foo_1.0-1\n"
    "   Components Removed:\n"
    "   Reboot Required: %1\n";

}  // namespace

TEST_F(EsxcliOutputParserTest, InstallationOutputByHeaderAndAttributes) {
    struct Row {
        const char* what;
        QString text;
        int type;
        QString word;
    };
    // arg() returns a new string and leaves the template as it is, so it can serve several rows.
    const QString applied = QString::fromLatin1(kApplied);
    // Type and word do not map one to one: AlreadyUpToDate from an unchanged host is worded as
    // success, and InternalError from an untrusted signer as an invalid file. A required reboot
    // outranks the message, so an unchanged host with a reboot pending is a required reset.
    // Headers must match in letter case but not in spacing, while the reboot value and the
    // acceptance level phrase match in any case.
    const Row rows[] = {
        {"applied, no reboot", applied.arg("false"), Parser::Success, TASK_RESULT_SUCCESS},
        {"applied, reboot (any case)", applied.arg("TRUE"), Parser::SystemResetRequired,
         TASK_RESULT_SYSTEM_RESET_REQUIRED},
        {"applied, without a reboot line",
         "Installation Result\n  Message: Operation finished successfully.\n", Parser::Success,
         TASK_RESULT_SUCCESS},
        {"header with a colon, the update phrase",
         "Installation Result:\n  Message: The update completed successfully, but the system "
         "needs to be rebooted\n  Reboot Required: true\n",
         Parser::SystemResetRequired, TASK_RESULT_SYSTEM_RESET_REQUIRED},
        {"header with inner blanks and a trailing blank",
         "  Installation    Result \n"
         "  Message: Operation finished successfully.\n",
         Parser::Success, TASK_RESULT_SUCCESS},
        {"host not changed: up to date, worded as success",
         "Installation Result\n  Message: Host is not changed.\n  Reboot Required: false\n",
         Parser::AlreadyUpToDate, TASK_RESULT_SUCCESS},
        {"host not changed with a reboot pending",
         "Installation Result\n  Message: Host is not changed.\n  Reboot Required: true\n",
         Parser::SystemResetRequired, TASK_RESULT_SYSTEM_RESET_REQUIRED},
        {"an unknown message", "Installation Result\n  Message: Something else happened\n",
         Parser::Unrecognised, TASK_RESULT_UPDATE_FAILED},
        {"an untrusted signer",
         "[InstallationError]\n Could not find a trusted signer: self signed certificate\n"
         " Please refer to the log file for more details.",
         Parser::InternalError, TASK_RESULT_INVALID_FILE},
        {"another installation error", "[InstallationError]\n Not enough space\n",
         Parser::Unrecognised, TASK_RESULT_UPDATE_FAILED},
        {"acceptance level, in other letter case",
         "[DependencyError]\n VIB foo violates extensibility rule checks.\n Please CHANGE THE "
         "HOST ACCEPTANCE LEVEL to PartnerSupported.\n",
         Parser::DependencyFailure, TASK_RESULT_DEPENDENCY_FAILURE},
        {"another dependency error", "[DependencyError]\n VIB bar requires baz\n",
         Parser::Unrecognised, TASK_RESULT_UPDATE_FAILED},
        {"a downgrade refused",
         "[ComponentDowngradeError]\n Components: foo\n Message: Downgrade not allowed\n",
         Parser::DowngradeRefused, TASK_RESULT_UPDATE_FAILED},
        {"an unknown header", "Error: something\n", Parser::Unrecognised,
         TASK_RESULT_UPDATE_FAILED},
        {"a known header in other letter case is unknown",
         "installation result\n  Message: Operation finished successfully.\n", Parser::Unrecognised,
         TASK_RESULT_UPDATE_FAILED},
        {"empty output", "", Parser::Unrecognised, TASK_RESULT_UPDATE_FAILED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        parseInstallation(row.text);
        EXPECT_EQ(m_type, row.type);
        EXPECT_EQ(m_word, row.word);
    }
    // Each of these lines comes from a row above that has no match of its own; the last shows that
    // the full console text is logged, line break included.
    EXPECT_TRUE(logged("ESXCLI console output has an unknown header string = [Error: something]"));
    EXPECT_TRUE(logged("ESXCLI console output has an unknown installation error"));
    EXPECT_TRUE(logged("ESXCLI console output has an unknown dependency error"));
    EXPECT_TRUE(logged("ESXCLI console output is : [DependencyError]\n VIB bar requires baz"));
}

TEST_F(EsxcliOutputParserTest, AttributeValuesKeepTheirColons) {
    // The line is cut at its first colon, so the value keeps "10:42:" whole. Runs of blanks in it
    // shrink to one and the ends are trimmed, which gives "Failed at 10:42: see log".
    parseInstallation(QStringLiteral(
        "Installation Result\n  Message:   Failed at   10:42: see  log \n  no colon here\n"));
    EXPECT_EQ(m_type, Parser::Unrecognised);
    EXPECT_TRUE(logged(
        "ESXCLI console output Message string [Failed at 10:42: see log] does not match known "
        "values"));
    // A line without a colon can't be an attribute; it is logged and skipped, and parsing still
    // succeeds.
    EXPECT_TRUE(logged("Ignoring line [no colon here]"));
}

TEST_F(EsxcliOutputParserTest, AttributesOfAnEarlierParseStayUntilCleared) {
    const QString withReboot = QString::fromLatin1(kApplied).arg("true");
    const QString withoutRebootLine =
        QStringLiteral("Installation Result\n  Message: Operation finished successfully.\n");
    // Two parses with no clear between them: the second text has no reboot line, so the "true" of
    // the first still stands and makes the result a required reset.
    ASSERT_EQ(m_parser.parse(withReboot, Parser::InstallationOutput), 0);
    ASSERT_EQ(m_parser.parse(withoutRebootLine, Parser::InstallationOutput), 0);
    ASSERT_EQ(m_parser.getResult(m_type, m_word), 0);
    EXPECT_EQ(m_type, Parser::SystemResetRequired);
    // The helper clears first, and the same text is now a plain success.
    parseInstallation(withoutRebootLine);
    EXPECT_EQ(m_type, Parser::Success);
}

TEST_F(EsxcliOutputParserTest, DowngradeThenSetResultTypeWithAndWithoutClear) {
    QString word;
    // The downgrade header is remembered beyond the parse and changes the word that setResultType
    // gives for DowngradeRefused: failed while it is remembered, already up to date after the
    // clear.
    parseInstallation(QStringLiteral("[ComponentDowngradeError]\n Components: foo\n"));
    m_parser.setResultType(Parser::DowngradeRefused, word);
    EXPECT_EQ(word, TASK_RESULT_UPDATE_FAILED);
    m_parser.clear();
    m_parser.setResultType(Parser::DowngradeRefused, word);
    EXPECT_EQ(word, TASK_RESULT_ALREADY_UP_TO_DATE);
    // after a clear nothing counts as parsed
    int type = -1;
    // With nothing parsed getResult returns 1 and leaves its output alone, hence type still holds
    // the -1 set above. Callers must check the return value before using the type.
    EXPECT_EQ(m_parser.getResult(type, word), 1);
    EXPECT_EQ(type, -1);
}

TEST_F(EsxcliOutputParserTest, SetResultTypeGivesTheWordOfEachType) {
    // Plain numbers stand here because exit statuses arrive as numbers. Several types share a
    // word, such as 2 and 3 or 4, 7 and 8, so the type can't be worked out from the word. Numbers
    // without a word of their own, such as -1, count as a failed update.
    const QList<QPair<int, QString>> rows = {
        {0, TASK_RESULT_SUCCESS},
        {1, TASK_RESULT_SYSTEM_RESET_REQUIRED},
        {2, TASK_RESULT_ALREADY_UP_TO_DATE},
        {3, TASK_RESULT_ALREADY_UP_TO_DATE},
        {4, TASK_RESULT_UPDATE_FAILED},
        {5, TASK_RESULT_CANCELLED},
        {6, TASK_RESULT_DEPENDENCY_FAILURE},
        {7, TASK_RESULT_UPDATE_FAILED},
        {8, TASK_RESULT_UPDATE_FAILED},
        {96, TASK_RESULT_UPDATE_FAILED},
        {100, TASK_RESULT_INTERNAL_ERROR},
        {-1, TASK_RESULT_UPDATE_FAILED},
    };
    for (const auto& row : rows) {
        QString word;
        // Clearing for each row keeps a word from depending on the type set in the row before.
        m_parser.clear();
        m_parser.setResultType(row.first, word);
        EXPECT_EQ(word, row.second) << row.first;
    }
}

TEST_F(EsxcliOutputParserTest, ExitStatusTakesAllItsDigits) {
    struct Row {
        const char* text;
        int type;
        QString word;
    };
    // The number read becomes the type as it is, even one without a word of its own, such as 12.
    // The first status in the text wins, so 6 followed by 0 stays 6. A missing status, another
    // letter case or a number too large to convert gives 7. In this kind of output the bracketed
    // downgrade header is not remembered, so 3 keeps the word for already up to date.
    const Row rows[] = {
        {"Package run\nExit Status: 0\n", 0, TASK_RESULT_SUCCESS},
        {"Exit Status: 1", 1, TASK_RESULT_SYSTEM_RESET_REQUIRED},
        // one digit read took this failure for 1, a success
        {"Exit Status: 12", 12, TASK_RESULT_UPDATE_FAILED},
        {"Exit Status: 3 after [ComponentDowngradeError]", 3, TASK_RESULT_ALREADY_UP_TO_DATE},
        {"Exit Status: 6\nExit Status: 0", 6, TASK_RESULT_DEPENDENCY_FAILURE},
        {"exit status: 0", 7, TASK_RESULT_UPDATE_FAILED},
        {"no status here", 7, TASK_RESULT_UPDATE_FAILED},
        {"Exit Status: 99999999999999999999", 7, TASK_RESULT_UPDATE_FAILED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        m_parser.clear();
        ASSERT_EQ(m_parser.parse(QString::fromLatin1(row.text), Parser::ExitStatus), 0);
        ASSERT_EQ(m_parser.getResult(m_type, m_word), 0);
        EXPECT_EQ(m_type, row.type);
        EXPECT_EQ(m_word, row.word);
    }
    // The log line covers the rows that fell back to 7.
    EXPECT_TRUE(logged("ESXCLI console output does not have exit status"));
}

TEST_F(EsxcliOutputParserTest, UnknownKindIsRefusedAfterTheStart) {
    // Kind 2 is neither of the two the parser knows. Parse returns 1, yet the attempt counts as
    // parsed: getResult succeeds and gives InternalError, here with the word for a failed update
    // and not the invalid file of the untrusted signer.
    EXPECT_EQ(m_parser.parse(QStringLiteral("Installation Result"), 2), 1);
    ASSERT_EQ(m_parser.getResult(m_type, m_word), 0);
    EXPECT_EQ(m_type, Parser::InternalError);
    EXPECT_EQ(m_word, TASK_RESULT_UPDATE_FAILED);
    EXPECT_TRUE(logged("ESXCLI console output from an unknown component type is provided"));
}

TEST_F(EsxcliOutputParserTest, NameAndDisplayVersionFromTheKeyValueListing) {
    struct Row {
        const char* what;
        const char* text;
        QString version;
        QString name;  // "-" when the name must stay untouched
    };
    // The key is split at its dots and its third piece must be exactly Name or DisplayVersion, so
    // neither Version nor DisplayName is taken. The value ends at a second equals sign: "foo=x"
    // gives foo and "1=2" gives 1. Dots in a value do no harm, as in 2.10.4-1OEM.700. Without a
    // version the name is not handed out either, even when it was found.
    const Row rows[] = {
        {"both, name first",
         "ComponentInfo.Component.Name.string=foo\n"
         "ComponentInfo.Component.Vendor.string=Maker\n"
         "ComponentInfo.Component.DisplayVersion.string=2.10.4-1OEM.700\n"
         "ComponentInfo.Component.Version.string=2.10.4-1OEM.700.1.0\n",
         QStringLiteral("2.10.4-1OEM.700"), QStringLiteral("foo")},
        {"version first, a later name", "a.b.DisplayVersion.string=1.0\na.b.Name.string=bar\n",
         QStringLiteral("1.0"), QStringLiteral("bar")},
        {"a value with a second =", "a.b.Name.s=foo=x\na.b.DisplayVersion.s=1=2\n",
         QStringLiteral("1"), QStringLiteral("foo")},
        {"Name in fewer than three pieces", "Name.string=foo\na.b.DisplayVersion.s=1.0\n",
         QStringLiteral("1.0"), QStringLiteral("-")},
        {"Name not the third piece", "a.b.DisplayName.s=foo\na.b.DisplayVersion.s=1.0\n",
         QStringLiteral("1.0"), QStringLiteral("-")},
        {"no version", "a.b.Name.s=foo\n", QString(), QStringLiteral("-")},
        {"an error answer", "Error: [NoMatchError]\nNo component matches", QString(),
         QStringLiteral("-")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Set anew for each row, so a name left by an earlier row can't pass for an untouched one.
        QString name = QStringLiteral("-");
        EXPECT_EQ(Parser::parseComponentNameAndVersion(QString::fromLatin1(row.text), name),
                  row.version);
        EXPECT_EQ(name, row.name);
    }
}

TEST_F(EsxcliOutputParserTest, EachLineBeforeBothAreFoundIsReported) {
    QString name;
    Parser::parseComponentNameAndVersion(
        QStringLiteral("x\na.b.Name.s=foo\na.b.DisplayVersion.s=1.0\nafter\n"), name);
    // "x" is reported because neither value is known, and the name line because the version is
    // still missing. The third line completes the pair, so neither it nor "after" is reported,
    // which makes two.
    EXPECT_EQ(count("Component name or version could not be parsed"), 2);
    EXPECT_TRUE(logged("Component name is foo and displayversion is 1.0"));
}
