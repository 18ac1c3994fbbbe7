/*
 * Calls the emulator's Redfish model directly, with no socket between, and checks status, headers,
 * body and side effects of its answers. The set-up starts the emulator with a small collection,
 * and send() adds the session's token, so a test mostly lists requests and expected results.
 * Resources and ETags carry over from one request to the next, and apply() changes the running
 * emulator part by part, so the order of steps inside a test matters.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <stdexcept>
#include <string>

#include "RedfishModelFixture.h"
#include "redfish/CRedfishStore.h"

using bmxemu::RedfishAnswer;
using bmxemu::RedfishRequest;

// The Redfish model through its one entry point, as every face calls it.
// The store's own rules are shown on resources of a collection the
// controller does not name ("Things"), which answers every method.
class RedfishModelTest : public RedfishModelFixture {
protected:
    static constexpr const char* kThings = "/redfish/v1/Things";
    // "Members" is empty although Things/1 exists: the listing is worked out from the stored
    // resources, and Things/1 appears in it all the same.
    static constexpr const char* kThingsScenario = R"({"redfish": {"resources": {
        "/redfish/v1/Things": {"Members": []},
        "/redfish/v1/Things/1": {"@odata.type": "#Thing.v1_0_0.Thing", "Name": "Thing"}}}})";

    // Starting the emulator here also opens the session, so a test can call send() at once and
    // later change the scenario with apply().
    void SetUp() override {
        RedfishModelFixture::SetUp();
        startEmulator(kThingsScenario);
    }

    using RedfishModelFixture::json;
    // Expected texts are parsed so that values are compared and not spacing or member order. The
    // using line above is needed because this overload would otherwise hide the fixture's.
    static Json::Value json(const std::string& text) {
        Json::Value value;
        EXPECT_TRUE(bmxemu::parseJson(text, value)) << text;
        return value;
    }
    static std::string etag(const RedfishAnswer& answer) {
        return bmxemu::headerValue(answer.headers, "ETag");
    }
    // Puts ids, their order and the reported count into one text to compare. One member gives
    // "/redfish/v1/Things/1 1", an empty collection gives "0".
    static std::string memberIds(const Json::Value& collection) {
        std::string ids;
        for (const Json::Value& member : collection["Members"]) {
            ids += member["@odata.id"].asString() + " ";
        }
        return ids + std::to_string(collection["Members@odata.count"].asInt());
    }
};

TEST_F(RedfishModelTest, ServiceRootNamesTheGenerationUnderAnySpellingOfItsPath) {
    // A trailing slash, another case and a query all lead to the same resource. The $select trims
    // nothing, since the Oem part is still expected.
    for (const char* path : {"/redfish/v1", "/redfish/v1/", "/REDFISH/V1?$select=Id"}) {
        const RedfishAnswer answer = send("GET", path);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(json(answer)["Oem"]["Kdx"]["Moniker"]["PRODGEN"].asString(), "BMX 5");
        EXPECT_FALSE(etag(answer).empty());
        EXPECT_EQ(bmxemu::headerValue(answer.headers, "content-type"),
                  "application/json; charset=utf-8");
    }
    // Changes the running emulator. The next GET must show the new generation without a restart or
    // a new login.
    emulator().apply(bmxemu::parseScenarioText(R"({"controller": {"generation": 7}})"));
    EXPECT_EQ(json(send("GET", "/redfish/v1"))["Oem"]["Kdx"]["Moniker"]["PRODGEN"].asString(),
              "BMX 7");
    EXPECT_EQ(json(send("GET", "/redfish/v1/Managers"))["Members"][0]["@odata.id"].asString(),
              "/redfish/v1/Managers/1");
}

TEST_F(RedfishModelTest, ReadsAndWritesFollowRedfishRules) {
    const std::string system = "/redfish/v1/Things/1";
    // Taken before any write, so it matches up to the first successful PATCH and is stale from
    // then on.
    const std::string first = etag(send("GET", system));
    struct Step {
        const char* method;
        std::string target;
        std::string body;
        bmxemu::HeaderList headers;
        int status;
    };
    // The rows build on each other. The first PATCH changes the ETag, so the same tag then gives
    // 412. Things/7 is created by its first PUT (201) and replaced by the second (200). "If-Match:
    // *" asks for an existing resource, so Things/8 is not created by PUT and the POST without an
    // Id gets number 8. "named" is created, refused as a duplicate, kept when the tag is wrong,
    // then deleted, after which a second DELETE finds nothing.
    const Step steps[] = {
        {"GET", "/redfish/v1/Nothing", "", {}, 404},
        {"GET", system, "", {{"If-None-Match", first}}, 304},
        {"PATCH", system, R"({"Oem": {"a": 1, "b": 2}})", {{"If-Match", first}}, 200},
        // the ETag changed with the patch
        {"PATCH", system, R"({"Name": "x"})", {{"If-Match", first}}, 412},
        {"PATCH", system, R"({"Oem": {"a": null}, "Name": "y"})", {{"If-Match", "*"}}, 200},
        {"PATCH", system, "not json", {}, 400},
        {"PATCH", system, "[1]", {}, 400},
        {"PATCH", "/redfish/v1/Nothing", "{}", {}, 404},
        {"PUT", "/redfish/v1/Things/7/", R"({"Name": "seven"})", {}, 201},
        {"PUT", "/redfish/v1/Things/7", R"({"Id": "7"})", {}, 200},
        {"PUT", "/redfish/v1/Things/8", "{}", {{"If-Match", "*"}}, 412},
        {"POST", "/redfish/v1/Things", R"({"Name": "posted"})", {}, 201},
        {"POST", "/redfish/v1/Things", R"({"Id": "named"})", {}, 201},
        {"POST", "/redfish/v1/Things", R"({"Id": "named"})", {}, 409},
        {"POST", "/redfish/v1/Things/1", "{}", {}, 405},
        {"POST", "/redfish/v1/Nothing", "{}", {}, 404},
        {"DELETE", "/redfish/v1/Things/named", "", {{"If-Match", "\"0\""}}, 412},
        {"DELETE", "/redfish/v1/Things/named", "", {}, 204},
        {"DELETE", "/redfish/v1/Things/named", "", {}, 404},
        {"OPTIONS", system, "", {}, 405},
    };
    for (const Step& step : steps) {
        const RedfishAnswer answer = send(step.method, step.target, step.body, step.headers);
        EXPECT_EQ(answer.status, step.status)
            << step.method << " " << step.target << " " << step.body;
        // Errors carry a Redfish error object. 304 and 204 lie below 400 and are not parsed,
        // having no body to check.
        if (step.status >= 400) {
            EXPECT_TRUE(json(answer)["error"]["code"].isString());
        }
    }
    const Json::Value patched = json(send("GET", system));
    // Patches merge into nested objects, and null removes a member: {"a": 1, "b": 2} patched with
    // {"a": null} leaves {"b": 2}. The name "x" came with the stale tag and was not stored.
    EXPECT_EQ(patched["Oem"], json(R"({"b": 2})"));
    EXPECT_EQ(patched["Name"].asString(), "y");
    EXPECT_EQ(patched["@odata.id"].asString(), system);
    // a replaced resource keeps its place; a created one is listed with the next number
    EXPECT_EQ(json(send("GET", "/redfish/v1/Things/7")),
              json(R"({"Id": "7", "@odata.id": "/redfish/v1/Things/7"})"));
    EXPECT_EQ(memberIds(json(send("GET", "/redfish/v1/Things"))),
              "/redfish/v1/Things/1 /redfish/v1/Things/7 /redfish/v1/Things/8 3");
    // The next number follows the highest one in use, not the count: three members are listed, yet
    // after 8 comes 9.
    const RedfishAnswer created = send("POST", "/redfish/v1/Things", "{}");
    EXPECT_EQ(bmxemu::headerValue(created.headers, "Location"), "/redfish/v1/Things/9");
    EXPECT_EQ(json(created)["Id"].asString(), "9");
    // The tag handed out at creation must be good for a later If-Match, so it has to equal the one
    // a GET gives.
    EXPECT_EQ(etag(created), etag(send("GET", "/redfish/v1/Things/9")));
}

// "@odata.type" is the service's, like "@odata.id": no write of a client
// takes it away or changes it
TEST_F(RedfishModelTest, WritesKeepTheStoredType) {
    const std::string system = "/redfish/v1/Things/1";
    const Json::Value type = json(send("GET", system))["@odata.type"];
    ASSERT_TRUE(type.isString());
    // A PUT replaces the rest of the resource but the type survives being left out, and neither
    // another value nor null in a write alters it.
    const struct {
        const char* method;
        const char* body;
    } writes[] = {
        {"PUT", R"({"Name": "replaced"})"},
        {"PUT", R"({"Name": "retyped", "@odata.type": "#Other.v1_0_0.Other"})"},
        {"PATCH", R"({"@odata.type": "#Other.v1_0_0.Other"})"},
        {"PATCH", R"({"@odata.type": null, "Name": "patched"})"},
    };
    for (const auto& write : writes) {
        // The attempt to change the type is not an error: the write succeeds and the type in it is
        // passed over.
        ASSERT_EQ(send(write.method, system, write.body).status, 200) << write.body;
        EXPECT_EQ(json(send("GET", system))["@odata.type"], type) << write.body;
    }
    // The last write tried to remove the type and set a name together. The name was taken, so only
    // the type is ignored and not the whole body.
    EXPECT_EQ(json(send("GET", system))["Name"].asString(), "patched");
    // a resource the service gave no type takes the client's
    ASSERT_EQ(send("PUT", "/redfish/v1/Things/7", R"({"@odata.type": "#T.v1.T"})").status, 201);
    // This PUT leaves the type out. The one the client gave at creation is now the stored type and
    // is kept like one of the service's own.
    ASSERT_EQ(send("PUT", "/redfish/v1/Things/7", R"({"Name": "seven"})").status, 200);
    EXPECT_EQ(json(send("GET", "/redfish/v1/Things/7"))["@odata.type"].asString(), "#T.v1.T");
}

TEST_F(RedfishModelTest, DeletingTakesWhatLiesBelowAndItsListing) {
    // Replaces the resources given at set-up. A null takes a default resource away, here
    // Managers/1, so its collection lists nothing.
    emulator().apply(bmxemu::parseScenarioText(R"({"redfish": {"resources": {
        "/redfish/v1/Things": {"Members": []},
        "/redfish/v1/Things/1": {"Name": "one"},
        "/redfish/v1/Things/1/Parts": {"Members": []},
        "/redfish/v1/Things/1/Parts/a": {"Name": "a"},
        "/redfish/v1/Managers/1": null}}})"));
    // A collection lists only what lies directly in it, here the one part "a".
    EXPECT_EQ(memberIds(json(send("GET", "/redfish/v1/Things/1/Parts"))),
              "/redfish/v1/Things/1/Parts/a 1");
    EXPECT_EQ(memberIds(json(send("GET", "/redfish/v1/Managers"))), "0");
    EXPECT_EQ(send("DELETE", "/redfish/v1/Things/1").status, 204);
    // The part was never deleted by name. It went with Things/1, above it in the path.
    EXPECT_EQ(send("GET", "/redfish/v1/Things/1/Parts/a").status, 404);
    // Only the entry is gone; the collection itself still answers.
    EXPECT_EQ(memberIds(json(send("GET", "/redfish/v1/Things"))), "0");
    // a new scenario part starts again from the defaults
    emulator().apply(bmxemu::parseScenarioText(R"({"redfish": {"resources": {}}})"));
    // The null for Managers/1 belonged to the earlier scenario part, so the default is back.
    // Things is no default and is gone.
    EXPECT_EQ(send("GET", "/redfish/v1/Managers/1").status, 200);
    EXPECT_EQ(send("GET", "/redfish/v1/Things").status, 404);
}

TEST_F(RedfishModelTest, FaultRulesAnswerRequestsByMethodAndPath) {
    // Methods and paths match without regard to case or a trailing slash. A path ending in a star
    // covers what begins with it, and a rule without a path matches its method anywhere.
    emulator().apply(bmxemu::parseScenarioText(R"({"faults": [
        {"on": "request", "method": "patch", "path": "/redfish/v1/Systems/1/", "answer": "status",
         "status": 503, "body": {"error": "busy"}},
        {"on": "request", "path": "/redfish/v1/Managers*", "skip": 1, "times": 2,
         "answer": "drop"},
        {"on": "request", "method": "GET", "path": "/redfish/v1/Systems", "answer": "chunked",
         "chunks": [5, 3], "times": 0},
        {"on": "request", "method": "PUT", "answer": "short", "bytes": 4},
        {"on": "request", "method": "DELETE", "answer": "delay", "ms": 20},
        {"on": "request", "method": "POST", "answer": "corrupt"},
        {"on": "request", "method": "GET", "path": "/redfish/v1", "answer": "endless-header"}]})"));
    const RedfishAnswer refused = send("PATCH", "/redfish/v1/Systems/1", R"({"Name": "z"})");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(json(refused), json(R"({"error": "busy"})"));
    // A "status" fault answers in place of the model, so the patch it refused was not carried out.
    EXPECT_NE(json(send("GET", "/redfish/v1/Systems/1"))["Name"].asString(), "z");
    // skip one, drop two, then let through
    EXPECT_FALSE(send("GET", "/redfish/v1/Managers").delivery.drop);
    // The star rule counts each request it matches, whatever the method or the path below
    // Managers: the first is skipped, this one and the next are dropped, and the fourth goes
    // through because "times" is used up.
    EXPECT_TRUE(send("PATCH", "/redfish/v1/Managers/1", R"({"Name": "m"})").delivery.drop);
    EXPECT_TRUE(send("GET", "/redfish/v1/Managers/1").delivery.drop);
    const RedfishAnswer through = send("GET", "/redfish/v1/Managers/1");
    EXPECT_FALSE(through.delivery.drop);
    EXPECT_EQ(json(through)["Name"].asString(), "Manager");  // the dropped patch changed nothing
    // The model only notes in delivery how the answer should travel. Cutting, delaying or chunking
    // it is the work of the face that sends it.
    EXPECT_EQ(send("GET", "/redfish/v1/Systems/").delivery.chunks, (std::vector<int64_t>{5, 3}));
    EXPECT_EQ(send("PUT", "/redfish/v1/Things/5", "{}").delivery.shortBytes, 4);
    EXPECT_EQ(send("GET", "/redfish/v1/Things/5").status, 200);  // done, only cut on the wire
    // Delayed but carried out, so Things/5 is gone and the POST below is given number 2, one above
    // the remaining Things/1.
    EXPECT_EQ(send("DELETE", "/redfish/v1/Things/5").delivery.delayMs, 20);
    const RedfishAnswer damaged = send("POST", "/redfish/v1/Things", R"({"Name": "long enough"})");
    Json::Value ignored;
    EXPECT_EQ(damaged.status, 201);
    EXPECT_FALSE(bmxemu::parseJson(damaged.body, ignored));
    // The damaged body is as long as the stored resource written out, so it was altered in place
    // and not cut.
    EXPECT_EQ(damaged.body.size(),
              bmxemu::jsonText(json(send("GET", "/redfish/v1/Things/2"))).size());
    const RedfishAnswer filled = send("GET", "/redfish/v1");
    ASSERT_FALSE(filled.headers.empty());
    // 1048576 is 1024 times 1024, so the first header's value alone is one mebibyte.
    EXPECT_EQ(filled.headers.front().second.size(), 1048576u);

    // Each text breaks one rule: a number the answer needs is missing, or it lies out of range, as
    // status 99, a chunk of 0 or a negative delay. 86400001 ms is one more than a day of 24 * 3600
    // * 1000 ms. Others pair an event with an answer it does not take, and the last three have a
    // path without its leading slash, a resource that is no object and an unknown member name.
    const char* refusedRules[] = {
        R"({"faults": [{"on": "request", "answer": "status"}]})",
        R"({"faults": [{"on": "request", "answer": "status", "status": 99}]})",
        R"({"faults": [{"on": "request", "answer": "chunked"}]})",
        R"({"faults": [{"on": "request", "answer": "chunked", "chunks": [0]}]})",
        R"({"faults": [{"on": "request", "answer": "short"}]})",
        R"({"faults": [{"on": "request", "answer": "delay", "ms": 86400001}]})",
        R"({"faults": [{"on": "request", "answer": "delay", "ms": -1}]})",
        R"({"faults": [{"on": "write", "answer": "drop", "user": "admin"}]})",
        R"({"faults": [{"on": "request", "answer": "busy"}]})",
        R"({"faults": [{"on": "write", "answer": "delay"}]})",
        R"({"redfish": {"resources": {"redfish/v1": {}}}})",
        R"({"redfish": {"resources": {"/redfish/v1": []}}})",
        R"({"redfish": {"resource": {}}})",
    };
    for (const char* scenario : refusedRules) {
        // Each must surface as std::invalid_argument, so that a mistyped scenario stops a test
        // instead of being ignored.
        EXPECT_THROW(emulator().apply(bmxemu::parseScenarioText(scenario)), std::invalid_argument)
            << scenario;
    }
}

TEST_F(RedfishModelTest, JournalHoldsEachRequestWithItsAnswer) {
    emulator().apply(bmxemu::parseScenarioText(
        R"({"faults": [{"on": "request", "method": "DELETE", "answer": "drop"}]})"));
    send("PATCH", "/redfish/v1/Systems/1?x=1", R"({"Name": "j"})",
         {{"If-Match", "*"}, {"OData-Version", "4.0"}});
    send("DELETE", "/redfish/v1/Systems/1");
    // Two bytes that are not valid UTF-8 and so cannot stand as text in a JSON journal. The length
    // is given because the bytes are data, not a string to be measured.
    send("PUT", "/redfish/v1/Things/2", std::string("\xff\xfe", 2));
    const std::vector<Json::Value> requests = journal("request");
    // The login is not among them: the fixture's journal() starts after it.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["face"].asString(), "test");
    EXPECT_EQ(requests[0]["method"].asString(), "PATCH");
    // The path is journaled with its query, just as it was sent, although the query plays no part
    // in finding the resource.
    EXPECT_EQ(requests[0]["path"].asString(), "/redfish/v1/Systems/1?x=1");
    // These are the two headers the test gave and the two send() added. JSON objects compare
    // without regard to order.
    EXPECT_EQ(requests[0]["headers"],
              json(R"({"If-Match": "*", "OData-Version": "4.0", "X-Auth-Token": ")" + m_token +
                   R"(", "Content-Type": "application/json"})"));
    EXPECT_EQ(json(requests[0]["body"].asString()), json(R"({"Name": "j"})"));
    EXPECT_EQ(requests[0]["status"].asInt(), 200);
    EXPECT_EQ(requests[1]["fault"].asString(), "drop");
    // A dropped request gets no answer, so its status is 0 rather than a code the client never
    // received.
    EXPECT_EQ(requests[1]["status"].asInt(), 0);
    // The two bytes in base64, under a member of their own. A body that is text goes under "body",
    // as in the first entry.
    EXPECT_EQ(requests[2]["bodyBase64"].asString(), "//4=");
    EXPECT_EQ(requests[2]["status"].asInt(), 400);

    emulator().apply(bmxemu::parseScenarioText(R"({"journal": {"bodies": false}})"));
    send("PATCH", "/redfish/v1/Systems/1", R"({"Name": "k"})");
    ASSERT_FALSE(journal("request").empty());
    const Json::Value last = journal("request").back();
    EXPECT_FALSE(last.isMember("body"));
    // Without bodies the journal keeps the size: {"Name": "k"} is 13 characters, the space
    // included.
    EXPECT_EQ(last["length"].asInt(), 13);
}

TEST_F(RedfishModelTest, RoutesTakeTheirRequestsBeforeTheStore) {
    // The braces stand for one path segment, here the system's number. The handler fills in the
    // answer itself and may also write to the store, which is how an action leaves something
    // behind.
    emulator().model().registerRoute(
        "POST", "/redfish/v1/Systems/{}/Actions/Reset",
        [](bmxemu::CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
            answer.status = 202;
            answer.body = request.target;
            model.redfish().put("/redfish/v1/Systems/1/ResetCount", Json::Value(Json::objectValue));
        });
    // Routes match as the store does, without regard to case or a trailing slash.
    const RedfishAnswer reset = send("POST", "/redfish/v1/systems/1/actions/reset/", "{}");
    EXPECT_EQ(reset.status, 202);
    // Proves that the handler's write reached the store, where an ordinary GET finds it.
    EXPECT_EQ(send("GET", "/redfish/v1/Systems/1/ResetCount").status, 200);
    // One segment short of the route, so the handler is not called and the store answers that
    // there is no such resource.
    EXPECT_EQ(send("POST", "/redfish/v1/Systems/1/Actions", "{}").status, 404);
}

TEST_F(RedfishModelTest, NamespacesAreServedOnlyForARegisteredProvider) {
    // The namespace root is in lower case with a trailing slash here. Requests further down spell
    // it in other ways and must still reach it.
    const std::string root = "/redfish/v1/systems/1/kxorq/";
    const std::string page = root + "settings/";
    // no provider: the agent's and the external manager's namespaces are missing
    for (const std::string& path : {root, page,
                                    std::string("/redfish/v1/systems/1/kxserversettings/"
                                                "firmwaredriverbaselinesettings/")}) {
        const RedfishAnswer missing = send("GET", path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(json(missing)["error"]["@Message.ExtendedInfo"][0]["MessageId"].asString(),
                  "Base.1.8.ResourceMissingAtURI");
    }
    // Elsewhere a PUT creates what is missing, as with Things/7. Under a namespace without a
    // provider it may not.
    EXPECT_EQ(send("PUT", page, R"({"Mode": "ondemand"})").status, 404);

    const RedfishAnswer provider =
        send("POST", "/redfish/v1/Providers/",
             R"({"Name": "ORQ", "Resources": [{"href": ")" + root + R"(", "Type": "x"}]})");
    ASSERT_EQ(provider.status, 201);
    // registered, never written: no content
    const RedfishAnswer empty = send("GET", page);
    // 204 tells an empty page of a registered namespace from the 404 of one that nobody provides.
    EXPECT_EQ(empty.status, 204);
    EXPECT_TRUE(empty.body.empty());
    // the external manager's namespace still has no provider
    EXPECT_EQ(send("GET", "/redfish/v1/systems/1/kxserversettings/").status, 404);

    // The first write creates the page, hence 201 although the GET before it did not fail.
    const RedfishAnswer put = send("PUT", page, R"({"Mode": "ondemand"})");
    EXPECT_EQ(put.status, 201);
    const RedfishAnswer read = send("GET", "/REDFISH/V1/Systems/1/KxOrq/Settings");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(json(read)["Mode"].asString(), "ondemand");
    // the tag follows the content
    const RedfishAnswer patched = send("PATCH", page, R"({"Mode": "autostage"})");
    EXPECT_EQ(patched.status, 200);
    // A changed body must give a new tag, and the next GET must repeat it, or a client could not
    // tell that its copy is out of date.
    EXPECT_NE(etag(patched), etag(read));
    EXPECT_EQ(etag(send("GET", page)), etag(patched));

    // a second provider of the same root is refused
    const std::string body =
        R"({"Name": "ORQ", "Resources": [{"href": "/REDFISH/V1/systems/1/kxorq"}]})";
    // The root in this body has another case and no trailing slash. It still counts as the same
    // root, so the second registration is refused.
    const RedfishAnswer twice = send("POST", "/redfish/v1/Providers/", body);
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(json(twice)["error"]["@Message.ExtendedInfo"][0]["MessageId"].asString(),
              "Base.1.8.ResourceAlreadyExists");
    // The refused registration left no entry: only the first provider is listed.
    EXPECT_EQ(memberIds(json(send("GET", "/redfish/v1/Providers"))), "/redfish/v1/Providers/1 1");

    // the provider gone, its namespace goes with it, and a new one starts empty
    EXPECT_EQ(send("DELETE", bmxemu::headerValue(provider.headers, "Location")).status, 204);
    EXPECT_EQ(send("GET", page).status, 404);
    // The very body refused above is accepted now, because deleting the provider freed the root.
    ASSERT_EQ(send("POST", "/redfish/v1/Providers/", body).status, 201);
    // Empty again and not "autostage": the old pages were removed with the provider, not just
    // hidden.
    EXPECT_EQ(send("GET", page).status, 204);
}

// a registered root is typed as its provider's entry names it, from its
// first write on; the pages below it and a root of an untyped entry are not
TEST_F(RedfishModelTest, ARegisteredRootTakesItsProvidersType) {
    const std::string root = "/redfish/v1/systems/1/kxorq/";
    const std::string other = "/redfish/v1/systems/1/kxserversettings/";
    // One provider registers two roots. Only the first entry has a Type, so the second shows what
    // happens without one.
    ASSERT_EQ(send("POST", "/redfish/v1/Providers/",
                   R"({"Name": "ORQ", "Resources": [{"href": ")" + root +
                       R"(", "Type": "ORQ.v6_2_1"}, {"href": ")" + other + R"("}]})")
                  .status,
              201);
    // The first body names no type and the second names a different one. Both must end up with the
    // provider's.
    for (const char* body :
         {R"({"Mode": "ondemand"})", R"({"Mode": "autostage", "@odata.type": "#X.v1.X"})"}) {
        // The first PUT creates the root and the second replaces it, so any status from 200 to 299
        // will do; 201 / 100 and 200 / 100 are both 2.
        ASSERT_EQ(send("PUT", "/REDFISH/V1/Systems/1/kxorq", body).status / 100, 2) << body;
        const Json::Value stored = json(send("GET", root));
        // Built from the entry's Type: "ORQ.v6_2_1" gets a leading "#" and its first part again at
        // the end.
        EXPECT_EQ(stored["@odata.type"].asString(), "#ORQ.v6_2_1.ORQ") << body;
    }
    // Only the type of the second body was overruled; its other content is stored.
    EXPECT_EQ(json(send("GET", root))["Mode"].asString(), "autostage");
    ASSERT_EQ(send("PUT", root + "settings/", R"({"Mode": "ondemand"})").status, 201);
    // The type belongs to the root alone, so a page below it has none unless a client gives one.
    EXPECT_FALSE(json(send("GET", root + "settings")).isMember("@odata.type"));
    ASSERT_EQ(send("PUT", other, R"({"Name": "s"})").status, 201);
    EXPECT_FALSE(json(send("GET", other)).isMember("@odata.type"));
}

TEST_F(RedfishModelTest, RegistryAndSchemaStoresKeepWhatTheyGetUngzipped) {
    // {"Id": "r"}, gzip-compressed
    const std::string compressed(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xab\x56\xf2\x4c\x51\xb2\x52\x50"
        "\x2a\x52\xaa\x05\x00\xfb\x1f\xf6\x33\x0b\x00\x00\x00",
        31);
    // Both headers are given here. send() adds a Content-Type only when it is missing, so the list
    // arrives unchanged.
    const bmxemu::HeaderList gzip{{"Content-Encoding", "gzip"},
                                  {"Content-Type", "application/json"}};
    for (const std::string path : {"/redfish/v1/registrystore/registries/en/orqreg.v6_2_1.orqreg/",
                                   "/redfish/v1/schemastore/jp/ORQ.v6_2_1.json/"}) {
        EXPECT_EQ(send("PUT", path, compressed, gzip).status, 201) << path;
        const RedfishAnswer read = send("GET", path);
        EXPECT_EQ(read.status, 200);
        // The store keeps the unpacked document, so a reader gets plain JSON and needs to know
        // nothing of the compression.
        EXPECT_EQ(json(read)["Id"], "r") << path;
        // a body its face un-gzipped already is taken as it stands
        EXPECT_EQ(send("PUT", path, R"({"Id": "s"})", gzip).status, 200);
        // The header says gzip but the body is plain JSON. It is judged by its content, so the
        // write succeeds.
        EXPECT_EQ(json(send("GET", path))["Id"], "s");
        // a broken stream is refused and nothing changes
        EXPECT_EQ(send("PUT", path, compressed.substr(0, 20), gzip).status, 400);
        // The first 20 of the 31 bytes do not make a complete stream. The refusal comes before
        // anything is stored, so "s" is still there.
        EXPECT_EQ(json(send("GET", path))["Id"], "s");
    }
}

TEST_F(RedfishModelTest, VirtualMediaDevicesTakeAndEjectImagesUpToTheConnections) {
    // One path has a trailing slash and the other none; the devices answer under both spellings.
    const std::string floppy = "/redfish/v1/Managers/1/VirtualMedia/1";
    const std::string dvd = "/redfish/v1/Managers/1/VirtualMedia/2/";
    EXPECT_EQ(json(send("GET", "/redfish/v1/Managers/1"))["VirtualMedia"]["@odata.id"],
              "/redfish/v1/Managers/1/VirtualMedia");
    EXPECT_EQ(memberIds(json(send("GET", "/redfish/v1/Managers/1/VirtualMedia"))),
              floppy + " /redfish/v1/Managers/1/VirtualMedia/2 2");
    EXPECT_EQ(json(send("GET", dvd))["MediaTypes"][1], "DVD");

    const RedfishAnswer inserted = send("PATCH", dvd, R"({"Image": "http://h/a.iso"})");
    EXPECT_EQ(inserted.status, 200);
    // The client sent only the image. The model works out Inserted from it and returns the
    // resource as it now stands.
    EXPECT_EQ(json(inserted)["Inserted"], true);
    EXPECT_EQ(etag(inserted), etag(send("GET", dvd)));
    // Lowers the limit while the DVD device holds an image. The image survives this apply(), so
    // the single connection is already taken.
    emulator().apply(bmxemu::parseScenarioText(R"({"virtualMedia": {"connections": 1}})"));
    // all connections in use: refused, nothing changes
    const RedfishAnswer busy = send("PATCH", floppy, R"({"Image": "http://h/b.img"})");
    EXPECT_EQ(busy.status, 400);
    EXPECT_NE(busy.body.find("Maximum number of connections are already established"),
              std::string::npos);
    // The refused image left no trace on the floppy device.
    EXPECT_EQ(json(send("GET", floppy))["Inserted"], false);
    // the device that holds one may change it
    EXPECT_EQ(send("PATCH", dvd, R"({"Image": "http://h/c.iso"})").status, 200);
    // On these devices null ejects and the member stays, with the value null. In the store's own
    // resources a null removes the member.
    const Json::Value ejected = json(send("PATCH", dvd, R"({"Image": null})"));
    EXPECT_TRUE(ejected.isMember("Image") && ejected["Image"].isNull());
    EXPECT_EQ(ejected["Inserted"], false);
    // The request refused before now succeeds, since the eject gave the connection back.
    EXPECT_EQ(send("PATCH", floppy, R"({"Image": "http://h/b.img"})").status, 200);
    // 9 lies outside the range the model accepts for this setting.
    EXPECT_THROW(
        emulator().apply(bmxemu::parseScenarioText(R"({"virtualMedia": {"connections": 9}})")),
        std::invalid_argument);
}

TEST_F(RedfishModelTest, TheHostSeesTheDvdDeviceAsACdromDriveWhileItHoldsAnImage) {
    const std::string dvd = "/redfish/v1/Managers/1/VirtualMedia/2";
    const QString info = QStringLiteral("/proc/sys/dev/cdrom/info");
    // a drive of the host's own stays, behind the newer one
    writeFile(info,
              "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr1\n"
              "drive speed:\t\t24\n");
    ASSERT_EQ(send("PATCH", dvd, R"({"Image": "http://h/a.iso"})").status, 200);
    // Each drive is a tab-separated column of the "drive name" row. The new sr0 goes in front of
    // sr1, and the other rows stay as they were.
    EXPECT_EQ(readFile(info), QByteArray("CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n"
                                         "drive name:\t\tsr0\tsr1\ndrive speed:\t\t24\n"));
    // SCSI identification texts have fixed widths, padded with spaces: 8 characters for the vendor
    // and 16 for the model. Code that reads them has to cope with the padding.
    EXPECT_EQ(readFile(QStringLiteral("/sys/block/sr0/device/vendor")), QByteArray("KDX     \n"));
    EXPECT_EQ(readFile(QStringLiteral("/sys/block/sr0/device/model")),
              QByteArray("Virtual DVD-ROM \n"));
    // changing the image changes no drive; an eject takes it away
    ASSERT_EQ(send("PATCH", dvd, R"({"Image": "http://h/b.iso"})").status, 200);
    // The second image replaced the first in the same drive; an extra column would make this 2.
    EXPECT_EQ(readFile(info).count("sr0"), 1);
    ASSERT_EQ(send("PATCH", dvd, R"({"Image": null})").status, 200);
    // The host's own drive is back as the only column, so the eject removed just what the
    // insertion had added.
    EXPECT_TRUE(readFile(info).contains("drive name:\t\tsr1\n"));
    EXPECT_FALSE(exists(QStringLiteral("/sys/block/sr0")));

    // another drive name, or none: then nothing appears; the floppy never shows one
    emulator().apply(bmxemu::parseScenarioText(R"({"virtualMedia": {"hostDrive": ""}})"));
    // With the file out of the way, its absence further down shows that the two insertions wrote
    // nothing.
    QFile::remove(rooted(info));
    ASSERT_EQ(send("PATCH", dvd, R"({"Image": "http://h/a.iso"})").status, 200);
    ASSERT_EQ(
        send("PATCH", "/redfish/v1/Managers/1/VirtualMedia/1", R"({"Image": "http://h/a.img"})")
            .status,
        200);
    EXPECT_FALSE(exists(info));
    // The drive name becomes part of a path under /sys/block, so one that climbs out of that
    // directory is refused.
    EXPECT_THROW(
        emulator().apply(bmxemu::parseScenarioText(R"({"virtualMedia": {"hostDrive": "../x"}})")),
        std::invalid_argument);
}

TEST_F(RedfishModelTest, TheHostSeesTheFloppyDeviceAsUsbStorageWhileItHoldsAnImage) {
    const std::string floppy = "/redfish/v1/Managers/1/VirtualMedia/1";
    const QString table = QStringLiteral("/var/lib/fake-mount/table");
    // A mount of the host's own, which has to come through the insertion and the eject unchanged.
    writeFile(table, "/dev/sda1 on / type ext4 (rw)\n");
    emulator().apply(bmxemu::parseScenarioText(
        R"({"virtualMedia": {"floppyMountPoint": "/media/usbf", "floppyFiles": {"a.sig": "s"}}})"));
    ASSERT_EQ(send("PATCH", floppy, R"({"Image": "http://h/a.img"})").status, 200);
    // The floppy appears as one more row of the mount table, read-only, at the mount point the
    // scenario gave.
    EXPECT_EQ(readFile(table),
              QByteArray("/dev/sda1 on / type ext4 (rw)\n/dev/sdu on /media/usbf type vfat "
                         "(ro,usb)\n"));
    EXPECT_EQ(readFile(QStringLiteral("/media/usbf/a.sig")), QByteArray("s"));
    // another image shows the same mount once; an eject takes it away
    ASSERT_EQ(send("PATCH", floppy, R"({"Image": "http://h/b.img"})").status, 200);
    // A changed image keeps the mount; a second row would name the mount point again.
    EXPECT_EQ(readFile(table).count("usbf"), 1);
    ASSERT_EQ(send("PATCH", floppy, R"({"Image": null})").status, 200);
    // Both traces go with the eject: the row in the table, and below it the mount directory with
    // its files.
    EXPECT_EQ(readFile(table), QByteArray("/dev/sda1 on / type ext4 (rw)\n"));
    EXPECT_FALSE(exists(QStringLiteral("/media/usbf")));
    // A mount point must be an absolute path, a file name may not lead out of the mount directory,
    // and a file's content must be text.
    for (const char* wrong : {R"({"floppyMountPoint": "rel"})", R"({"floppyFiles": {"../x": "s"}})",
                              R"({"floppyFiles": {"x": 1}})"}) {
        EXPECT_THROW(emulator().apply(bmxemu::parseScenarioText(
                         std::string(R"({"virtualMedia": )") + wrong + "}")),
                     std::invalid_argument)
            << wrong;
    }
}

TEST_F(RedfishModelTest, ManagersFactsFollowTheModelUnlessTheScenarioWordsThem) {
    // the controller's own manager entry, its clock and its security state
    EXPECT_EQ(json(send("GET", "/redfish/v1/"))["Oem"]["Kdx"]["Manager"][0]["ManagerType"], "BMX");
    const std::string now =
        json(send("GET", "/redfish/v1/Managers/1/DateTime/"))["DateTime"].asString();
    // A UTC time to the second, as in 2026-01-02T03:04:05Z: 10 characters of date, the T, 8 of
    // time and the Z make 20.
    ASSERT_EQ(now.size(), 20u) << now;
    EXPECT_EQ(now.back(), 'Z');
    // The security state is a number in the scenario and a word in the Redfish answer.
    const struct {
        int state;
        const char* word;
    } rows[] = {{3, "Production"}, {4, "HighSecurity"}, {5, "FIPS"}, {6, "CNSA"}};
    for (const auto& row : rows) {
        // Applied to the running emulator, so the word must be worked out at each GET and not
        // fixed when it starts.
        emulator().apply(bmxemu::parseScenarioText(R"({"controller": {"securityState": )" +
                                                   std::to_string(row.state) + "}}"));
        EXPECT_EQ(json(send("GET", "/redfish/v1/Managers/1/SecurityService"))["SecurityState"],
                  row.word);
    }
    const Json::Value flags =
        json(send("GET", "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/"));
    // Both are off unless something turns them on; no scenario in this test has done so.
    EXPECT_EQ(flags["CertificateLoginEnabled"], false);
    EXPECT_EQ(flags["StrictCACModeEnabled"], false);
    // worded by the scenario
    emulator().apply(bmxemu::parseScenarioText(
        R"({"redfish": {"resources": {"/redfish/v1/Managers/1/SecurityService":
               {"SecurityState": "SecureStandard"},
             "/redfish/v1/Managers/1/DateTime": {"DateTime": "2026-01-02T03:04:05Z"}}}})"));
    // The loop left the state at 6, "CNSA". The scenario's own wording for the resource wins over
    // the value from the model.
    EXPECT_EQ(json(send("GET", "/redfish/v1/Managers/1/SecurityService"))["SecurityState"],
              "SecureStandard");
    // The clock stands still once the scenario words it, which gives a test a fixed time to
    // compare with.
    EXPECT_EQ(json(send("GET", "/redfish/v1/Managers/1/DateTime"))["DateTime"],
              "2026-01-02T03:04:05Z");
}

TEST_F(RedfishModelTest, TaskQueueIsCountedAndExpandsItsMembers) {
    const std::string queue = "/redfish/v1/UpdateService/UpdateTaskQueue";
    // The queue exists from the start and is empty, under any case and with a trailing slash.
    EXPECT_EQ(memberIds(json(send("GET", "/redfish/v1/updateService/updatetaskqueue/"))), "0");
    ASSERT_EQ(send("POST", queue, R"({"Id": "1", "Name": "fw", "State": "Pending"})").status, 201);
    ASSERT_EQ(send("POST", queue, R"({"Id": "2", "Name": "drv", "State": "Complete"})").status,
              201);
    const Json::Value listed = json(send("GET", queue));
    // Without a query the listing holds links in the order of creation.
    EXPECT_EQ(memberIds(listed), queue + "/1 " + queue + "/2 2");
    // the same resource with its members whole
    const Json::Value expanded = json(send("GET", queue + "/?$expand=."));
    EXPECT_EQ(expanded["Members@odata.count"], 2);
    // Checked before the members are indexed. JsonCpp gives null for an element that is not there,
    // which would blur the cause of a failure.
    ASSERT_EQ(expanded["Members"].size(), 2u);
    // State and Name belong to the tasks themselves, so finding them here shows that whole
    // resources took the place of the links.
    EXPECT_EQ(expanded["Members"][0]["State"], "Pending");
    EXPECT_EQ(expanded["Members"][1]["Name"], "drv");
}
