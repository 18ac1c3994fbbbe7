/*
 * Checks the record classes against a table of their members, kinds and defaults. The table serves
 * two comparisons: expectDefaults() holds a live record to it, descending into children by class
 * name, and expectedDocument() turns the same rows into the JSON that a default record file must
 * hold. Records are made directly by construct() and, in one test, by name through the registry,
 * so both ways are held to the same rows. The fixture pins the platform flag and clears ORQ_ROOT;
 * a test that writes files must call useTestRoot() before it makes a record.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <functional>
#include <memory>

#include "COrqTest.h"
#include "DiskState.h"
#include "global/CGlobal.h"
#include "kintent/CKIntentRegistry.h"
#include "records/CComponentInventory.h"
#include "records/CFailedDependencyComponents.h"
#include "records/CORQBMXDetails.h"
#include "records/CORQData.h"
#include "records/CORQInstallationOptions.h"
#include "records/CORQOptionalComponents.h"
#include "records/CORQRebootOptions.h"
#include "records/CORQSchedule.h"
#include "records/CORQSettingsData.h"
#include "records/CQHData.h"
#include "records/CQHInstallSchedule.h"
#include "records/CQHInstallState.h"
#include "records/CSystemInventory.h"

namespace {

// The kind picks the getter and the JSON form, so a new one needs a case in both expectDefaults()
// and expectedDocument().
enum class Kind { String, Integer, Bool, StringList, Child, Records };

struct Member {
    QString name;
    Kind kind;
    QVariant value;  // the child's class name for a child
};

Member str(const char* name, const char* value) {
    return {QString::fromUtf8(name), Kind::String, QString::fromUtf8(value)};
}
// Takes 64 bits because records are expected to store integers as LongLong, small ones such as 5
// included.
Member integer(const char* name, qlonglong value) {
    return {QString::fromUtf8(name), Kind::Integer, value};
}
Member flag(const char* name, bool value) {
    return {QString::fromUtf8(name), Kind::Bool, value};
}
// The class name must be a key of defaultsTable(): an unknown one looks up an empty member list,
// and the child would then be compared with the standard members alone.
Member child(const char* name, const char* className) {
    return {QString::fromUtf8(name), Kind::Child, QString::fromUtf8(className)};
}
Member records(const char* name) {
    return {QString::fromUtf8(name), Kind::Records, QVariant()};
}

// every class with every member and its default, in declaration order
const QMap<QString, QList<Member>>& defaultsTable() {
    // Built at the first call and shared from then on. The reference matters to
    // DefaultsOfEveryMember, whose begin() and end() come from separate calls and must belong to
    // the same map.
    static const QMap<QString, QList<Member>> table = {
        {"CORQData",
         {str("ServiceState", "Disabled"),
          str("ServiceVersion", "6.2.1."),
          str("Mode", "autostage"),
          integer("PollingIntervalInMinutes", 5),
          str("OperationRequestor", "OS Administrator"),
          str("StagingDirectory", "/opt/orq/tmp/stagingdirectory"),
          flag("IsSelfUpdate", false),
          integer("KXZAMPID", 0),
          str("LastBootUptime", "None"),
          str("LastOperationTime", "None"),
          str("LastUpdatedBMXTimeStamp", "None"),
          flag("IsMaintenanceModeSet", true),
          flag("IsFirewallLoaded", true),
          flag("IsFirewallEnabled", false),
          str("Verify", "autoVerify"),
          str("SelfUpdateStatus", "None"),
          str("ORQCompName", ""),
          str("ID", "KXORQ"),
          str("etag", ""),
          flag("isWriteSynced", true),
          {"Capabilities", Kind::StringList, QStringList{"BundleRuntimeUpdate"}},
          flag("IsStagingPathValid", true)}},
        {"CORQSettingsData",
         {str("AdditionalBaseline", "None"),
          flag("IgnoreWarnings", false),
          child("InstallationOptions", "CORQInstallationOptions"),
          str("MessageID", "None"),
          str("InstallOrStageOccurredViaMode", "None"),
          child("OptionalComponents", "CORQOptionalComponents"),
          child("RebootOptions", "CORQRebootOptions"),
          flag("RebootAllowed", false),
          str("RequestStatus", "Idle"),
          flag("SaveLogs", true),
          flag("TpmByPassFlag", true),
          child("Schedule", "CORQSchedule"),
          str("OperationMode", "Online"),
          str("UriBaseline", "None"),
          integer("StageRetryCount", 2),
          integer("StageRetryDelay", 600),
          str("UriBaselineVersion", ""),
          records("InstallSet"),
          records("AdditionalMessageIDs"),
          flag("DirectDeploy", false),
          flag("EnableBMXQueuedUpdates", true),
          integer("WaitTimeInSeconds", 0),
          str("UpdateSubOperationAllowed", "Ignore"),
          str("etag", ""),
          flag("isWriteSynced", true)}},
        {"CQHData",
         {str("BaselineUri", ""), flag("EnableBMXQueuedUpdates", true),
          child("InstallState", "CQHInstallState"), child("InstallSchedule", "CQHInstallSchedule"),
          str("InstallType", ""), str("etag", ""), flag("isWriteSynced", true)}},
        {"CSystemInventory",
         {child("FailedDependencyComponents", "CFailedDependencyComponents"),
          child("ComponentInventory", "CComponentInventory"), flag("IsInstallerSuccess", false),
          flag("hasFailedDependency", false), flag("HasOmittedComponents", false),
          str("NodeStatus", ""), flag("RebootRequiredAfterDeploy", false),
          integer("ComponentCount", 0), integer("SoftwareAndDriverComponentCount", 0),
          integer("FirmwareComponentCount", 0)}},
        {"CORQBMXDetails",
         {str("bmxname", "localbmx"), str("passphrase", ""), str("username", ""),
          str("password", ""), str("certificatepath", ""), str("privatekeypath", ""),
          str("privatekeypassword", ""), integer("providertype", 0), str("orqversionDB", "6.2.1."),
          flag("isread", false)}},
        {"CORQInstallationOptions",
         {flag("Downgrade", false), flag("FirmwareOnly", false), flag("Rewrite", false),
          flag("SoftwareOnly", false)}},
        {"CORQOptionalComponents", {flag("VBX", false), flag("SNMP", false), flag("WBEM", false)}},
        {"CORQRebootOptions",
         {str("Action", "IfNeeded"), integer("DelaySeconds", 60),
          str("RebootMessage", "Rebooting this server")}},
        {"CORQSchedule",
         {str("DateTime", ""), integer("Recurrence", 0), str("ScheduleType", ""),
          str("ScheduleStatus", ""), str("ScheduleOptions", "")}},
        {"CQHInstallState",
         {records("AdditionalMessageIDs"), str("InstallOrStageOccurredViaMode", ""),
          str("InstalledStateTimestamp", ""), str("MessageID", ""), str("State", "Uninitialized")}},
        {"CQHInstallSchedule",
         {str("DateTime", ""), str("ScheduleOptions", ""), str("ScheduleType", ""),
          str("ScheduledDelayedDateTime", "")}},
        {"CFailedDependencyComponents",
         {str("ComponentFile", ""), str("ComponentName", ""), str("ComponentType", ""),
          str("VersionInBaseline", ""), str("InstalledVersion", ""),
          str("ReasonForFailedDependency", "")}},
        {"CComponentInventory",
         {str("ComponentFile", ""), str("ComponentName", ""), str("ComponentType", ""),
          str("VersionInBaseline", ""), str("InstalledVersion", ""),
          str("PreviousInstalledVersion", ""), str("RebootRequired", ""),
          str("DeploymentResult", "")}},
    };
    return table;
}

// default instances, made directly (not through the registry)
std::unique_ptr<CKIntent> construct(const QString& className) {
    // Needs an entry for each class in defaultsTable(). For a missing name value() returns an
    // empty function, and calling that throws std::bad_function_call instead of giving a null
    // pointer.
    static const QMap<QString, std::function<CKIntent*()>> makers = {
        {"CORQData", [] { return new CORQData; }},
        {"CORQSettingsData", [] { return new CORQSettingsData; }},
        {"CQHData", [] { return new CQHData; }},
        {"CSystemInventory", [] { return new CSystemInventory; }},
        {"CORQBMXDetails", [] { return new CORQBMXDetails; }},
        {"CORQInstallationOptions", [] { return new CORQInstallationOptions; }},
        {"CORQOptionalComponents", [] { return new CORQOptionalComponents; }},
        {"CORQRebootOptions", [] { return new CORQRebootOptions; }},
        {"CORQSchedule", [] { return new CORQSchedule; }},
        {"CQHInstallState", [] { return new CQHInstallState; }},
        {"CQHInstallSchedule", [] { return new CQHInstallSchedule; }},
        {"CFailedDependencyComponents", [] { return new CFailedDependencyComponents; }},
        {"CComponentInventory", [] { return new CComponentInventory; }},
    };
    return std::unique_ptr<CKIntent>(makers.value(className)());
}

// The classes tested as record files of their own; the remaining classes of the table occur as
// children inside these.
const QStringList kPersistent = {"CORQData", "CORQSettingsData", "CQHData", "CSystemInventory",
                                 "CORQBMXDetails"};

// checks every member of the record against the table, children included
void expectDefaults(const CKIntent& record, const QString& className, const QString& where) {
    SCOPED_TRACE(where.toStdString());
    EXPECT_EQ(record.className(), className);
    EXPECT_TRUE(record.isActiveRecord());
    // value() returns a copy; binding it to a const reference keeps it alive to the end of the
    // function.
    const QList<Member>& members = defaultsTable().value(className);
    // Filled with the standard members and then the table's, to be compared as a whole set at the
    // end: a member missing from the record fails, and so does one the table does not know.
    QSet<QString> expectedNames;
    for (const QString& standard : CKIntent::standardMembers())
        expectedNames.insert(standard);
    for (const Member& m : members) {
        SCOPED_TRACE(m.name.toStdString());
        expectedNames.insert(m.name);
        // Reset for each member, so that the check after the switch proves that this lookup
        // succeeded and not an earlier one.
        bool ok = false;
        switch (m.kind) {
            case Kind::String:
                // The stored type is checked beside the value, because a string default kept under
                // another type could still read back as the same text.
                EXPECT_EQ(record.attributeType(m.name), int(QMetaType::QString));
                EXPECT_EQ(record.getString(m.name, &ok), m.value.toString());
                break;
            case Kind::Integer:
                EXPECT_EQ(record.attributeType(m.name), int(QMetaType::LongLong));
                EXPECT_EQ(record.getLongLong(m.name, &ok), m.value.toLongLong());
                break;
            case Kind::Bool:
                EXPECT_EQ(record.attributeType(m.name), int(QMetaType::Bool));
                EXPECT_EQ(record.getBool(m.name, &ok), m.value.toBool());
                break;
            case Kind::StringList:
                EXPECT_EQ(record.getStringList(m.name, &ok), m.value.toStringList());
                break;
            case Kind::Records:
                // The list type is not a built-in Qt one, so its id is asked from the registry
                // instead of being named as a constant.
                EXPECT_EQ(record.attributeType(m.name), CKIntentRegistry::intentListTypeId());
                EXPECT_TRUE(record.getIntentList(m.name, &ok).isEmpty());
                break;
            case Kind::Child: {
                const KSharedPtr c = record.getChild(m.name, &ok);
                ASSERT_FALSE(c.isNull());
                // The child must point back to this very record, not to a prototype or to the
                // record it was copied from.
                EXPECT_EQ(c->parent(), &record);
                // Recursion stops after one level: none of the child classes has a child row of
                // its own.
                expectDefaults(*c, m.value.toString(), where + "." + m.name);
                break;
            }
        }
        EXPECT_TRUE(ok);
    }
    const QStringList names = record.attributeNames();
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), expectedNames);
    bool ok = false;
    // No row of the table names these two, so their default of -1 is checked here, for children as
    // well as for top records.
    EXPECT_EQ(record.getLongLong("h_id", &ok), -1);
    EXPECT_EQ(record.getLongLong("attachable_id", &ok), -1);
}

// the record file the table describes: members without the standard ones
QJsonObject expectedDocument(const QString& className) {
    QJsonObject document;
    for (const Member& m : defaultsTable().value(className)) {
        switch (m.kind) {
            case Kind::String:
                document[m.name] = m.value.toString();
                break;
            case Kind::Integer:
                document[m.name] = m.value.toLongLong();
                break;
            case Kind::Bool:
                document[m.name] = m.value.toBool();
                break;
            case Kind::StringList:
                document[m.name] = QJsonArray::fromStringList(m.value.toStringList());
                break;
            case Kind::Records:
                // An empty list is written as [] and not left out, so the file keeps all members.
                document[m.name] = QJsonArray();
                break;
            case Kind::Child:
                document[m.name] = expectedDocument(m.value.toString());
                break;
        }
    }
    return document;
}

// Lets records be compared by content: parsing the text removes key order and spacing from the
// comparison of clones and reloaded records.
QJsonObject treeOf(const CKIntent& record) {
    return QJsonDocument::fromJson(CKIntent::toJson(&record).toUtf8()).object();
}

class RecordClassesTest : public COrqTest {
protected:
    // The base class goes first, so that its environment is in place before ORQ_ROOT is cleared
    // and the table's unprefixed staging path holds.
    void SetUp() override {
        COrqTest::SetUp();
        // the staging default is a host path: the log directory's entry
        unsetEnv("ORQ_ROOT");
        // The flag is a global that CORQData reads when it is constructed, so it is pinned to true
        // for the autostage default and given back in TearDown().
        m_savedSupported = CGlobal::s_isSupportedPlatform;
        CGlobal::s_isSupportedPlatform = true;
    }
    void TearDown() override {
        CGlobal::s_isSupportedPlatform = m_savedSupported;
        COrqTest::TearDown();
    }
    // record files need the vital directory of the test root
    void useTestRoot() {
        // From here on paths are taken below the test root. Call it before constructing a record,
        // because the staging default follows ORQ_ROOT.
        setEnv("ORQ_ROOT", root().toUtf8());
        QDir().mkpath(rooted("/opt/orq/vital"));
        ::chmod(QFile::encodeName(rooted("/opt/orq/vital")).constData(), 0700);
    }

    bool m_savedSupported = true;
};

}  // namespace

TEST_F(RecordClassesTest, DefaultsOfEveryMember) {
    for (auto it = defaultsTable().begin(); it != defaultsTable().end(); ++it) {
        // Made without the registry, so the walk also covers the three classes that are not
        // registered.
        const std::unique_ptr<CKIntent> record = construct(it.key());
        ASSERT_TRUE(record) << it.key().toStdString();
        expectDefaults(*record, it.key(), it.key());
    }
}

TEST_F(RecordClassesTest, ModeFollowsThePlatformFlagAtConstruction) {
    bool ok = false;
    CGlobal::s_isSupportedPlatform = false;
    EXPECT_EQ(CORQData().getString("Mode", &ok), QStringLiteral("ondemand"));
    CGlobal::s_isSupportedPlatform = true;
    EXPECT_EQ(CORQData().getString("Mode", &ok), QStringLiteral("autostage"));
    // the prototype was built before main, while the flag held its initial value
    EXPECT_EQ(CKIntent::registeredPrototype("CORQData")->getString("Mode", &ok),
              QStringLiteral("autostage"));
}

TEST_F(RecordClassesTest, RegisteredByClassName) {
    const QStringList registered = {"CORQData",
                                    "CORQSettingsData",
                                    "CQHData",
                                    "CSystemInventory",
                                    "CORQBMXDetails",
                                    "CFailedDependencyComponents",
                                    "CComponentInventory",
                                    "CQHInstallState",
                                    "CORQSchedule",
                                    "CQHInstallSchedule"};
    for (const QString& name : registered) {
        // With false an unregistered name gives null; with true, as used below, it gives a plain
        // record without members.
        std::unique_ptr<CKIntent> record(CKIntent::createByClassName(name, false));
        ASSERT_TRUE(record) << name.toStdString();
        expectDefaults(*record, name, "created " + name);
        // a clone keeps the record class of the original
        std::unique_ptr<CKIntent> copy(record->clone());
        // typeid looks through the reference at the real class, so a clone cut down to a bare
        // CKIntent would fail here even with equal contents.
        EXPECT_EQ(typeid(*copy), typeid(*record));
        EXPECT_EQ(treeOf(*copy), treeOf(*record));
    }
    for (const QString name :
         {"CORQOptionalComponents", "CORQRebootOptions", "CORQInstallationOptions"}) {
        // These three are children of CORQSettingsData and cannot be made by name, though
        // construct() can make them.
        EXPECT_FALSE(CKIntent::isClassRegistered(name)) << name.toStdString();
        EXPECT_EQ(CKIntent::createByClassName(name, false), nullptr);
        std::unique_ptr<CKIntent> plain(CKIntent::createByClassName(name, true));
        ASSERT_TRUE(plain);
        EXPECT_TRUE(plain->attributeNames().isEmpty());
    }
}

TEST_F(RecordClassesTest, ChildrenAreEachRecordsOwnCopies) {
    CORQSettingsData first;
    CORQSettingsData second;
    bool ok = false;
    // Changing one record's child must leave the other at its default of 60; a child shared
    // through the prototype would show 5 in both.
    first.getChild("RebootOptions", &ok)->setInt("DelaySeconds", 5);
    EXPECT_EQ(second.getChild("RebootOptions", &ok)->getLongLong("DelaySeconds", &ok), 60);
    // a deep copy keeps each child's record class and owns its children
    std::unique_ptr<CKIntent> copy(first.clone());
    const KSharedPtr copiedChild = copy->getChild("RebootOptions", &ok);
    // CORQRebootOptions is not registered, so a copy made by class name would be a plain record;
    // the cast shows that the child's own class was kept.
    EXPECT_NE(dynamic_cast<CORQRebootOptions*>(copiedChild.data()), nullptr);
    EXPECT_NE(copiedChild, first.getChild("RebootOptions", &ok));
    EXPECT_EQ(copiedChild->getLongLong("DelaySeconds", &ok), 5);
}

TEST_F(RecordClassesTest, DefaultRecordFilesHoldTheMembersAndNoStandardOnes) {
    useTestRoot();
    for (const QString& name : kPersistent) {
        SCOPED_TRACE(name.toStdString());
        // release() hands the object from the unique pointer to the shared one, which then is its
        // sole owner.
        const KSharedPtr record(construct(name).release());
        bool ok = false;
        CKIntent::saveToJsonFile(record, name, &ok);
        ASSERT_TRUE(ok);
        QJsonObject expected = expectedDocument(name);
        // The table holds the host path, but ORQ_ROOT is set here, so the file has the same path
        // below the test root.
        if (name == QLatin1String("CORQData"))
            expected["StagingDirectory"] = rooted("/opt/orq/tmp/stagingdirectory");
        // Read without the record loader, so an error that writer and loader share would still
        // show.
        const QJsonObject onDisk = DiskState::jsonFile(CKIntent::jsonFilePath(name), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(onDisk, expected) << QJsonDocument(onDisk).toJson().constData();
    }
}

TEST_F(RecordClassesTest, RecordFilesRoundTrip) {
    useTestRoot();
    bool ok = false;
    // Each function moves a record away from its defaults, so that a loader which merely returned
    // a default record would fail the comparison. A class in kPersistent without an entry makes
    // at() throw.
    const std::map<QString, std::function<void(CKIntent&)>> changes = {
        {"CORQData",
         [](CKIntent& r) {
             // Quotes, a backslash and a non-ASCII letter need escaping or encoding in JSON and
             // have to come back unchanged.
             r.setString("ServiceState", QStringLiteral("Enabled \"quoted\" \\ \u00e9"));
             r.setInt("PollingIntervalInMinutes", 17);
             // 140737488355327, which does not fit in 32 bits but lies below 2^53, so a double
             // holds it exactly too.
             r.setLongLong("KXZAMPID", 0x7fffffffffffLL);
             r.setBool("IsMaintenanceModeSet", false);
             r.setStringList("Capabilities", {"BundleRuntimeUpdate", "Other"});
         }},
        {"CORQSettingsData",
         [](CKIntent& r) {
             bool ok = false;
             r.getChild("RebootOptions", &ok)->setString("Action", QStringLiteral("Never"));
             r.getChild("Schedule", &ok)->setInt("Recurrence", 3);
             r.setLongLong("StageRetryDelay", 5000000000LL);
             // The list is empty by default, so one entry is added to take nested records through
             // the file.
             CKIntent entry;
             entry.setString("MessageId", QStringLiteral("ORQ.1.0.Staged"));
             r.appendToIntentList("AdditionalMessageIDs", &entry, false);
             r.setString("RequestStatus", QStringLiteral("Staged"));
         }},
        {"CQHData",
         [](CKIntent& r) {
             bool ok = false;
             r.getChild("InstallState", &ok)->setString("State", QStringLiteral("Pending"));
             r.setString("BaselineUri", QStringLiteral("https://host/a b.iso"));
             r.setBool("isWriteSynced", false);
         }},
        {"CSystemInventory",
         [](CKIntent& r) {
             bool ok = false;
             r.getChild("ComponentInventory", &ok)->setString("RebootRequired", "Yes");
             r.setInt("ComponentCount", 12);
             r.setBool("hasFailedDependency", true);
         }},
        {"CORQBMXDetails",
         [](CKIntent& r) {
             r.setString("username", QStringLiteral("0a1b2c"));
             r.setString("password", QStringLiteral("ffeedd"));
             r.setInt("providertype", 2);
             r.setBool("isread", true);
         }},
    };
    for (const QString& name : kPersistent) {
        SCOPED_TRACE(name.toStdString());
        const KSharedPtr record(construct(name).release());
        changes.at(name)(*record);
        CKIntent::saveToJsonFile(record, name, &ok);
        ASSERT_TRUE(ok);
        // The parsed content is dropped: what counts is that a reader other than the record loader
        // accepts the file.
        DiskState::jsonFile(CKIntent::jsonFilePath(name), &ok);
        EXPECT_TRUE(ok) << "python refuses the file";
        const KSharedPtr loaded = CKIntent::loadFromJsonFile(name, &ok);
        ASSERT_TRUE(ok);
        ASSERT_FALSE(loaded.isNull());
        EXPECT_EQ(treeOf(*loaded), treeOf(*record));
    }
    // 64-bit integers come back as such
    const KSharedPtr settings = CKIntent::loadFromJsonFile("CORQSettingsData", &ok);
    // Cut to 32 bits, 5000000000 would come back as 705032704 (5000000000 less 4294967296).
    // StageRetryCount was not changed and keeps its default of 2.
    EXPECT_EQ(settings->getLongLong("StageRetryDelay", &ok), 5000000000LL);
    EXPECT_EQ(settings->getLongLong("StageRetryCount", &ok), 2);
}
