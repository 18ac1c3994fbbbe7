// The combined report: finding it, the components still to install, the
// agent's own package, the SATA rule of a verify, and the inventory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "StatStep.h"
#include "ZamBundleTest.h"
#include "global/CGlobal.h"

namespace {

// Feeds hand-built combined reports to the adapter's parser and checks the pending components, the
// agent's own package, the SATA rule and the inventory record. Small builders assemble the XML, in
// which a null text leaves an element out while an empty one keeps it. The fixture's read wraps
// parseCombinedReport; the inventory and failed dependency getters work on what the adapter kept
// from that parse, so they are called afterwards on the same adapter. The last tests have the fake
// manager write the report during a stage or verify.
const QString kSata = ZAM_SATA_DRIVER_PACKAGES.first();

// one component element; a null text leaves its element out
QString component(const QString& file, const QString& kind = QString(),
                  const QString& reboot = QStringLiteral("No"),
                  const QString& name = QStringLiteral("Some Driver"),
                  const QString& version = QStringLiteral("1.0"),
                  const QString& installed = QStringLiteral("0.9")) {
    QString xml = QStringLiteral("<component><filename>%1</filename>").arg(file);
    const QList<QPair<QString, QString>> members = {{"name", name},
                                                    {"version", version},
                                                    {"installedversion", installed},
                                                    {"reboot_required", reboot},
                                                    {"typeofcomponent", kind}};
    for (const auto& [element, text] : members) {
        // Null and empty differ here: an empty installed version still writes its element and is
        // later reported as NotInstalled, while a null kind writes no typeofcomponent at all.
        if (!text.isNull()) {
            // The two-argument arg fills both places in one pass, so a percent sign followed by a
            // digit in the text is not replaced again.
            xml += QStringLiteral("<%1>%2</%1>").arg(element, text);
        }
    }
    return xml + QStringLiteral("</component>");
}

// Shaped like a component but with a reason inside its list. Name and version are fixed, as the
// tests look at the file name and the reason.
QString failedDependency(const QString& file, const QString& reason) {
    return QStringLiteral(
               "<component><filename>%1</filename><name>N</name><version>2.0</version>"
               "<failed_dependencies_list><failed_dependency>%2</failed_dependency>"
               "</failed_dependencies_list></component>")
        .arg(file, reason);
}

// a report; a null part leaves its element out
QByteArray report(const QString& needs, const QString& inventory = QString(),
                  const QString& failed = QString(), const QString& hasFailed = QString(),
                  const QString& hasOmitted = QString()) {
    // Collects the two flags and the needs_install element, which share the system element of the
    // first part of the report.
    QString system;
    if (!hasFailed.isNull()) {
        system +=
            QStringLiteral("<has_failed_dependencies>%1</has_failed_dependencies>").arg(hasFailed);
    }
    if (!hasOmitted.isNull()) {
        system +=
            QStringLiteral("<has_omitted_components>%1</has_omitted_components>").arg(hasOmitted);
    }
    // Unlike the other parts, needs_install is written even for a null text, as an element with no
    // content.
    system += needs.isNull() ? QStringLiteral("<needs_install/>")
                             : QStringLiteral("<needs_install>%1</needs_install>").arg(needs);
    QString xml = QStringLiteral(
                      "<combinedreport><updatetobeappliedreport><system>%1</system>"
                      "</updatetobeappliedreport>")
                      .arg(system);
    if (!inventory.isNull()) {
        xml += QStringLiteral("<inventoryreport>%1</inventoryreport>").arg(inventory);
    }
    if (!failed.isNull()) {
        xml +=
            QStringLiteral("<faileddependencyreport><system>%1</system></faileddependencyreport>")
                .arg(failed);
    }
    return (xml + QStringLiteral("</combinedreport>")).toUtf8();
}

class ZamReportTest : public ZamBundleTest {
protected:
    void SetUp() override {
        ZamBundleTest::SetUp();
        // The flags are static and outlive an adapter, so they are cleared both before and after
        // each test.
        CGlobal::resetComponentBuildFlags();
    }
    void TearDown() override {
        CGlobal::resetComponentBuildFlags();
        ZamBundleTest::TearDown();
    }
    void writeReport(const QByteArray& xml,
                     const QString& name = QStringLiteral("ZAM_Combined_Report_1.xml")) {
        writeFile(kZamDir + QLatin1Char('/') + name, xml);
    }
    // Gathers the return value and the output parameters of one parse, so that a test can check
    // them side by side.
    struct Reading {
        // Holds the parser's return value, where true means that the report could not be used.
        bool unusable = false;
        bool empty = false;
        bool ownFound = false;
        QString ownFile;
        KIntentList needsInstall;
    };
    Reading read(CKXZAMAdapter& adapter, bool verify) {
        Reading reading;
        reading.unusable = adapter.parseCombinedReport(reading.needsInstall, reading.ownFound,
                                                       reading.ownFile, reading.empty, verify);
        return reading;
    }
    // Reads one text member from each record in list order. The inventory tests pass other member
    // names to compare a whole column at once.
    static QStringList files(const KIntentList& list, const QString& member = "filename") {
        QStringList names;
        for (const KSharedPtr& record : list) {
            names.append(record->getString(member, nullptr));
        }
        return names;
    }
    // The JSON counterpart of component, used in the scenarios from which the fake manager writes
    // its report.
    static QJsonObject componentObject(const QString& file, const QString& kind) {
        return QJsonObject{{"filename", file},        {"name", "C " + file},
                           {"version", "1.0"},        {"installedversion", ""},
                           {"reboot_required", "No"}, {"typeofcomponent", kind}};
    }
};

}  // namespace

TEST_F(ZamReportTest, UnusableReports) {
    struct Case {
        const char* name;
        bool newFileNames;
        QStringList files;
        const char* logged;
    };
    const QList<Case> cases = {
        {"two reports",
         true,
         {"ZAM_Combined_Report_1.xml", "ZAM_Combined_Report_2.xml"},
         "There are multiple reports found, Staging will fail."},
        {"none", true, {}, "The combined report xml file does not exists in"},
        {"new name for an old manager",
         false,
         {"ZAM_Combined_Report_1.xml"},
         "The combined report xml file does not exists in"},
        {"a folder of the name",
         true,
         {"ZAM_Combined_Report_1.xml/inner.xml"},
         "The combined report xml file does not exists in"},
        {"not xml", true, {"ZAM_Combined_Report_1.xml"}, "Error in reading the mapping file"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A report left by the row before would count as a second one and change the outcome.
        QDir(rooted(kZamDir)).removeRecursively();
        for (const QString& file : row.files) {
            // The row's name decides the content, so renaming the "not xml" row would turn its
            // file into a valid report.
            writeReport(QByteArray(row.name) == "not xml" ? "<<<" : report(component("a.zip")),
                        file);
        }
        CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, row.newFileNames);
        // Starts with one record in the list, so the empty list checked below shows that the
        // parser clears it even when it fails.
        KIntentList needsInstall{KSharedPtr(new CKIntent)};
        bool own = false;
        QString ownFile;
        bool empty = false;
        EXPECT_TRUE(adapter.parseCombinedReport(needsInstall, own, ownFile, empty, false));
        EXPECT_TRUE(needsInstall.isEmpty());
        EXPECT_TRUE(log().mentions(QLatin1String(row.logged)));
    }
    // the older manager's own name is found
    writeReport(report(component("a.zip")), QStringLiteral("KXZAM_Combined_Report_1.xml"));
    // The last constructor argument selects the report name. The broken ZAM_Combined_Report_1.xml
    // of the last row still lies in the directory and is not picked up.
    CKXZAMAdapter old(zamDir(), sourcePath(), metadata(), false, false);
    EXPECT_FALSE(read(old, false).unusable);
}

// The report the listing found is gone before it is looked at (the manager
// moved it on): with the short timeout the adapter lists the manager's own
// directory below /tmp/KXZAM instead, while root alone may change it;
// without the short timeout the report is missing. The report vanishes
// while the adapter's check of it waits in the kernel, so the race happens
// every time.
TEST_F(ZamReportTest, AReportGoneAfterTheListingIsLookedForInTheManagersLocalDirectory) {
    const QString name = QStringLiteral("ZAM_Combined_Report_localhost.xml");
    const QString fallback = QStringLiteral("/tmp/KXZAM/localhost");
    const QString kLookingAgain = QStringLiteral(
        "The combined report xml file was not found in default path checking in "
        "/tmp/KXZAM/localhost path as well");
    // Only the first row reads a report. The second opens the fallback directory to others, and
    // the third has no short timeout and so does not look there.
    const struct {
        const char* name;
        bool shortTimeout;
        mode_t fallbackMode;
        bool read;
        QString logged;
    } rows[] = {
        {"short timeout", true, 0700, true,
         QStringLiteral("Reading the report xml file %1").arg(rooted(fallback + '/' + name))},
        {"short timeout, a fallback others may change", true, 0777, false,
         QStringLiteral("The directory %1/ is not a directory owned by root and closed to others; "
                        "no report is read from it")
             .arg(rooted(fallback))},
        {"no short timeout", false, 0700, false,
         QStringLiteral("The combined report xml file does not exist")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(rooted(QStringLiteral("/tmp"))).removeRecursively();
        // The two reports hold different components, listed.zip and moved.zip, so the result tells
        // which file was read.
        writeReport(report(component("listed.zip")), name);
        writeFile(fallback + '/' + name, report(component("moved.zip")));
        // Both levels get a fixed mode, so the outcome does not depend on the umask. The row's own
        // mode is then put on the inner directory.
        for (const QString& directory : {QStringLiteral("/tmp/KXZAM"), fallback}) {
            ASSERT_EQ(::chmod(QFile::encodeName(rooted(directory)).constData(), 0700), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(rooted(fallback)).constData(), row.fallbackMode), 0);

        CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), row.shortTimeout, true);
        const QString listed = zamDir() + '/' + name;
        // The log grows over the whole loop, so each row counts the messages before and after and
        // checks the difference.
        const int lookedAgain = log().mentionCount(kLookingAgain);
        const int logged = log().mentionCount(row.logged);
        Reading reading;
        // The step deletes the listed report just before the adapter's stat of that path goes on.
        // The listing has by then seen the file, and the check no longer finds it.
        const statstep::Outcome outcome = statstep::runWithStepBeforeStat(
            QFile::encodeName(listed).toStdString(), [&] { QFile::remove(listed); },
            [&] { reading = read(adapter, false); });
        // Without the kernel's support the race cannot be staged, and the test is skipped instead
        // of failing.
        if (outcome.cannotFilter()) {
            GTEST_SKIP() << "no seccomp user notification here: " << outcome.reason;
        }
        ASSERT_TRUE(outcome.ran) << outcome.reason;
        // Confirms that the step ran and the report really was gone.
        EXPECT_FALSE(QFileInfo::exists(listed));
        EXPECT_EQ(log().mentionCount(kLookingAgain) - lookedAgain, row.shortTimeout ? 1 : 0);
        EXPECT_EQ(log().mentionCount(row.logged) - logged, 1) << log().text().toStdString();
        EXPECT_EQ(reading.unusable, !row.read);
        EXPECT_EQ(files(reading.needsInstall),
                  row.read ? QStringList{QStringLiteral("moved.zip")} : QStringList());
    }
}

TEST_F(ZamReportTest, EmptyNeedsInstallReadsNothingElse) {
    // Covers an element without content and one with blanks only; both count as nothing to
    // install.
    for (const QString& needs : {QString(), QStringLiteral("  ")}) {
        // Both flags are true and a failure is listed, so the checks below show that none of it is
        // read once needs_install is empty.
        writeReport(report(needs, QString(), failedDependency("f.zip", "r"), "true", "true"));
        CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
        const Reading reading = read(adapter, false);
        EXPECT_FALSE(reading.unusable);
        // An empty list is a usable result: the parser reports it through this flag and not
        // through its return value.
        EXPECT_TRUE(reading.empty);
        EXPECT_TRUE(reading.needsInstall.isEmpty());
        EXPECT_FALSE(adapter.hasFailedDependencies());
        CKIntent inventory;
        EXPECT_EQ(adapter.getInventoryResults(inventory), 0);
        EXPECT_EQ(inventory.getLongLong(QStringLiteral("ComponentCount"), nullptr), 0);
        // A report with nothing to install gets a count of 0 but no node status.
        EXPECT_FALSE(inventory.hasAttribute(QStringLiteral("NodeStatus")));
    }
    EXPECT_TRUE(log().logged(
        QStringLiteral("needs to install components is empty in the combined report")));
}

TEST_F(ZamReportTest, OwnPackageIsNeverRewrittenWithAnOlderBuild) {
    // the installed agent: 6.2.1 build 10
    setFakeStdout(QStringLiteral("rpm"), "6.2.1\n10\n");
    struct Case {
        const char* version;
        const char* file;
        bool kept;
    };
    // The version decides first: 6.2.0 is dropped despite build 30, and 6.3.0 is kept despite
    // build 1. With equal versions the build in the file name decides, so 12 is newer than the
    // installed 10 and 9 is not. For "6.2.1-5" the patch number is 1, which leaves build 5 against
    // 10, and the package is dropped.
    const Case cases[] = {
        {"6.2.0", "orq-6.2.0-30.linux.x86_64.rpm", false},
        {"6.3.0", "orq-6.3.0-1.linux.x86_64.rpm", true},
        {"7.0.0", "orq-7.0.0-1.linux.x86_64.rpm", true},
        {"6.2.1", "orq-6.2.1-12.linux.x86_64.rpm", true},
        {"6.2.1", "orq-6.2.1-9.linux.x86_64.rpm", false},
        // the patch number is taken up to the "-"
        {"6.2.1-5", "orq-6.2.1-5.linux.x86_64.rpm", false},
        {"6.2.2-1", "orq-6.2.2-1.linux.x86_64.rpm", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.file);
        // Without this, the package judged in the row before would count as the first one and this
        // row's would pass unjudged.
        CGlobal::resetComponentBuildFlags();
        // The name is matched without regard to case and may go on after the first two words, as
        // the three spellings in this test show.
        const QString own =
            component(row.file, "Software", "No", "ORQ TOOLS for ESXi", row.version);
        writeReport(report(own));
        CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
        const Reading reading = read(adapter, false);
        EXPECT_FALSE(reading.unusable);
        // False even when the own package was dropped: the flag describes the report's element,
        // not the list that is left.
        EXPECT_FALSE(reading.empty);
        EXPECT_EQ(files(reading.needsInstall), row.kept ? QStringList{row.file} : QStringList());
        EXPECT_EQ(reading.ownFound, row.kept);
        EXPECT_EQ(log().mentions(QStringLiteral("Skipping ORQ component[%1]").arg(row.file)),
                  !row.kept);
    }
    EXPECT_TRUE(log().logged(
        QStringLiteral("There are no needs install components in the combined report")));
    // only the first own package is judged, and found
    CGlobal::resetComponentBuildFlags();
    // Both own packages are older than 6.2.1. The first is judged and dropped, while the second
    // passes unjudged and becomes the one that is found.
    writeReport(report(component("a.zip") +
                       component("orq-6.1.0-1.linux.x86_64.rpm", "", "No", "Orq Tools", "6.1.0") +
                       component("orq-6.0.0-1.linux.x86_64.rpm", "", "No", "orq tools", "6.0.0")));
    CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
    const Reading reading = read(adapter, false);
    EXPECT_EQ(files(reading.needsInstall), (QStringList{"a.zip", "orq-6.0.0-1.linux.x86_64.rpm"}));
    EXPECT_EQ(reading.ownFile, QStringLiteral("orq-6.0.0-1.linux.x86_64.rpm"));
}

TEST_F(ZamReportTest, VerifyCollectsPendingNamesBesideTheSataDrivers) {
    struct Case {
        const char* name;
        QStringList files;
        bool empty;
        QStringList collected;
    };
    // The empty flag is true when nothing but a SATA driver is pending. An upper-case spelling
    // does not match the list, so it counts as an ordinary component.
    const QList<Case> cases = {
        {"a SATA driver alone", {kSata}, true, {}},
        {"one other component", {"nic.zip"}, false, {"nic.zip"}},
        {"three with one SATA driver",
         {"nic.zip", kSata, "bios.zip"},
         false,
         {"nic.zip", "bios.zip"}},
        // matched exactly
        {"a SATA name in upper case", {kSata.toUpper()}, false, {kSata.toUpper()}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QString needs;
        for (const QString& file : row.files) {
            needs += component(file);
        }
        writeReport(report(needs));
        CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
        const Reading reading = read(adapter, true);
        EXPECT_FALSE(reading.unusable);
        EXPECT_EQ(reading.empty, row.empty);
        // The collected names leave out the SATA driver, while the parsed list checked next still
        // holds each file of the report.
        EXPECT_EQ(adapter.needsInstallNames(), row.collected);
        EXPECT_EQ(files(reading.needsInstall), row.files);
    }
    EXPECT_TRUE(log().mentions(QStringLiteral("SATA drivers are present")));
}

TEST_F(ZamReportTest, InventoryOfAStage) {
    const QString needs =
        component("fw.zip", "Driver", "required") + component("nic.zip", "", "No") +
        component("sw.zip", "x", "Yes", "Tool", "3.0", "") + component("other.zip", "Other", "No");
    const QString inventory = component("fw.zip", "firmware") + component("nic.zip", "Software") +
                              component("nic.zip", "DRIVER") + component("sw.zip", "software") +
                              "<component><filename>other.zip</filename></component>";
    // The flags are written as "false" and "TRUE" to cover a spelling in capitals.
    writeReport(report(needs, inventory, QString(), "false", "TRUE"));
    CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
    const Reading reading = read(adapter, false);
    ASSERT_FALSE(reading.unusable);
    // the kinds of the inventory report; a later entry wins, one without a kind changes nothing
    EXPECT_EQ(files(reading.needsInstall, "typeofcomponent"),
              (QStringList{"firmware", "DRIVER", "software", "Other"}));

    CKIntent record;
    EXPECT_EQ(adapter.getInventoryResults(record), 0);
    EXPECT_FALSE(record.getBool(QStringLiteral("HasFailedDependencies"), nullptr));
    EXPECT_TRUE(record.getBool(QStringLiteral("HasOmittedComponents"), nullptr));
    EXPECT_EQ(record.getString(QStringLiteral("NodeStatus"), nullptr),
              QStringLiteral("ReadyToDeploy"));
    // One component that needs a restart is enough. Here fw.zip says "required" and sw.zip says
    // "Yes".
    EXPECT_TRUE(record.getBool(QStringLiteral("RebootRequiredAfterDeploy"), nullptr));
    // Four components in total: nic.zip and sw.zip count as software and driver, fw.zip as
    // firmware. The kind "Other" adds to the total but to neither of the two groups.
    EXPECT_EQ(record.getLongLong(QStringLiteral("ComponentCount"), nullptr), 4);
    EXPECT_EQ(record.getLongLong(QStringLiteral("SoftwareAndDriverComponentCount"), nullptr), 2);
    EXPECT_EQ(record.getLongLong(QStringLiteral("FirmwareComponentCount"), nullptr), 1);
    const KIntentList components =
        record.getIntentList(QStringLiteral("ComponentInventory"), nullptr);
    ASSERT_EQ(components.size(), 4);
    EXPECT_EQ(files(components, "RebootRequired"), (QStringList{"required", "No", "Yes", "No"}));
    // The empty installed version of sw.zip is replaced by NotInstalled.
    EXPECT_EQ(files(components, "InstalledVersion"),
              (QStringList{"0.9", "0.9", "NotInstalled", "0.9"}));
    EXPECT_EQ(components.at(2)->getString(QStringLiteral("ComponentName"), nullptr),
              QStringLiteral("Tool"));
    EXPECT_EQ(components.at(2)->getString(QStringLiteral("VersionInBaseline"), nullptr),
              QStringLiteral("3.0"));
    EXPECT_FALSE(record.hasAttribute(QStringLiteral("FailedDependencyComponents")));
    EXPECT_FALSE(
        record.hasAttribute(QStringLiteral("FailedDependencyVerificationFailedComponents")));
    // the same record however often it runs
    CKIntent again;
    adapter.getInventoryResults(again);
    // Compares parsed documents, so formatting does not matter. Counts or lists that added up over
    // calls would show as a difference.
    EXPECT_EQ(QJsonDocument::fromJson(CKIntent::toJson(&again).toUtf8()),
              QJsonDocument::fromJson(CKIntent::toJson(&record).toUtf8()));
}

TEST_F(ZamReportTest, InventoryWithoutAReadableRebootTextIsStillWritten) {
    // The second component has no reboot element, and the null second argument leaves out the
    // inventory part of the report.
    writeReport(report(
        component("a.zip", "Firmware", "No") + component("b.zip", "Driver", QString()), QString()));
    CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
    ASSERT_FALSE(read(adapter, false).unusable);
    EXPECT_TRUE(log().logged(QStringLiteral("There are no components in inventory report")));
    KIntentList built;
    int software = 0;
    int firmware = 0;
    bool reboot = false;
    KIntentList pending;
    bool own = false;
    QString ownFile;
    bool empty = false;
    // Parsed once more directly, to get the list that buildInventoryComponents takes.
    adapter.parseCombinedReport(pending, own, ownFile, empty, false);
    // The missing reboot text makes the build return false, yet the record below still holds both
    // components.
    EXPECT_FALSE(adapter.buildInventoryComponents(pending, built, software, firmware, reboot));
    CKIntent record;
    EXPECT_EQ(adapter.getInventoryResults(record), 0);
    EXPECT_EQ(record.getLongLong(QStringLiteral("ComponentCount"), nullptr), 2);
    // A missing text does not count as a needed restart, and the other component says "No".
    EXPECT_FALSE(record.getBool(QStringLiteral("RebootRequiredAfterDeploy"), nullptr));
    const KIntentList components =
        record.getIntentList(QStringLiteral("ComponentInventory"), nullptr);
    ASSERT_EQ(components.size(), 2);
    // A null QString equals an empty one, so this holds for either.
    EXPECT_EQ(components.at(1)->getString(QStringLiteral("RebootRequired"), nullptr), QString());
}

TEST_F(ZamReportTest, FailedDependenciesAndSignatureFailures) {
    // Put in capitals to show that the signature text is recognised without regard to case.
    const QString signature = ZAM_SIGNATURE_FAILURE_TEXT.toUpper();
    struct Case {
        const char* hasFailed;
        bool flagged;
    };
    // "False", "FALSE" and "0" switch the flag off. The word "no" is not taken as false and leaves
    // it on.
    for (const Case& row : {Case{"False", false}, Case{"FALSE", false}, Case{"0", false},
                            Case{"no", true}, Case{"True", true}}) {
        SCOPED_TRACE(row.hasFailed);
        writeReport(report(
            component("a.zip"), QString(),
            failedDependency("dep.zip", "needs b.zip") + failedDependency("bad.zip", signature),
            row.hasFailed, "false"));
        CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
        ASSERT_FALSE(read(adapter, false).unusable);
        EXPECT_EQ(adapter.hasFailedDependencies(), row.flagged);
        CKIntent record;
        // The flag alone changes the result from 0 to 80; the report lists the same two failures
        // in each row.
        EXPECT_EQ(adapter.getInventoryResults(record), row.flagged ? 80 : 0);
        if (!row.flagged) {
            // Failures listed in the report are ignored while the flag is off.
            EXPECT_TRUE(adapter.getFailedDependencyComponents().isEmpty());
            EXPECT_FALSE(record.hasAttribute(QStringLiteral("FailedDependencyComponents")));
            continue;
        }
        const KIntentList failed = adapter.getFailedDependencyComponents();
        EXPECT_EQ(files(failed, "ComponentFileName"), (QStringList{"dep.zip", "bad.zip"}));
        EXPECT_EQ(files(failed, "ReasonForFailedDependency"),
                  (QStringList{"needs b.zip", signature}));
        EXPECT_EQ(files(record.getIntentList(QStringLiteral("FailedDependencyComponents"), nullptr),
                        "ComponentFileName"),
                  (QStringList{"dep.zip", "bad.zip"}));
        // The signature failure is found in both lists: the general one holds both components,
        // this one just bad.zip.
        EXPECT_EQ(
            files(record.getIntentList(
                      QStringLiteral("FailedDependencyVerificationFailedComponents"), nullptr),
                  "ComponentFileName"),
            QStringList{"bad.zip"});
    }
    // flagged, but without the report of the failures
    writeReport(report(component("a.zip"), QString(), QString(), "true"));
    CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
    ASSERT_FALSE(read(adapter, false).unusable);
    // The flag and the list come from different parts of the report, so the flag stays true while
    // the list is empty and the log names the failed read.
    EXPECT_TRUE(adapter.hasFailedDependencies());
    EXPECT_TRUE(adapter.getFailedDependencyComponents().isEmpty());
    EXPECT_TRUE(log().mentions(
        QStringLiteral("Failed to read failed dependency components from report xml file")));
}

// the fake manager writes the report of its scenario; the adapter reads it
TEST_F(ZamReportTest, StageAndVerifyReadTheManagersReport) {
    auto adapter = makeAdapter(true, QStringLiteral("8.1"));
    QJsonArray needs{componentObject("nic.zip", "Driver"), componentObject(kSata, "Driver")};
    QJsonObject own = componentObject("orq-7.0.0-1.linux.x86_64.rpm", "Software");
    own.insert("name", "Orq Tools");
    own.insert("version", "7.0.0");
    needs.append(own);
    // Exit code 1 comes back from stage as success with a reboot required, and the report is read
    // all the same.
    writeScenario(QJsonObject{
        {"exitCode", 1},
        {"combinedReport",
         QJsonObject{{"needsInstall", needs},
                     {"inventory", QJsonArray{componentObject("nic.zip", "Firmware")}}}}});
    KIntentList needsInstall;
    bool ownFound = false;
    QString ownFile;
    EXPECT_EQ(adapter->stage(needsInstall, ownFound, ownFile, 60000),
              CKXZAMAdapter::kRunSuccessRebootRequired);
    EXPECT_EQ(files(needsInstall), (QStringList{"nic.zip", kSata, "orq-7.0.0-1.linux.x86_64.rpm"}));
    // The report's needs_install says Driver, and the inventory's Firmware replaces it.
    EXPECT_EQ(needsInstall.first()->getString("typeofcomponent", nullptr),
              QStringLiteral("Firmware"));
    EXPECT_TRUE(ownFound);
    EXPECT_EQ(ownFile, QStringLiteral("orq-7.0.0-1.linux.x86_64.rpm"));
    // A stage leaves its report in place, which gives the verify below an old one to remove.
    EXPECT_TRUE(exists(kZamDir + QStringLiteral("/ZAM_Combined_Report_localhost.xml")));

    // the verify removes the stage's report and reads its own
    struct Case {
        const char* name;
        QJsonArray needs;
        int result;
        QStringList collected;
    };
    const QList<Case> cases = {
        {"nothing pending", QJsonArray(), 0, {}},
        {"a SATA driver alone", QJsonArray{componentObject(kSata, "Driver")}, 0, {}},
        {"one other component", QJsonArray{componentObject("nic.zip", "Driver")}, 74, {"nic.zip"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new adapter per row, so that names collected by the previous verify cannot show up in
        // this one.
        auto verifier = makeAdapter(true, QStringLiteral("8.1"));
        // The exit code is 3 in each row, so the difference between 0 and 74 comes from the report
        // alone.
        writeScenario(QJsonObject{{"exitCode", 3},
                                  {"combinedReport", QJsonObject{{"needsInstall", row.needs}}}});
        KIntentList pending;
        EXPECT_EQ(verifier->verify(pending), row.result);
        EXPECT_EQ(verifier->needsInstallNames(), row.collected);
    }
    // a deploy leaves no combined report
    QDir(rooted(kZamDir)).remove(QStringLiteral("ZAM_Combined_Report_localhost.xml"));
    adapter->install();
    EXPECT_FALSE(exists(kZamDir + QStringLiteral("/ZAM_Combined_Report_localhost.xml")));
}

TEST_F(ZamReportTest, OlderManagerWritesItsOwnReportName) {
    auto adapter = makeAdapter(false, QStringLiteral("7.6"));
    writeScenario(QJsonObject{
        {"combinedReport",
         QJsonObject{{"needsInstall", QJsonArray{componentObject("nic.zip", "Driver")}}}}});
    KIntentList needsInstall;
    // The scenario gives no exit code here, and the pending component still leads to 74.
    EXPECT_EQ(adapter->verify(needsInstall), 74);
    // The older manager's prefix is used for writing and reading alike; the result above depends
    // on the adapter having found this file.
    EXPECT_TRUE(exists(kZamDir + QStringLiteral("/KXZAM_Combined_Report_localhost.xml")));
}
