/*
 * Drives provider registration through the adapter against an emulated controller and compares the
 * requests the controller journals with exact expected sequences. The fixture copies the program's
 * data files below its root, so a test can remove or overwrite one to provoke a failure. Most
 * checks note the journal's length, call the adapter, then read only the entries after that
 * position. Injected faults and the recovery file steer the failure paths, and later steps of a
 * test build on the controller state earlier ones left. The two plain tests at the end need no
 * controller: they check the packed data files and the gunzip helper.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AdapterFixture.h"
#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "kintent/CKIntent.h"
#include "redfish/providers/RedfishProviderStores.h"

// Provider registration against the emulator: a type 7 controller over the
// virtual NIC, with the program's data files beside the tool directory.
namespace {

// a JSON file parsed; null when it cannot be read or parsed
Json::Value jsonFile(const QString& path) {
    // A fatal ASSERT is possible only in a function returning void, so a failure here is recorded
    // and the caller goes on to compare whatever the value holds.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    Json::Value value;
    EXPECT_TRUE(bmxemu::parseJson(file.readAll().toStdString(), value)) << path.toStdString();
    return value;
}

// what a provider lookup gave
struct Lookup {
    int result = -1;
    QString path;
    QString href;
    QString type;
    QString serverSettings;
};

// The four strings are filled in by the call. They share one type, so swapping two arguments would
// still compile; the order is path, href, type, server settings.
Lookup lookUp(CTQSAdapter& adapter) {
    Lookup found;
    found.result = adapter.findProvider(found.path, found.href, found.type, found.serverSettings);
    return found;
}

}  // namespace

class TQSAdapterRegistrationTest : public AdapterFixture {
protected:
    // The trailing slash matters: the page is PUT under this exact path, and the lookup reports
    // the same text as the entry's href.
    static constexpr const char* kRoot = "/redfish/v1/systems/1/kxorq/";
    // The path as the program sees it; rooted() turns it into the real location on disk.
    static constexpr const char* kRecoveryFile = "/opt/orq/data/ORQRegisterSequence.json";

    // The bin and data directories must be siblings, because the adapter reaches its data files
    // through bin/../data.
    void SetUp() override {
        AdapterFixture::SetUp();
        makeDir(QStringLiteral("/opt/orq/bin"));
        makeDir(QStringLiteral("/opt/orq/data"));
        const QDir data(QStringLiteral(ORQ_PROGRAM_DATA));
        for (const QString& name : data.entryList(QDir::Files)) {
            // QFile::copy does not overwrite, so a file already at the target fails here, and a
            // fatal failure in SetUp keeps the test body from running.
            ASSERT_TRUE(
                QFile::copy(data.filePath(name), rooted(QStringLiteral("/opt/orq/data/") + name)));
        }
    }
    // Registers with fixed contents, so tests differ only in force, the data files and the faults
    // in place. The adapter's code is passed through: 0 for success, 21 where a page was refused,
    // 1 where the provider document was missing.
    int registerProvider(bool force) {
        CKXToolsNS root(*CKIntent::fromJson(QStringLiteral(
            R"({"PollingIntervalInMinutes": 30, "Mode": "OnDemand",
                "OperationRequestor": "OS Administrator"})")));
        const CKXToolsSettingsNS settings(*CKIntent::fromJson(QStringLiteral(
            R"({"UriBaseline": "None", "AdditionalBaseline": "None", "RequestStatus": "Idle",
                "OperationMode": "Online", "RebootAllowed": false,
                "RebootOptions": {"DelaySeconds": 60, "RebootMessage": "Rebooting",
                                  "Action": "IfNeeded"}})")));
        const KSharedPtr inventory = CKIntent::fromJson(QStringLiteral(R"({"Devices": []})"));
        return adapter().registerProvider(root, settings, *inventory, force);
    }
    // the requests that change something, as method and path, from a journal position
    std::vector<std::string> writes(size_t from) const {
        std::vector<std::string> found;
        for (const Json::Value& entry : sent(std::string(), std::string(), from)) {
            const std::string path = entry["path"].asString();
            // rfind with position 0 is a starts-with test. Session requests are dropped because
            // logging in also writes, which would disturb the exact sequences the tests compare.
            if (entry["method"].asString() != "GET" &&
                path.rfind("/redfish/v1/SessionService", 0) != 0) {
                found.push_back(entry["method"].asString() + " " + path);
            }
        }
        return found;
    }
    // the stored resource's body without the path the store adds; null when there is none
    Json::Value stored(const std::string& path) {
        const bmxemu::RedfishResource* resource = emulator().model().redfish().find(path);
        if (resource == nullptr) {
            return Json::Value();
        }
        // Works on a copy, so the controller's own resource keeps its path. With the path left in,
        // a comparison with the body that was sent would fail.
        Json::Value body = resource->body;
        body.removeMember("@odata.id");
        return body;
    }
    bool recoveryFileExists() const { return QFileInfo::exists(rooted(kRecoveryFile)); }
};

namespace {

// Pairs of request path and source file name, in the order registration sends them. The tests rely
// on positions: the first two entries are the registries, with the Japanese one at index 1, and
// the remaining eight are schemas, jp before en. An empty source name means there is no source
// file to compare with.
const std::vector<std::pair<std::string, std::string>> kCompressedPuts = {
    {"/redfish/v1/registrystore/registries/en/orqreg.v6_2_1.orqreg/", "ORQRegistryEN_Redfish"},
    {"/redfish/v1/registrystore/registries/jp/orqreg.v6_2_1.orqreg/", ""},
    {"/redfish/v1/schemastore/jp/ORQ.v6_2_1.json/", "ORQSchema_Redfish"},
    {"/redfish/v1/schemastore/en/ORQ.v6_2_1.json/", "ORQSchema_Redfish"},
    {"/redfish/v1/schemastore/jp/ORQSettings.v6_2_1.json/", "ORQSettingsSchema_Redfish"},
    {"/redfish/v1/schemastore/en/ORQSettings.v6_2_1.json/", "ORQSettingsSchema_Redfish"},
    {"/redfish/v1/schemastore/jp/ORQTaskSettings.v6_2_1.json/", "ORQTasksettings_Redfish"},
    {"/redfish/v1/schemastore/en/ORQTaskSettings.v6_2_1.json/", "ORQTasksettings_Redfish"},
    {"/redfish/v1/schemastore/jp/ORQSystemInventory.v6_2_1.json/",
     "ORQSystemInventorySchema_Redfish"},
    {"/redfish/v1/schemastore/en/ORQSystemInventory.v6_2_1.json/",
     "ORQSystemInventorySchema_Redfish"}};

// Produces the same "METHOD path" text as writes(), so the two vectors compare directly.
std::vector<std::string> compressedPuts() {
    std::vector<std::string> puts;
    for (const auto& [path, source] : kCompressedPuts) {
        puts.push_back("PUT " + path);
    }
    return puts;
}

// The first list is taken by value, so it can be extended and returned without touching the
// caller's.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

// Follows one entry through its life: created, left alone, forced again, removed, and removed when
// already gone. Each stage needs the state the previous one left, so they cannot be reordered.
TEST_F(TQSAdapterRegistrationTest, FreshRegistrationCreatesPagesRegistriesAndSchemas) {
    startVnic();
    // Called before the journal position is taken, so that any requests made while obtaining the
    // adapter stay out of the comparison.
    adapter();
    size_t from = journal("request").size();
    ASSERT_EQ(registerProvider(false), 0);
    EXPECT_TRUE(adapter().isProviderRegistered());
    // The whole list must match in order: one POST, four pages and ten compressed files, 15
    // writes. A repeated attempt would show up as an extra entry and fail the test.
    EXPECT_EQ(writes(from),
              joined({"POST /redfish/v1/Providers/", "PUT /redfish/v1/systems/1/kxorq/",
                      "PUT /redfish/v1/systems/1/kxorq/settings/",
                      "PUT /redfish/v1/systems/1/kxorq/systeminventory/",
                      "PUT /redfish/v1/systems/1/kxorq/tasksettings/"},
                     compressedPuts()));
    // every compressed PUT says so, and the store keeps the JSON its source holds
    for (const auto& [path, source] : kCompressedPuts) {
        const std::vector<Json::Value> puts = sent("PUT", path, from);
        // Fatal, because the next lines index the first element.
        ASSERT_EQ(puts.size(), 1u) << path;
        EXPECT_EQ(puts[0]["headers"]["Content-Encoding"], "gzip") << path;
        EXPECT_EQ(puts[0]["headers"]["Content-Type"], "application/json") << path;
        // the face's library un-gzipped the body: the journal holds its JSON
        Json::Value sentBody;
        EXPECT_TRUE(bmxemu::parseJson(puts[0]["body"].asString(), sentBody)) << path;
        const Json::Value body = stored(path);
        ASSERT_TRUE(body.isObject()) << path;
        EXPECT_EQ(body, sentBody) << path;
        if (!source.empty()) {
            EXPECT_EQ(body, jsonFile(QStringLiteral(ORQ_DATA_SOURCES "/") +
                                     QString::fromStdString(source) + ".json"))
                << path;
        }
    }
    EXPECT_EQ(stored(kCompressedPuts[1].first)["Language"], "jp");
    EXPECT_EQ(stored(kRoot)["Mode"], "OnDemand");
    // Compared with an empty array rather than null, so a page stored without Tasks fails.
    EXPECT_EQ(stored("/redfish/v1/systems/1/kxorq/tasksettings")["Tasks"],
              Json::Value(Json::arrayValue));
    const Lookup found = lookUp(adapter());
    EXPECT_EQ(found.result, 0);
    EXPECT_EQ(found.path, QStringLiteral("/redfish/v1/Providers/1"));
    EXPECT_EQ(found.href, QString::fromLatin1(kRoot));
    EXPECT_EQ(found.type, QStringLiteral("ORQ.v6_2_1"));

    // registered: an unforced registration sends nothing
    from = journal("request").size();
    EXPECT_EQ(registerProvider(false), 0);
    // The total journal length is compared instead of writes(), so even a GET sent to look the
    // provider up would fail this.
    EXPECT_EQ(journal("request").size(), from);

    // a forced one with the provider present: the POST is refused, the
    // entry found, and the pages are put again
    from = journal("request").size();
    EXPECT_EQ(registerProvider(true), 0);
    ASSERT_FALSE(sent("POST", "/redfish/v1/Providers/", from).empty());
    // Only the first attempt's status is read, since a refused write can be journaled more than
    // once. The refusal does not fail the call, which returned 0 above.
    EXPECT_EQ(sent("POST", "/redfish/v1/Providers/", from)[0]["status"], 400);
    EXPECT_EQ(sent("PUT", kRoot, from).size(), 1u);

    // deregistered: the namespaces are gone
    QString etag;
    EXPECT_EQ(adapter().deregisterProvider(etag), 0);
    CKXToolsNS root;
    EXPECT_EQ(adapter().getToolsNamespace(root, etag), 72);
    // nothing left: 0 and no DELETE
    from = journal("request").size();
    EXPECT_EQ(adapter().deregisterProvider(etag), 0);
    EXPECT_TRUE(sent("DELETE", std::string(), from).empty());
    // a provider lookup that fails leaves it open whether an entry is left
    fault("[" + answerRule("GET", "/redfish/v1/Providers", 500, 0) + "]");
    // The nonzero code keeps "could not tell" apart from the 0 given just before for "nothing to
    // remove".
    EXPECT_EQ(adapter().deregisterProvider(etag), 18);
}

// Covers the undo when a page is refused after the entry was created: the entry is deleted, and if
// that fails a recovery file records the step. All three runs return 21, the page's code, whatever
// becomes of the undo or the recovery.
TEST_F(TQSAdapterRegistrationTest, APageThatFailsUndoesTheEntry) {
    startVnic();
    adapter();
    // the root page refused, the entry deleted: the page's code, flag clear
    fault("[" + answerRule("PUT", kRoot, 400, 0) + "]");
    size_t from = journal("request").size();
    EXPECT_EQ(registerProvider(false), 21);
    EXPECT_FALSE(adapter().isProviderRegistered());
    EXPECT_TRUE(logMentions(QStringLiteral("ORQ provider deregistered successfully")));
    // a refused write is attempted three times
    EXPECT_EQ(writes(from),
              (std::vector<std::string>{
                  "POST /redfish/v1/Providers/", "PUT /redfish/v1/systems/1/kxorq/",
                  "PUT /redfish/v1/systems/1/kxorq/", "PUT /redfish/v1/systems/1/kxorq/",
                  "DELETE /redfish/v1/Providers/1"}));
    EXPECT_FALSE(recoveryFileExists());

    // the settings page refused and the DELETE too, the registries still
    // failing at recovery: the recovery file names the settings step and stays
    fault("[" + answerRule("PUT", "/redfish/v1/systems/1/kxorq/settings/", 400, 0) + ", " +
          answerRule("DELETE", "/redfish/v1/Providers/*", 500, 0) + ", " +
          answerRule("PUT", "/redfish/v1/registrystore/*", 500, 0) + "]");
    EXPECT_EQ(registerProvider(false), 21);
    EXPECT_FALSE(adapter().isProviderRegistered());
    // The logged name keeps the bin/../data part, so it must be matched unnormalised.
    EXPECT_TRUE(logMentions(QStringLiteral("Recovery file %1 is created")
                                .arg(rooted(QStringLiteral("/opt/orq/bin/../data/"
                                                           "ORQRegisterSequence.json")))));
    EXPECT_TRUE(logMentions(QStringLiteral("ORQ Message Catalog registration failed")));
    ASSERT_TRUE(recoveryFileExists());
    Json::Value expected(Json::objectValue);
    expected["RegisterSequence"] = CTQSAdapter::kStepSettingsPage;
    // Comparing the whole object also proves that the file holds nothing besides the step.
    EXPECT_EQ(jsonFile(rooted(kRecoveryFile)), expected);

    // with the registries taken, the recovery in the same call puts them
    // and the schemas and deletes the file
    fault("[" + answerRule("PUT", "/redfish/v1/systems/1/kxorq/settings/", 400, 0) + ", " +
          answerRule("DELETE", "/redfish/v1/Providers/*", 500, 0) + "]");
    from = journal("request").size();
    EXPECT_EQ(registerProvider(false), 21);
    const std::vector<std::string> sentWrites = writes(from);
    // The failed attempts come first and vary in number, so only the last ten writes are compared.
    // The range is valid only if at least ten were sent.
    const std::vector<std::string> tail(sentWrites.end() - long(kCompressedPuts.size()),
                                        sentWrites.end());
    EXPECT_EQ(tail, compressedPuts());
    EXPECT_FALSE(recoveryFileExists());
}

// Calls recovery and schema registration directly, without a failed registration before them. Data
// files removed along the way stay removed for the later steps.
TEST_F(TQSAdapterRegistrationTest, RecoveryAndUnreadableProviderDocument) {
    startVnic();
    adapter();
    // sequence 1: the registries are in place, only the schemas go
    writeFile(kRecoveryFile, R"({"RegisterSequence": 1})");
    size_t from = journal("request").size();
    adapter().recoverRegistration();
    const std::vector<std::string> all = compressedPuts();
    // Skips the two registry PUTs at the front, leaving the eight schema PUTs.
    const std::vector<std::string> schemas(all.begin() + 2, all.end());
    EXPECT_EQ(writes(from), schemas);
    EXPECT_FALSE(recoveryFileExists());
    // an unreadable recovery file stays
    writeFile(kRecoveryFile, "not json");
    from = journal("request").size();
    adapter().recoverRegistration();
    EXPECT_TRUE(writes(from).empty());
    EXPECT_TRUE(recoveryFileExists());
    EXPECT_TRUE(
        logMentions(QStringLiteral("Failed to read from file ../data/ORQRegisterSequence.json")));
    // Recovery leaves this file in place, so it is removed by hand before the steps that follow.
    QFile::remove(rooted(kRecoveryFile));

    // a schema file that is missing ends the schemas before its PUTs
    QFile::remove(rooted(QStringLiteral("/opt/orq/data/ORQTasksettings_Redfish_zipped.json_gz")));
    from = journal("request").size();
    EXPECT_EQ(adapter().registerSchemas(), 1);
    // Each schema file is PUT twice, for jp and en. The two files ahead of the missing one give 2
    // x 2 = 4 writes, and the inventory schema after it is not tried.
    EXPECT_EQ(writes(from), std::vector<std::string>(schemas.begin(), schemas.begin() + 4));

    // no provider document: nothing is POSTed
    QFile::remove(rooted(QStringLiteral("/opt/orq/data/ORQProvider_Wex10.json")));
    from = journal("request").size();
    // The provider document is needed for the first request, so the call ends before it reaches
    // the schema file removed above.
    EXPECT_EQ(registerProvider(false), 1);
    EXPECT_TRUE(sent("POST", "/redfish/v1/Providers/", from).empty());
    EXPECT_TRUE(logMentions(QStringLiteral("Failed to register ORQ as external provider")));
}

TEST_F(TQSAdapterRegistrationTest, ProviderLookupInBothLayouts) {
    startVnic();
    // the server-settings resource in one provider, the agent's in a later one
    emulator().apply(bmxemu::parseScenarioText(R"({"redfish": {"resources": {
        "/redfish/v1/Providers": {"Members": [{"@odata.id": "/redfish/v1/Providers/a"},
                                              {"Name": "no path"},
                                              {"@odata.id": "/redfish/v1/Providers/b"}]},
        "/redfish/v1/Providers/a": {"Resources": [
            {"href": "/redfish/v1/systems/1/KXSERVERSETTINGS/"}]},
        "/redfish/v1/Providers/b": {"Resources": [{"href": "/other/"},
            {"href": "/redfish/v1/systems/1/kxorq/", "Type": "ORQ.v6_2_1"}]},
        "/rest/v1/Providers": {"links": {"Member": [{"href": "/rest/v1/Providers/7"}]}},
        "/rest/v1/Providers/7": {"Resources": [
            {"href": "/rest/v1/systems/1/kxorq", "Type": "Orq.6.2.1"}]}}}})"));
    const Lookup found = lookUp(adapter());
    EXPECT_EQ(found.result, 0);
    EXPECT_EQ(found.path, QStringLiteral("/redfish/v1/Providers/b"));
    EXPECT_EQ(found.type, QStringLiteral("ORQ.v6_2_1"));
    EXPECT_EQ(found.serverSettings, QStringLiteral("/redfish/v1/systems/1/KXSERVERSETTINGS/"));

    // A separate adapter, with its credentials set by hand, reads the older layout, where members
    // sit under links.Member and are named by href instead of @odata.id.
    CTQSAdapter legacy(rooted(QStringLiteral("/opt/orq/bin")), false, false);
    legacy.setBMXCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    const Lookup legacyFound = lookUp(legacy);
    EXPECT_EQ(legacyFound.result, 0);
    EXPECT_EQ(legacyFound.path, QStringLiteral("/rest/v1/Providers/7"));
    EXPECT_EQ(legacyFound.href, QStringLiteral("/rest/v1/systems/1/kxorq"));
}

// Guards against a JSON source being edited without its packed copy being rebuilt, or the reverse.
// Parsed values are compared, so spacing and member order make no difference.
TEST(ProviderDataFilesTest, CompressedFilesHoldTheirJsonSources) {
    for (const char* name :
         {"ORQRegistryEN_Redfish", "ORQSchema_Redfish", "ORQSettingsSchema_Redfish",
          "ORQTasksettings_Redfish", "ORQSystemInventorySchema_Redfish"}) {
        QFile file(QStringLiteral(ORQ_PROGRAM_DATA "/") + QLatin1String(name) +
                   QStringLiteral("_zipped.json_gz"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        std::string plain;
        ASSERT_TRUE(bmxemu::gunzip(file.readAll().toStdString(), plain)) << name;
        Json::Value value;
        ASSERT_TRUE(bmxemu::parseJson(plain, value)) << name;
        const Json::Value expected = jsonFile(QStringLiteral(ORQ_DATA_SOURCES "/") +
                                              QLatin1String(name) + QStringLiteral(".json"));
        EXPECT_EQ(value, expected) << name;
    }
    // the provider document names the agent's root, so its entry can be found
    const Json::Value document =
        jsonFile(QStringLiteral(ORQ_DATA_SOURCES "/ORQProvider_Wex10.json"));
    // This must stay equal to kRoot, the href the registration test expects the lookup to return.
    EXPECT_EQ(document["Resources"][0]["href"], "/redfish/v1/systems/1/kxorq/");
}

TEST(ProviderStoresTest, GunzipTakesWholeStreamsOnly) {
    std::string plain;
    // "{}" gzip-compressed
    const std::string compressed(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\xae\x05\x00\x43\xbf"
        "\xa6\xa3\x02\x00\x00\x00",
        22);
    EXPECT_TRUE(bmxemu::gunzip(compressed, plain));
    EXPECT_EQ(plain, "{}");
    // Cut to 15 of 22 bytes, the stream lacks most of its closing checksum and length, and must be
    // refused.
    EXPECT_FALSE(bmxemu::gunzip(compressed.substr(0, 15), plain));
    // A single byte after a complete stream is refused too, as is text that is not gzip at all.
    EXPECT_FALSE(bmxemu::gunzip(compressed + "x", plain));
    EXPECT_FALSE(bmxemu::gunzip("{}", plain));
}
