// The stage's component operations over a package directory and a staging
// directory in the test's root: the baseline database's applicable
// components, the clean-up after the inventory, the tool's own package and
// the component copies. The install set read from the controller is in
// controller/.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include "LocalOnlyMetadata.h"
#include "SqliteCommand.h"
#include "StateWrites.h"
#include "constants/MessageCode.h"
#include "constants/PackageSignatureConstants.h"
#include "deploy/CStageCommandExecutor.h"
#include "global/CGlobal.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

// Host paths, taken by writeFile, readFile and makeDir under the test's root. m_packages and
// m_staging name the same two directories as makeDir returned them, which is the form QDir and the
// executor get.
const QString kPackages = QStringLiteral("/mnt/image/packages");
const QString kStaging = QStringLiteral("/staging");

// An empty name leaves the property unset instead of storing an empty text. The copy tests depend
// on the difference: a.rpm with a name is logged as "Staging a.rpm : Firmware A", b-2.RPM without
// one as "Staging b-2.RPM".
KSharedPtr component(const QString& fileName, const QString& name = QString()) {
    KSharedPtr record(new CKIntent());
    record->setString(QStringLiteral("filename"), fileName);
    if (!name.isEmpty()) {
        record->setString(QStringLiteral("name"), name);
    }
    return record;
}

// Keeps list order and turns an empty file name into an empty entry, so a comparison shows both
// which record was dropped and that the others stayed in place.
QStringList fileNames(const KIntentList& records) {
    QStringList names;
    for (const KSharedPtr& record : records) {
        names.append(record->getString(QStringLiteral("filename"), nullptr));
    }
    return names;
}

// Gives each test a fresh executor over a double of the controller, with empty package and staging
// directories. Some tests call the executor's static functions with paths alone, others go through
// m_executor because the step also writes the stored records. Results are checked in four places:
// return value, output arguments, the staging directory and the log.
class StageComponentsTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        // The comparison of the tool's package with the installed build is remembered for the
        // whole process once rpm has answered. Without this reset, and the one in TearDown, an
        // earlier test's answer would decide a later one.
        CGlobal::resetComponentBuildFlags();
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        m_tqs->setExternalManagerReport(0);
        // RequestStatus starts as a value that no test expects at the end, and IsSelfUpdate starts
        // as true, so a later "Activated", "StageFailed" or false must have been written by the
        // code under test.
        const QJsonObject settings{{"RequestStatus", "Staging"}, {"OperationMode", "Online"}};
        const QJsonObject tools{{"Mode", "ondemand"}, {"IsSelfUpdate", true}};
        writeRecord(QStringLiteral("CORQSettingsData"), QJsonDocument(settings).toJson());
        writeRecord(QStringLiteral("CORQData"), QJsonDocument(tools).toJson());
        m_packages = makeDir(kPackages);
        m_staging = makeDir(kStaging);
        m_executor = std::make_unique<CStageCommandExecutor>(
            false, true, m_adapter.get(), m_metadata.get(), CCommandExecutorSharedPtr(),
            QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), false, false);
    }
    // Goes against the order of creation: the executor was given a plain pointer to the metadata,
    // and the metadata one to the controller double. The base class comes last because its adapter
    // and store were handed to them too.
    void TearDown() override {
        m_executor.reset();
        m_metadata.reset();
        m_tqs.reset();
        CGlobal::resetComponentBuildFlags();
        LocalStoreTest::TearDown();
    }

    // the update manager's tables (both, or CComponent alone), a component
    // per (file name, key path), written by the sqlite3 program
    QString baselineDatabase(const QString& hostPath,
                             const QList<QPair<QString, QString>>& components,
                             bool withKeys = true) {
        // The sqlite3 program creates the database file but not its directory.
        makeDir(QFileInfo(hostPath).path());
        QString sql = QStringLiteral(
            "CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER, component_file_name_h_STRING "
            "TEXT);");
        if (withKeys) {
            sql += QStringLiteral(
                "CREATE TABLE CSWKey (attachable_id_h_LONGLONG INTEGER, "
                "sw_key_expected_path_h_STRING TEXT);");
        }
        // The running number, from 1, is the link between the tables: the second component gets
        // h_id_h_LONGLONG 2 in CComponent and attachable_id_h_LONGLONG 2 in CSWKey.
        int id = 0;
        for (const auto& entry : components) {
            ++id;
            sql += QStringLiteral("INSERT INTO CComponent VALUES (%1, '%2');")
                       .arg(id)
                       .arg(entry.first);
            if (withKeys) {
                sql += QStringLiteral("INSERT INTO CSWKey VALUES (%1, '%2');")
                           .arg(id)
                           .arg(entry.second);
            }
        }
        bool ok = false;
        sqliteCommand(rooted(hostPath), sql, &ok, false);
        // An EXPECT, since gtest's fatal ASSERT macros need a function returning void. A failed
        // write is reported here and the test still runs on.
        EXPECT_TRUE(ok);
        return rooted(hostPath);
    }
    // The content of a package is its own name, so its size is the length of the name: a.rpm has 5
    // bytes and b-2.RPM has 7. The disk space test computes with these sizes.
    void packages(const QStringList& names) {
        for (const QString& name : names) {
            writeFile(kPackages + QLatin1Char('/') + name, name.toUtf8());
        }
    }
    // Directories are listed along with files, sorted without regard to case, so expected lists
    // must be written in that order. Hidden entries are left out, and a directory that does not
    // exist gives an empty list as well.
    QStringList staged() const {
        return QDir(m_staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                         QDir::Name | QDir::IgnoreCase);
    }
    // Reads the stored record, not the flag the executor hands back, so a test can check that both
    // were changed. An absent value reads as false.
    bool selfUpdateRecorded() const {
        return record(QStringLiteral("CORQData")).value("IsSelfUpdate").toBool();
    }
    // The separator ties the text to the start of a message, while its end stays open, so a prefix
    // counts every message that begins with it. The count covers the log so far, which is why a
    // second call in the same test can raise an expected 1 to 2.
    int logged(const QString& message) const {
        return m_log->text().count(QStringLiteral(" :: ") + message);
    }

    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    std::unique_ptr<CStageCommandExecutor> m_executor;
    QString m_packages;
    QString m_staging;
};

TEST_F(StageComponentsTest, ApplicableComponentsFromTheBaselineDatabase) {
    // The key path decides for a known name. b.rpm applies through its QLOGIC firmware path and
    // e.zpexe through ":SD:", whatever its case. c.rpm and d.rpm are known but do not apply. f.txt
    // has an sd path but is not among the packages.
    const QString database = baselineDatabase(QStringLiteral("/staging/db/BaselineDB.pdb"),
                                              {{"a.rpm", "hw:sd:disk"},
                                               {"b.rpm", "pci:firmware:QLOGIC:2532"},
                                               {"c.rpm", "pci:firmware:unknown"},
                                               {"d.rpm", "pci:driver:NIC"},
                                               {"e.zpexe", "bios:SD:rom"},
                                               {"f.txt", "x:sd:y"}});
    // A.RPM and new.zpexe are unknown to the database and are taken for that reason, listed after
    // the known ones that apply. readme.txt is just as unknown but is neither an rpm nor a zpexe,
    // so it stays out.
    packages({"b.rpm", "A.RPM", "new.zpexe", "c.rpm", "d.rpm", "e.zpexe", "readme.txt"});
    QStringList applicable;
    EXPECT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(applicable, database, m_packages),
              0);
    // a.rpm is not on disk (A.RPM is another name, which the database does not know)
    EXPECT_EQ(applicable, QStringList({"b.rpm", "e.zpexe", "A.RPM", "new.zpexe"}));

    // nothing present that applies, nothing unknown: empty
    QDir(m_packages).removeRecursively();
    // c.rpm is known and does not apply, so neither rule picks it. The empty list comes with 0:
    // finding nothing is not an error.
    packages({"c.rpm"});
    applicable.clear();
    EXPECT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(applicable, database, m_packages),
              0);
    EXPECT_TRUE(applicable.isEmpty()) << applicable.join(QLatin1Char(' ')).toStdString();
}

TEST_F(StageComponentsTest, ADatabaseThatCannotBeAskedGivesOne) {
    // no CSWKey table: the applicable query fails, the known-names one runs
    const QString path =
        baselineDatabase(QStringLiteral("/staging/db/BaselineDB.pdb"), {{"new.rpm", ""}}, false);
    packages({"new.rpm"});
    QStringList applicable;
    EXPECT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(applicable, path, m_packages), 1);
    // the applicable query failed, the known-names one did not
    EXPECT_EQ(logged(QStringLiteral("Unable to execute the statement: select DISTINCT [")), 1);
    // This text is a prefix of the one counted above. It counts any failed statement, so 1 in both
    // places means there was no second failure.
    EXPECT_EQ(logged(QStringLiteral("Unable to execute the statement: ")), 1);
    // a file that is no database at all
    writeFile(QStringLiteral("/staging/db/BaselineDB.pdb"), "not a database");
    EXPECT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(applicable, path, m_packages), 1);
}

TEST_F(StageComponentsTest, EveryReadAsksTheDatabaseNowAtThePath) {
    const QString hostPath = QStringLiteral("/staging/db/BaselineDB.pdb");
    packages({"a.rpm", "b.rpm"});
    QStringList applicable;
    // The key path ends right after "sd:", and a.rpm still applies: nothing has to follow that
    // part.
    const QString path = baselineDatabase(hostPath, {{"a.rpm", "x:sd:"}, {"b.rpm", "x:other"}});
    ASSERT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(applicable, path, m_packages), 0);
    EXPECT_EQ(applicable, QStringList({"a.rpm"}));
    // the next stage clears the staging directory and copies another baseline's database
    QDir(rooted(QStringLiteral("/staging/db"))).removeRecursively();
    baselineDatabase(hostPath, {{"a.rpm", "x:other"}, {"b.rpm", "x:sd:"}});
    applicable.clear();
    ASSERT_EQ(CStageCommandExecutor::readSelfDiscoveryComponents(applicable, path, m_packages), 0);
    EXPECT_EQ(applicable, QStringList({"b.rpm"}));
}

TEST_F(StageComponentsTest, InapplicableComponentsLeaveTheStagingDirectory) {
    // Two families with a signature and a configuration tree, foo-1.2 reported and bar not, plus a
    // reported and an unreported zpexe. zam_bin_x64 and bp1.xml are reported by nobody and still
    // have to stay.
    for (const char* name : {"foo-1.2.rpm", "foo-1.2.vexmark", "bar.rpm", "bar.vexmark",
                             "new.zpexe", "old.ZPEXE", "x_conf.rpm", "zam_bin_x64", "bp1.xml"}) {
        writeFile(kStaging + QLatin1Char('/') + QLatin1String(name), "x");
    }
    writeFile(QStringLiteral("/staging/foo-1.2_conf/a/b.cfg"), "x");
    writeFile(QStringLiteral("/staging/bar_conf/a/b.cfg"), "x");
    // The reported names differ in case from the staged ones and must match all the same. The name
    // without its last extension, foo-1.2, then also keeps foo-1.2.vexmark and foo-1.2_conf.
    const KIntentList reported = {component("FOO-1.2.rpm"), component("new.ZPEXE")};
    // The 1 comes from x_conf.rpm alone. The failure does not end the clean-up: bar.rpm,
    // bar.vexmark, bar_conf and old.ZPEXE are gone afterwards.
    EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(m_staging, reported), 1);
    // x_conf.rpm is taken for a configuration tree and cannot be removed as one
    EXPECT_EQ(staged(), QStringList({"bp1.xml", "foo-1.2.rpm", "foo-1.2.vexmark", "foo-1.2_conf",
                                     "new.zpexe", "x_conf.rpm", "zam_bin_x64"}));
    EXPECT_EQ(logged(QStringLiteral("Unable to delete folder ") + m_staging +
                     QStringLiteral("/x_conf.rpm")),
              1);
    EXPECT_TRUE(QFileInfo(m_staging + QStringLiteral("/foo-1.2_conf/a/b.cfg")).isFile());

    // an empty file name keeps everything; nothing to delete is 0
    writeFile(QStringLiteral("/staging/other.rpm"), "x");
    // x_conf.rpm is still there and failed to go in the call above, so the 0 shows that no
    // deletion is even tried.
    EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(m_staging, {component("")}), 0);
    EXPECT_TRUE(staged().contains(QStringLiteral("other.rpm")));
}

TEST_F(StageComponentsTest, TheToolsOwnPackageAgainstTheRunningTool) {
    // The version is compared before the release: 6.2.0-99 loses to 6.2.1-12, and 7.0 wins without
    // any release. With equal versions the release counts as a number, so 13 beats "12.el8" and 12
    // does not beat 12. A package name without a version, or an rpm that fails, is never newer.
    struct Case {
        const char* package;
        const char* installed;  // rpm's answer
        int rpmExit;
        bool newer;
    } cases[] = {
        {"orq-6.2.1-12.linux.x86_64.rpm", "6.2.1\n12\n", 0, false},
        {"orq-6.2.1-13.linux.x86_64.rpm", "6.2.1\n12.el8\n", 0, true},
        {"orq-6.2.1-10.linux.x86_64.rpm", "6.2.1\n15\n", 0, false},
        {"orq-6.2.0-99.linux.x86_64.rpm", "6.2.1\n12\n", 0, false},
        {"orq-7.0.linux.x86_64.rpm", "6.2.1\n12\n", 0, true},
        {"ORQ-6.3.0-1.LINUX.x86_64.rpm", "6.2.1\n12\n", 0, true},
        {"orq.linux.x86_64.rpm", "6.2.1\n12\n", 0, false},
        {"orq-6.2.1-13.linux.x86_64.rpm", "", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        // Without this the first case's comparison would answer for the rest of the table.
        CGlobal::resetComponentBuildFlags();
        setFakeStdout(QStringLiteral("rpm"), c.installed);
        setFakeExit(QStringLiteral("rpm"), c.rpmExit);
        writeRecord(QStringLiteral("CORQData"), R"({"Mode": "ondemand", "IsSelfUpdate": true})");
        const QString package = QString::fromLatin1(c.package);
        writeFile(kStaging + QLatin1Char('/') + package, "x");
        // The tool's package sits between two others, so the size checked below, 3 or 2, tells
        // whether just that record was dropped.
        KIntentList records = {component("bios.rpm"), component(package), component("nic.rpm")};
        bool selfUpdate = true;
        bool found = true;
        QString toolPackage = package;
        // The 1 means that a newer package was found and kept; it is not a failure. With 0 the
        // step has taken the package out of the records and the staging directory, and lowered
        // both the flag and its stored copy.
        EXPECT_EQ(m_executor->checkSelfUpdateComponent(selfUpdate, toolPackage, records, m_staging,
                                                       found),
                  c.newer ? 1 : 0);
        EXPECT_EQ(selfUpdate, c.newer);
        // The caller named the package, so found stays true even when it is not newer. When the
        // step has to look for the name among the records itself, the same outcome lowers it.
        EXPECT_TRUE(found);
        EXPECT_EQ(selfUpdateRecorded(), c.newer);
        EXPECT_EQ(QFileInfo::exists(m_staging + QLatin1Char('/') + package), c.newer);
        EXPECT_EQ(fileNames(records).contains(package), c.newer);
        EXPECT_EQ(records.size(), c.newer ? 3 : 2);
    }
}

// A tool package named by the manager's report or the controller that
// leaves the staging directory deletes nothing and is never the newer one:
// the step goes on as for a package that is missing.
TEST_F(StageComponentsTest, AToolPackageNamedOutsideTheStagingDirectoryDeletesNothing) {
    // With 6.2.1 installed, orq-9.0 would win the comparison, so the 0 expected below has to come
    // from the refusal of the name.
    setFakeStdout(QStringLiteral("rpm"), "6.2.1\n12\n");
    // Two levels deep, so that "../../etc/x" leads from here to the /etc/x written below. From
    // /staging it would climb one level too far.
    const QString staging = makeDir(QStringLiteral("/opt/staging"));
    const QString kept = writeFile(QStringLiteral("/etc/x"), "host file");
    writeFile(QStringLiteral("/etc/orq-9.0.linux.x86_64.rpm"), "host file");
    // A relative path, an absolute one and a relative path that ends in a proper tool package
    // name.
    for (const QString& name : {QStringLiteral("../../etc/x"), kept,
                                QStringLiteral("../../etc/orq-9.0.linux.x86_64.rpm")}) {
        SCOPED_TRACE(name.toStdString());
        writeRecord(QStringLiteral("CORQData"), R"({"Mode": "ondemand", "IsSelfUpdate": true})");
        KIntentList records = {component("bios.rpm"), component(name)};
        bool selfUpdate = true;
        bool found = true;
        QString toolPackage = name;
        EXPECT_EQ(
            m_executor->checkSelfUpdateComponent(selfUpdate, toolPackage, records, staging, found),
            0);
        EXPECT_FALSE(selfUpdate);
        EXPECT_FALSE(selfUpdateRecorded());
        EXPECT_EQ(fileNames(records), QStringList({"bios.rpm"}));
        EXPECT_EQ(readFile(QStringLiteral("/etc/x")), QByteArray("host file"));
        EXPECT_EQ(readFile(QStringLiteral("/etc/orq-9.0.linux.x86_64.rpm")),
                  QByteArray("host file"));
        EXPECT_EQ(
            logged(
                QStringLiteral("Refusing ORQCompName [%1]: it is not a plain file name").arg(name)),
            1);
    }
    // The name is refused before any version is compared, so rpm is not run for any of the three.
    EXPECT_TRUE(fakeCalls(QStringLiteral("rpm")).isEmpty());
}

// The package is not written to the staging directory here: the comparison works from its name and
// rpm's answer.
TEST_F(StageComponentsTest, TheBuildIsAskedOfRpmUntilItCouldCompare) {
    const QString package = QStringLiteral("orq-6.2.1-13.linux.x86_64.rpm");
    bool isToolPackage = false;
    QString name = package;
    setFakeExit(QStringLiteral("rpm"), 1);
    EXPECT_FALSE(CStageCommandExecutor::isHigherOrqComponent(m_staging, name, isToolPackage));
    // The function changes the name in place, so it is set anew before another call.
    name = package;
    EXPECT_FALSE(CStageCommandExecutor::isHigherOrqComponent(m_staging, name, isToolPackage));
    // A failed rpm is not remembered: both calls ran it. The name is recognised as the tool's
    // package even though the comparison could not be made.
    EXPECT_EQ(fakeCalls(QStringLiteral("rpm")).size(), 2);
    EXPECT_TRUE(isToolPackage);
    // compared once: the answer stands for the rest of the process
    setFakeExit(QStringLiteral("rpm"), 0);
    setFakeStdout(QStringLiteral("rpm"), "6.2.1\n12\n");
    for (int i = 0; i < 2; ++i) {
        name = package;
        EXPECT_TRUE(CStageCommandExecutor::isHigherOrqComponent(m_staging, name, isToolPackage));
        EXPECT_EQ(name, package);  // lower-cased in place
    }
    // Two failed runs and one that answered. The second pass of the loop added none, since the
    // comparison was already known.
    EXPECT_EQ(fakeCalls(QStringLiteral("rpm")).size(), 3);
    EXPECT_EQ(logged(QStringLiteral("Available ORQ component is ") + package), 2);
}

TEST_F(StageComponentsTest, TheToolsPackageIsLookedForAmongTheRecords) {
    setFakeStdout(QStringLiteral("rpm"), "6.2.1\n12\n");
    // the first tool package in list order is the one; its name as stored
    KIntentList records = {component(""), component("bios.rpm"), component("ORQ-6.2.0-1.linux.rpm"),
                           component("orq-7.0.linux.rpm")};
    writeFile(QStringLiteral("/staging/ORQ-6.2.0-1.linux.rpm"), "x");
    bool selfUpdate = true;
    bool found = true;
    QString toolPackage;
    EXPECT_EQ(
        m_executor->checkSelfUpdateComponent(selfUpdate, toolPackage, records, m_staging, found),
        0);
    EXPECT_EQ(toolPackage, QStringLiteral("ORQ-6.2.0-1.linux.rpm"));
    EXPECT_FALSE(found);
    EXPECT_FALSE(selfUpdate);
    EXPECT_EQ(fileNames(records), QStringList({"", "bios.rpm", "orq-7.0.linux.rpm"}));
    EXPECT_FALSE(QFileInfo::exists(m_staging + QStringLiteral("/ORQ-6.2.0-1.linux.rpm")));
    // every name looked at before it logs its (empty) version
    EXPECT_EQ(logged(QStringLiteral("product version is \n")) +
                  logged(QStringLiteral("product version is\n")),
              1);

    // no tool package at all: both flags down, nothing deleted
    records = {component("bios.rpm")};
    toolPackage.clear();
    selfUpdate = true;
    found = true;
    // Set to true again, so that the false checked below is this call's doing.
    writeRecord(QStringLiteral("CORQData"), R"({"Mode": "ondemand", "IsSelfUpdate": true})");
    EXPECT_EQ(
        m_executor->checkSelfUpdateComponent(selfUpdate, toolPackage, records, m_staging, found),
        0);
    EXPECT_FALSE(found);
    EXPECT_FALSE(selfUpdate);
    EXPECT_FALSE(selfUpdateRecorded());
    EXPECT_TRUE(toolPackage.isEmpty());
    EXPECT_EQ(records.size(), 1);
    // One from each call: the message also appears when a tool package was found but was not a
    // higher one.
    EXPECT_EQ(logged(QStringLiteral("Unable to find the higher version of orq component in the "
                                    "staging directory")),
              2);
}

// an image's package directory: packages, signature files, a bundle
// description and configuration trees
class StageComponentCopyTest : public StageComponentsTest {
protected:
    // notes every pause
    class RecordingClock : public CVirtualClock {
    public:
        // The pause is noted and then passed on, so virtual time moves as it would with the plain
        // clock and no real time is spent waiting.
        int sleepMs(qint64 ms) override {
            pauses.append(ms);
            return CVirtualClock::sleepMs(ms);
        }
        QList<qint64> pauses;
    };

    void SetUp() override {
        StageComponentsTest::SetUp();
        // After the base set-up, so that this clock replaces the one used until then.
        CClock::setInstance(&m_clock);
        packages({"a.rpm", "a.vexmark", "b-2.RPM", "b-2.RPM.vexmark", "c.zpexe", "notes.txt",
                  "bp01.xml"});
        writeFile(kPackages + QStringLiteral("/a_conf/x/y.cfg"), "y");
        writeFile(kPackages + QStringLiteral("/orphan_conf/z.cfg"), "z");
        // One byte long, and staged() would not list it. The required size in the disk space test
        // shows that it is not counted: 24 bytes, where it would otherwise be 26.
        writeFile(kPackages + QStringLiteral("/.hidden.rpm"), "h");
    }
    void TearDown() override {
        // The base clock goes back in before m_clock is destroyed with the fixture; otherwise the
        // global instance would point to a dead object.
        CClock::setInstance(&clock());
        StageComponentsTest::TearDown();
    }
    int pausesOf(qint64 ms) const { return int(m_clock.pauses.count(ms)); }
    // The flag starts as false and is handed on in every case, so a caller that sees true knows
    // copyComponents raised it. The install set is a local list and is not looked at afterwards.
    int copy(const QStringList& names, bool zam8, bool* noComponents = nullptr) {
        KIntentList installSet;
        bool none = false;
        const int result =
            m_executor->copyComponents(m_packages, m_staging, installSet, names, false, zam8, none);
        if (noComponents != nullptr) {
            *noComponents = none;
        }
        return result;
    }
    // The fake df answers in blocks of 1024 bytes: 0 means no room, 1000000 about a gigabyte. In
    // the text, arg() replaces "%1" alone; the "1%" after it is no place marker and stays.
    void dfReports(quint64 availableBlocks) {
        setFakeStdout(QStringLiteral("df"),
                      QStringLiteral("Filesystem 1024-blocks Used Available Capacity Mounted on\n"
                                     "/dev/sda1 1000000 0 %1 1% /\n")
                          .arg(availableBlocks)
                          .toUtf8());
    }
    QString state() const {
        return record(QStringLiteral("CORQSettingsData")).value("RequestStatus").toString();
    }

    RecordingClock m_clock;
};

TEST_F(StageComponentCopyTest, TheFiltersFollowTheNamesAndTheManagersGeneration) {
    // Both trees are copied in each case, even orphan_conf, which belongs to no package. Signature
    // files and notes.txt are not.
    const QStringList trees = {"a_conf", "orphan_conf"};
    struct Case {
        // A label for the trace; the call does not use it.
        const char* name;
        // An empty list means the database named nothing, and the file extension decides: rpm for
        // version 8, rpm and zpexe for an older manager. A filled list replaces that rule, so
        // c.zpexe is copied even with version 8, and missing.rpm, which is not in the package
        // directory, is passed over without an error.
        QStringList names;
        bool zam8;
        QStringList copied;  // besides bp01.xml and the configuration trees
    } cases[] = {
        {"fallback, version 8", {}, true, {"a.rpm", "b-2.RPM"}},
        {"fallback, older manager", {}, false, {"a.rpm", "b-2.RPM", "c.zpexe"}},
        {"named by the database", {"c.zpexe", "missing.rpm"}, true, {"c.zpexe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory itself goes too; the copy has to make it again.
        QDir(m_staging).removeRecursively();
        bool none = true;
        EXPECT_EQ(copy(c.names, c.zam8, &none), MessageCode::Success);
        EXPECT_FALSE(none);
        QStringList expected = c.copied + QStringList({"bp01.xml"}) + trees;
        expected.sort(Qt::CaseInsensitive);
        EXPECT_EQ(staged(), expected);
        EXPECT_TRUE(QFileInfo(m_staging + QStringLiteral("/a_conf/x/y.cfg")).isFile());
    }
}

TEST_F(StageComponentCopyTest, NothingToCopyActivates) {
    bool none = false;
    // The one name given is not in the package directory. That counts as success with the work
    // already done: the state goes straight to "Activated", and not even bp01.xml or the
    // configuration trees are copied.
    EXPECT_EQ(copy({"absent.rpm"}, true, &none), MessageCode::Success);
    EXPECT_TRUE(none);
    EXPECT_EQ(state(), QStringLiteral("Activated"));
    EXPECT_TRUE(staged().isEmpty());
    EXPECT_EQ(logged(QStringLiteral("Elapsed time = ")), 0);
}

TEST_F(StageComponentCopyTest, FailuresAreRecordedWithTheirCodes) {
    // no room for twice the two packages (5 and 7 bytes)
    dfReports(0);
    EXPECT_EQ(copy({}, true), MessageCode::InsufficientDiskSpace);
    EXPECT_EQ(state(), QStringLiteral("StageFailed"));
    // 24 bytes: a.rpm and b-2.RPM, doubled. c.zpexe is not part of a version 8 copy, and the
    // signature files, bp01.xml and the trees are not counted. The message carries the staging
    // directory and this number as its arguments.
    const QString required = QString::number(2 * (5 + 7));
    EXPECT_EQ(recordedAdditionalMessages(record(QStringLiteral("CORQSettingsData"))),
              QStringList({fullMessageId(MessageCode::InsufficientDiskSpaceDetail) + "(" +
                           m_staging + "|" + required + ")"}));
    EXPECT_TRUE(staged().isEmpty());

    // a staged file of the same name is never overwritten
    dfReports(1000000);
    writeFile(kStaging + QStringLiteral("/a.rpm"), "old");
    EXPECT_EQ(copy({}, true), MessageCode::FileCopyError);
    EXPECT_EQ(readFile(kStaging + QStringLiteral("/a.rpm")), QByteArray("old"));
    EXPECT_EQ(logged(QStringLiteral("Copying failed")), 1);

    // the staging budget spent during the copy
    QDir(m_staging).removeRecursively();
    // p00.rpm to p11.rpm join a.rpm and b-2.RPM, which makes fourteen packages to copy.
    for (int i = 0; i < 12; ++i) {
        packages({QStringLiteral("p%1.rpm").arg(i, 2, 10, QLatin1Char('0'))});
    }
    CGlobal::s_stageTimer.start();
    // One millisecond past the budget on the virtual clock, before the copy begins, so the copy
    // finds its time used up.
    m_clock.advance(CGlobal::CStageTimer::kBudgetMs + 1);
    EXPECT_EQ(copy({}, true), MessageCode::StagingTimeOutOccurred);
    EXPECT_EQ(state(), QStringLiteral("StageFailed"));
}

TEST_F(StageComponentCopyTest, AConfigurationTreeThatCannotBeCopiedIsOnlyWarnedOf) {
    // A plain file has the name the directory needs, so this one tree cannot be created. The
    // result stays Success and a_conf is still copied.
    writeFile(kStaging + QStringLiteral("/orphan_conf"), "a file in the way");
    EXPECT_EQ(copy({}, true), MessageCode::Success);
    EXPECT_EQ(logged(QStringLiteral("Unable to copy config directory orphan_conf")), 1);
    EXPECT_TRUE(QFileInfo(m_staging + QStringLiteral("/a_conf/x/y.cfg")).isFile());
}

// The unsigned-components list counts only with its signature beside it:
// wherever the stage copies the list, the signature goes with it.
TEST_F(StageComponentCopyTest, TheUnsignedComponentsListTravelsWithItsSignature) {
    packages({UNSIGNED_COMPONENTS_LIST, UNSIGNED_COMPONENTS_SIGNATURE});
    // named by the baseline's database, before the inventory
    EXPECT_EQ(copy({UNSIGNED_COMPONENTS_LIST, "a.rpm"}, true), MessageCode::Success);
    EXPECT_EQ(staged(), QStringList({"a.rpm", "a_conf", "bp01.xml", UNSIGNED_COMPONENTS_LIST,
                                     UNSIGNED_COMPONENTS_SIGNATURE, "orphan_conf"}));
    // named by the inventory, one by one
    QDir(m_staging).removeRecursively();
    makeDir(kStaging);
    KIntentList records = {component(UNSIGNED_COMPONENTS_LIST)};
    bool selfUpdate = false;
    bool found = true;
    EXPECT_EQ(m_executor->copyApplicableComponents(records, m_staging, m_packages, QString(),
                                                   selfUpdate, found),
              0);
    // a_conf and orphan_conf are not here, unlike after the copy above: this way of copying takes
    // just the tree that belongs to a named component. bp01.xml comes along in both.
    EXPECT_EQ(staged(),
              QStringList({"bp01.xml", UNSIGNED_COMPONENTS_LIST, UNSIGNED_COMPONENTS_SIGNATURE}));
}

TEST_F(StageComponentCopyTest, ApplicableComponentsOneByOne) {
    packages({"orq-6.2.1-9.linux.x86_64.rpm", "orq-6.2.1-9.linux.x86_64.vexmark"});
    writeFile(kPackages + QStringLiteral("/b-2_conf/c.cfg"), "c");
    writeFile(kPackages + QStringLiteral("/orq-6.2.1-9.linux.x86_64_conf/c.cfg"), "c");
    KIntentList records = {component("a.rpm", "Firmware A"), component("b-2.RPM"),
                           component(" orq-6.2.1-9.linux.x86_64.rpm ")};
    // the tool's own package is the staged file's name, trimmed
    records.last()->setString(QStringLiteral("filename"),
                              QStringLiteral("orq-6.2.1-9.linux.x86_64.rpm"));
    bool selfUpdate = false;
    bool found = true;
    EXPECT_EQ(m_executor->copyApplicableComponents(records, m_staging, m_packages,
                                                   QStringLiteral(" ORQ-6.2.1-9.linux.x86_64.rpm"),
                                                   selfUpdate, found),
              0);
    // the status went first (its controller write retried in vain), the pause last
    EXPECT_EQ(m_clock.pauses.last(), CStageCommandExecutor::kBundleCopyPauseMs);
    // b-2.RPM: its configuration tree loses the extension, its signature
    // pattern does not (it names the package itself, already staged)
    EXPECT_EQ(staged(), QStringList({"a.rpm", "a.vexmark", "a_conf", "b-2.RPM", "b-2_conf",
                                     "bp01.xml", "orq-6.2.1-9.linux.x86_64.rpm"}));
    // This is b-2.RPM's signature. The failure is logged and nothing more: the call returned 0 and
    // the component counts as staged.
    EXPECT_EQ(logged(QStringLiteral("Copy of vexmark file failed")), 1);
    EXPECT_EQ(logged(QStringLiteral("Staging a.rpm : Firmware A")), 1);
    EXPECT_EQ(logged(QStringLiteral("Staging b-2.RPM")), 1);
    EXPECT_EQ(logged(QStringLiteral("Staging orq")), 0);
    EXPECT_EQ(logged(QStringLiteral("Granular status Args are : a.rpm,b-2.RPM")), 1);
    EXPECT_EQ(logged(QStringLiteral("Granular status update  is : ") +
                     fullMessageId(MessageCode::StageComponent)),
              1);
    // selfUpdate came in as false, so the tool's package stays in the records whatever its
    // version.
    EXPECT_EQ(records.size(), 3);
}

TEST_F(StageComponentCopyTest, ACopyFailureStopsTheComponentsButNotTheBundleDescription) {
    KIntentList records = {component("a.rpm"), component("gone.rpm", "Gone"), component("b-2.RPM"),
                           component("../notes.txt")};
    bool selfUpdate = false;
    bool found = true;
    // staged already: never overwritten, three attempts
    packages({"gone.rpm"});
    writeFile(kStaging + QStringLiteral("/gone.rpm"), "old");
    EXPECT_EQ(m_executor->copyApplicableComponents(records, m_staging, m_packages, QString(),
                                                   selfUpdate, found),
              MessageCode::FileCopyError);
    // Three attempts have two waits of 2000 ms between them.
    EXPECT_EQ(pausesOf(2000), 2);
    EXPECT_EQ(m_clock.pauses.last(), CStageCommandExecutor::kBundleCopyPauseMs);
    // b-2.RPM comes after the failed component and is not copied, while a.rpm from before it
    // stays. bp01.xml is copied in spite of the failure.
    EXPECT_EQ(staged(), QStringList({"a.rpm", "a.vexmark", "a_conf", "bp01.xml", "gone.rpm"}));
    EXPECT_EQ(logged(QStringLiteral("Staging failed gone.rpm : Gone")), 1);
    EXPECT_EQ(logged(QStringLiteral("Granular status")), 0);

    // a name with a path part is refused, never followed out of the directory
    QDir(m_staging).removeRecursively();
    makeDir(kStaging + QStringLiteral("/sub"));
    records = {component("../notes.txt")};
    // Seen from a_conf, "../notes.txt" is a file that exists, and seen from sub it would land in
    // the staging directory. The refusal of the name is what keeps the listing below at "sub".
    EXPECT_EQ(m_executor->copyApplicableComponents(records, m_staging + QStringLiteral("/sub"),
                                                   m_packages + QStringLiteral("/a_conf"),
                                                   QString(), selfUpdate, found),
              MessageCode::FileCopyError);
    EXPECT_EQ(staged(), QStringList({"sub"}));

    // too little room: nothing is copied
    dfReports(0);
    records = {component("a.rpm")};
    // Too little room gives a plain 1 instead of a message code, and here bp01.xml is not copied
    // either.
    EXPECT_EQ(m_executor->copyApplicableComponents(records, m_staging, m_packages, QString(),
                                                   selfUpdate, found),
              1);
    EXPECT_EQ(staged(), QStringList({"sub"}));
}

TEST_F(StageComponentCopyTest, ANotNewerToolPackageIsDroppedDuringTheCopy) {
    setFakeStdout(QStringLiteral("rpm"), "6.2.1\n12\n");
    const QString tool = QStringLiteral("orq-6.2.1-12.linux.x86_64.rpm");
    packages({tool});
    // The tool's package comes first on purpose of the check: its record is removed while the list
    // is being worked through, and a.rpm right behind it must not be skipped.
    KIntentList records = {component(tool), component("a.rpm")};
    bool selfUpdate = true;
    bool found = true;
    // Release 12 equals the installed 12, so the package is not newer. That is no error for the
    // copy as a whole, which still returns 0.
    EXPECT_EQ(m_executor->copyApplicableComponents(records, m_staging, m_packages, tool, selfUpdate,
                                                   found),
              0);
    EXPECT_FALSE(selfUpdate);
    EXPECT_TRUE(found);
    EXPECT_FALSE(selfUpdateRecorded());
    EXPECT_EQ(fileNames(records), QStringList({"a.rpm"}));
    EXPECT_EQ(staged(), QStringList({"a.rpm", "a.vexmark", "a_conf", "bp01.xml"}));
}

}  // namespace
