/*
 * Feeds archives built in memory to extractBundleZip and compares its answer, the file name and
 * location it hands back, and the depots it asked esxcli to validate. A case places a download,
 * sets the fake esxcli's exit status and then extracts. On success the two strings name the
 * package and the folder it was found in; on failure the table expects them to keep the caller's
 * values. Further tests cover the validation log, entries and names that point out of the folder,
 * and the permissions of what was unpacked.
 */
#include <gtest/gtest.h>

#include "InstallTest.h"

// A download unpacked level by level until its package turns up, against
// the fake esxcli's depot listing.

namespace {

class BundleExtractionTest : public InstallTest {
protected:
    // Status 0 makes the listing succeed, so a zip counts as a depot; with 1 the zip is opened as
    // one more level.
    void setDepotAnswer(int status) {
        setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), status);
    }
};

// an archive holding only the given archive, n levels deep: "l1.zip" holds
// "l2.zip" ... holds the innermost entries
QByteArray nested(int levels, const QList<ZipEntry>& innermost) {
    // Works from the inside out. With 3 levels the entries are zipped first, then wrapped as
    // "l3.zip", then as "l2.zip"; the result is the content of the outermost archive, which the
    // caller names "l1.zip". Below 2 levels the loop does not run and the entries are zipped once.
    QByteArray bytes = zipOf(innermost);
    for (int level = levels; level >= 2; --level) {
        bytes = zipOf({{QByteArray("l") + QByteArray::number(level) + ".zip", bytes}});
    }
    return bytes;
}

}  // namespace

TEST_F(BundleExtractionTest, UnpacksUntilThePackageOrADepot) {
    struct Row {
        const char* what;
        QString name;
        QByteArray bytes;
        int depotStatus;
        bool ok;
        QString found;
        QString folder;           // below the downloads, where it was found
        QStringList validations;  // below the downloads
    };
    // Used by two rows with opposite statuses: under a lower-case name it is validated, while as
    // DRV.ZIP it is taken without asking esxcli.
    const QByteArray depot = zipOf({{"metadata.zip", "m"}, {"vib20/drv.vib", "v"}});
    // The status alone decides what is a depot, not the content: nested(3) holds nothing but "x"
    // at its core, yet with status 0 its l2.zip is accepted at the first validation.
    const Row rows[] = {
        {"a self-extracting package: no validation",
         "fw.zip",
         zipOf({{"fw.zqexe64", packageScript()}, {"notes/readme.txt", "r"}}),
         0,
         true,
         "fw.zqexe64",
         "fw",
         {}},
        {"a depot: one validation",
         "drv.zip",
         zipOf({{"drv_1.0-1.zip", depot}}),
         0,
         true,
         "drv_1.0-1.zip",
         "drv",
         {"drv/drv_1.0-1.zip"}},
        {"a zip ending in upper case is the package itself",
         "up.zip",
         zipOf({{"DRV.ZIP", depot}}),
         1,
         true,
         "DRV.ZIP",
         "up",
         {}},
        {"a depot at the second level",
         "l1.zip",
         nested(3, {{"x", "x"}}),
         0,
         true,
         "l2.zip",
         "l1",
         {"l1/l2.zip"}},
        {"three nested non-depots: three validations, then the nesting message",
         "l1.zip",
         nested(4, {{"x", "x"}}),
         1,
         false,
         "",
         "",
         {"l1/l2.zip", "l1/l2/l3.zip", "l1/l2/l3/l4.zip"}},
        {"a download without .zip: its folder is the file itself",
         "bare.zqexe64",
         packageScript(),
         0,
         false,
         "",
         "",
         {}},
        {"nothing to install", "empty.zip", zipOf({{"readme.txt", "r"}}), 0, false, "", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts with no downloads and no recorded calls, so the validations read below
        // belong to this row. The service log is not removed, which lets the messages be checked
        // after the loop.
        QDir(downloads()).removeRecursively();
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        download(row.name, row.bytes);
        setDepotAnswer(row.depotStatus);
        // Copies, because extractBundleZip changes both arguments when it succeeds.
        QString fileName = row.name;
        QString location = downloads();
        EXPECT_EQ(m_install.extractBundleZip(fileName, location), row.ok);
        EXPECT_EQ(fileName, row.ok ? row.found : row.name);
        EXPECT_EQ(location, row.ok ? downloads() + QLatin1Char('/') + row.folder : downloads());
        QStringList validations;
        for (const QString& path : row.validations) {
            validations << downloads() + QLatin1Char('/') + path;
        }
        // Compares the order too: an outer archive is validated before the one inside it, and its
        // path grows by one folder per level.
        EXPECT_EQ(validatedDepots(), validations);
    }
    // nested(4) means l1 around l2, l3 and l4. After three refused validations the depth of 4
    // exceeds the limit of 3, and the message names the original download, not the archive reached
    // last.
    EXPECT_TRUE(logged(
        QStringLiteral(
            "Component l1.zip at location %1 has 4 number zip nesting levels, expected zip nesting "
            "level is 3")
            .arg(downloads())));
    EXPECT_TRUE(logged(
        QStringLiteral("Zip file [%1/l1/l2/l3/l4.zip] is not a bundle zip file").arg(downloads())));
}

TEST_F(BundleExtractionTest, ValidationLogsToItsOwnFile) {
    download(QStringLiteral("drv.zip"), zipOf({{"drv_1.0-1.zip", zipOf({{"a", "a"}})}}));
    setDepotAnswer(0);
    setFakeStdout(QStringLiteral("esxcli-software-sources-component-list"), "Name Version\n");
    QString fileName = QStringLiteral("drv.zip");
    QString location = downloads();
    ASSERT_TRUE(m_install.extractBundleZip(fileName, location));
    // The log takes the name of the depot, not of the download: drv_1.0-1.zip less ".zip" plus
    // "_validate.log". It holds what esxcli printed.
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/tmp/drv_1.0-1_validate.log")),
              QByteArray("Name Version\n"));
}

// Nothing of a hostile archive lands outside the extraction folder.
TEST_F(BundleExtractionTest, EscapingEntriesAndFolderNamesWriteNothingOutside) {
    struct Row {
        const char* what;
        QString name;
        QByteArray bytes;
        QString outside;  // must not exist afterwards
    };
    const QByteArray planted = zipOf({{"planted.zqexe64", "p"}});
    // The first archive also contains a proper package, yet false is expected: one entry that
    // leads out refuses the whole archive instead of being skipped.
    const Row rows[] = {
        {"an entry ../evil", "hostile.zip", zipOf({{"fw.zqexe64", "x"}, {"../evil", "planted"}}),
         "/var/tmp/orq/queued/evil"},
        {"an entry ../../evil", "hostile.zip", zipOf({{"../../evil", "planted"}}),
         "/var/tmp/orq/evil"},
        // "...zip" less ".zip" is "..": the folder above the downloads
        {"a download ...zip", "...zip", planted, "/var/tmp/orq/planted.zqexe64"},
        {"a download ..zip", "..zip", planted, "/var/tmp/orq/queued/planted.zqexe64"},
        {"a download .zip", ".zip", planted, "/var/tmp/orq/queued/planted.zqexe64"},
        // hidden names are never taken as the package of a level
        {"an inner archive ...zip", "hostile.zip", zipOf({{"...zip", planted}}),
         "/var/tmp/orq/queued/planted.zqexe64"},
    };
    setDepotAnswer(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(downloads()).removeRecursively();
        download(row.name, row.bytes);
        QString fileName = row.name;
        QString location = downloads();
        EXPECT_FALSE(m_install.extractBundleZip(fileName, location));
        EXPECT_EQ(fileName, row.name);
        EXPECT_FALSE(exists(row.outside));
    }
    // No row gets as far as a validation, so these refusals come before esxcli is asked.
    EXPECT_TRUE(validatedDepots().isEmpty());
    // the archive named by the controller cannot lead out either
    QDir(downloads()).removeRecursively();
    // With this folder in place, "sub/../fw.zip" leads to a real archive, so the refusal is due to
    // the name and not to a missing file.
    makeDir(QStringLiteral("/var/tmp/orq/queued/sub"));
    download(QStringLiteral("fw.zip"), zipOf({{"fw.zqexe64", "x"}}));
    QString fileName = QStringLiteral("../fw.zip");
    QString location = downloads() + QStringLiteral("/sub");
    EXPECT_FALSE(m_install.extractBundleZip(fileName, location));
    EXPECT_FALSE(exists(QStringLiteral("/var/tmp/orq/queued/fw")));
}

// Owner-execute is added; read and write stay, so the tree can be listed
// and removed by its owner.
TEST_F(BundleExtractionTest, ExtractedEntriesBecomeOwnerExecutable) {
    // The archive has an explicit entry for the directory "notes/" besides the file in it, so
    // directories are covered as well.
    download(QStringLiteral("fw.zip"),
             zipOf({{"fw.zqexe64", packageScript()}, {"notes/", ""}, {"notes/readme.txt", "r"}}));
    QString fileName = QStringLiteral("fw.zip");
    QString location = downloads();
    ASSERT_TRUE(m_install.extractBundleZip(fileName, location));
    // A mask of the owner's three bits. The comparison below looks at these alone and leaves the
    // bits of group and others open.
    const QFileDevice::Permissions kept =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString& entry : {QStringLiteral("fw.zqexe64"), QStringLiteral("notes"),
                                 QStringLiteral("notes/readme.txt")}) {
        SCOPED_TRACE(entry.toStdString());
        // location now names the extraction folder, as the successful call changed it, so the
        // entries are looked up below that.
        EXPECT_EQ(QFileInfo(location + QLatin1Char('/') + entry).permissions() & kept, kept);
    }
}
