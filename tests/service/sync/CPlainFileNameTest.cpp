// The one check of a file name from outside that is joined to a directory.
#include <gtest/gtest.h>

#include "CLogTest.h"
#include "sync/CPlainFileName.h"

namespace {

class CPlainFileNameTest : public CLogTest {};

}  // namespace

TEST_F(CPlainFileNameTest, OnlyOneNameInTheDirectoryPasses) {
    const struct {
        QString name;
        bool plain;
    } rows[] = {
        {QStringLiteral("orq-6.3.0-1.linux.x86_64.rpm"), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("..."), true},
        {QStringLiteral("a..b"), true},
        {QStringLiteral("a b"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("/etc/x"), false},
        {QStringLiteral("../../etc/x"), false},
        {QStringLiteral("sub/x"), false},
        {QStringLiteral("x/"), false},
        {QStringLiteral("x") + QChar(0) + QStringLiteral("y"), false},
        {QString(QChar(0)), false},
        // a control character would forge a line where the name is shown
        {QStringLiteral("foo\n[ERROR] :: forged ....zip"), false},
        {QStringLiteral("a\rb"), false},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("a\x1f"), false},
        {QStringLiteral("a\x7f"), false},
        {QStringLiteral("\x7f"), false},
        // and so would the C1 controls: U+0085 ends a line for many
        // readers, U+009B starts a terminal's escape sequence
        {QStringLiteral("a\u0085[ERROR] :: forged.zip"), false},
        {QStringLiteral("a\u009b2Jb.zip"), false},
        {QStringLiteral("\u0080"), false},
        {QStringLiteral("\u009f"), false},
        {QStringLiteral("caf\u00e9 \u00a0~"), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_EQ(CPlainFileName::isPlain(row.name), row.plain);
        EXPECT_EQ(CPlainFileName::accept(row.name, QStringLiteral("ORQCompName")), row.plain);
    }
    // each refusal is logged once with its origin, control characters shown
    EXPECT_EQ(logCount(QStringLiteral("Refusing ORQCompName [../../etc/x]: it is not a plain file "
                                      "name")),
              1);
    EXPECT_EQ(logCount(QStringLiteral("Refusing ORQCompName [x\\x00y]: it is not a plain file "
                                      "name")),
              1);
    EXPECT_EQ(logCount(QStringLiteral("Refusing ORQCompName [foo\\x0a[ERROR] :: forged ....zip]: "
                                      "it is not a plain file name")),
              1);
    EXPECT_EQ(logCount(QStringLiteral("Refusing ORQCompName [a\\x7f]: it is not a plain file "
                                      "name")),
              1);
    EXPECT_EQ(logCount(QStringLiteral("Refusing ORQCompName [a\\x85[ERROR] :: forged.zip]: it is "
                                      "not a plain file name")),
              1);
    EXPECT_FALSE(logText().contains(QStringLiteral("\n[ERROR] :: forged")));
    EXPECT_FALSE(logText().contains(QChar(0x85)));
    EXPECT_FALSE(logText().contains(QChar(0x9b)));
    EXPECT_EQ(logText().count(QStringLiteral("Refusing ORQCompName")), 19);
}

// What a log line or the console shows of a name or a path: nothing that
// ends the line or steers the terminal, everything else as it is.
TEST_F(CPlainFileNameTest, PrintableEscapesWhatEndsALineOrSteersATerminal) {
    const struct {
        QString text;
        QString shown;
    } rows[] = {
        {QStringLiteral("/data/staging"), QStringLiteral("/data/staging")},
        {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\x0ab\\x0dc\\x09d")},
        {QStringLiteral("\x1b[2J\x7f"), QStringLiteral("\\x1b[2J\\x7f")},
        {QStringLiteral("a\u0085b"), QStringLiteral("a\\x85b")},
        {QStringLiteral("\u009b2J"), QStringLiteral("\\x9b2J")},
        {QStringLiteral("\u0080\u009f"), QStringLiteral("\\x80\\x9f")},
        {QStringLiteral("a\u2028b\u2029"), QStringLiteral("a\\u2028b\\u2029")},
        {QStringLiteral("caf\u00e9 \u00a0\u00ff\u2027\u202a"),
         QStringLiteral("caf\u00e9 \u00a0\u00ff\u2027\u202a")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown.toStdString());
        EXPECT_EQ(CPlainFileName::printable(row.text), row.shown);
    }
}
