// The version command: the full line or the version alone, logged also when
// a quiet flag keeps the console silent.
#include <gtest/gtest.h>

#include "CLogTest.h"
#include "report/CVersionCommandExecutor.h"

namespace {

// Runs the version command in four mixes of format, auto and silent flags and checks its zero
// result, the captured standard output and the growth of the log.
class VersionCommandTest : public CLogTest {};

TEST_F(VersionCommandTest, ShowsTheVersionLineOrTheVersionAlone) {
    struct Case {
        bool shortFormat;
        bool autoMode;
        bool silent;
        const char* line;
        bool printed;
    } cases[] = {
        {false, false, false, "Integrated Orq Tools version 6.2.1.", true},
        {true, false, false, "6.2.1.", true},
        {false, true, false, "Integrated Orq Tools version 6.2.1.", false},
        {true, false, true, "6.2.1.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Two cases share each text, so a plain count could be satisfied by an earlier run; growth
        // by exactly one shows that this run logged.
        const int before = logCount(QLatin1String(c.line));
        testing::internal::CaptureStdout();
        CVersionCommandExecutor executor(c.autoMode, c.silent, nullptr, c.shortFormat);
        EXPECT_EQ(executor.execute(), 0);
        const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());
        // A quiet case expects a null string, which QString compares as equal to the empty
        // capture.
        EXPECT_EQ(output, c.printed ? QLatin1String(c.line) + QLatin1Char('\n') : QString());
        EXPECT_EQ(logCount(QLatin1String(c.line)), before + 1);
    }
}

}  // namespace
