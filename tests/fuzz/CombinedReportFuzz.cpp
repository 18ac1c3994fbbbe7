// Arbitrary combined reports of the update manager read by a stage and by a
// verify. Beyond no crash, hang or leak: a usable report with components
// to install writes one inventory record each and counts no more kinds than
// components; a SATA driver package is never a pending verify name; the
// signature-failure result comes exactly with its list.
//
// Input: the report file's bytes.
#include <cstdint>

#include <QDir>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "update/CKXZAMAdapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    // the own-package rule asks rpm once a process; the answer is taken as known
    CGlobal::s_componentBuildChecked = true;
    CGlobal::s_newerComponentBuildAvailable = false;
    const QString zamDir = CFuzzRoot::hostPath(QStringLiteral("/zam"));
    CFuzzRoot::writeFile(zamDir + QStringLiteral("/ZAM_Combined_Report_localhost.xml"),
                         input.bytes());
    for (const bool verify : {false, true}) {
        CKXZAMAdapter adapter(zamDir, CFuzzRoot::hostPath(QStringLiteral("/src")), nullptr, false,
                              true);
        KIntentList needsInstall;
        bool ownFound = false;
        QString ownFile;
        bool empty = false;
        const bool unusable =
            adapter.parseCombinedReport(needsInstall, ownFound, ownFile, empty, verify);
        ORQ_FUZZ_CHECK(!unusable || needsInstall.isEmpty(), input.text());
        for (const QString& name : adapter.needsInstallNames()) {
            ORQ_FUZZ_CHECK(!ZAM_SATA_DRIVER_PACKAGES.contains(name), name);
        }
        CKIntent inventory;
        const int result = adapter.getInventoryResults(inventory);
        const qlonglong count = inventory.getLongLong(QStringLiteral("ComponentCount"), nullptr);
        ORQ_FUZZ_CHECK(count == needsInstall.size(), input.text());
        if (!needsInstall.isEmpty()) {
            ORQ_FUZZ_CHECK(inventory.listSize(QStringLiteral("ComponentInventory")) == count,
                           input.text());
            ORQ_FUZZ_CHECK(
                inventory.getLongLong(QStringLiteral("SoftwareAndDriverComponentCount"), nullptr) +
                        inventory.getLongLong(QStringLiteral("FirmwareComponentCount"), nullptr) <=
                    count,
                input.text());
        }
        ORQ_FUZZ_CHECK((result == CKXZAMAdapter::kInventorySignatureFailed) ==
                           inventory.hasAttribute(
                               QStringLiteral("FailedDependencyVerificationFailedComponents")),
                       input.text());
    }
    return 0;
}
