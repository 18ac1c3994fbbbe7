/*
 * Checks what the base executor does with a message, by kind, quiet flags and text, and what its
 * overridable operations answer by default. A test builds a CPlainExecutor, sends text through
 * show(), which captures standard output, and then reads the same message back from the log
 * through records(). The log keeps growing during a test, so a loop over cases has to remember how
 * many records were there before. The event log is examined separately, after a flush.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "CommandTestSupport.h"
#include "ServiceLogTest.h"
#include "executor/CCommandExecutor.h"

namespace {

// Adds only an execute() that returns 0, so whatever else the tests observe is the behaviour of
// the base class.
class CPlainExecutor : public CCommandExecutor {
public:
    using CCommandExecutor::CCommandExecutor;
    int execute() override { return 0; }
};

class CCommandExecutorTest : public ServiceLogTest {
protected:
    // what displayMessage put on standard output
    static QString show(CCommandExecutor& executor, const QString& message, bool simplify,
                        bool newline, int kind, int flags = 0) {
        // The capture has to start before the message is sent. GetCapturedStdout() ends it, so
        // each call returns its own output only, and captures must not be nested.
        testing::internal::CaptureStdout();
        executor.displayMessage(message, simplify, newline, kind, flags);
        return QString::fromStdString(testing::internal::GetCapturedStdout());
    }
    // the log records written since the test began, one per line, as
    // "[LEVEL] text"
    QStringList records() const {
        QStringList result;
        // A line that does not start with '[' is skipped, so of a record that spans lines only the
        // first one is returned.
        for (const QString& line : logText().split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1Char('['))) {
                continue;
            }
            const QString level = line.section(QLatin1Char(' '), 0, 0);
            // The search for "] :: " starts at the first ":: [", so an earlier match is passed
            // over. The 5 added below is the length of that separator; without one the text stays
            // empty and the entry is the level and a blank.
            const int text =
                line.indexOf(QLatin1String("] :: "), line.indexOf(QLatin1String(":: [")));
            result << level + QLatin1Char(' ') + (text < 0 ? QString() : line.mid(text + 5));
        }
        return result;
    }
};

}  // namespace

TEST_F(CCommandExecutorTest, KindsAndQuietFlags) {
    struct Case {
        bool autoMode;
        bool silent;
        int kind;
        const char* printed;
        const char* record;  // empty: none
    };
    // Either quiet flag empties the printed text but leaves the record in place. Console-only
    // messages leave no record, so with a quiet flag they vanish entirely.
    const Case cases[] = {
        {false, false, CCommandExecutor::MessageInformation, "hello\n", "[INFO] hello"},
        {false, false, CCommandExecutor::MessageError, "hello\n", "[ERROR] hello"},
        {false, false, CCommandExecutor::MessageWarning, "hello\n", "[WARN] hello"},
        {false, false, CCommandExecutor::MessageConsoleOnly, "hello\n", ""},
        {true, false, CCommandExecutor::MessageInformation, "", "[INFO] hello"},
        {false, true, CCommandExecutor::MessageError, "", "[ERROR] hello"},
        {true, true, CCommandExecutor::MessageWarning, "", "[WARN] hello"},
        {true, false, CCommandExecutor::MessageConsoleOnly, "", ""},
        {false, true, 9, "", ""},
    };
    for (const Case& c : cases) {
        // The cases share one log, so only records past this count belong to the current case.
        const int before = records().size();
        CPlainExecutor executor(c.autoMode, c.silent, nullptr);
        EXPECT_EQ(show(executor, QStringLiteral("hello"), true, true, c.kind),
                  QString::fromUtf8(c.printed))
            << c.autoMode << c.silent << c.kind;
        const QStringList written = records().mid(before);
        // An empty expected record means an empty list, not a list holding one empty string.
        EXPECT_EQ(written, *c.record ? QStringList{QString::fromUtf8(c.record)} : QStringList())
            << c.autoMode << c.silent << c.kind;
    }
}

// Information passes the caller's output flags on (7: the record goes to the
// controller's event log as well); errors and warnings always take the
// logger's own, which send them there too.
TEST_F(CCommandExecutorTest, OutputFlagsOfEachKind) {
    const struct {
        int kind;
        int flags;
        bool toEventLog;
    } rows[] = {
        {CCommandExecutor::MessageInformation, 0, false},
        {CCommandExecutor::MessageInformation, 7, true},
        {CCommandExecutor::MessageError, 0, true},
        {CCommandExecutor::MessageWarning, 0, true},
        {CCommandExecutor::MessageConsoleOnly, 7, false},
    };
    for (const auto& row : rows) {
        // Kind and flags are packed into one number for the failure trace: kind 1 with flags 0
        // gives 10.
        SCOPED_TRACE(row.kind * 10 + row.flags);
        // A new event log for each row keeps a text that reached it in an earlier row from
        // counting for this one.
        CFakeEventLog eventLog;
        CPlainExecutor executor(false, false, nullptr);
        show(executor, QStringLiteral("flagged"), true, true, row.kind, row.flags);
        // Flush first, so that texts still buffered are delivered before the records are examined.
        CGlobal::s_globalLogger->flushAuditLog();
        bool reached = false;
        for (const auto& record : eventLog.records) {
            // the service buffer's texts, under the on-demand type outside the service
            reached = reached ||
                      (record.first == CAuditLog::OnDemand && record.second.contains("flagged"));
        }
        EXPECT_EQ(reached, row.toEventLog);
    }
}

TEST_F(CCommandExecutorTest, MessageText) {
    CPlainExecutor executor(false, false, nullptr);
    // empty: nothing at all, whatever the kind
    for (int kind = 0; kind <= 3; ++kind) {
        EXPECT_EQ(show(executor, QString(), true, true, kind), QString());
    }
    EXPECT_TRUE(records().isEmpty());
    // blanks only are not empty: an empty line, and an empty text logged
    EXPECT_EQ(show(executor, QStringLiteral("   "), true, true, 0), QStringLiteral("\n"));
    EXPECT_EQ(records(), QStringList{"[INFO] "});
    // several lines: one line when simplified, kept otherwise
    EXPECT_EQ(show(executor, QStringLiteral(" a\n b\t\tc \n"), true, true, 1),
              QStringLiteral("a b c\n"));
    // Stops the test here when nothing was logged, because last() must not be called on an empty
    // list.
    ASSERT_FALSE(records().isEmpty());
    EXPECT_EQ(records().last(), QStringLiteral("[ERROR] a b c"));
    EXPECT_EQ(show(executor, QStringLiteral("a\n  b"), false, false, 3), QStringLiteral("a\n  b"));
    EXPECT_EQ(show(executor, QStringLiteral("no line end"), true, false, 0),
              QStringLiteral("no line end"));
}

TEST_F(CCommandExecutorTest, DefaultsOfTheVirtualOperations) {
    CPlainExecutor executor(false, true, nullptr);
    EXPECT_EQ(executor.performHostPowerOff(), 1);
    EXPECT_FALSE(executor.isQueuedRebootRequired());
    executor.setQueuedRebootPending(true);
    executor.setResetServerOverride(true);
    KIntentList parameters;
    parameters << KSharedPtr::create();
    executor.setParameters(parameters);
    // The answers are the same as before the setters ran: the base does not turn a pending reboot
    // into a required one.
    EXPECT_FALSE(executor.isQueuedRebootRequired());
    EXPECT_EQ(executor.performHostPowerOff(), 1);
    try {
        executor.isCommandAllowed();
        // Reached only when nothing was thrown. An exception of a type not derived from
        // std::runtime_error passes the handler and fails the test as well.
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "isCommandAllowed() is not implemented");
    }
    // held through the shared pointer of the base
    CCommandExecutorSharedPtr shared(new CPlainExecutor(true, false, nullptr));
    EXPECT_TRUE(shared->isAutoMode());
    EXPECT_FALSE(shared->isSilent());
    EXPECT_EQ(shared->execute(), 0);
}
