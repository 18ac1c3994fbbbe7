#ifndef ORQ_TESTS_E2E_BUNDLEIMAGE_H
#define ORQ_TESTS_E2E_BUNDLEIMAGE_H

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "HostCommand.h"
#include "OpenSslTool.h"
#include "constants/PackageSignatureConstants.h"
#include "constants/ZamConstants.h"

// A baseline image of a version-8 update manager as the stage finds it below
// a mount point: the fake update manager as its program, the manager's files
// and their aggregate hash list signed by a test identity whose certificate
// the agent's data directory holds, the bundle description and three
// component packages with their signature files and configuration trees.
//
//   <mount>/packages/x64/zam_bin_x64, gatherlogs.sh, zam810_b1.txt ...
//   <mount>/packages/assets/signature/zam_aggr_linux64.hash, .vexmark
//   <mount>/packages/bp001.xml, comp-{a,b,c}.rpm, .vexmark, _conf/
namespace BundleImage {

inline const QStringList kPackages = {"comp-a.rpm", "comp-b.rpm", "comp-c.rpm"};

inline bool writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// what sha512sum prints for the names, run in the directory
inline QByteArray sha512sum(const QString& directory, const QStringList& names) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral("sha512sum"), names);
    EXPECT_TRUE(commandEnded(process, 60000));
    EXPECT_EQ(process.exitCode(), 0);
    return process.readAllStandardOutput();
}

// keyDirectory: where the test identity is made (a real path);
// dataDirectory: the agent's data directory, which receives its certificate;
// gatherLogsScript: the manager's log-gathering script (executable), when
// not empty
inline void write(const QString& mountPoint, const QString& keyDirectory,
                  const QString& dataDirectory, const QByteArray& gatherLogsScript = QByteArray()) {
    const QString packages = mountPoint + QStringLiteral("/packages");
    for (const QString& name : ZAM_FILE_LIST.split(QLatin1Char(' '))) {
        if (name != QStringLiteral("x64/") + ZAM_BINARY) {
            ASSERT_TRUE(writeFile(packages + QLatin1Char('/') + name,
                                  QByteArray("manager file ") + name.toUtf8()));
        }
    }
    if (!gatherLogsScript.isEmpty()) {
        const QString script = packages + QLatin1Char('/') + ZAM_GATHER_LOGS_SCRIPT;
        ASSERT_TRUE(writeFile(script, gatherLogsScript));
        ASSERT_TRUE(QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner |
                                                      QFile::ExeGroup | QFile::ExeOther));
    }
    const QString program = packages + QStringLiteral("/x64/") + ZAM_BINARY;
    QFile::remove(program);
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORQ_FAKE_UPDATE_MANAGER), program));
    for (const char* name :
         {"zam810_b1.txt", "zam_en.qm", "masterdependency.xml", "assets/ZAMRegistryEN.json",
          "x64/rest/bmxrest", "x64/rest/bmxrest.conf", "x64/rest/redfish.conf",
          "x64/rest/lib/bmxrest_plnk.so", "x64/plnkdriver/plnk.ko"}) {
        ASSERT_TRUE(writeFile(packages + QLatin1Char('/') + QLatin1String(name), "x\n"));
    }

    const QString key = keyDirectory + QStringLiteral("/image.key");
    const QString certificate = keyDirectory + QStringLiteral("/image.pem");
    QDir().mkpath(keyDirectory);
    ASSERT_TRUE(OpenSslTool::makeIdentity(QStringLiteral("image"), key, certificate, true));
    QFile::remove(dataDirectory + QLatin1Char('/') + ZAM_SIGNING_CERTIFICATE);
    ASSERT_TRUE(
        QFile::copy(certificate, dataDirectory + QLatin1Char('/') + ZAM_SIGNING_CERTIFICATE));
    const QString signatures = packages + QStringLiteral("/assets/signature/");
    ASSERT_TRUE(writeFile(signatures + ZAM_AGGREGATE_HASH_FILE,
                          sha512sum(packages, ZAM_FILE_LIST.split(QLatin1Char(' ')))));
    ASSERT_TRUE(OpenSslTool::sign(key, signatures + ZAM_AGGREGATE_HASH_FILE,
                                  signatures + ZAM_AGGREGATE_SIGNATURE_FILE));

    ASSERT_TRUE(writeFile(packages + QStringLiteral("/bp001.xml"),
                          "<bundle><version value=\"2024.03.0\" revision=\"A\"/></bundle>"));
    for (const QString& name : kPackages) {
        const QString base = packages + QLatin1Char('/') + name.chopped(4);
        ASSERT_TRUE(writeFile(packages + QLatin1Char('/') + name, name.toUtf8()));
        ASSERT_TRUE(writeFile(base + QStringLiteral(".vexmark"), "sig"));
        ASSERT_TRUE(writeFile(base + QStringLiteral("_conf/a.cfg"), "cfg"));
    }
}

// the stage's own entries of a staging directory: what the component copy
// leaves at its top
inline QStringList componentEntries(const QString& stagingDirectory) {
    QStringList entries;
    for (const QString& name :
         QDir(stagingDirectory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(QStringLiteral("comp-"))) {
            entries.append(name);
        }
    }
    return entries;
}

}  // namespace BundleImage

#endif  // ORQ_TESTS_E2E_BUNDLEIMAGE_H
