// Discovery and health as the route table serves them: without a token, the discovery documents
// in the shapes RFC 7643 requires, stating what this gateway really does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "handlers/handlers.hpp"
#include "handlers/routes.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::handlers {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// What the gateway must build from the headers Get sends: the scheme from X-Forwarded-Proto and
// the name from Host.
constexpr const char* kBase = "https://scim.example.com";

// Sends requests through the real route table, so a route that is missing or that demands a token
// fails here too. The harness is declared before the router because the constructor registers
// routes on the harness's services; it is therefore also destroyed after the router.
class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() { AddRoutes(router_, harness_.services); }

  // Without a token, from the TLS proxy on loopback.
  Response Get(const std::string& path) {
    Request request = MakeRequest("GET", path, "",
                                  {{"Host", "scim.example.com"}, {"X-Forwarded-Proto", "https"}});
    Response response;
    router_.Serve(response, request);
    return response;
  }

  // Fetches a document and checks status and content type on the way. These are EXPECTs, so the
  // function goes on after a failure, and parsing is told not to throw: a body that is not JSON
  // becomes a discarded value that fails the caller's comparisons.
  Json GetJson(const std::string& path) {
    const Response response = Get(path);
    EXPECT_EQ(response.status, 200) << path << ": " << response.body;
    EXPECT_EQ(platform::http::FirstHeader(response.headers, "Content-Type"),
              "application/scim+json");
    return Json::parse(response.body, nullptr, false);
  }

  Harness harness_;
  platform::http::Router router_;
};

// The members RFC 7643 requires of a resource, by dotted path, with their JSON type.
struct Required {
  // Names joined by dots, outermost first, such as "meta.location".
  std::string path;
  Json::value_t type;
};

// Walks each dotted path down from the document. A missing member ends this call, leaving the rest
// of the list unchecked, but not the calling test; a wrong type is recorded and the walk goes on.
void ExpectMembers(const Json& document, const std::vector<Required>& required) {
  for (const Required& member : required) {
    const Json* value = &document;
    std::string rest = member.path;
    while (value != nullptr && !rest.empty()) {
      // Takes the part before the first dot and keeps what follows. "bulk.maxOperations" gives
      // "bulk" with "maxOperations" left, then "maxOperations" with nothing left, which ends the
      // loop.
      const std::string name = rest.substr(0, rest.find('.'));
      rest = rest.find('.') == std::string::npos ? "" : rest.substr(rest.find('.') + 1);
      auto found = value->is_object() ? value->find(name) : value->end();
      // A value that is not an object has no members to look up, so it counts as missing just like
      // an absent name.
      value = value->is_object() && found != value->end() ? &*found : nullptr;
    }
    ASSERT_NE(value, nullptr) << member.path << " missing in " << document.dump();
    // Integers may come out unsigned; both are numbers here.
    const bool number = member.type == Json::value_t::number_integer && value->is_number_integer();
    EXPECT_TRUE(number || value->type() == member.type) << member.path << " in " << document.dump();
  }
}

const std::vector<Required> kResourceMembers{{"schemas", Json::value_t::array},
                                             {"meta.resourceType", Json::value_t::string},
                                             {"meta.location", Json::value_t::string}};

// caseExact is not in this list because it depends on the attribute's type; the schema test checks
// it separately.
const std::vector<Required> kAttributeMembers{
    {"name", Json::value_t::string},         {"type", Json::value_t::string},
    {"multiValued", Json::value_t::boolean}, {"description", Json::value_t::string},
    {"required", Json::value_t::boolean},    {"mutability", Json::value_t::string},
    {"returned", Json::value_t::string},     {"uniqueness", Json::value_t::string}};

TEST_F(DiscoveryTest, ServiceProviderConfigStatesWhatTheGatewayDoes) {
  const Json config = GetJson("/scim/v2/ServiceProviderConfig");
  ExpectMembers(config, kResourceMembers);
  // The limits for bulk must be present even though bulk is reported as unsupported further down.
  ExpectMembers(config, {{"patch.supported", Json::value_t::boolean},
                         {"bulk.supported", Json::value_t::boolean},
                         {"bulk.maxOperations", Json::value_t::number_integer},
                         {"bulk.maxPayloadSize", Json::value_t::number_integer},
                         {"filter.supported", Json::value_t::boolean},
                         {"filter.maxResults", Json::value_t::number_integer},
                         {"changePassword.supported", Json::value_t::boolean},
                         {"sort.supported", Json::value_t::boolean},
                         {"etag.supported", Json::value_t::boolean},
                         {"authenticationSchemes", Json::value_t::array}});
  EXPECT_EQ(config["schemas"],
            Json::array({"urn:ietf:params:scim:schemas:core:2.0:ServiceProviderConfig"}));
  EXPECT_EQ(config["patch"]["supported"], true);
  // Compared with the gateway's own constant, so the document must change along with the limit.
  // Comparing the whole object also rules out extra members.
  EXPECT_EQ(config["filter"], (Json{{"supported", true}, {"maxResults", kMaxResults}}));
  for (const char* unsupported : {"bulk", "sort", "changePassword", "etag"}) {
    EXPECT_EQ(config[unsupported]["supported"], false) << unsupported;
  }
  // ASSERT, because the next line takes element 0, which must exist.
  ASSERT_EQ(config["authenticationSchemes"].size(), 1u);
  const Json& scheme = config["authenticationSchemes"][0];
  ExpectMembers(scheme, {{"type", Json::value_t::string},
                         {"name", Json::value_t::string},
                         {"description", Json::value_t::string}});
  EXPECT_EQ(scheme["type"], "oauthbearertoken");
  EXPECT_EQ(scheme["primary"], true);
  EXPECT_EQ(config["meta"],
            (Json{{"resourceType", "ServiceProviderConfig"},
                  {"location", std::string(kBase) + "/scim/v2/ServiceProviderConfig"}}));
}

TEST_F(DiscoveryTest, ResourceTypesListUsersAndGroupsAndServeEachByName) {
  const Json list = GetJson("/scim/v2/ResourceTypes");
  EXPECT_EQ(list["schemas"], Json::array({"urn:ietf:params:scim:api:messages:2.0:ListResponse"}));
  EXPECT_EQ(list["totalResults"], 2);
  ASSERT_EQ(list["Resources"].size(), 2u);
  // Keyed by name, so the test does not depend on the order in which the gateway lists the types.
  const std::map<std::string, std::pair<std::string, std::string>> expected{
      {"User", {"/Users", "urn:ietf:params:scim:schemas:core:2.0:User"}},
      {"Group", {"/Groups", "urn:ietf:params:scim:schemas:core:2.0:Group"}}};
  std::set<std::string> names;
  for (const Json& type : list["Resources"]) {
    ExpectMembers(type, kResourceMembers);
    ExpectMembers(type, {{"name", Json::value_t::string},
                         {"endpoint", Json::value_t::string},
                         {"schema", Json::value_t::string}});
    const std::string name = type.value("name", "");
    names.insert(name);
    // Must stop the test here: expected.at throws for a name it does not hold.
    ASSERT_TRUE(expected.contains(name)) << name;
    EXPECT_EQ(type["endpoint"], expected.at(name).first);
    EXPECT_EQ(type["schema"], expected.at(name).second);
    EXPECT_EQ(type["schemas"], Json::array({"urn:ietf:params:scim:schemas:core:2.0:ResourceType"}));
    EXPECT_EQ(type["meta"]["resourceType"], "ResourceType");
    EXPECT_EQ(type["meta"]["location"], std::string(kBase) + "/scim/v2/ResourceTypes/" + name);
    // The document served under the type's own name has to equal its entry in the list,
    // meta.location included.
    EXPECT_EQ(GetJson("/scim/v2/ResourceTypes/" + name), type);
  }
  // Two entries with the same name would pass each check in the loop; only the set, which would
  // then hold one name, reveals them.
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(DiscoveryTest, SchemasDescribeExactlyTheAttributesServed) {
  const Json list = GetJson("/scim/v2/Schemas");
  EXPECT_EQ(list["totalResults"], 2);
  // Collects the schemas by id for the checks after the loop. A repeated id would overwrite its
  // twin and show up as a wrong size.
  std::map<std::string, Json> by_id;
  for (const Json& schema : list["Resources"]) {
    ExpectMembers(schema, kResourceMembers);
    ExpectMembers(schema, {{"id", Json::value_t::string}, {"attributes", Json::value_t::array}});
    EXPECT_EQ(schema["schemas"], Json::array({"urn:ietf:params:scim:schemas:core:2.0:Schema"}));
    const std::string id = schema.value("id", "");
    EXPECT_EQ(schema["meta"]["resourceType"], "Schema");
    EXPECT_EQ(schema["meta"]["location"], std::string(kBase) + "/scim/v2/Schemas/" + id);
    for (const Json& attribute : schema["attributes"]) {
      ExpectMembers(attribute, kAttributeMembers);
      // caseExact belongs to texts.
      EXPECT_EQ(attribute.contains("caseExact"), attribute["type"] == "string") << attribute;
    }
    // The id is a URN and goes into the path with its colons as they are.
    EXPECT_EQ(GetJson("/scim/v2/Schemas/" + id), schema);
    by_id[id] = schema;
  }
  // Guards the lookups below, where operator[] on the map would quietly insert a null document for
  // an id that was not served.
  ASSERT_EQ(by_id.size(), 2u);

  std::map<std::string, Json> user;
  for (const Json& attribute : by_id["urn:ietf:params:scim:schemas:core:2.0:User"]["attributes"]) {
    user[attribute["name"]] = attribute;
  }
  std::vector<std::string> names;
  for (const auto& [name, attribute] : user) names.push_back(name);
  // An exact set: an attribute added to or taken from the User schema fails here until the names
  // are changed too.
  EXPECT_THAT(names, UnorderedElementsAre("userName", "active", "displayName", "externalId"));
  EXPECT_EQ(user["userName"]["required"], true);
  EXPECT_EQ(user["userName"]["uniqueness"], "server");
  EXPECT_EQ(user["userName"]["mutability"], "immutable");  // neither a PATCH nor a PUT renames
  EXPECT_EQ(user["userName"]["caseExact"], false);         // names meet in any letter case
  EXPECT_EQ(user["userName"]["returned"], "always");       // every User answer carries it
  EXPECT_EQ(user["active"]["type"], "boolean");
  EXPECT_EQ(user["active"]["returned"], "default");  // every User answer carries it
  // The connector reports id, name and active only: the others come back only in the answer to
  // the request that sent them.
  for (const char* echoed : {"displayName", "externalId"}) {
    EXPECT_EQ(user[echoed]["returned"], "request") << echoed;
  }
  // Refers into by_id rather than copying, so the map must stay unchanged while this is in use.
  const Json& group = by_id["urn:ietf:params:scim:schemas:core:2.0:Group"]["attributes"];
  ASSERT_EQ(group.size(), 1u);
  EXPECT_EQ(group[0]["name"], "displayName");
}

// Names must match exactly. The plural "Users" and the lower-case "user" are unknown, and the
// enterprise extension has no schema document of its own here.
TEST_F(DiscoveryTest, UnknownNamesAnswer404AndEveryDiscoveryRequestIsLogged) {
  for (const std::string path :
       {"/scim/v2/ResourceTypes/Users", "/scim/v2/ResourceTypes/user",
        "/scim/v2/Schemas/urn:ietf:params:scim:schemas:core:2.0:Users",
        "/scim/v2/Schemas/urn:ietf:params:scim:schemas:extension:enterprise:2.0:User"}) {
    EXPECT_THAT(ExpectScimError(Get(path), 404), HasSubstr("No ")) << path;
  }
  const auto lines = harness_.lines();
  // Four requests, four lines: a 404 is logged like any other discovery request, once.
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) EXPECT_THAT(line, HasSubstr("msg=\"HTTP Request\""));
}

// A Host with a path in it cannot serve as the base of a URL. The document is still served with
// 200, but its meta keeps the resourceType alone instead of a location built from a bad host.
TEST_F(DiscoveryTest, WithoutAUsableHostTheDocumentsCarryNoLocation) {
  Request request =
      MakeRequest("GET", "/scim/v2/ServiceProviderConfig", "", {{"Host", "evil.example/x"}});
  Response response;
  router_.Serve(response, request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(Json::parse(response.body)["meta"], (Json{{"resourceType", "ServiceProviderConfig"}}));
}

// Probes come often, so neither route may write to the log. /healthz is answered as plain text,
// while /readyz follows the connector's health.
TEST_F(DiscoveryTest, HealthRoutesNeedNoTokenAndLogNothing) {
  const Response healthz = Get("/healthz");
  EXPECT_EQ(healthz.status, 200);
  EXPECT_EQ(healthz.body, "ok\n");
  EXPECT_THAT(platform::http::FirstHeader(healthz.headers, "Content-Type").value_or(""),
              HasSubstr("text/plain"));

  // Exactly one health call is expected, for the /readyz request below; a 200 from the connector
  // makes the gateway ready.
  EXPECT_CALL(harness_.connector, Health())
      .WillOnce(::testing::Return(connector_client::ConnectorHealth{200, Json{{"status", "ok"}}}));
  const Response readyz = Get("/readyz");
  EXPECT_EQ(readyz.status, 200);
  EXPECT_EQ(Json::parse(readyz.body), (Json{{"ready", true}}));
  // Covers both probes, since the lines are read after the second one.
  EXPECT_THAT(harness_.lines(), IsEmpty());
}

}  // namespace
}  // namespace gateway::handlers
