/*
 * Guards details of the shared strings that are easy to lose in an edit: outer blanks and line
 * feeds, the order of the deployment states, and the escapes and capture groups of the regular
 * expressions.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "constants/Constants.h"
#include "constants/PackageSignatureConstants.h"

// Only the properties other code relies on; the values themselves are checked
// once against their source when they are written.

TEST(ConstantsTest, BlanksAndLineFeedsAreKept) {
    EXPECT_TRUE(ESXCLI_COMPONENT_GET.startsWith(' '));
    EXPECT_TRUE(ESXCLI_COMPONENT_GET.endsWith(' '));
    EXPECT_EQ(LEGACY_REST_ROOT, QStringLiteral(" /rest/v1 "));
    for (const QString& text : {INSTALL_LOG_BANNER, INSTALL_LOG_RULE, INSTALL_LOG_MISSING_TEXT}) {
        EXPECT_TRUE(text.startsWith('\n')) << text.toStdString();
        EXPECT_TRUE(text.endsWith('\n')) << text.toStdString();
    }
}

TEST(ConstantsTest, DeployStatesAreTwelveInOrderWithoutIdle) {
    ASSERT_EQ(DEPLOY_STATE_NAMES.size(), 12);
    EXPECT_EQ(DEPLOY_STATE_NAMES.first(), QStringLiteral("Pending"));
    EXPECT_EQ(DEPLOY_STATE_NAMES.indexOf(QStringLiteral("InstalledPendingReboot")), 5);
    EXPECT_EQ(DEPLOY_STATE_NAMES.last(), QStringLiteral("Scheduled"));
    // Both checks ignore case: idle in any spelling must be absent, while staged matches whatever
    // its case in the list.
    EXPECT_FALSE(DEPLOY_STATE_NAMES.contains(QStringLiteral("Idle"), Qt::CaseInsensitive));
    EXPECT_TRUE(DEPLOY_STATE_NAMES.contains(QStringLiteral("staged"), Qt::CaseInsensitive));
}

TEST(ConstantsTest, PatternsHoldTheirBackslashes) {
    // Each doubled backslash is one character in the string, so the regex engine sees \s and \d.
    EXPECT_EQ(SERVER_GENERATION_REGEX, QStringLiteral("(Wex\\s*\\d+)"));
    QRegularExpression generation(SERVER_GENERATION_REGEX);
    EXPECT_EQ(generation.match(QStringLiteral("Kdx Server Wex 10 Gen")).captured(1),
              QStringLiteral("Wex 10"));
    QRegularExpression bmx(BMX_VERSION_REGEX);
    const auto match = bmx.match(QStringLiteral("BMX 5 version 2.44 Jan"));
    ASSERT_TRUE(match.hasMatch());
    // Group 2 holds the version alone, so adding a group before it would shift what is captured.
    EXPECT_EQ(match.captured(2), QStringLiteral("2.44"));
    QRegularExpression checksig(RPM_CHECKSIG_OK_REGEX);
    EXPECT_TRUE(checksig.match(QStringLiteral("/x/a.rpm: digests signatures OK")).hasMatch());
    // This text also ends in OK, so the pattern must look at what stands before it.
    EXPECT_FALSE(checksig.match(QStringLiteral("/x/a.rpm: digests SIGNATURES NOT OK")).hasMatch());
}
