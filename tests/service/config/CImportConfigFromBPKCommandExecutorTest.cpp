// Where in a mounted bundle image the agent's settings file is looked for.
#include <gtest/gtest.h>

#include "COrqTest.h"
#include "config/CImportConfigFromBPKCommandExecutor.h"

namespace {

class SettingsFileInImageTest : public COrqTest {};

TEST_F(SettingsFileInImageTest, TheFirstPackagesDirectoryAndItsFirstAgentDirectoryAreUsed) {
    const QString conf = QStringLiteral("kxorq-1.0.1-7.linux.x86_64_conf");
    makeDir(QStringLiteral("/a/packages/") + conf);
    makeDir(QStringLiteral("/a/kx/swpackages/") + conf);
    makeDir(QStringLiteral("/b/kx/swpackages/") + conf);
    // A packages directory without a match. Its row lists /a second, which would match, and still
    // expects nothing: a packages directory ends the search even when it holds no agent directory.
    makeDir(QStringLiteral("/c/packages/other"));
    makeDir(QStringLiteral("/d/packages/KXORQ-1.0.1-9.LINUX.X86_64_CONF"));
    writeFile(QStringLiteral("/e/packages/kxorq-1.0.1-1.linux.x86_64_conf"), "a file");
    const struct {
        const char* name;
        QStringList mountPoints;
        QString found;
    } cases[] = {
        {"packages before kx/swpackages",
         {rooted("/a")},
         rooted("/a/packages/") + conf + QStringLiteral("/orq_cfg.dat")},
        {"the second mount point when the first has neither",
         {rooted("/none"), rooted("/b")},
         rooted("/b/kx/swpackages/") + conf + QStringLiteral("/orq_cfg.dat")},
        {"the first packages directory ends the search", {rooted("/c"), rooted("/a")}, QString()},
        {"the pattern without regard to case",
         {rooted("/d")},
         rooted("/d/packages/KXORQ-1.0.1-9.LINUX.X86_64_CONF/orq_cfg.dat")},
        {"a file of that name is no directory", {rooted("/e")}, QString()},
        {"no mount point", {}, QString()},
    };
    // The lookup is static and gets only the mount points, so the rows share the tree above.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CImportConfigFromBPKCommandExecutor::findSettingsFile(c.mountPoints), c.found);
    }
}

}  // namespace
