#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <typeinfo>

#include "COrqTest.h"
#include "adapter/documents/CBMXTaskQueueNS.h"
#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "adapter/documents/COperatingSystemSettingsNS.h"
#include "adapter/documents/CQHTaskSettingsNS.h"
#include "adapter/documents/CTaskSettingsNS.h"
#include "global/CGlobal.h"
#include "kintent/CKIntentRegistry.h"
#include "records/CBMXInstallSetComponent.h"
#include "records/CSystemInventory.h"

namespace {

struct DocumentClass {
    const char* name;
    std::function<CKIntent*()> make;
};

const DocumentClass kDocuments[] = {
    {"CKXToolsNS", [] { return new CKXToolsNS; }},
    {"CKXToolsSettingsNS", [] { return new CKXToolsSettingsNS; }},
    {"CKXToolsSystemInventoryNS", [] { return new CKXToolsSystemInventoryNS; }},
    {"CBMXTaskQueueNS", [] { return new CBMXTaskQueueNS; }},
    {"COperatingSystemSettingsNS", [] { return new COperatingSystemSettingsNS; }},
    {"CQHTaskSettingsNS", [] { return new CQHTaskSettingsNS; }},
    {"CTaskSettingsNS", [] { return new CTaskSettingsNS; }},
};

class NamespaceDocumentsTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_savedSupported = CGlobal::s_isSupportedPlatform;
    }
    void TearDown() override {
        CGlobal::s_isSupportedPlatform = m_savedSupported;
        COrqTest::TearDown();
    }
    bool m_savedSupported = true;
};

}  // namespace

TEST_F(NamespaceDocumentsTest, DefaultDocumentsCarryTheirClassNameOnly) {
    for (const bool supported : {true, false}) {
        CGlobal::s_isSupportedPlatform = supported;
        for (const DocumentClass& document : kDocuments) {
            SCOPED_TRACE(document.name);
            const std::unique_ptr<CKIntent> made(document.make());
            EXPECT_EQ(made->className(), QString::fromLatin1(document.name));
            EXPECT_FALSE(made->isActiveRecord());
            QStringList members = made->attributeNames();
            members.sort();
            const bool inventory = made->className() == QLatin1String("CKXToolsSystemInventoryNS");
            if (inventory && supported) {
                bool ok = false;
                EXPECT_EQ(members, QStringList({"@odata.context", "@odata.id"}));
                EXPECT_EQ(made->getString("@odata.id", &ok),
                          QStringLiteral("/redfish/v1/Systems/1/kxorq/systeminventory/"));
                EXPECT_EQ(made->getString("@odata.context", &ok),
                          QStringLiteral("/redfish/v1/$metadata#orq.orq/"));
            } else {
                EXPECT_TRUE(members.isEmpty()) << members.join(',').toStdString();
            }
            // clone and createInstance stay within the class
            const std::unique_ptr<CKIntent> cloned(made->clone());
            const std::unique_ptr<CKIntent> fresh(made->createInstance());
            EXPECT_EQ(typeid(*cloned), typeid(*made));
            EXPECT_EQ(typeid(*fresh), typeid(*made));
            EXPECT_EQ(CKIntent::toJson(cloned.get()), CKIntent::toJson(made.get()));
            // never registered: the readers cannot build one by name
            EXPECT_EQ(CKIntent::createByClassName(document.name, false), nullptr);
            const std::unique_ptr<CKIntent> plain(CKIntent::createByClassName(document.name, true));
            ASSERT_NE(plain, nullptr);
            EXPECT_EQ(typeid(*plain), typeid(CKIntent));
            EXPECT_EQ(plain->className(), QString::fromLatin1(document.name));
            EXPECT_TRUE(plain->attributeNames().isEmpty());
        }
    }
}

TEST_F(NamespaceDocumentsTest, ViewingARecordAsADocumentCopiesDeeply) {
    CGlobal::s_isSupportedPlatform = true;
    CSystemInventory inventory;
    bool ok = false;
    inventory.setString("NodeStatus", QStringLiteral("Ready"));
    CKXToolsSystemInventoryNS viewed(inventory);
    EXPECT_EQ(viewed.className(), QStringLiteral("CSystemInventory"));
    EXPECT_FALSE(viewed.hasAttribute("@odata.id"));
    EXPECT_EQ(viewed.getString("NodeStatus", &ok), QStringLiteral("Ready"));
    // the child is the document's own
    viewed.getChild("ComponentInventory", &ok)->setString("Marker", QStringLiteral("changed"));
    EXPECT_FALSE(inventory.getChild("ComponentInventory", &ok)->hasAttribute("Marker"));

    CKXToolsSystemInventoryNS assigned;
    ASSERT_TRUE(assigned.hasAttribute("@odata.id"));
    assigned = inventory;
    EXPECT_EQ(assigned.className(), QStringLiteral("CSystemInventory"));
    EXPECT_FALSE(assigned.hasAttribute("@odata.id"));
    EXPECT_FALSE(assigned.hasAttribute("@odata.context"));
}

TEST_F(NamespaceDocumentsTest, InstallSetComponentIsRegisteredWithItsMembers) {
    const std::unique_ptr<CKIntent> made(
        CKIntent::createByClassName("CBMXInstallSetComponent", false));
    ASSERT_NE(made, nullptr);
    ASSERT_NE(dynamic_cast<CBMXInstallSetComponent*>(made.get()), nullptr);
    EXPECT_FALSE(made->isActiveRecord());
    const QJsonObject expected{
        {"id", ""},        {"name", ""},     {"filename", ""},   {"sequence_name", ""},
        {"waittime", 0},   {"action", 0},    {"version", ""},    {"installed_version", ""},
        {"locked", false}, {"type", ""},     {"criticality", 0}, {"updatableby", QJsonArray()},
        {"size", 0},       {"activates", 0}, {"deviceGUID", ""}, {"targetGUIDs", QJsonArray()},
        {"uri", ""},
    };
    EXPECT_EQ(made->attributeNames().size(), 17);
    EXPECT_EQ(QJsonDocument::fromJson(CKIntent::toJson(made.get()).toUtf8()).object(), expected);
    bool ok = false;
    EXPECT_FALSE(made->hasAttribute("h_id"));
    EXPECT_EQ(made->attributeType("size"), static_cast<int>(QMetaType::LongLong));
    EXPECT_EQ(made->attributeType("updatableby"), static_cast<int>(QMetaType::QStringList));

    made->setInt("activates", 2);
    const std::unique_ptr<CKIntent> cloned(made->clone());
    ASSERT_NE(dynamic_cast<CBMXInstallSetComponent*>(cloned.get()), nullptr);
    EXPECT_EQ(cloned->className(), QStringLiteral("CBMXInstallSetComponent"));
    EXPECT_EQ(cloned->getLongLong("activates", &ok), 2);
    EXPECT_TRUE(CKIntent::isClassRegistered("CBMXInstallSetComponent"));
}
