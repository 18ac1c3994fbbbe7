// The install details after a deploy: the node's outcome, the merge into the
// staged inventory and the list a direct deploy builds; the staged-file
// check and the results after an activation.
#include <gtest/gtest.h>

#include "ZamBundleTest.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"

namespace {

// The two paths differ in both directory and file name. In these tests an adapter made with
// newFileNames true finds only kDetails, and one made with false finds only kDetailsOld.
const QString kDetails = QStringLiteral("/var/log/zam/localhost/ZAM_InstallDetails.xml");
const QString kDetailsOld = QStringLiteral("/var/kx/log/localhost/KXZAM_InstallDetails.xml");

// one element per pair; a null text leaves the element out
QString elements(const QList<QPair<QString, QString>>& members) {
    // Builds the members in list order. The text goes in without XML escaping, so a value holding
    // & or < would make the report unreadable.
    QString xml;
    for (const auto& [name, text] : members) {
        // Null and empty are different inputs here: QString() drops the element, while "" still
        // writes an empty one such as <NodeReturnCode></NodeReturnCode>. The tests rely on both
        // forms.
        if (!text.isNull()) {
            xml += QStringLiteral("<%1>%2</%1>").arg(name, text);
        }
    }
    return xml;
}

// The defaults describe a component updated from 1.0 to 2.0 without a reboot, so a caller
// overrides only what its case is about. An empty version is still written as an empty element,
// because only null text is left out.
QString result(const QString& name, const QString& success = QStringLiteral("true"),
               const QString& code = QStringLiteral("Success"),
               const QString& previous = QStringLiteral("1.0"),
               const QString& installed = QStringLiteral("2.0"),
               const QString& resultCode = QStringLiteral("0")) {
    return QStringLiteral("<Component>") +
           elements({{"ComponentName", name},
                     {"ComponentDescription", "About " + name},
                     {"InstalledVersion", installed},
                     {"PreviousVersion", previous},
                     {"ResultCode", resultCode},
                     {"IsComponentSuccess", success},
                     {"ComponentReturnCode", code},
                     {"ComponentSize", "1024"},
                     {"ComponentInstallTimeInSecs", "7"},
                     {"ComponentStartTime", "20260101101010"},
                     {"ComponentEndTime", "20260101101017"}}) +
           QStringLiteral("</Component>");
}

// a report; a null results text leaves ComponentResults out
QByteArray details(const QString& nodeReturnCode, const QString& results = QString(),
                   const QString& componentCount = QStringLiteral("9")) {
    // HasFailedDependencies is true in each report built here, so a test can tell whether the
    // adapter took it over: a merge must not, a built list must. The upper-case TRUE checks that
    // the flag is read in any letter case.
    QString xml =
        QStringLiteral("<InstallDetails>") + elements({{"IsInstallerSuccess", "true"},
                                                       {"HasOmittedComponents", "TRUE"},
                                                       {"HasFailedDependencies", "true"},
                                                       {"NodeReturnCode", nodeReturnCode},
                                                       {"ComponentCount", componentCount}});
    // A null text and an empty one take different paths in the adapter. Without the section the
    // report's own ComponentCount is kept, while an empty section makes the count come from the
    // staged kind counts.
    if (!results.isNull()) {
        xml += QStringLiteral("<ComponentResults>%1</ComponentResults>").arg(results);
    }
    return (xml + QStringLiteral("</InstallDetails>")).toUtf8();
}

// A record as it stands before a deploy: 1.0 installed, 2.0 in the baseline and the result still
// open. ComponentFileName is what a report's ComponentName is matched against; the staged
// ComponentName holds the description, as "About a.zip".
KSharedPtr staged(const QString& file, const QString& result = QStringLiteral("Pending")) {
    KSharedPtr record(new CKIntent);
    record->setString(QStringLiteral("ComponentFileName"), file);
    record->setString(QStringLiteral("ComponentName"), "About " + file);
    record->setString(QStringLiteral("ComponentType"), QStringLiteral("Firmware"));
    record->setString(QStringLiteral("VersionInBaseline"), QStringLiteral("2.0"));
    record->setString(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
    record->setString(QStringLiteral("RebootRequired"), QStringLiteral("No"));
    record->setString(QStringLiteral("DeploymentResult"), result);
    return record;
}

// Gives one text per record in inventory order, so the expected lists in the tests are compared by
// position and also fix the number of records. An inventory without components gives an empty
// list.
QStringList membersOf(const CKIntent& inventory, const QString& member) {
    QStringList texts;
    for (const KSharedPtr& record :
         inventory.getIntentList(QStringLiteral("ComponentInventory"), nullptr)) {
        texts.append(record->getString(member, nullptr));
    }
    return texts;
}

// Comparing parsed documents rather than the JSON text keeps the order of the attributes out of
// the comparison.
QJsonDocument jsonOf(const CKIntent& record) {
    return QJsonDocument::fromJson(CKIntent::toJson(&record).toUtf8());
}

class ZamResultsTest : public ZamBundleTest {
protected:
    // the staged inventory as a stage left it: 3 firmware and 2 software
    // components counted
    static void stage(CKIntent& inventory, const KIntentList& components) {
        // The counts are fixed and do not follow the components passed in. A test that stages one
        // record still expects 3 + 2 = 5, which shows that the count is not the length of the
        // list.
        inventory.setIntentList(QStringLiteral("ComponentInventory"), components, true);
        inventory.setLongLong(QStringLiteral("FirmwareComponentCount"), 3);
        inventory.setLongLong(QStringLiteral("SoftwareAndDriverComponentCount"), 2);
        inventory.setLongLong(QStringLiteral("ComponentCount"), 5);
    }
    // The two flags stand in the opposite order to the constructor's: newFileNames comes first
    // here and last there. Both are bool, so a mix-up would compile.
    CKXZAMAdapter adapter(bool newFileNames = true, bool shortTimeout = false) {
        return CKXZAMAdapter(zamDir(), sourcePath(), metadata(), shortTimeout, newFileNames);
    }
    static qlonglong integer(const CKIntent& record, const char* member) {
        return record.getLongLong(QLatin1String(member), nullptr);
    }
    static QString text(const CKIntent& record, const char* member) {
        return record.getString(QLatin1String(member), nullptr);
    }
};

}  // namespace

// Only the node's code changes from row to row. The reports have no ComponentResults, so result,
// status and reboot flag can come from nothing but NodeReturnCode.
TEST_F(ZamResultsTest, NodeReturnCodeGivesResultStatusAndReboot) {
    struct Row {
        QString code;  // null: no NodeReturnCode element
        int result;
        const char* status;
        bool reboot;
    };
    // 255 and -1 are the same value in eight bits and must both give GeneralFailure. A missing or
    // unreadable code returns kRunFailed just as 252 does, and only the status, Unknown against
    // CommandFailed, tells them apart. 4294967296 is 2 to the power of 32, so its low 32 bits are
    // all zero and a narrowing read would take it for success.
    const Row rows[] = {
        {"0", CKXZAMAdapter::kRunSuccess, "Success", false},
        {"1", CKXZAMAdapter::kRunSuccessRebootRequired, "SuccessRebootRequired", true},
        {"3", CKXZAMAdapter::kRunUpToDate, "UptoDate", false},
        {"252", CKXZAMAdapter::kRunFailed, "CommandFailed", false},
        {"255", CKXZAMAdapter::kRunGeneralFailure, "GeneralFailure", false},
        {"-1", CKXZAMAdapter::kRunGeneralFailure, "GeneralFailure", false},
        {QString(), CKXZAMAdapter::kRunFailed, "Unknown", false},
        // text that is no number is no success (the typed access reads it as 0)
        {"done", CKXZAMAdapter::kRunFailed, "Unknown", false},
        {"", CKXZAMAdapter::kRunFailed, "Unknown", false},
        // nor one that only wraps to 0 in an int
        {"4294967296", CKXZAMAdapter::kRunFailed, "Unknown", false},
    };
    for (const Row& row : rows) {
        // The missing code gets a name of its own in the trace, since null and empty text would
        // both print as nothing.
        SCOPED_TRACE(row.code.isNull() ? QStringLiteral("missing").toStdString()
                                       : row.code.toStdString());
        writeFile(kDetails, details(row.code));
        CKXToolsSystemInventoryNS inventory;
        stage(inventory, {staged("a.zip")});
        auto zam = adapter();
        EXPECT_EQ(zam.updateDeployResults(inventory), row.result);
        EXPECT_EQ(text(inventory, "NodeStatus"), QLatin1String(row.status));
        EXPECT_EQ(inventory.getBool(QStringLiteral("RebootRequiredAfterDeploy"), nullptr),
                  row.reboot);
        EXPECT_TRUE(inventory.getBool(QStringLiteral("IsInstallerSuccess"), nullptr));
        EXPECT_TRUE(inventory.getBool(QStringLiteral("HasOmittedComponents"), nullptr));
        // without ComponentResults the components and counts stay, the count is the report's
        EXPECT_EQ(integer(inventory, "ComponentCount"), 9);
        EXPECT_EQ(membersOf(inventory, "DeploymentResult"), QStringList{"Pending"});
        // The report says true, but without a list built from the report the flag must not reach
        // the inventory.
        EXPECT_FALSE(inventory.hasAttribute(QStringLiteral("HasFailedDependencies")));
    }
    EXPECT_TRUE(log().mentions(QStringLiteral("ComponentResults section is empty in file")));
    EXPECT_TRUE(log().mentions(QStringLiteral("In CKXZAMAdapter::updateDeployResults():")));
}

// a report without a readable count leaves the stage's, never the
// framework's missing value
TEST_F(ZamResultsTest, AnUnreadableCountKeepsTheStagedOne) {
    for (const QString& count : {QString(), QStringLiteral("many")}) {
        SCOPED_TRACE(count.isNull() ? std::string("missing") : count.toStdString());
        // The null results text leaves ComponentResults out. That is the path on which a readable
        // report count replaces the staged one, so a wrongly read count would show up here as
        // something other than 5.
        writeFile(kDetails, details("0", QString(), count));
        CKXToolsSystemInventoryNS inventory;
        stage(inventory, {staged("a.zip")});
        auto zam = adapter();
        EXPECT_EQ(zam.updateDeployResults(inventory), CKXZAMAdapter::kRunSuccess);
        EXPECT_EQ(integer(inventory, "ComponentCount"), 5);
    }
}

TEST_F(ZamResultsTest, MissingOrUnreadableReportLeavesTheRecord) {
    struct Row {
        const char* what;
        QString path;  // null: none written
        QByteArray content;
        bool newFileNames;
        const char* logged;
    };
    // The name rows check both directions: an adapter must not fall back to the other generation's
    // file. The last row keeps 40 characters: 16 for <InstallDetails>, 20 for <IsInstallerSuccess>
    // and 4 for true, so the text ends with both elements still open.
    const Row rows[] = {
        {"none", QString(), QByteArray(), true, "file does not exists."},
        {"the new name for an old manager", kDetails, details("0"), false, "file does not exists."},
        {"the old name for a new manager", kDetailsOld, details("0"), true,
         "file does not exists."},
        {"not XML", kDetails, "<<<", true, "Error in reading the file"},
        {"cut short", kDetails, details("0").left(40), true, "Error in reading the file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both names are removed because the rows share one directory. Without this, the good
        // report of the second row would still be there in the third, and its adapter would read
        // it instead of finding nothing.
        QFile::remove(rooted(kDetails));
        QFile::remove(rooted(kDetailsOld));
        if (!row.path.isNull()) {
            writeFile(row.path, row.content);
        }
        CKXToolsSystemInventoryNS inventory;
        stage(inventory, {staged("a.zip")});
        // Taken after staging, so the comparison below covers the whole record. A report that
        // cannot be read returns kRunFailed but must not write even a NodeStatus.
        const QJsonDocument before = jsonOf(inventory);
        auto zam = adapter(row.newFileNames);
        EXPECT_EQ(zam.updateDeployResults(inventory), CKXZAMAdapter::kRunFailed);
        EXPECT_EQ(jsonOf(inventory), before);
        EXPECT_TRUE(log().mentions(QLatin1String(row.logged)));
    }
    // the old manager's own name and directory are read
    writeFile(kDetailsOld, details("1", result("a.zip")));
    CKXToolsSystemInventoryNS inventory;
    stage(inventory, {staged("a.zip")});
    // The last row left its cut-off report under the new name. An adapter that read that one by
    // mistake would return kRunFailed here, so the success shows that the old name was used.
    auto old = adapter(false);
    EXPECT_EQ(old.updateDeployResults(inventory), CKXZAMAdapter::kRunSuccessRebootRequired);
    EXPECT_EQ(membersOf(inventory, "DeploymentResult"), QStringList{"Success"});
}

// The staged list decides which records exist and in which order. Results are matched to it by
// file name, so unstaged.zip from the report adds no record.
TEST_F(ZamResultsTest, MergeIntoTheStagedComponents) {
    Settings settings;
    // The upper-case LINUX differs from the staged file name on purpose, so the own component is
    // recognised only if letter case is ignored.
    settings.ownComponent = QStringLiteral("orq-7.0.0-1.LINUX.x86_64.rpm");
    storeSettings(settings);
    // a.zip listed twice: the later result holds
    writeFile(kDetails, details("1", result("a.zip", "true", "Failed", "0.1") +
                                         result("b.zip", "false", "Failed", "", "") +
                                         result("a.zip", "true", "SuccessRebootRequired", "") +
                                         result("unstaged.zip")));
    CKXToolsSystemInventoryNS inventory;
    stage(inventory, {staged("a.zip"), staged("b.zip"), staged("c.zip"),
                      staged("orq-7.0.0-1.linux.x86_64.rpm", "Success")});
    auto zam = adapter();
    // The outcome comes from the node's code 1 alone; the failed b.zip does not turn it into a
    // failure.
    EXPECT_EQ(zam.updateDeployResults(inventory), CKXZAMAdapter::kRunSuccessRebootRequired);
    EXPECT_EQ(membersOf(inventory, "ComponentFileName"),
              (QStringList{"a.zip", "b.zip", "c.zip", "orq-7.0.0-1.linux.x86_64.rpm"}));
    // a.zip takes its second result over the earlier Failed. c.zip has no result in the report and
    // is marked as not selected. The own component has none either, but it keeps its staged
    // Success instead of getting that mark.
    EXPECT_EQ(membersOf(inventory, "DeploymentResult"),
              (QStringList{"SuccessRebootRequired", "Failed", "ComponentNotSelectedForDeploy",
                           "Success"}));
    // An empty PreviousVersion in the report becomes NotInstalled. For a.zip this also shows that
    // the later result replaces the whole earlier one, whose previous version was 0.1. The two
    // components without a result get no such text.
    EXPECT_EQ(membersOf(inventory, "PreviousInstalledVersion"),
              (QStringList{"NotInstalled", "NotInstalled", "", ""}));
    // a.zip takes 2.0 from the report and the empty version of b.zip becomes NotInstalled, while
    // the two without a result keep the staged 1.0.
    EXPECT_EQ(membersOf(inventory, "InstalledVersion"),
              (QStringList{"2.0", "NotInstalled", "1.0", "1.0"}));
    EXPECT_EQ(membersOf(inventory, "ComponentSize"), (QStringList{"1024", "1024", "", ""}));
    EXPECT_EQ(membersOf(inventory, "ComponentEndTime"),
              (QStringList{"20260101101017", "20260101101017", "", ""}));
    // the staged members stay
    EXPECT_EQ(membersOf(inventory, "ComponentType"),
              (QStringList{"Firmware", "Firmware", "Firmware", "Firmware"}));
    // a.zip is not listed, although its first result carries the return code Failed: both of its
    // results have IsComponentSuccess true.
    EXPECT_EQ(inventory.getStringList(QStringLiteral("FailedComponents"), nullptr),
              QStringList{"b.zip"});
    // the staged counts 3 + 2, whatever the report's count said
    EXPECT_EQ(integer(inventory, "ComponentCount"), 5);
    EXPECT_EQ(integer(inventory, "FirmwareComponentCount"), 3);
    EXPECT_FALSE(inventory.hasAttribute(QStringLiteral("HasFailedDependencies")));
    EXPECT_TRUE(log().logged(QStringLiteral("Component b.zip IsComponentSuccess flag is 0")));
    EXPECT_TRUE(log().logged(QStringLiteral("Component a.zip IsComponentSuccess flag is 1")));
}

TEST_F(ZamResultsTest, MergeWithoutComponentsOrInventory) {
    // ComponentResults without any component: the count comes from the staged counts
    writeFile(kDetails, details("0", QStringLiteral("")));
    CKXToolsSystemInventoryNS inventory;
    stage(inventory, {staged("a.zip")});
    auto zam = adapter();
    EXPECT_EQ(zam.updateDeployResults(inventory), CKXZAMAdapter::kRunSuccess);
    // The report says 9, and with the section left out that 9 would be kept. The empty section is
    // enough to switch to 3 + 2 = 5.
    EXPECT_EQ(integer(inventory, "ComponentCount"), 5);
    // With no results at all the staged components stay Pending; they are not marked
    // ComponentNotSelectedForDeploy as c.zip is in the merge above.
    EXPECT_EQ(membersOf(inventory, "DeploymentResult"), QStringList{"Pending"});
    EXPECT_TRUE(log().mentions(QStringLiteral("No components found in")));

    // no staged inventory: the node's outcome stands, the merge reports it
    writeFile(kDetails, details("0", result("a.zip")));
    CKXToolsSystemInventoryNS empty;
    EXPECT_EQ(zam.updateDeployResults(empty), CKXZAMAdapter::kRunSuccess);
    EXPECT_EQ(text(empty, "NodeStatus"), QStringLiteral("Success"));
    // Neither kind count is set on this record, so the sum is 0 + 0 and the report's 9 is not
    // used.
    EXPECT_EQ(integer(empty, "ComponentCount"), 0);
    EXPECT_TRUE(
        log().logged(QStringLiteral("Failed to read ComponentInventory from systeminventory")));
    KIntentList results;
    // Called directly, the merge returns 1. The call to updateDeployResults above still returned
    // kRunSuccess, so a merge that fails does not replace the node's outcome.
    EXPECT_EQ(zam.mergeComponentResults(results, empty), 1);
}

// Either the direct deploy flag or the requestor is enough to replace the staged list with one
// built from the report. Both rows must give the same inventory.
TEST_F(ZamResultsTest, DirectDeployAndTheAggregatorBuildTheList) {
    QString five;
    // Each component after the first departs from the defaults in one respect: c2 has no previous
    // version, c3 has result code 1, c4 failed and c5 has result code 2. A wrong entry in a list
    // below therefore points to one rule.
    for (int i = 1; i <= 5; ++i) {
        const QString name = QStringLiteral("c%1.zip").arg(i);
        five += result(name, i == 4 ? "false" : "true", i == 4 ? "Failed" : "Success",
                       i == 2 ? "" : "1.0", "2.0", i == 3 ? "1" : (i == 5 ? "2" : "0"));
    }
    struct Row {
        const char* what;
        bool directDeploy;
        const char* requestor;
    };
    for (const Row& row : {Row{"direct deploy", true, "OS Administrator"},
                           Row{"the aggregator in other letter case", false, "bmx LUMEN pack"}}) {
        SCOPED_TRACE(row.what);
        Settings settings;
        settings.directDeploy = row.directDeploy;
        settings.requestor = QLatin1String(row.requestor);
        storeSettings(settings);
        // The report's count is 0, so the 5 expected below cannot have come from it.
        writeFile(kDetails, details("0", five, "0"));
        CKXToolsSystemInventoryNS inventory;
        stage(inventory, {staged("old.zip")});
        auto zam = adapter();
        EXPECT_EQ(zam.updateDeployResults(inventory), CKXZAMAdapter::kRunSuccess);
        // old.zip is gone: the staged records are replaced, not added to. The report's
        // ComponentName ends up in ComponentFileName, and its ComponentDescription becomes the
        // ComponentName.
        EXPECT_EQ(membersOf(inventory, "ComponentFileName"),
                  (QStringList{"c1.zip", "c2.zip", "c3.zip", "c4.zip", "c5.zip"}));
        ASSERT_EQ(membersOf(inventory, "ComponentName").size(), 5);
        EXPECT_EQ(membersOf(inventory, "ComponentName").first(), QStringLiteral("About c1.zip"));
        // Only result code 1 means a reboot. Code 2 on c5.zip gives No, just like 0.
        EXPECT_EQ(membersOf(inventory, "RebootRequired"),
                  (QStringList{"No", "No", "Yes", "No", "No"}));
        ASSERT_EQ(membersOf(inventory, "PreviousInstalledVersion").size(), 5);
        EXPECT_EQ(membersOf(inventory, "PreviousInstalledVersion").at(1),
                  QStringLiteral("NotInstalled"));
        ASSERT_EQ(membersOf(inventory, "DeploymentResult").size(), 5);
        EXPECT_EQ(membersOf(inventory, "DeploymentResult").at(3), QStringLiteral("Failed"));
        EXPECT_EQ(membersOf(inventory, "ComponentType"), (QStringList{"", "", "", "", ""}));
        EXPECT_EQ(membersOf(inventory, "VersionInBaseline"), (QStringList{"", "", "", "", ""}));
        EXPECT_EQ(inventory.getStringList(QStringLiteral("FailedComponents"), nullptr),
                  QStringList{"c4.zip"});
        // Unlike the merge, a list built from the report takes this flag over.
        EXPECT_TRUE(inventory.getBool(QStringLiteral("HasFailedDependencies"), nullptr));
        // The staged 3 and 2 are reset to 0, as they counted the list that was replaced.
        EXPECT_EQ(integer(inventory, "FirmwareComponentCount"), 0);
        EXPECT_EQ(integer(inventory, "SoftwareAndDriverComponentCount"), 0);
        // the number of records (the kind counts gave 0)
        EXPECT_EQ(integer(inventory, "ComponentCount"), 5);
        const KSharedPtr first =
            inventory.getIntentListAt(QStringLiteral("ComponentInventory"), 0, nullptr);
        // Fixes the exact number of attributes on a built record, so this number must change with
        // any attribute added to or dropped from the built list.
        EXPECT_EQ(first->attributeNames().size(), 8);
    }
}

// compareComponents returns 0 when each staged file is found or skipped, and 1 when one is missing
// or there are no components. A directory counts as present just like a file.
TEST_F(ZamResultsTest, StagedFilesAreComparedIgnoringCase) {
    writeFile(kZamDir + QStringLiteral("/NIC.zip"), "x");
    makeDir(kZamDir + QStringLiteral("/bundle-dir"));
    struct Row {
        const char* what;
        QStringList files;
        QStringList skip;
        int result;
    };
    // The second row has two files present and one missing, so a single gap is enough for 1. In
    // the third, orq.rpm is not on disk and passes only because the skip list is also matched
    // without regard to letter case.
    const Row rows[] = {
        {"a file in other letter case, a directory", {"nic.ZIP", "Bundle-Dir"}, {}, 0},
        {"a file missing", {"nic.zip", "gone.zip", "Bundle-Dir"}, {}, 1},
        {"a missing file on the skip list", {"nic.zip", "orq.rpm"}, {"ORQ.rpm"}, 0},
        {"no inventory", {}, {}, 1},
    };
    auto zam = adapter();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CKXToolsSystemInventoryNS inventory;
        KIntentList components;
        for (const QString& file : row.files) {
            components.append(staged(file));
        }
        inventory.setIntentList(QStringLiteral("ComponentInventory"), components, true);
        EXPECT_EQ(zam.compareComponents(inventory, row.skip), row.result);
    }
    EXPECT_TRUE(
        log().logged(QStringLiteral("Skipping component since it is present in exclusion list\n")));
    EXPECT_TRUE(
        log().logged(QStringLiteral("one or more components are missing in staging directory\n")));
    EXPECT_TRUE(
        log().logged(QStringLiteral("all the components are present in staging directory\n")));
}

TEST_F(ZamResultsTest, ActivationResults) {
    // a verify reading that left nic.zip to install
    writeFile(kZamDir + QStringLiteral("/ZAM_Combined_Report_1.xml"),
              "<combinedreport><updatetobeappliedreport><system><needs_install><component>"
              "<filename>nic.zip</filename></component></needs_install></system>"
              "</updatetobeappliedreport></combinedreport>");
    // Builds new records on each call, so a row cannot start from results that an earlier row has
    // already set to Success.
    const auto deployed = [] {
        return KIntentList{staged("nic.zip", "SuccessRebootRequired"),
                           staged("bios.zip", "success, REBOOT required to activate new version"),
                           staged("raid.zip", "Success"),
                           staged("NIC.ZIP", "SuccessRebootRequired")};
    };
    struct Row {
        const char* what;
        bool force;
        bool shortTimeout;
        QStringList results;
    };
    // In the first row only nic.zip keeps its pending result. NIC.ZIP differs from the reported
    // name in letter case alone and still becomes Success. The sentence in bios.zip's result
    // counts as a pending reboot too, despite its different wording and case. With force or the
    // short timeout, the names left to install no longer hold a result back.
    const Row rows[] = {
        {"not forced: the pending name stays (matched exactly)",
         false,
         false,
         {"SuccessRebootRequired", "Success", "Success", "Success"}},
        {"forced", true, false, {"Success", "Success", "Success", "Success"}},
        {"the short-timeout flag forces",
         false,
         true,
         {"Success", "Success", "Success", "Success"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto zam = adapter(true, row.shortTimeout);
        KIntentList pending;
        bool own = false;
        QString ownFile;
        bool empty = false;
        // The report has to be parsed first on the same adapter: that is what fills
        // needsInstallNames, and without those names the unforced row would have nothing to keep
        // nic.zip pending.
        ASSERT_FALSE(zam.parseCombinedReport(pending, own, ownFile, empty, true));
        ASSERT_EQ(zam.needsInstallNames(), QStringList{"nic.zip"});
        CKXToolsSystemInventoryNS inventory;
        inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("SuccessRebootRequired"));
        inventory.setIntentList(QStringLiteral("ComponentInventory"), deployed(), true);
        EXPECT_EQ(zam.updateActivationResults(inventory, row.force), 0);
        EXPECT_EQ(membersOf(inventory, "DeploymentResult"), row.results);
        // The node's status becomes Success in each row, even in the first, where one component is
        // still waiting for its reboot.
        EXPECT_EQ(text(inventory, "NodeStatus"), QStringLiteral("Success"));
    }

    // forced with nothing pending: nothing to write back
    auto zam = adapter();
    CKXToolsSystemInventoryNS done;
    done.setIntentList(QStringLiteral("ComponentInventory"),
                       {staged("a.zip", "Success"), staged("b.zip", "Failed")}, true);
    // The return value 1 means that nothing had to be written back. Forcing changes only results
    // that wait for a reboot, so Failed stays Failed.
    EXPECT_EQ(zam.updateActivationResults(done, true), 1);
    EXPECT_EQ(membersOf(done, "DeploymentResult"), (QStringList{"Success", "Failed"}));
    // not forced it is written back all the same
    EXPECT_EQ(zam.updateActivationResults(done, false), 0);
    // no inventory: the node status is set, nothing to write back
    CKXToolsSystemInventoryNS empty;
    // The same 1 is returned without an inventory, yet the status has been set on the record, so 1
    // does not mean that the record is untouched.
    EXPECT_EQ(zam.updateActivationResults(empty, true), 1);
    EXPECT_EQ(text(empty, "NodeStatus"), QStringLiteral("Success"));
    EXPECT_TRUE(
        log().logged(QStringLiteral("Component Inventory is getting updated after activation\n")));
}

// the fake manager leaves the install details of its scenario; a deploy reads them
TEST_F(ZamResultsTest, DeployRunLeavesTheInstallDetailsOfItsGeneration) {
    // bios.zip names no versions, which is why its InstalledVersion is expected to become
    // NotInstalled after the merge.
    const QJsonArray components{QJsonObject{{"ComponentName", "nic.zip"},
                                            {"InstalledVersion", "2.0"},
                                            {"PreviousVersion", "1.0"},
                                            {"IsComponentSuccess", true},
                                            {"ComponentReturnCode", "SuccessRebootRequired"},
                                            {"ResultCode", 1}},
                                QJsonObject{{"ComponentName", "bios.zip"},
                                            {"IsComponentSuccess", false},
                                            {"ComponentReturnCode", "Failed"}}};
    for (const bool newFileNames : {true, false}) {
        SCOPED_TRACE(newFileNames ? "new names" : "old names");
        auto zam = makeAdapter(newFileNames, newFileNames ? QStringLiteral("8.1") : "7.6");
        // The exit code 1 must give the same outcome twice: from install() directly, and from
        // updateDeployResults() reading the report the run left behind.
        writeScenario(QJsonObject{{"exitCode", 1},
                                  {"installDetails", QJsonObject{{"components", components}}}});
        EXPECT_EQ(zam->install(), CKXZAMAdapter::kRunSuccessRebootRequired);
        EXPECT_TRUE(exists(newFileNames ? kDetails : kDetailsOld));
        EXPECT_FALSE(exists(newFileNames ? kDetailsOld : kDetails));
        CKXToolsSystemInventoryNS inventory;
        // The staged order differs from the order in the scenario, so the results must be matched
        // by name and not by position.
        stage(inventory, {staged("bios.zip"), staged("nic.zip"), staged("raid.zip")});
        EXPECT_EQ(zam->updateDeployResults(inventory), CKXZAMAdapter::kRunSuccessRebootRequired);
        EXPECT_EQ(text(inventory, "NodeStatus"), QStringLiteral("SuccessRebootRequired"));
        EXPECT_TRUE(inventory.getBool(QStringLiteral("IsInstallerSuccess"), nullptr));
        EXPECT_EQ(
            membersOf(inventory, "DeploymentResult"),
            (QStringList{"Failed", "SuccessRebootRequired", "ComponentNotSelectedForDeploy"}));
        EXPECT_EQ(membersOf(inventory, "InstalledVersion"),
                  (QStringList{"NotInstalled", "2.0", "1.0"}));
        EXPECT_EQ(inventory.getStringList(QStringLiteral("FailedComponents"), nullptr),
                  QStringList{"bios.zip"});
        // Both names are cleared because the next round checks that the other generation's file
        // does not exist, and the stage check at the end needs kDetails to be absent beforehand.
        QFile::remove(rooted(kDetails));
        QFile::remove(rooted(kDetailsOld));
    }
    // a stage installs nothing and leaves none
    auto zam = makeAdapter(true, QStringLiteral("8.1"));
    KIntentList needsInstall;
    bool own = false;
    QString ownFile;
    zam->stage(needsInstall, own, ownFile, 60000);
    EXPECT_FALSE(exists(kDetails));
}
