#include <gtest/gtest.h>

#include "InstallTest.h"

// Whether a package would lower the installed component's version, as the
// fake esxcli reports the component, and the removal of a component.

namespace {

class ComponentVersionTest : public InstallTest {};

}  // namespace

TEST_F(ComponentVersionTest, DowngradeByTheFivePartVersion) {
    struct Row {
        const char* installed;  // null: esxcli knows no such component
        const char* package;
        bool downgrade;
    };
    const Row rows[] = {
        {"2.10.4-1OEM.700", "x_2.10.2-1OEM.700.zip", true},
        {"2.10.4-1OEM.700", "x_2.10.4-1OEM.700.zip", false},
        {"2.10.4-1OEM.700", "x_2.10.5-1OEM.700.zip", false},
        {"3.0", "x_2.99.zip", true},
        // suffixed parts: digits first, then the letters
        {"10b", "x_10a.zip", true},
        {"10", "x_10a.zip", false},
        {"10a", "x_10.zip", true},
        {"9a", "x_10.zip", false},
        {"1.1a2.5", "x_1.1a3.4.zip", true},           // 1a2 and 1a3 are equal in that part
        {"1.2.3.4.5.9", "x_1.2.3.4.5.1.zip", false},  // six parts compare on five
        {"1.2.3.4.6.0", "x_1.2.3.4.5.9.zip", true},
        // the version ends before ".zip": the same version is no downgrade
        {"2.10.4", "x_2.10.4.zip", false},
        {"2.10.4", "x_2.10.4.ZIP", false},
        {"2.10.5", "x_2.10.4.zip", true},
        // no version in the name, or one that cannot be read: nothing removed
        {"2.10.4", "x.zip", false},
        {"2.10.4", "x_.zip", false},
        {"2.10.4", "x_2.4_b.zip", false},
        {"2.10.4", "x_2.1~0.zip", false},
        {"2.1~0.4", "x_1.0.zip", false},
        // an installed version without a first part
        {".1.2", "x_1.0.zip", false},
        // digits beyond an int count as -1
        {"99999999999", "x_1.zip", false},
        {nullptr, "x_1.0.zip", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.package) + " against " +
                     (row.installed ? row.installed : "-"));
        if (row.installed == nullptr) {
            setNothingInstalled();
        } else {
            setInstalled(QStringLiteral("x-driver"), QString::fromLatin1(row.installed));
        }
        QString name = QStringLiteral("untouched");
        EXPECT_EQ(m_install.isDowngrade(QString::fromLatin1(row.package), name), row.downgrade);
        EXPECT_EQ(name, row.installed == nullptr ? QString() : QStringLiteral("x-driver"));
    }
    // asked by the name before "_"; its details file does not stay
    const QList<QStringList> gets = esxcliCalls({"software", "component", "get"});
    ASSERT_FALSE(gets.isEmpty());
    EXPECT_EQ(gets.first(),
              (QStringList{"--formatter=keyvalue", "software", "component", "get", "-n", "x"}));
    EXPECT_TRUE(QDir(logDir()).entryList({QStringLiteral("*_componentDetails.log")}).isEmpty());
    EXPECT_TRUE(
        logged(QStringLiteral("Component x_1.0.zip is not installed on the server. Skipping "
                              "uninstallation.")));
    EXPECT_TRUE(logged(QStringLiteral("Minor field value in version is set to -1")));
}

TEST_F(ComponentVersionTest, ComparisonOfOnePart) {
    struct Row {
        QString left;
        int leftNumber;
        bool leftIsText;
        QString right;
        int rightNumber;
        bool rightIsText;
        int order;
    };
    const Row rows[] = {
        {"10b", 0, true, "10a", 0, true, 1},        {"10a", 0, true, "10b", 0, true, -1},
        {"1a2", 0, true, "1a3", 0, true, 0},        {"", 10, false, "10a", 0, true, -1},
        {"10a", 0, true, "", 10, false, 1},         {"9z", 0, true, "", 10, false, -1},
        {"10A", 0, true, "10a", 0, true, -1},  // UTF-16 order: capitals first
        {"99999999999", 0, true, "", 0, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.left.toStdString() + " " + row.right.toStdString());
        EXPECT_EQ(CInstall::compareVersionPart(row.left, row.leftNumber, row.leftIsText, row.right,
                                               row.rightNumber, row.rightIsText),
                  row.order);
    }
    EXPECT_EQ(CInstall::splitDigitsAndSuffix(QStringLiteral("12ab3c")), (QStringList{"12", "ab"}));
    EXPECT_EQ(CInstall::splitDigitsAndSuffix(QStringLiteral("ab")), (QStringList{"", "ab"}));
}

TEST_F(ComponentVersionTest, RemovalByVersionAndBundleName) {
    struct Row {
        QString component;
        int esxiMajor;
        QStringList arguments;
    };
    const Row rows[] = {
        {"foo", 7, {"software", "component", "remove", "-n", "foo"}},
        {"foo", 6, {"software", "vib", "remove", "-n", "foo"}},
        {"Fw-1.0_VMw.zip", 8, {"software", "component", "remove", "-n", "Zest-Package-Fw-1.0"}},
        {"Fw-1.0_VMw.zip", 6, {"software", "vib", "remove", "-n", "Fw-1.0"}},
        // recognised as a bundle, but only "_VMw.zip" as written is cut
        {"Fw-1.0_vmw.ZIP",
         7,
         {"software", "component", "remove", "-n", "Zest-Package-Fw-1.0_vmw.ZIP"}},
        {"it's $(x)", 7, {"software", "component", "remove", "-n", "it's $(x)"}},
    };
    const QString log = logDir() + QStringLiteral("/removal.log");
    setFakeStdout(QStringLiteral("esxcli"), "Removing\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.component.toStdString());
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        CInstall::uninstallComponent(row.component, log, row.esxiMajor);
        EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")), QList<QStringList>{row.arguments});
    }
    // appended: every removal's output stays
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/tmp/removal.log")),
              QByteArray("Removing\n").repeated(6));
    setFakeExit(QStringLiteral("esxcli"), 1);
    CInstall::uninstallComponent(QStringLiteral("foo"), log, 7);
    EXPECT_TRUE(logged(QStringLiteral("Uninstalling component (foo) failed with return code 1 ")));
}
