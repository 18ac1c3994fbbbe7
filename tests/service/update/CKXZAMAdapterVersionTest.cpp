// The update manager's version gate against the controller's security state
// (from the emulator), and the checks of the files around the manager.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "SecurityStateController.h"
#include "ZamBundleTest.h"

namespace {

// The tests pair a version answer from the fake manager with a security state from the controller
// emulator and compare the code that checkZAMVersion returns. The order matters: the controller is
// started and the answer written before the adapter asks. The other tests lay out files under the
// fixture's root and call the adapter's file checks on them: build files, bundle descriptions,
// manager files, install details and database journals. There the file system is the shared state,
// so a step often depends on what an earlier one left.
class ZamVersionTest : public ZamBundleTest {
protected:
    void TearDown() override {
        // The emulator was started on the fixture's root, so it stops before the base class tears
        // the fixture down.
        m_controller.stop();
        ZamBundleTest::TearDown();
    }
    void startController(int securityState) {
        // The environment has to be set before the start, so that whatever runs afterwards sees
        // it.
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
        m_controller.start(root().toStdString(), securityState);
    }
    void answerVersion(const QString& version) {
        writeScenario(QJsonObject{{QStringLiteral("version"), version}});
    }

private:
    SecurityStateController m_controller;
};

constexpr int kUnreadable = SecurityStateController::kUnreadable;
constexpr int kProduction = SecurityStateController::kProduction;
constexpr int kHighSecurity = SecurityStateController::kHighSecurity;
constexpr int kFips = SecurityStateController::kFips;
constexpr int kCnsa = SecurityStateController::kCnsa;

}  // namespace

TEST_F(ZamVersionTest, GateByVersionAnswerAndSecurityState) {
    struct Case {
        const char* answer;
        int state;
        int result;
        const char* version;
    };
    // Two limits meet here. Below 7.4 the result is 49 whatever else holds; from there on, the
    // high security and FIPS rows also need 8.1 or they give 108. So 7.4.0 passes in production,
    // but 7.4.0 in high security and 8.0 in FIPS do not. An unreadable state does not block. The
    // version kept is the first two parts of the answer, 8.1 for 8.1.2.
    const Case cases[] = {
        {"7.3.0", kProduction, 49, "7.3"},
        {"7", kProduction, 49, ""},
        {"7.4.0", kProduction, 0, "7.4"},
        {"7.4.0", kHighSecurity, 108, "7.4"},
        {"7.4.0", kUnreadable, 0, "7.4"},
        {"8.9.0", kCnsa, 0, "8.9"},
        {"8.0", kFips, 108, "8.0"},
        {"8.1", kFips, 0, "8.1"},
        {"8.1.2", kHighSecurity, 0, "8.1"},
        // a major alone passes the first test but leaves no version text
        {"8", kProduction, 0, ""},
        {"8", kHighSecurity, 108, ""},
        {"8", kUnreadable, 0, ""},
        {"x.y", kProduction, 49, "x.y"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(QStringLiteral("%1 in state %2")
                         .arg(QLatin1String(row.answer))
                         .arg(row.state)
                         .toStdString());
        startController(row.state);
        answerVersion(QLatin1String(row.answer));
        // The adapter starts with an empty version, so the text compared below can only come from
        // this check.
        auto adapter = makeAdapter(true, QString());
        EXPECT_EQ(adapter->checkZAMVersion(), row.result);
        EXPECT_EQ(adapter->zamVersion(), QLatin1String(row.version));
        EXPECT_TRUE(
            log().logged(QStringLiteral("ZAM version : %1").arg(QLatin1String(row.answer))));
        ASSERT_FALSE(journal().isEmpty());
        // Asking for the version runs the manager with this one argument and nothing else.
        EXPECT_EQ(journal().last().value(QStringLiteral("argv")).toArray(),
                  QJsonArray{QStringLiteral("-v")});
    }
    // The log is kept over all rows, so these messages are looked for once, after the rows that
    // cause them.
    EXPECT_TRUE(log().logged(QStringLiteral("BMX is in High Security mode")));
    EXPECT_TRUE(log().logged(QStringLiteral("Security State in BMX is unknown")));
}

TEST_F(ZamVersionTest, ManagerThatDoesNotAnswer) {
    // Production sets no further demand on the version, so the codes below come from the manager's
    // silence alone.
    startController(kProduction);
    for (bool newFileNames : {true, false}) {
        SCOPED_TRACE(newFileNames);
        auto adapter = makeAdapter(newFileNames, QStringLiteral("7.6"));
        writeScenario(QJsonObject{{QStringLiteral("fault"), QStringLiteral("nostart")}});
        // The code for a manager that cannot be run depends on the generation, while a manager
        // that cannot start and one that is missing share it.
        const int executionError = newFileNames ? 101 : 46;
        EXPECT_EQ(adapter->checkZAMVersion(), executionError);
        QFile::remove(managerPath(newFileNames));
        EXPECT_EQ(adapter->checkZAMVersion(), executionError);
        // the version stays as it was
        EXPECT_EQ(adapter->zamVersion(), QStringLiteral("7.6"));
    }
}

TEST_F(ZamVersionTest, BuildFileTellsTheGeneration) {
    // The digits after the prefix decide: 799 is still the older generation and 800 the newer,
    // with either prefix. A directory without a build file counts as older.
    const struct {
        const char* file;
        bool newer;
    } cases[] = {{"zam799_b3.txt", false},
                 {"zam800_b1.txt", true},
                 {"kxzam760_b5.txt", false},
                 {"kxzam810_b2.txt", true},
                 {nullptr, false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.file == nullptr ? "none" : row.file);
        // Each row has its own directory, so the build file of an earlier row cannot decide a
        // later one.
        const QString dir =
            makeDir(QStringLiteral("/staging/%1").arg(row.file ? row.file : "none"));
        if (row.file != nullptr) {
            writeFile(QStringLiteral("/staging/%1/%1").arg(QLatin1String(row.file)), "b");
        }
        EXPECT_EQ(CKXZAMAdapter::isZAMVersion8OrLater(dir), row.newer);
    }
    CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
    EXPECT_TRUE(adapter.isZAMVersionAbove81(QStringLiteral("8.2")));
    EXPECT_TRUE(adapter.isZAMVersionAbove81(QStringLiteral("9.0")));
    // The comparison is strict, so 8.1 itself is not above, although the version gate accepts 8.1.
    EXPECT_FALSE(adapter.isZAMVersionAbove81(QStringLiteral("8.1")));
}

TEST_F(ZamVersionTest, BundleDescriptionAndVersion) {
    const struct {
        const char* name;
        const char* content;
        int result;
        const char* version;
    } cases[] = {
        {"bp001.xml", R"(<bundle><version value="2023.09.0" revision=""/></bundle>)", 0,
         "2023.09.0"},
        {"BP002.XML", R"(<bundle><version value="2023.09.0" revision="01"/></bundle>)", 0,
         "2023.09.0 01"},
        {"bp003.xml", "<bundle><name>x</name></bundle>", 1, nullptr},
        {"bp004.xml", "not xml", 1, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString dir = QStringLiteral("/iso/%1").arg(QLatin1String(row.name));
        writeFile(dir + QLatin1Char('/') + QLatin1String(row.name), row.content);
        // an entry that sorts later is not taken
        writeFile(dir + QStringLiteral("/bpz.xml"), "<bundle/>");
        // The starting text shows that a failed read leaves the caller's version untouched.
        QString version = QStringLiteral("old");
        // This check looks for the file and does not judge its content: it gives 0 even for the
        // row that is not XML.
        EXPECT_EQ(CKXZAMAdapter::checkBundleXml(rooted(dir)), 0);
        EXPECT_EQ(CKXZAMAdapter::getBundleVersion(rooted(dir), version), row.result);
        EXPECT_EQ(version,
                  row.version == nullptr ? QStringLiteral("old") : QLatin1String(row.version));
        QString path;
        EXPECT_TRUE(CKXZAMAdapter::findBundleXmlFile(rooted(dir), path));
        EXPECT_EQ(path, rooted(dir) + QLatin1Char('/') + QLatin1String(row.name));
    }
    // Both failing rows return the same 1, so the log is what tells an absent version from an
    // unreadable file.
    EXPECT_TRUE(log().mentions(QStringLiteral("version field is empty in xml file")));
    EXPECT_TRUE(log().mentions(QStringLiteral("Failed to read the contents of file")));
    const QString empty = makeDir(QStringLiteral("/iso/empty"));
    // The name does not start with bp, so the directory counts as having no description although
    // an XML file is there.
    writeFile(QStringLiteral("/iso/empty/bundle.xml"), "<bundle/>");
    QString version;
    EXPECT_EQ(CKXZAMAdapter::checkBundleXml(empty), 1);
    EXPECT_EQ(CKXZAMAdapter::getBundleVersion(empty, version), 1);
    EXPECT_TRUE(log().logged(
        QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid BPK")));
}

TEST_F(ZamVersionTest, ManagerFilesByGeneration) {
    const QStringList common = {"kxoncfg", "libkxoncfg64.so", "gatherlogs.sh"};
    for (bool newFileNames : {true, false}) {
        SCOPED_TRACE(newFileNames);
        CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, newFileNames);
        writeFile(kZamDir + QStringLiteral("/gatherlogs.sh"), "#");
        // The list asks for kxoncfg, so the upper-case name here shows that the comparison ignores
        // case. The files also lie in different places: gatherlogs.sh at the top, the others in
        // x64 or its rest directory.
        writeFile(kZamDir + QStringLiteral("/x64/KXONCFG"), "x");
        writeFile(kZamDir + QStringLiteral("/x64/libkxoncfg64.so"), "x");
        // Files of both generations are present in both rounds, so files the list does not name
        // must not count against the result.
        for (const char* name : {"zam_bin_x64", "zam_service_x64", "kxzam_bin_x64",
                                 "kxzam_service_x64", "rest/bmxrest", "rest/bmxrest_plnk.so"}) {
            writeFile(kZamDir + QStringLiteral("/x64/") + QLatin1String(name), "x");
        }
        // only the newer managers need their controller configuration
        EXPECT_EQ(adapter.compareKXZAMFiles(), newFileNames ? 1 : 0);
        writeFile(kZamDir + QStringLiteral("/x64/rest/redfish.conf"), "x");
        EXPECT_EQ(adapter.compareKXZAMFiles(), 0);
        QFile::remove(rooted(kZamDir + QStringLiteral("/gatherlogs.sh")));
        EXPECT_EQ(adapter.compareKXZAMFiles(), 1);
        // The next round has to begin without this file, or it could not show that the older
        // managers do without it. The script removed above needs no such care, as each round
        // writes it again.
        QFile::remove(rooted(kZamDir + QStringLiteral("/x64/rest/redfish.conf")));
    }
    EXPECT_TRUE(log().logged(QStringLiteral("ZAM Files : redfish.conf\n")));
}

TEST_F(ZamVersionTest, InstallDetailsPathByGeneration) {
    EXPECT_EQ(CKXZAMAdapter::getInstallDetailsFilePath(true),
              rooted(QStringLiteral("/var/log/zam/localhost/ZAM_InstallDetails.xml")));
    EXPECT_EQ(CKXZAMAdapter::getInstallDetailsFilePath(false),
              rooted(QStringLiteral("/var/kx/log/localhost/KXZAM_InstallDetails.xml")));
    // The result is false with nothing to remove and false again after a removal, so the file
    // checks below are what show the effect.
    EXPECT_FALSE(CKXZAMAdapter::removeInstallDetailsFile(true));
    writeFile(QStringLiteral("/var/log/zam/localhost/ZAM_InstallDetails.xml"), "<r/>");
    writeFile(QStringLiteral("/var/kx/log/localhost/KXZAM_InstallDetails.xml"), "<r/>");
    EXPECT_FALSE(CKXZAMAdapter::removeInstallDetailsFile(true));
    EXPECT_FALSE(exists(QStringLiteral("/var/log/zam/localhost/ZAM_InstallDetails.xml")));
    // A call for one generation leaves the other's file in place.
    EXPECT_TRUE(exists(QStringLiteral("/var/kx/log/localhost/KXZAM_InstallDetails.xml")));
}

TEST_F(ZamVersionTest, JournalFilesGoWithoutFollowingLinks) {
    CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
    QString database;
    ASSERT_TRUE(adapter.getZAMDatabaseDirectory(true, database));
    EXPECT_EQ(database, rooted(QStringLiteral("/tmp/KXZAM/")));
    const QString dir = QStringLiteral("/tmp/KXZAM");
    ::chmod(makeDir(dir).toUtf8().constData(), 0700);
    // SQLite keeps its write-ahead log and shared memory in files with these endings beside the
    // database. They are to go, while the database itself stays; the one in a/ shows that
    // subdirectories are searched too.
    writeFile(dir + QStringLiteral("/zam.pdb-wal"), "w");
    writeFile(dir + QStringLiteral("/zam.pdb-shm"), "s");
    writeFile(dir + QStringLiteral("/zam.pdb"), "d");
    writeFile(dir + QStringLiteral("/a/b.pdb-wal"), "w");
    // a link to a directory outside, and one to a journal file outside
    writeFile(QStringLiteral("/outside/keep.pdb-wal"), "o");
    // The kernel resolves a link against the real file system, so both ends need the rooted path.
    ASSERT_EQ(::symlink(rooted(QStringLiteral("/outside")).toUtf8().constData(),
                        rooted(dir + QStringLiteral("/z")).toUtf8().constData()),
              0);
    ASSERT_EQ(::symlink(rooted(QStringLiteral("/outside/keep.pdb-wal")).toUtf8().constData(),
                        rooted(dir + QStringLiteral("/link.pdb-wal")).toUtf8().constData()),
              0);
    // For link.pdb-wal the link goes and its target stays. The directory link z is neither entered
    // nor removed, which keeps the matching file behind it.
    EXPECT_TRUE(CKXZAMAdapter::removeDatabaseJournalFiles(database));
    for (const char* gone : {"/zam.pdb-wal", "/zam.pdb-shm", "/a/b.pdb-wal", "/link.pdb-wal"}) {
        EXPECT_FALSE(exists(dir + QLatin1String(gone))) << gone;
    }
    EXPECT_TRUE(exists(dir + QStringLiteral("/zam.pdb")));
    EXPECT_TRUE(exists(QStringLiteral("/outside/keep.pdb-wal")));
    EXPECT_TRUE(QFileInfo(rooted(dir + QStringLiteral("/z"))).isSymLink());

    // a last subdirectory without journal files makes the result false
    writeFile(dir + QStringLiteral("/top.pdb-wal"), "w");
    makeDir(dir + QStringLiteral("/c"));
    // The result does not say whether anything was removed: it is false here, yet the journal file
    // at the top is gone.
    EXPECT_FALSE(CKXZAMAdapter::removeDatabaseJournalFiles(database));
    EXPECT_FALSE(exists(dir + QStringLiteral("/top.pdb-wal")));
}

// Neither of two directories is worked on: one reached through a link and one with mode 0777. The
// test before used a real directory with mode 0700, and there the files were removed.
TEST_F(ZamVersionTest, UntrustedDatabaseDirectoryIsLeftAlone) {
    writeFile(QStringLiteral("/outside/keep.pdb-wal"), "o");
    const QString open = makeDir(QStringLiteral("/tmp/open"));
    writeFile(QStringLiteral("/tmp/open/x.pdb-wal"), "w");
    ::chmod(open.toUtf8().constData(), 0777);
    makeDir(QStringLiteral("/tmp"));
    ASSERT_EQ(::symlink(rooted(QStringLiteral("/outside")).toUtf8().constData(),
                        rooted(QStringLiteral("/tmp/KXZAM")).toUtf8().constData()),
              0);
    // The first path ends in a slash, as getZAMDatabaseDirectory gives it. A lookup with that
    // slash follows the link, so the link would pass for a plain directory unless it is looked at
    // without the slash.
    for (const QString& dir : {rooted(QStringLiteral("/tmp/KXZAM/")), open}) {
        SCOPED_TRACE(dir.toStdString());
        EXPECT_FALSE(CKXZAMAdapter::removeDatabaseJournalFiles(dir));
    }
    // Both files have a name the removal would match, so their survival shows that the directory
    // was refused, not that nothing fitted.
    EXPECT_TRUE(exists(QStringLiteral("/outside/keep.pdb-wal")));
    EXPECT_TRUE(exists(QStringLiteral("/tmp/open/x.pdb-wal")));
    EXPECT_TRUE(log().mentions(QStringLiteral("its journal files are not removed")));
}
