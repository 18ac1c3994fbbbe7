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
    EXPECT_FALSE(logText().contains(QStringLiteral("\n[ERROR] :: forged")));
    EXPECT_EQ(logText().count(QStringLiteral("Refusing ORQCompName")), 15);
}
