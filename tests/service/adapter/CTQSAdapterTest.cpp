/*
 * Checks the parts of CTQSAdapter that need no controller: credentials held in memory, the TPM
 * query, the lock file around requests, the resource paths, and the copying and reading of JSON
 * records. The constructor's last argument chooses between two resource sets, one mostly under
 * /redfish/v1 and one mostly under /rest/v1, and several tests compare both. The adapter opens its
 * lock file when it is constructed, so a test that blocks the lock or watches the log for it must
 * do so before creating the adapter.
 */
#include <gtest/gtest.h>

#include <sys/file.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "CLogSession.h"
#include "COrqTest.h"
#include "CSmbiosTable.h"
#include "adapter/CTQSAdapter.h"
#include "kintent/CKIntent.h"

namespace {

// The tmp directory made here is where the adapter puts bmxrest.lock, so it must exist before any
// adapter is constructed.
class TQSAdapterTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
    }
    // The table is binary and can contain zero bytes, so it is passed with its length; a plain C
    // string would be cut at the first zero.
    void writeSmbios(const CSmbiosTable& table) {
        const std::string file = table.file();
        writeFile(QStringLiteral("/vmfs/devices/char/mem/smbios"),
                  QByteArray(file.data(), int(file.size())));
    }
};

}  // namespace

TEST_F(TQSAdapterTest, CredentialsAreKeptScrambled) {
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    // Both start out filled, to show that the getter overwrites its arguments even when nothing is
    // held.
    QString user = QStringLiteral("x");
    QString password = QStringLiteral("y");
    adapter.getBMXCredentials(user, password);
    EXPECT_TRUE(user.isEmpty());
    EXPECT_TRUE(password.isEmpty());
    // The password has 8 characters but 10 bytes in UTF-8, so any mix-up of the two lengths in the
    // round trip would cut or garble it.
    adapter.setBMXCredentials(QStringLiteral("admin"), QStringLiteral("pässwört"));
    adapter.getBMXCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("admin"));
    EXPECT_EQ(password, QStringLiteral("pässwört"));
    // Setting empty values is the way to drop the held login; nothing of the earlier one may come
    // back.
    adapter.setBMXCredentials(QString(), QString());
    adapter.getBMXCredentials(user, password);
    EXPECT_TRUE(user.isEmpty());
    EXPECT_TRUE(password.isEmpty());
}

// One adapter serves all four states, so a remembered first answer would show up as a wrong later
// one. The result is 1 for absent and 0 for present.
TEST_F(TQSAdapterTest, TpmStateFromTheMakersSmbiosRecord) {
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    // no table, no record of the type, the bit clear, the bit set; read afresh each time
    EXPECT_EQ(adapter.isTpmModuleAbsent(), 1);
    // A valid table without the maker's record must give the same answer as no table at all.
    writeSmbios(CSmbiosTable().add(1, CSmbiosTable::systemFields(std::string(16, 'u'))));
    EXPECT_EQ(adapter.isTpmModuleAbsent(), 1);
    // The lowest bit of the record's first data byte decides. 0x02 is binary 10, so the bit is
    // clear and the module counts as absent although another bit is set.
    writeSmbios(CSmbiosTable().add(224, std::string("\x02", 1)));
    EXPECT_EQ(adapter.isTpmModuleAbsent(), 1);
    // 0x03 is binary 11: only the lowest bit differs from the step before, and the answer turns to
    // 0.
    writeSmbios(CSmbiosTable().add(224, std::string("\x03", 1)));
    EXPECT_EQ(adapter.isTpmModuleAbsent(), 0);
    // the lock is released again
    ASSERT_GE(adapter.lockFd(), 0);
    EXPECT_EQ(::flock(adapter.lockFd(), LOCK_EX | LOCK_NB), 0);
    ::flock(adapter.lockFd(), LOCK_UN);
}

TEST_F(TQSAdapterTest, TpmQueryWithoutTheLockCountsAsAbsent) {
    CLogSession log;
    // The bit is set here, so a query that got as far as the table would return 0. The 1 expected
    // below can only come from the failed lock.
    writeSmbios(CSmbiosTable().add(224, std::string("\x01", 1)));
    // a lock file that cannot be opened: a directory in its place
    QFile::remove(rooted(QStringLiteral("/opt/orq/tmp/bmxrest.lock")));
    // A directory cannot be opened for writing, whatever rights the test runs with. An existing
    // lock file has to be removed first, as its name would be taken.
    makeDir(QStringLiteral("/opt/orq/tmp/bmxrest.lock"));
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    EXPECT_EQ(adapter.isTpmModuleAbsent(), 1);
    EXPECT_TRUE(log.logged(QStringLiteral("Unable to lock bmxrest.lock")));
}

// Spot checks of both sets, chosen where they differ in more than the prefix: the tool root ends
// in a slash only in the redfish set, and the settings files and the OEM word have different
// names.
TEST_F(TQSAdapterTest, BothResourceTables) {
    const CTQSAdapter redfish(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    const CTQSAdapter legacy(rooted(QStringLiteral("/opt/orq/bin")), false, false);
    EXPECT_EQ(redfish.toolDir(), rooted(QStringLiteral("/opt/orq/bin")));
    EXPECT_EQ(redfish.toolNamespaceRoot(), QStringLiteral("/redfish/v1/systems/1/kxorq/"));
    EXPECT_EQ(legacy.toolNamespaceRoot(), QStringLiteral("/rest/v1/systems/1/kxorq"));
    EXPECT_EQ(redfish.serverSettingsRoot(),
              QStringLiteral("/redfish/v1/systems/1/kxserversettings/"));
    EXPECT_EQ(legacy.providersPath(), QStringLiteral("/rest/v1/Providers"));
    EXPECT_EQ(redfish.settingsDefaultsFile(), QStringLiteral("../data/ORQSettings_Wex10.json"));
    EXPECT_EQ(legacy.settingsDefaultsFile(), QStringLiteral("../data/ORQSettings.json"));
    // the legacy set's task-settings schema lies under "/redfish/v1/" too
    EXPECT_EQ(legacy.taskSettingsSchemaPathEN(),
              QStringLiteral("/redfish/v1/schemastore/en/ORQTaskSettings.6.2.1"));
    EXPECT_EQ(redfish.oemWord(), QStringLiteral("Kdx"));
    EXPECT_EQ(legacy.oemWord(), QStringLiteral("Kx"));
    EXPECT_EQ(legacy.registryFileEN(),
              QStringLiteral("../data/ORQRegistryEN_Legacy_zipped.json.gz"));
}

TEST_F(TQSAdapterTest, WithoutTheLockEveryRequestFailsAndAWriteTriesTwice) {
    QFile::remove(rooted(QStringLiteral("/opt/orq/tmp/bmxrest.lock")));
    makeDir(QStringLiteral("/opt/orq/tmp/bmxrest.lock"));
    // Starts before the adapter is made, because the message about the lock file that cannot be
    // created comes from the constructor.
    CLogSession log;
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    EXPECT_TRUE(log.logged(QStringLiteral("Unable to create %1 file")
                               .arg(rooted(QStringLiteral("/opt/orq/tmp/bmxrest.lock")))));
    QByteArray body;
    QString etag;
    EXPECT_EQ(adapter.performRequest(QStringLiteral("rawpatch"), QStringLiteral("/x"), body, etag,
                                     CKIntent()),
              1);
    // Each attempt logs one failure to lock, so two lines mean that the write was tried twice. The
    // count is taken before lockRestFile is called directly, so that call cannot add to it.
    EXPECT_EQ(log.text().count(QStringLiteral("Unable to lock bmxrest.lock")), 2);
    EXPECT_EQ(adapter.lockRestFile(), 1);
    // Unlocking reports failure as well, since there is no lock file to release.
    EXPECT_EQ(adapter.unlockRestFile(), 1);
    // no controller was contacted, so no client was made
    EXPECT_EQ(adapter.redfishLib(), nullptr);
}

// The kind number tells copyMember which type to read and write: 0 boolean, 1 int, 2 double, 3
// string, 4 long, 5 nested record, 6 list of records.
TEST_F(TQSAdapterTest, CopyMemberByKind) {
    // The value of "l" is above 2147483647, the largest 32-bit int, so a copy through the int kind
    // would lose it.
    const KSharedPtr source = CKIntent::fromJson(QStringLiteral(
        R"({"b": true, "i": 7, "d": 2.5, "s": "text", "l": 9000000000, "c": {"x": 1},
            "list": [{"y": 2}]})"));
    ASSERT_FALSE(source.isNull());
    // Stores the value again explicitly as an int, so that kind 1 does not depend on the type the
    // parser picked for a small number.
    source->setInt(QStringLiteral("i"), 7);
    struct {
        const char* member;
        int kind;
    } const rows[] = {{"b", 0}, {"i", 1}, {"d", 2}, {"s", 3}, {"l", 4}, {"c", 5}, {"list", 6}};
    CKIntent target;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        EXPECT_TRUE(
            CTQSAdapter::copyMember(*source, target, QString::fromLatin1(row.member), row.kind));
    }
    // Comparing parsed objects instead of text makes the order of the members irrelevant.
    const auto tree = [](const CKIntent* record) {
        return QJsonDocument::fromJson(CKIntent::toJson(record).toUtf8()).object();
    };
    EXPECT_EQ(tree(&target), tree(source.data()));
    // a member that is not there, and a kind outside the table
    CKIntent untouched;
    EXPECT_FALSE(CTQSAdapter::copyMember(*source, untouched, QStringLiteral("missing"), 3));
    // The member exists but 7 is one past the last kind, so the copy is refused and the target
    // gets no member.
    EXPECT_FALSE(CTQSAdapter::copyMember(*source, untouched, QStringLiteral("s"), 7));
    EXPECT_FALSE(untouched.hasAttribute(QStringLiteral("s")));
}

// A failed read must leave the caller's record as it was, and a successful one replaces it
// completely.
TEST_F(TQSAdapterTest, ReadJsonFileRecord) {
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    writeFile(QStringLiteral("/provider.json"),
              R"({"Name": "ORQ", "Resources": [{"href": "/a"}]})");
    writeFile(QStringLiteral("/broken.json"), "{\"Name\": ");
    CKIntent record;
    // This member is the marker: it has to survive the missing and the broken file, and to be gone
    // after the good one, which shows that the content is replaced and not merged.
    record.setString(QStringLiteral("old"), QStringLiteral("kept"));
    EXPECT_EQ(adapter.readJsonFileRecord(rooted(QStringLiteral("/missing.json")), record), 1);
    EXPECT_EQ(adapter.readJsonFileRecord(rooted(QStringLiteral("/broken.json")), record), 1);
    EXPECT_EQ(record.getString(QStringLiteral("old"), nullptr), QStringLiteral("kept"));
    EXPECT_EQ(adapter.readJsonFileRecord(rooted(QStringLiteral("/provider.json")), record), 0);
    EXPECT_EQ(record.getString(QStringLiteral("Name"), nullptr), QStringLiteral("ORQ"));
    EXPECT_FALSE(record.hasAttribute(QStringLiteral("old")));
}

// Each row gives name, sub-name and read flag with the path expected from either set. Redfish
// paths end in a slash and legacy ones do not, except for the task queue, whose path is the same
// in both. For the server settings, the sub-name "qhtasksettings" becomes "tasksettings" in any
// letter case, while the name itself must match exactly: "KxServerSettings" is treated as a tool
// page and its sub-name is dropped.
TEST_F(TQSAdapterTest, NamespacePathsInBothResourceSets) {
    const CTQSAdapter redfish(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    const CTQSAdapter legacy(rooted(QStringLiteral("/opt/orq/bin")), false, false);
    struct {
        const char* name;
        const char* subName;
        bool read;
        const char* redfishPath;
        const char* legacyPath;
    } const rows[] = {
        {"", "", true, "/redfish/v1/systems/1/kxorq/", "/rest/v1/systems/1/kxorq"},
        {"settings", "", false, "/redfish/v1/systems/1/kxorq/settings/",
         "/rest/v1/systems/1/kxorq/settings"},
        {"systeminventory", "", true, "/redfish/v1/systems/1/kxorq/systeminventory/",
         "/rest/v1/systems/1/kxorq/systeminventory"},
        {"tasksettings", "", false, "/redfish/v1/systems/1/kxorq/tasksettings/",
         "/rest/v1/systems/1/kxorq/tasksettings"},
        {"kxserversettings", "firmwaredriverbaselinesettings", true,
         "/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings/",
         "/rest/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings"},
        {"kxserversettings", "qhtasksettings", false,
         "/redfish/v1/systems/1/kxserversettings/tasksettings/",
         "/rest/v1/systems/1/kxserversettings/tasksettings"},
        {"kxserversettings", "QHTaskSettings", true,
         "/redfish/v1/systems/1/kxserversettings/tasksettings/",
         "/rest/v1/systems/1/kxserversettings/tasksettings"},
        {"kxserversettings", "", true, "/redfish/v1/systems/1/kxserversettings/",
         "/rest/v1/systems/1/kxserversettings"},
        {"updatetaskqueue", "", true, "/redfish/v1/updateService/updatetaskqueue/",
         "/redfish/v1/updateService/updatetaskqueue/"},
        // only reads name the task queue; the sub-name of a tool page is ignored
        {"updatetaskqueue", "", false, "/redfish/v1/systems/1/kxorq/updatetaskqueue/",
         "/rest/v1/systems/1/kxorq/updatetaskqueue"},
        {"settings", "other", true, "/redfish/v1/systems/1/kxorq/settings/",
         "/rest/v1/systems/1/kxorq/settings"},
        // the server-settings name is compared exactly
        {"KxServerSettings", "qhtasksettings", true,
         "/redfish/v1/systems/1/kxorq/KxServerSettings/",
         "/rest/v1/systems/1/kxorq/KxServerSettings"},
    };
    for (const auto& row : rows) {
        // Name and sub-name identify the row in a failure message; the two task queue rows share
        // them and differ only in the read flag.
        SCOPED_TRACE(std::string(row.name) + "/" + row.subName);
        const QString name = QString::fromLatin1(row.name);
        const QString subName = QString::fromLatin1(row.subName);
        EXPECT_EQ(redfish.namespacePath(name, subName, row.read),
                  QString::fromLatin1(row.redfishPath));
        EXPECT_EQ(legacy.namespacePath(name, subName, row.read),
                  QString::fromLatin1(row.legacyPath));
    }
}

// With no client there is no session to end. The call returns 1 and must not create a client just
// to find that out.
TEST_F(TQSAdapterTest, DeleteSessionWithoutAClientSendsNothing) {
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    QString etag;
    EXPECT_EQ(adapter.deleteSession(etag), 1);
    EXPECT_EQ(adapter.redfishLib(), nullptr);
}
