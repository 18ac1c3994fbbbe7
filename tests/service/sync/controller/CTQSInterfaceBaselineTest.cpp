// The check of the external manager's baseline request and the
// installation options taken from it.
#include <gtest/gtest.h>

#include "ControllerViewFixture.h"
#include "constants/Constants.h"
#include "records/CORQInstallationOptions.h"

namespace {

// The base fixture owns the view and the log that these tests read. This class adds a way to load
// one JSON text as the baseline settings and a way to count log messages, so each test can walk a
// table of documents.
class BaselineSettingsTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        resources();
    }
    // the JSON object becomes the view's baseline settings, counted as read
    CTQSInterfaceDouble& withBaseline(const char* json) {
        // The view is dropped before each document so that nothing kept from an earlier table row
        // can affect the next. Treat a reference returned by an earlier call as stale from here
        // on.
        m_view.reset();
        KSharedPtr document = CKIntent::fromJson(QString::fromLatin1(json));
        // A null result also covers text that fails to parse, so the comparison below turns a
        // typing mistake in a row into a test failure instead of a silent run on an empty
        // document.
        if (document.isNull()) {
            // an empty object reads as no record
            EXPECT_STREQ(json, "{}");
            document = KSharedPtr::create();
        }
        view().setLoadedDocument(NS_SERVER_SETTINGS, document);
        return view();
    }
    // Counts over the whole log text, which keeps growing through a test, so callers compare a
    // count taken before the step with one taken after it.
    int errors(const QString& text) const { return logText().count(text); }
};

}  // namespace

TEST_F(BaselineSettingsTest, MembersAndValuesAreUnderstoodInAnyCase) {
    struct Row {
        const char* document;
        int result;
        const char* refusedMember;   // the document message's member, null when none
        const char* refusedInState;  // the InstallState message's member, null when none
    };
    // Member names match in any case, as do the InstallType and State words. The force members
    // must be booleans, InstallType a known word and InstallState an object, while members such as
    // ApplianceUri pass with any type. An unknown name is refused at either level. A bad member
    // inside InstallState is reported twice: {"State": 4} gives one message for State and one for
    // InstallState itself.
    const Row rows[] = {
        {"{}", 0, nullptr, nullptr},
        {R"({"baselineuri": "x", "@ODATA.TYPE": "t", "installtype": "firmwareonly"})", 0, nullptr,
         nullptr},
        {R"({"ApplianceUri": 1, "BaselineUriTimestamp": null, "InstallSchedule": {"a": 1},
             "EnableBMXQueuedUpdates": "x", "Modified": 2, "Name": [], "Type": "t",
             "ForceInstall": true, "Downgrade": false, "Rewrite": true,
             "InstallType": "FirmwareAndOSDrivers"})",
         0, nullptr, nullptr},
        {R"({"InstallState": {"state": "activationfailed", "MessageID": 1,
             "AdditionalMessageIDs": [], "InstalledStateTimestamp": "", "UpdateSubOperationAllowed": 0,
             "InstallOrStageOccurredViaMode": ""}, "InstallType": "FirmwareOnlyOffline"})",
         0, nullptr, nullptr},
        {R"({"ForceInstall": "true"})", 1, "ForceInstall", nullptr},
        {R"({"Downgrade": 1})", 1, "Downgrade", nullptr},
        {R"({"InstallType": "Drivers"})", 1, "InstallType", nullptr},
        {R"({"InstallType": 3})", 1, "InstallType", nullptr},
        {R"({"InstallState": "Pending"})", 1, "InstallState", nullptr},
        // the agent's own word is not the manager's
        {R"({"InstallState": {"State": "ActivateFailed"}})", 1, "InstallState", "State"},
        {R"({"InstallState": {"State": 4}})", 1, "InstallState", "State"},
        {R"({"InstallState": {"State": "Pending", "Extra": 1}})", 1, "InstallState", "Extra"},
        {R"({"WaitTimeInSeconds": 30})", 1, "WaitTimeInSeconds", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.document);
        const QString documentMessage =
            QStringLiteral("ORQ cannot understand member %1 on kxserversettings");
        const QString stateMessage =
            QStringLiteral("ORQ cannot understand member %1 in InstallState on kxserversettings");
        // A null member name becomes an empty string here, which is harmless because the counts
        // are compared only when the row names a member.
        const int before = errors(documentMessage.arg(QString::fromLatin1(row.refusedMember)));
        const int beforeState = errors(stateMessage.arg(QString::fromLatin1(row.refusedInState)));
        EXPECT_EQ(withBaseline(row.document).validateBaselineSettings(), row.result);
        if (row.refusedMember != nullptr) {
            EXPECT_EQ(errors(documentMessage.arg(QString::fromLatin1(row.refusedMember))),
                      before + 1);
        }
        if (row.refusedInState != nullptr) {
            EXPECT_EQ(errors(stateMessage.arg(QString::fromLatin1(row.refusedInState))),
                      beforeState + 1);
        }
    }
    // The log still holds the messages of all rows, so one look after the loop covers the row
    // where ApplianceUri is the number 1.
    EXPECT_FALSE(logMentions(QStringLiteral("cannot understand member ApplianceUri")));
}

TEST_F(BaselineSettingsTest, TheCheckStopsAtTheFirstMemberItDoesNotUnderstand) {
    // The text stops before the member name, so a message about any of the three members is
    // counted.
    const int before = errors(QStringLiteral("ORQ cannot understand member"));
    EXPECT_EQ(withBaseline(R"({"BogusOne": 1, "BogusTwo": 2, "BogusThree": 3})")
                  .validateBaselineSettings(),
              1);
    EXPECT_EQ(errors(QStringLiteral("ORQ cannot understand member")), before + 1);
    // This is a total, not a difference: a check that went on past the first refusal would give 3.
    // Which of the three is met first is left open, since they share the prefix.
    EXPECT_EQ(errors(QStringLiteral("member=Bogus")), 1);
}

TEST_F(BaselineSettingsTest, InstallationOptionsFollowTheForceMembersOrForceInstall) {
    struct Row {
        const char* document;
        bool downgrade, firmwareOnly, rewrite, softwareOnly;
    };
    // With both Downgrade and Rewrite present, those values are copied, FirmwareOnly follows
    // InstallType and SoftwareOnly is false. Otherwise ForceInstall decides: true with
    // FirmwareAndOSDrivers sets all four, true with FirmwareOnlyOffline sets all but SoftwareOnly,
    // and true with an unknown type sets none. Downgrade alone does not count as the published
    // pair, as the mistyped row shows by expecting false.
    const Row rows[] = {
        // published force members: ForceInstall is not looked at
        {R"({"Downgrade": true, "Rewrite": false, "ForceInstall": true,
             "InstallType": "FirmwareAndOSDrivers"})",
         true, false, false, false},
        {R"({"Downgrade": true, "Rewrite": true, "InstallType": "firmwareonlyoffline"})", true,
         true, true, false},
        {R"({"Downgrade": false, "Rewrite": false, "InstallType": "FirmwareOnly"})", false, true,
         false, false},
        // without them
        {R"({"ForceInstall": true, "InstallType": "FirmwareAndOSDrivers"})", true, true, true,
         true},
        {R"({"ForceInstall": true, "InstallType": "FirmwareOnlyOffline"})", true, true, true,
         false},
        {R"({"ForceInstall": true, "InstallType": "Other"})", false, false, false, false},
        {R"({"InstallType": "FirmwareOnlyOffline"})", false, true, false, false},
        {R"({"InstallType": "FirmwareAndOSDrivers"})", false, false, false, false},
        // mistyped members read as empty or false
        {R"({"ForceInstall": "yes", "InstallType": 7, "Downgrade": true})", false, false, false,
         false},
        {R"({})", false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.document);
        CTQSInterface& interface = withBaseline(row.document);
        CORQInstallationOptions options;
        // Starting from true proves that the copy writes false itself; an option merely left
        // untouched would fail the rows expecting false.
        options.setBool(QStringLiteral("SoftwareOnly"), true);
        // The copy runs without validateBaselineSettings first, so it must return 0 even for
        // documents the check would refuse, such as InstallType 7.
        EXPECT_EQ(interface.copyInstallationOptions(interface.getCachedDocument(NS_SERVER_SETTINGS),
                                                    options),
                  0);
        EXPECT_EQ(options.getBool(QStringLiteral("Downgrade"), nullptr), row.downgrade);
        EXPECT_EQ(options.getBool(QStringLiteral("FirmwareOnly"), nullptr), row.firmwareOnly);
        EXPECT_EQ(options.getBool(QStringLiteral("Rewrite"), nullptr), row.rewrite);
        EXPECT_EQ(options.getBool(QStringLiteral("SoftwareOnly"), nullptr), row.softwareOnly);
    }
}
