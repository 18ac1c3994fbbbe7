/*
 * Mounts and unmounts images through the adapter and compares three views of each step: the PATCH
 * that was sent, the device as the emulator's model holds it afterwards, and the state the adapter
 * reports. The media type selects the device, and its path is looked up before anything is
 * written, so an unknown type ends without a PATCH. The set-up brings up the virtual NIC and the
 * adapter for each case, which lets the tests start directly with a media call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AdapterFixture.h"

// The controller's virtual media through the adapter, against the
// emulator's devices: 1 ("Floppy", "USBStick") and 2 ("CD", "DVD").
class TQSAdapterVirtualMediaTest : public AdapterFixture {
protected:
    static constexpr const char* kFloppy = "/redfish/v1/Managers/1/VirtualMedia/1";
    static constexpr const char* kDvd = "/redfish/v1/Managers/1/VirtualMedia/2";
    static constexpr const char* kImage = "http://10.0.0.5/baseline.iso";

    void SetUp() override {
        AdapterFixture::SetUp();
        startVnic();
        adapter();
    }
    // Reads the device from the model itself, without a request that would show up in the journal.
    // The path must name a resource the model holds, because the result of the search is
    // dereferenced at once.
    Json::Value device(const std::string& path) {
        return emulator().model().redfish().find(path)->body;
    }

    QString m_tag;
};

TEST_F(TQSAdapterVirtualMediaTest, InsertAndEjectChangeTheDevice) {
    size_t from = journal("request").size();
    // Lower case on purpose: the device lists "DVD", and the type must match whatever its case.
    EXPECT_EQ(
        adapter().insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("dvd"), m_tag), 0);
    std::vector<Json::Value> patches = sent("PATCH", kDvd, from);
    ASSERT_EQ(patches.size(), 1u);
    Json::Value expected(Json::objectValue);
    expected["Image"] = kImage;
    // For a DVD the image comes with this setting, sent explicitly as false. The floppy insertion
    // further down must leave the whole Oem part out.
    expected["Oem"]["Kdx"]["BootOnNextServerReset"] = false;
    EXPECT_EQ(bodyOf(patches[0]), expected);
    EXPECT_EQ(device(kDvd)["Image"], kImage);
    EXPECT_EQ(device(kDvd)["Inserted"], true);
    EXPECT_TRUE(adapter().getVirtualMediaState(QStringLiteral("DVD"), m_tag));
    EXPECT_TRUE(logMentions(QStringLiteral("BMX Virtual media is mounted :YES")));

    from = journal("request").size();
    EXPECT_EQ(adapter().ejectVirtualMedia(QStringLiteral("DVD")), 0);
    patches = sent("PATCH", kDvd, from);
    ASSERT_EQ(patches.size(), 1u);
    // Checked apart from the value, because a missing member also reads as null. The eject must
    // really send an Image of null, not a body without one.
    EXPECT_TRUE(bodyOf(patches[0]).isMember("Image"));
    EXPECT_TRUE(bodyOf(patches[0])["Image"].isNull());
    EXPECT_TRUE(device(kDvd)["Image"].isNull());
    EXPECT_EQ(device(kDvd)["Inserted"], false);
    EXPECT_FALSE(adapter().getVirtualMediaState(QStringLiteral("DVD"), m_tag));
    EXPECT_TRUE(logMentions(QStringLiteral("BMX Virtual media is mounted :NO")));

    // any other media type: the image alone
    from = journal("request").size();
    EXPECT_EQ(
        adapter().insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("Floppy"), m_tag),
        0);
    patches = sent("PATCH", kFloppy, from);
    ASSERT_EQ(patches.size(), 1u);
    expected.removeMember("Oem");
    EXPECT_EQ(bodyOf(patches[0]), expected);
}

TEST_F(TQSAdapterVirtualMediaTest, EachMediaTypeFindsItsOwnDevice) {
    QString path;
    EXPECT_EQ(adapter().getVirtualMediaPath(path, QStringLiteral("DVD")), 0);
    EXPECT_EQ(path, QString::fromLatin1(kDvd));
    // the lookup of another type searches anew; a repeated one sends nothing
    EXPECT_EQ(adapter().getVirtualMediaPath(path, QStringLiteral("floppy")), 0);
    EXPECT_EQ(path, QString::fromLatin1(kFloppy));
    const size_t from = journal("request").size();
    // Both types have been looked up by now, so this answer must come from memory. The floppy
    // search in between must not have displaced the DVD path, and the different case must still
    // match.
    EXPECT_EQ(adapter().getVirtualMediaPath(path, QStringLiteral("Dvd")), 0);
    EXPECT_EQ(path, QString::fromLatin1(kDvd));
    EXPECT_EQ(journal("request").size(), from);
}

TEST_F(TQSAdapterVirtualMediaTest, NoDeviceOfTheTypeSendsNothing) {
    QString path;
    // No device lists this type. The result is 1 and the path stays empty, and the insert and
    // eject below pass on the same 1.
    EXPECT_EQ(adapter().getVirtualMediaPath(path, QStringLiteral("BD")), 1);
    EXPECT_TRUE(path.isEmpty());
    const size_t from = journal("request").size();
    EXPECT_EQ(
        adapter().insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("BD"), m_tag), 1);
    EXPECT_EQ(adapter().ejectVirtualMedia(QStringLiteral("BD")), 1);
    EXPECT_FALSE(adapter().getVirtualMediaState(QStringLiteral("BD"), m_tag));
    EXPECT_TRUE(sent("PATCH", std::string(), from).empty());
    EXPECT_TRUE(logMentions(QStringLiteral("Not able to retreive the virtual media path")));
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to get Virtual Media path")));
}

TEST_F(TQSAdapterVirtualMediaTest, AllConnectionsInUseIsBusy) {
    emulator().apply(bmxemu::parseScenarioText(R"({"virtualMedia": {"connections": 1}})"));
    EXPECT_EQ(
        adapter().insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("Floppy"), m_tag),
        0);
    // The floppy already holds the single connection allowed, so this insertion is refused with
    // the code for busy and the DVD device stays empty.
    EXPECT_EQ(
        adapter().insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD"), m_tag),
        CTQSAdapter::kCodeVirtualMediaBusy);
    EXPECT_EQ(device(kDvd)["Inserted"], false);
    // a 400 in other words stays 21
    fault("[" + answerRule("PATCH", kDvd, 400, 0, R"({"error": {"message": "other"}})") + "]");
    EXPECT_EQ(
        adapter().insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD"), m_tag),
        21);
}
