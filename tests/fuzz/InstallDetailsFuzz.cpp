// Arbitrary install-details reports of the update manager read after a
// deploy into a staged inventory of three components, then the list a
// direct deploy builds from the same report, and the activation results.
// Beyond no crash, hang or leak: a report that does not load is result 1
// with the record unchanged; the reboot flag comes exactly with result 3;
// the merge keeps the staged components in their order and counts the
// staged kinds; a failed component is one of the report's; the built list
// has one record per report component and counts them; a forced activation
// leaves no component pending a reboot.
//
// Input: the report file's bytes.
#include <cstdint>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "FuzzRecords.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "constants/ZamConstants.h"
#include "update/CKXZAMAdapter.h"
#include "update/ZamReportRecords.h"

namespace {

const QStringList kStaged = {QStringLiteral("a.zip"), QStringLiteral("b.zip"),
                             QStringLiteral("c.zip")};

void stage(CKIntent& inventory) {
    KIntentList components;
    for (const QString& file : kStaged) {
        KSharedPtr record(new CKIntent);
        record->setString(QStringLiteral("ComponentFileName"), file);
        record->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Pending"));
        components.append(record);
    }
    inventory.setIntentList(QStringLiteral("ComponentInventory"), components, true);
    inventory.setLongLong(QStringLiteral("FirmwareComponentCount"), 3);
    inventory.setLongLong(QStringLiteral("SoftwareAndDriverComponentCount"), 2);
}

QStringList members(const CKIntent& inventory, const QString& member) {
    QStringList texts;
    for (const KSharedPtr& record :
         inventory.getIntentList(QStringLiteral("ComponentInventory"), nullptr)) {
        texts.append(record->getString(member, nullptr));
    }
    return texts;
}

QStringList reportNames(const KIntentList& results) {
    QStringList names;
    for (const KSharedPtr& result : results) {
        names.append(result->getString(QStringLiteral("ComponentName"), nullptr));
    }
    return names;
}

void checkFailedAmong(const CKIntent& inventory, const QStringList& names, const QString& seen) {
    for (const QString& failed :
         inventory.getStringList(QStringLiteral("FailedComponents"), nullptr)) {
        ORQ_FUZZ_CHECK(names.contains(failed), seen);
    }
}

void checkActivation(CKXZAMAdapter& adapter, CKIntent& inventory, const QString& seen) {
    const bool any = inventory.listSize(QStringLiteral("ComponentInventory")) > 0;
    ORQ_FUZZ_CHECK(adapter.updateActivationResults(inventory, false) == (any ? 0 : 1), seen);
    adapter.updateActivationResults(inventory, true);
    for (const QString& result : members(inventory, QStringLiteral("DeploymentResult"))) {
        ORQ_FUZZ_CHECK(!ZAM_RESULTS_REBOOT_PENDING.contains(result, Qt::CaseInsensitive), seen);
    }
    ORQ_FUZZ_CHECK(inventory.getString(QStringLiteral("NodeStatus"), nullptr) == ZAM_RESULT_SUCCESS,
                   seen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QString path = CKXZAMAdapter::getInstallDetailsFilePath(true);
    CFuzzRoot::writeFile(path, input.bytes());
    const QString zamDir = CFuzzRoot::hostPath(QStringLiteral("/zam"));
    // without a metadata interface the deploy merges into the staged list
    CKXZAMAdapter adapter(zamDir, CFuzzRoot::hostPath(QStringLiteral("/src")), nullptr, false,
                          true);

    CKXToolsSystemInventoryNS inventory;
    stage(inventory);
    const Json::Value before = recordTree(&inventory);
    const int result = adapter.updateDeployResults(inventory);
    const KSharedPtr report = CKIntent::loadFromXmlFile(path);
    if (report.isNull()) {
        ORQ_FUZZ_CHECK(result == CKXZAMAdapter::kRunFailed, input.text());
        ORQ_FUZZ_CHECK(recordTree(&inventory) == before, input.text());
        return 0;
    }
    ORQ_FUZZ_CHECK(
        result >= CKXZAMAdapter::kRunFailed && result <= CKXZAMAdapter::kRunFailedToRunComponent,
        input.text());
    ORQ_FUZZ_CHECK(inventory.getBool(QStringLiteral("RebootRequiredAfterDeploy"), nullptr) ==
                       (result == CKXZAMAdapter::kRunSuccessRebootRequired),
                   input.text());
    ORQ_FUZZ_CHECK(members(inventory, QStringLiteral("ComponentFileName")) == kStaged,
                   input.text());
    const bool hasResults = report->hasAttribute(QStringLiteral("ComponentResults"));
    if (hasResults) {
        ORQ_FUZZ_CHECK(inventory.getLongLong(QStringLiteral("ComponentCount"), nullptr) == 5,
                       input.text());
    }
    const KIntentList results = ZamReportRecords::elements(
        report->getChild(QStringLiteral("ComponentResults"), nullptr), QStringLiteral("Component"));
    checkFailedAmong(inventory, kStaged, input.text());
    checkActivation(adapter, inventory, input.text());
    ORQ_FUZZ_CHECK(adapter.compareComponents(inventory, QStringList()) == 1, input.text());

    // the list a direct deploy builds from the same components
    CKXToolsSystemInventoryNS built;
    adapter.buildComponentResults(results, built);
    ORQ_FUZZ_CHECK(built.listSize(QStringLiteral("ComponentInventory")) == results.size(),
                   input.text());
    for (const QString& reboot : members(built, QStringLiteral("RebootRequired"))) {
        ORQ_FUZZ_CHECK(reboot == QLatin1String("Yes") || reboot == QLatin1String("No"), reboot);
    }
    for (const QString& version : members(built, QStringLiteral("InstalledVersion")) +
                                      members(built, QStringLiteral("PreviousInstalledVersion"))) {
        ORQ_FUZZ_CHECK(!version.isEmpty(), input.text());
    }
    checkFailedAmong(built, reportNames(results), input.text());
    checkActivation(adapter, built, input.text());
    return 0;
}
