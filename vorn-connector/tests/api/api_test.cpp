// The connector's internal API in this process: its handlers, provisioning and router served over
// HTTP on a free loopback port in front of vorn-simulator served in-process. Every test has its own
// simulator in the seeded state, and its own configuration store and logger; a change of settings
// is a value set on the store, which the handlers read at use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/api_signature.hpp"
#include "platform/http.hpp"
#include "support/connector_fixture.hpp"
#include "testsupport/matchers.hpp"
#include "testsupport/seed_text.hpp"

namespace {

namespace settings = connector::settings;

using connector_test::Answer;
using connector_test::Call;
using connector_test::Json;
using connector_test::LogEntry;
using namespace testsupport::matchers;

constexpr char kAccessKey[] = "api-access-key-5f0c";

// erin's user id is the name of another administrator; ops is also the name of an administrator
// made by hand. The directory spells Ivan with a capital; Jo, made by hand, has the name of the
// LDAP user jo but for its letter case.
const std::string kSeed =
    testsupport::CorpSeed(kAccessKey, {{"alice"}, {"bob"}, {"carol"}, {"dave"}, {"erin", "frank"},
                                       {"frank"}, {"gina"}, {"henry"}, {"ops"}, {"Ivan"}, {"jo"}}) +
    R"(      - name: AADDC Computers
  - name: other
    units:
      - name: AADDC Users
        users:
          - {name: olga, unique_id: uid-olga}
  - name: bare
    units:
      - name: AADDC Computers
)" +
    testsupport::SeedAdmins({{.name = "carol", .roles = {"Viewer"}},
                             {.name = "dave", .enabled = false, .roles = {"Viewer"}},
                             {.name = "erin"},
                             {.name = "frank"},
                             {.name = "ops", .ldap_domain = ""},
                             {.name = "Jo", .ldap_domain = ""}});

// An ordinary log entry of `level` whose message `msg` matches.
::testing::Matcher<LogEntry> Logged(const std::string& level,
                                    const ::testing::Matcher<const std::string&>& msg) {
  return AllOf(Field(&LogEntry::level, level), Field(&LogEntry::msg, msg));
}

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connector_.config.Set(settings::kLdapDomain, Json("corp"));
    // The login stays open between requests (however slow the machine): one login a test.
    connector_.config.Set(settings::kSessionIdleSeconds, Json(600));
    base_url_ = connector_.Serve();
    // The published entry points name the address the API is served at.
    connector_.config.Set(settings::kConnectorHostname, Json("127.0.0.1"));
    connector_.config.Set(settings::kConnectorPort,
                          Json(base_url_.substr(base_url_.rfind(':') + 1)));
  }
  void TearDown() override {
    // A handler never ends the process: a fatal entry would have.
    EXPECT_THAT(Log(), Not(Contains(Field(&LogEntry::level, "fatal"))))
        << "a request would have ended the connector";
  }

  connector_test::Simulator& sim() { return sim_; }
  std::string Api(const std::string& path) { return base_url_ + "/api/v1/" + path; }

  Answer GetUsers(const std::string& query = "") { return Call("GET", Api("Users" + query)); }
  Answer Create(const Json& body) { return Call("POST", Api("CreateUsers"), body.dump()); }
  Answer Patch(const std::string& user_id, const Json& operations) {
    return Call("POST", Api("UpdateUsers"),
                Json::object({{"user_id", user_id}, {"operations", operations}}).dump());
  }
  Answer Token(const std::string& product, const std::string& user, const std::string& password) {
    return testsupport::TokenPermissionCall(testsupport::kTestApiKey, Api("TokenPermission"),
                                            product, user, password);
  }
  // The routes of the management-center requests since the journal was last cleared, in order.
  std::vector<std::string> Routes() const {
    std::vector<std::string> routes;
    for (const Json& request : sim_.Requests()) routes.push_back(request.value("route", ""));
    return routes;
  }
  // The ordinary entries logged so far (handlers log before they answer).
  std::vector<LogEntry> Log() const { return connector_.log.Entries(); }
  // Every line logged so far, for failure messages.
  std::string Output() const {
    std::string out;
    for (const std::string& line : connector_.log.Lines()) out += line;
    return out;
  }

  connector_test::TempDir dir_{"vorn-connector-api"};
  connector_test::Simulator sim_{kSeed};
  connector_test::InProcessConnector connector_{sim_, dir_, kAccessKey};
  std::string base_url_;
};

TEST_F(ApiTest, PublishesTheSixEntryPoints) {
  const Answer answer = Call("GET", Api("Entypoints"));
  ASSERT_EQ(answer.status, 200);
  const Json entry_points = answer.json();
  const std::string base = Api("");
  EXPECT_EQ(entry_points, Json::object({
                              {"CreateUser", base + "CreateUsers"},
                              {"DeleteUser", base + "Users/{id}"},
                              {"GetUsers", base + "Users"},
                              {"TokenPermission", base + "TokenPermission"},
                              {"UpdateUser", base + "UpdateUsers"},
                              {"entrypoints", base + "Entypoints"},
                          }));
}

TEST_F(ApiTest, ListsAndLooksUpAdministrators) {
  const Answer all = GetUsers();
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(platform::http::FirstHeader(all.headers, "Content-Type"), "application/json");
  // Administrators made by hand (api-admin, ops) are not Azure AD's users.
  EXPECT_EQ(all.json(), Json::parse(R"([
      {"active": true, "id": "uid-carol", "name": "carol"},
      {"active": false, "id": "uid-dave", "name": "dave"},
      {"active": true, "id": "frank", "name": "erin"},
      {"active": true, "id": "uid-frank", "name": "frank"}])"));
  EXPECT_EQ(GetUsers("?id=").json().size(), 4u);

  const Json dave = Json::parse(R"([{"active": false, "id": "uid-dave", "name": "dave"}])");
  // Names and login names in any letter case, as the directory compares them; user ids exactly.
  for (const char* id : {"dave", "dave@corp.example", "uid-dave", "dave@a@b", "DAVE",
                         "Dave@Corp.Example"}) {
    SCOPED_TRACE(id);
    const Answer found = GetUsers(std::string("?id=") + id);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.json(), dave);
  }
  // A name wins over a later administrator's user id only by listing order: erin comes first.
  EXPECT_EQ(GetUsers("?id=frank").json()[0]["name"], "erin");

  for (const char* nobody :
       {"nobody", "@corp.example", "UID-DAVE", "api-admin", "ops@corp.example"}) {
    SCOPED_TRACE(nobody);
    const Answer none = GetUsers(std::string("?id=") + nobody);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "null\n");
  }
  EXPECT_THAT(Log(), Contains(Logged("info", "Get users")));
}

TEST_F(ApiTest, LookupsKeepOneLoginOpenForTheNextRequests) {
  ASSERT_TRUE(sim().ResetCounters());
  ASSERT_EQ(GetUsers("?id=uid-frank").json()[0]["name"], "frank");
  const Json counters = sim().Counters();
  EXPECT_EQ(counters.value("POST login", 0), 1);
  EXPECT_EQ(counters.value("GET api", 0), 1);
  EXPECT_EQ(counters.value("GET admin_user", 0), 1);
  // The first lookup reads every administrator, so that the next ones find theirs at once; the
  // answer reuses the match's details.
  EXPECT_EQ(counters.value("GET admin_user/{key}", 0), 7);
  // The login is kept for the next request.
  EXPECT_EQ(counters.value("PUT logout", 0), 0);
  EXPECT_EQ(sim().Sessions().value("live", -1), 1);

  // A known user id: its administrator's record alone, in the login kept open.
  ASSERT_TRUE(sim().ClearRequests());
  EXPECT_EQ(GetUsers("?id=uid-carol").json()[0]["name"], "carol");
  EXPECT_EQ(GetUsers("?id=carol%40corp.example").json()[0]["name"], "carol");
  EXPECT_EQ(GetUsers("?id=nobody%40corp.example").body, "null\n");
  EXPECT_EQ(Routes(), (std::vector<std::string>{"GET admin_user/{key}", "GET admin_user/{key}",
                                                "GET admin_user"}));
}

// SESSION_IDLE_SECONDS is read at use: a login kept that long with no request is logged out, in a
// turn of its own; the next request logs in again.
TEST_F(ApiTest, AKeptLoginIsLoggedOutAfterTheIdleTime) {
  connector_.config.Set(settings::kSessionIdleSeconds, Json(1));
  ASSERT_EQ(GetUsers("?id=uid-carol").status, 200);
  EXPECT_TRUE(connector_test::Eventually([&] { return sim().Sessions().value("live", -1) == 0; },
                                         std::chrono::seconds(20)));
  EXPECT_EQ(sim().Count("PUT logout"), 1);
  EXPECT_EQ(Routes().back(), "PUT logout");
  ASSERT_EQ(GetUsers("?id=uid-carol").json()[0]["name"], "carol");
  EXPECT_EQ(sim().Count("POST login"), 2);

  // None kept: the request logs out at its end.
  connector_.config.Set(settings::kSessionIdleSeconds, Json(0));
  ASSERT_EQ(GetUsers("?id=uid-carol").status, 200);
  EXPECT_EQ(Routes().back(), "PUT logout");
  EXPECT_EQ(sim().Sessions().value("live", -1), 0);
}

// A management center that forgot the kept session (restarted, or timed it out) answers 401: the
// request logs in once more and answers right.
TEST_F(ApiTest, ASessionTheManagementCenterForgotIsLoggedIntoAgain) {
  ASSERT_EQ(GetUsers("?id=uid-carol").status, 200);
  ASSERT_TRUE(sim().DropSessions());
  ASSERT_TRUE(sim().ClearRequests());
  const Answer answer = GetUsers("?id=uid-dave");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json(), Json::parse(R"([{"active": false, "id": "uid-dave", "name": "dave"}])"));
  EXPECT_EQ(Routes(), (std::vector<std::string>{"GET admin_user/{key}", "PUT logout", "POST login",
                                                "GET api", "GET admin_user/{key}"}));
  EXPECT_EQ(sim().Sessions().value("live", -1), 1);
}

// "name" is a login name (a filter on userName): only the part before "@" counts, only as a name,
// in any letter case; never a user id. An empty name asks the management center nothing.
TEST_F(ApiTest, LooksUpLoginNamesAsNamesOnly) {
  const Json frank = Json::parse(R"([{"active": true, "id": "uid-frank", "name": "frank"}])");
  for (const char* name : {"frank", "FRANK@corp.example", "Frank@a@b"}) {
    SCOPED_TRACE(name);
    const Answer found = GetUsers(std::string("?name=") + name);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.json(), frank);  // never erin, whose user id is "frank"
  }
  ASSERT_TRUE(sim().ResetCounters());
  for (const char* nobody : {"uid-dave", "uid-dave@corp.example", "ops", "", "@corp.example"}) {
    SCOPED_TRACE(nobody);
    const Answer none = GetUsers(std::string("?name=") + nobody);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "null\n");
  }
  // Looked up as names, the misses read the listing alone; the empty names nothing at all.
  EXPECT_EQ(sim().Count("GET admin_user"), 2);
  EXPECT_EQ(sim().Count("GET admin_user/{key}"), 1);  // ops, listed, is made by hand
}

// An administrator is named as the directory spells its LDAP user, found in any letter case; a
// name already taken in any letter case is a conflict, and nothing is sent to create it.
TEST_F(ApiTest, CreationsMeetNamesWithoutRegardToCase) {
  const Answer created = Create({{"login_name", "IVAN@corp.example"}, {"active", true}});
  ASSERT_EQ(created.status, 201) << Output();
  EXPECT_TRUE(created.json().value("userUrl", "").ends_with("/uid-Ivan"));
  EXPECT_FALSE(sim().Admin("Ivan").is_null());
  EXPECT_TRUE(sim().Admin("IVAN").is_null());
  EXPECT_THAT(Log(), Contains(Logged("info", "User Created: Ivan")));
  ASSERT_FALSE(connector_.log.Audits().empty());
  EXPECT_EQ(connector_.log.Audits().back().value("admin", ""), "Ivan");

  ASSERT_TRUE(sim().ResetCounters());
  EXPECT_EQ(Create({{"login_name", "ivan@other.example"}, {"active", true}}).status, 422);
  EXPECT_THAT(Log(), Contains(Logged("error", "User name Ivan is already exist")));
  EXPECT_EQ(Create({{"login_name", "jo@corp.example"}, {"active", true}}).status, 422);
  EXPECT_THAT(Log(), Contains(Logged("error", "User name jo is already exist as Jo")));
  EXPECT_EQ(sim().Count("POST admin_user"), 0);
  EXPECT_TRUE(sim().Admin("jo").is_null());
}

TEST_F(ApiTest, CreatesWithTheDefaultPermissions) {
  ASSERT_TRUE(sim().ResetCounters());
  const Answer created =
      Create({{"login_name", "alice@corp.example"}, {"display_name", "Alice"}, {"active", true}});
  ASSERT_EQ(created.status, 201) << Output();
  const std::string url = created.json().value("userUrl", "");
  EXPECT_TRUE(url.ends_with("/uid-alice")) << url;
  EXPECT_EQ(sim().Count("POST login"), 1);
  EXPECT_EQ(sim().Count("PUT logout"), 0);  // kept for the next request
  EXPECT_EQ(sim().Count("POST admin_user"), 1);

  const Json alice = sim().Admin("alice");
  ASSERT_FALSE(alice.is_null());
  EXPECT_EQ(alice["enabled"], true);
  EXPECT_EQ(alice["superuser"], false);
  EXPECT_EQ(alice["allowed_to_login_in_shared"], true);
  EXPECT_EQ(alice["allow_sudo"], false);
  EXPECT_EQ(alice["console_superuser"], false);
  EXPECT_EQ(alice["can_use_api"], false);
  EXPECT_TRUE(alice.value("ldap_user", "").ends_with("/uid-alice"));
  EXPECT_EQ(sim().RolesOf(alice), std::vector<std::string>{"Viewer"});
  EXPECT_THAT(Log(), Contains(Logged("info", "User Created: alice")));

  // The new administrator is found by the id handed out.
  EXPECT_EQ(GetUsers("?id=uid-alice").json()[0]["name"], "alice");
}

// The role settings are read at each creation: a change applies to the next one.
TEST_F(ApiTest, CreatesWithTheConfiguredRoles) {
  connector_.config.Set(settings::kPermissionSuperUser, Json(true));
  connector_.config.Set(settings::kPermissionEditor, Json(true));
  ASSERT_EQ(Create({{"login_name", "gina@corp.example"}, {"active", true}}).status, 201);
  const Json gina = sim().Admin("gina");
  EXPECT_EQ(gina["superuser"], true);
  EXPECT_EQ(sim().RolesOf(gina), std::vector<std::string>{"Superuser"});

  connector_.config.Set(settings::kPermissionSuperUser, Json(false));
  connector_.config.Set(settings::kPermissionEditor, Json(true));
  connector_.config.Set(settings::kPermissionViewer, Json(true));
  ASSERT_EQ(Create({{"login_name", "henry@corp.example"}, {"active", true}}).status, 201);
  const Json henry = sim().Admin("henry");
  EXPECT_EQ(henry["superuser"], false);
  EXPECT_EQ(sim().RolesOf(henry), (std::vector<std::string>{"Viewer", "Editor"}));
}

TEST_F(ApiTest, ActiveOnCreationReadsTextToo) {
  struct Case {
    const char* login;
    Json active;
    bool enabled;
  };
  const Case cases[] = {
      {"alice@corp.example", "True", true},
      {"bob@corp.example", "false", false},
      {"gina@corp.example", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    Json body = {{"login_name", c.login}};
    if (!c.active.is_null()) body["active"] = c.active;
    ASSERT_EQ(Create(body).status, 201);
    EXPECT_EQ(
        sim().Admin(std::string(c.login).substr(0, std::string(c.login).find('@')))["enabled"],
        c.enabled);
  }
}

TEST_F(ApiTest, RefusesCreationsThatCannotBe) {
  EXPECT_EQ(Create({{"login_name", "carol@corp.example"}, {"active", true}}).status, 422);
  EXPECT_THAT(Log(), Contains(Logged("error", "User name carol is already exist")));

  for (const char* login : {"bob", "a@b@c", ""}) {
    SCOPED_TRACE(login);
    const auto before = Log().size();
    EXPECT_EQ(Create({{"login_name", login}, {"active", true}}).status, 400);
    // This row's own entry: the text of the empty name is the start of every other row's.
    const auto log = Log();
    EXPECT_THAT(std::vector(log.begin() + static_cast<long>(before), log.end()),
                ElementsAre(Logged("error", std::string("user loginName is not an email "
                                                        "address: ") +
                                                login)));
  }
  EXPECT_EQ(Call("POST", Api("CreateUsers"), "{not json").status, 400);

  // olga exists only in another domain: no administrator without its LDAP user.
  ASSERT_TRUE(sim().ResetCounters());
  EXPECT_EQ(Create({{"login_name", "olga@corp.example"}, {"active", true}}).status, 400);
  EXPECT_THAT(Log(), Contains(Logged("error", "no LDAP user olga found in the domain corp")));
  EXPECT_EQ(sim().Count("POST admin_user"), 0);
  EXPECT_EQ(sim().Count("POST login"), 0);  // the login of the requests before, kept
  EXPECT_TRUE(sim().Admin("olga").is_null());
}

TEST_F(ApiTest, PatchSetsTheWantedState) {
  struct Step {
    const char* user_id;
    const char* operations;
    bool carol_enabled;
  };
  const Step steps[] = {
      {"uid-carol", R"([{"op": "Replace", "path": "active", "value": "False"}])", false},
      {"carol", R"([{"op": "replace", "path": "active", "value": true}])", true},
      {"carol@corp.example", R"([{"op": "Replace", "value": {"active": false}}])", false},
      {"uid-carol", R"([{"op": "Add", "path": "Active", "value": "TRUE"},
                        {"op": "Replace", "path": "displayName", "value": "Carol"}])",
       true},
      {"carol", R"([{"op": "Replace", "path": "displayName", "value": "C"}])", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.operations);
    EXPECT_EQ(Patch(step.user_id, Json::parse(step.operations)).status, 200);
    EXPECT_EQ(sim().Admin("carol")["enabled"], step.carol_enabled);
  }
  EXPECT_THAT(Log(), Contains(Logged("info", "Updated User")));
}

// The connector's own API account and any other administrator made by hand are out of SCIM's
// reach: not found, not switched, not deleted; their names stay taken.
TEST_F(ApiTest, AdministratorsMadeByHandAreInvisibleToScim) {
  const Json off = Json::parse(R"([{"op": "Replace", "path": "active", "value": false}])");
  for (const char* name : {"api-admin", "ops", "ops@corp.example"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Patch(name, off).status, 404);
    EXPECT_EQ(Call("DELETE", Api(std::string("Users/") + name)).status, 404);
  }
  EXPECT_EQ(Create({{"login_name", "ops@corp.example"}, {"active", true}}).status, 422);
  for (const char* name : {"api-admin", "ops"}) {
    const Json admin = sim().Admin(name);
    ASSERT_FALSE(admin.is_null()) << name;
    EXPECT_EQ(admin["enabled"], true) << name;
    EXPECT_FALSE(admin.contains("ldap_user") && !admin["ldap_user"].get<std::string>().empty());
  }
  EXPECT_EQ(sim().Count("PUT admin_user/{key}/enable_disable"), 0);
  EXPECT_EQ(sim().Count("DELETE admin_user/{key}"), 0);
  // The token check still knows the API account.
  EXPECT_EQ(Token("vorn", "api-admin", kAccessKey).status, 200);
}

// A read of the management center that fails, is refused or does not decode is never taken for
// "nobody": the request answers 502, changes nothing, and works again once the read does.
TEST_F(ApiTest, UnreadableManagementCenterAnswers502AndChangesNothing) {
  const Json off = Json::parse(R"([{"op": "Replace", "path": "active", "value": false}])");
  struct Request {
    const char* name;
    std::function<Answer()> send;
    int success;
  };
  const Request requests[] = {
      {"lookup", [&] { return GetUsers("?id=carol"); }, 200},
      {"list", [&] { return GetUsers(); }, 200},
      {"disable", [&] { return Patch("carol", off); }, 200},
      {"delete", [&] { return Call("DELETE", Api("Users/carol")); }, 204},
      {"create",
       [&] {
         return Create({{"login_name", "alice@corp.example"}, {"active", true}});
       },
       201},
  };
  struct Read {
    const char* route;
    std::vector<const char*> affects;  // the requests that make this read
  };
  const Read reads[] = {
      {"GET admin_user", {"lookup", "list", "disable", "delete"}},
      {"GET admin_user/{key}", {"lookup", "list", "disable", "delete"}},
      {"GET authentication_service", {"create"}},
      {"GET external_ldap_user_domain", {"create"}},
      {"GET external_ldap_user_domain/{key}/browse", {"create"}},
      {"GET external_ldap_user_group/{key}/browse", {"create"}},
      {"GET external_ldap_user/{id}", {"create"}},
      {"GET role", {"create"}},
  };
  const std::pair<int, const char*> faults[] = {
      {200, "<html><body>Down for maintenance</body></html>"},
      {500, ""},
  };
  for (const Read& read : reads) {
    for (const auto& [status, body] : faults) {
      for (const char* affected : read.affects) {
        const Request& request =
            *std::find_if(std::begin(requests), std::end(requests),
                          [&](const Request& r) { return std::string(r.name) == affected; });
        SCOPED_TRACE(std::string(read.route) + " " + std::to_string(status) + " " + request.name);
        ASSERT_TRUE(sim().Reset());
        connector_.provisioning().ForgetStructure();  // each creation reads the set-up
        ASSERT_TRUE(sim().ArmFault({{"route", read.route}, {"status", status}, {"body", body}}));
        const Json before = sim().State()["elements"]["admin_user"];

        EXPECT_EQ(request.send().status, 502);
        EXPECT_EQ(sim().State()["elements"]["admin_user"], before);

        ASSERT_TRUE(sim().ClearFaults());
        EXPECT_EQ(request.send().status, request.success);
      }
    }
  }
}

// A list answer without its "result" list has listed nothing: the LDAP domain's units, a unit's
// users and the roles are then unread, never empty, and no administrator is created.
TEST_F(ApiTest, ListAnswersWithoutResultAreFailedReads) {
  for (const char* route : {"GET external_ldap_user_domain/{key}/browse",
                            "GET external_ldap_user_group/{key}/browse", "GET role"}) {
    SCOPED_TRACE(route);
    ASSERT_TRUE(sim().Reset());
    ASSERT_TRUE(sim().ArmFault({{"route", route}, {"status", 200}, {"body", "{}"}}));
    EXPECT_EQ(Create({{"login_name", "alice@corp.example"}, {"active", true}}).status, 502);
    EXPECT_TRUE(sim().Admin("alice").is_null());
    EXPECT_THAT(Log(), Contains(Logged("error", HasSubstr("\"result\" list"))));
  }
}

TEST_F(ApiTest, PatchToTheCurrentStateSwitchesNothing) {
  ASSERT_TRUE(sim().ResetCounters());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Patch("uid-dave", Json::parse(R"([{"op": "Replace", "path": "active",
                                                  "value": false}])"))
                  .status,
              200);
    EXPECT_EQ(sim().Admin("dave")["enabled"], false);
  }
  EXPECT_EQ(sim().Count("PUT admin_user/{key}/enable_disable"), 0);
}

TEST_F(ApiTest, PatchRefusals) {
  EXPECT_EQ(Patch("nobody", Json::parse(R"([{"op": "Replace", "path": "active", "value": false}])"))
                .status,
            404);
  EXPECT_THAT(Log(), Contains(Logged("error", "user not found")));

  ASSERT_TRUE(sim().ResetCounters());
  EXPECT_EQ(Patch("carol", Json::parse(R"([{"op": "Replace", "path": "active", "value": false},
                                           {"op": "Replace", "path": "active",
                                            "value": "maybe"}])"))
                .status,
            400);
  EXPECT_EQ(Call("POST", Api("UpdateUsers"), "").status, 400);
  EXPECT_EQ(Call("POST", Api("UpdateUsers"), R"({"operations": "x"})").status, 400);
  EXPECT_EQ(sim().TotalRequests(), 0);
  EXPECT_EQ(sim().Admin("carol")["enabled"], true);
}

TEST_F(ApiTest, DeletesTheOneDesignatedAdministrator) {
  EXPECT_EQ(Call("DELETE", Api("Users/uid-carol")).status, 204);
  EXPECT_TRUE(sim().Admin("carol").is_null());

  EXPECT_EQ(Call("DELETE", Api("Users/nobody")).status, 404);
  EXPECT_THAT(Log(), Contains(Logged("error", "the given user id: nobody not found")));

  // "frank" is frank's name and erin's user id: neither is deleted.
  EXPECT_EQ(Call("DELETE", Api("Users/frank")).status, 400);
  EXPECT_THAT(Log(), Contains(Logged("error", "multiple users with id: frank are exists")));
  EXPECT_FALSE(sim().Admin("frank").is_null());
  EXPECT_FALSE(sim().Admin("erin").is_null());
}

// The LDAP service, the domain, its unit "AADDC Users" and the roles are read once: a creation
// then costs the unit's browse, the LDAP user and the creation itself. A changed LDAP_DOMAIN and a
// kept unit that is gone (404) are read afresh, and the creation goes on.
TEST_F(ApiTest, CreationsReadTheSetUpOnceAndAfreshWhenItChanged) {
  ASSERT_EQ(Create({{"login_name", "alice@corp.example"}, {"active", true}}).status, 201);
  ASSERT_TRUE(sim().ClearRequests());
  ASSERT_EQ(Create({{"login_name", "bob@corp.example"}, {"active", true}}).status, 201);
  // The role list is read by every creation: only the LDAP set-up is kept.
  EXPECT_EQ(Routes(), (std::vector<std::string>{"GET external_ldap_user_group/{key}/browse",
                                                "GET external_ldap_user/{id}", "GET role",
                                                "POST admin_user"}));

  ASSERT_TRUE(
      sim().ArmFault({{"route", "GET external_ldap_user_group/{key}/browse"}, {"status", 404}}));
  ASSERT_TRUE(sim().ClearRequests());
  ASSERT_EQ(Create({{"login_name", "gina@corp.example"}, {"active", true}}).status, 201);
  EXPECT_EQ(Routes(),
            (std::vector<std::string>{
                "GET external_ldap_user_group/{key}/browse", "GET authentication_service",
                "GET external_ldap_user_domain", "GET external_ldap_user_domain/{key}/browse",
                "GET external_ldap_user_group/{key}/browse", "GET external_ldap_user/{id}",
                "GET role", "POST admin_user"}));

  connector_.config.Set(settings::kLdapDomain, Json("other"));
  ASSERT_EQ(Create({{"login_name", "olga@corp.example"}, {"active", true}}).status, 201);
  EXPECT_TRUE(sim().Admin("olga").value("ldap_user", "").ends_with("/uid-olga"));

  // A creation refused for another reason than a taken name drops what was kept.
  connector_.config.Set(settings::kLdapDomain, Json("corp"));
  ASSERT_EQ(Create({{"login_name", "henry@corp.example"}, {"active", true}}).status, 201);
  ASSERT_TRUE(sim().ArmFault({{"route", "POST admin_user"}, {"status", 500}}));
  EXPECT_EQ(Create({{"login_name", "ivan@corp.example"}, {"active", true}}).status, 502);
  ASSERT_TRUE(sim().ClearRequests());
  EXPECT_EQ(Create({{"login_name", "ivan@corp.example"}, {"active", true}}).status, 201);
  EXPECT_EQ(Routes().front(), "GET authentication_service");
  // A taken name keeps it: the name the last listing showed is confirmed by its record alone.
  ASSERT_TRUE(sim().ClearRequests());
  EXPECT_EQ(Create({{"login_name", "dave@corp.example"}, {"active", true}}).status, 422);
  EXPECT_EQ(Routes(), (std::vector<std::string>{"GET external_ldap_user_group/{key}/browse",
                                                "GET external_ldap_user/{id}",
                                                "GET admin_user/{key}"}));
}

// A domain without the unit "AADDC Users" is a set-up to mend, not a user that is missing: the
// creation answers 502 (Azure AD retries), names the unit, and sends nothing.
TEST_F(ApiTest, ADomainWithoutTheUsersUnitIsNoMissingUser) {
  connector_.config.Set(settings::kLdapDomain, Json("bare"));
  const Answer refused = Create({{"login_name", "alice@corp.example"}, {"active", true}});
  EXPECT_EQ(refused.status, 502);
  EXPECT_THAT(refused.json().value("error", ""),
              HasSubstr("the LDAP domain bare has no unit AADDC Users"));
  EXPECT_EQ(sim().Count("POST admin_user"), 0);
  EXPECT_TRUE(sim().Admin("alice").is_null());
}

// The update reads the administrator whatever its operations and answers it as it stands after
// them: no second request is needed to learn it.
TEST_F(ApiTest, PatchAnswersTheUserAsItStandsAfterwards) {
  const Answer off = Patch("uid-carol", Json::parse(R"([{"op": "Replace", "path": "active",
                                                          "value": false}])"));
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(off.json(), Json::parse(R"({"active": false, "id": "uid-carol", "name": "carol"})"));
  ASSERT_TRUE(sim().ClearRequests());
  const Answer renamed = Patch("uid-carol", Json::parse(R"([{"op": "Replace",
                                                              "path": "displayName",
                                                              "value": "Carol"}])"));
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.json(),
            Json::parse(R"({"active": false, "id": "uid-carol", "name": "carol"})"));
  EXPECT_EQ(Routes(), std::vector<std::string>{"GET admin_user/{key}"});

  // Known now: record, find for its ETag, flip.
  ASSERT_TRUE(sim().ClearRequests());
  ASSERT_EQ(Patch("uid-carol", Json::parse(R"([{"op": "Replace", "path": "active",
                                                 "value": true}])"))
                .json()["active"],
            true);
  EXPECT_EQ(Routes(), (std::vector<std::string>{"GET admin_user/{key}", "GET elements",
                                                "PUT admin_user/{key}/enable_disable"}));

  // An id that designates nobody: 404, whatever the operations.
  for (const char* operations :
       {R"([{"op": "Replace", "path": "displayName", "value": "X"}])", R"([])"}) {
    SCOPED_TRACE(operations);
    EXPECT_EQ(Patch("uid-nobody", Json::parse(operations)).status, 404);
  }
}

// The management center only flips the state. A flip refused with 412 (the administrator changed
// since the find) reads the administrator again and flips only when its state still differs: a
// flip sent blindly would switch back a user that someone else disabled meanwhile.
TEST_F(ApiTest, AFlipRefusedWith412ReadsAgainBeforeFlipping) {
  const Json off = Json::parse(R"([{"op": "Replace", "path": "active", "value": false}])");
  const std::string flip = "PUT admin_user/{key}/enable_disable";

  // Changed, but not its state: flipped after the second read.
  ASSERT_TRUE(sim().ArmFault({{"route", flip}, {"status", 412}}));
  ASSERT_TRUE(sim().ClearRequests());
  ASSERT_EQ(Patch("uid-carol", off).json()["active"], false);
  EXPECT_EQ(sim().Admin("carol")["enabled"], false);
  const std::vector<std::string> routes = Routes();
  EXPECT_EQ(std::count(routes.begin(), routes.end(), flip), 2);

  // Disabled by someone else while the connector's flip was on its way: not flipped back.
  ASSERT_EQ(Patch("uid-carol", Json::parse(R"([{"op": "Replace", "path": "active",
                                                 "value": true}])"))
                .status,
            200);
  ASSERT_TRUE(sim().ArmFault({{"route", flip}, {"status", 412}, {"delay_ms", 5000}}));
  ASSERT_TRUE(sim().ResetCounters());
  auto patched = std::async(std::launch::async, [&] { return Patch("uid-carol", off); });
  ASSERT_TRUE(connector_test::Eventually([&] { return sim().Faults().empty(); }));
  {
    std::unique_ptr<platform::http::Client> http = platform::http::NewCurlClient();
    vornlib::Client someone_else(*http, settings::VornEndpoint(connector_.config));
    auto session = someone_else.Open();
    const std::string href = sim().base_url() + "/6.7/elements/admin_user/" +
                             std::to_string(sim().Admin("carol").value("key", 0LL));
    auto read = session.GetHttp(href);
    ASSERT_TRUE(read);
    auto flipped = session.ToggleEnabled(
        "carol", href, read->body, platform::http::FirstHeader(read->headers, "ETag").value_or(""));
    ASSERT_TRUE(flipped);
    ASSERT_TRUE(*flipped);
    ASSERT_EQ((*flipped)->status, 200);
  }
  const Answer answer = patched.get();
  ASSERT_EQ(answer.status, 200) << Output();
  EXPECT_EQ(answer.json()["active"], false);
  EXPECT_EQ(sim().Admin("carol")["enabled"], false);
  EXPECT_EQ(sim().Count(flip), 2);  // the refused one and someone else's
}

// Azure AD sends requests side by side: they wait their turn, and none is refused, even when each
// management-center request takes 20 ms.
TEST_F(ApiTest, FourConcurrentCallersAtTwentyMillisecondsAreAllServed) {
  ASSERT_EQ(GetUsers().status, 200);  // every record read once
  ASSERT_TRUE(sim().ArmFault({{"route", "*"}, {"delay_ms", 20}, {"count", 100000}}));
  const Json off = Json::parse(R"([{"op": "Replace", "path": "active", "value": false}])");
  const Json on = Json::parse(R"([{"op": "Replace", "path": "active", "value": true}])");
  const std::vector<std::string> users = {"uid-carol", "uid-dave", "uid-frank", "frank"};
  std::vector<std::future<std::vector<int>>> callers;
  for (const std::string& user : users) {
    callers.push_back(std::async(std::launch::async, [&, user] {
      std::vector<int> statuses;
      for (int i = 0; i < 5; ++i) {
        statuses.push_back(GetUsers("?id=" + user).status);
        statuses.push_back(Patch(user, i % 2 == 0 ? off : on).status);
      }
      return statuses;
    }));
  }
  for (auto& caller : callers) EXPECT_THAT(caller.get(), ::testing::Each(200));
  EXPECT_EQ(sim().Sessions().value("peak", -1), 1);
}

TEST_F(ApiTest, TokenPermission) {
  struct Case {
    const char* product;
    const char* user;
    const char* password;
    int status;
    Json answer;
    bool reaches_management_center;
  };
  const Case cases[] = {
      {"Vorn",
       "carol",
       kAccessKey,
       400,
       {{"allow", "false"}, {"reason", "The product name is not valid"}},
       false},
      {"vorn",
       "carol",
       "wrong-key",
       400,
       {{"allow", "false"}, {"reason", "The given password is not valid"}},
       false},
      {"vorn",
       "",
       kAccessKey,
       400,
       {{"allow", "false"}, {"reason", "user does not exists: "}},
       false},
      {"vorn",
       "nobody",
       kAccessKey,
       400,
       {{"allow", "false"}, {"reason", "user does not exists: nobody"}},
       true},
      {"vorn", "carol@corp.example", kAccessKey, 200, {{"allow", "true"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " " + c.user);
    ASSERT_TRUE(sim().ResetCounters());
    const Answer answer = Token(c.product, c.user, c.password);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json(), c.answer);
    EXPECT_EQ(sim().TotalRequests() > 0, c.reaches_management_center);
  }
  EXPECT_THAT(Log(), Contains(Logged("info",
                                     "Give permission for getting an access token for "
                                     "user: carol@corp.example")));
  EXPECT_THAT(connector_.log.Lines(), Not(Contains(HasSubstr(kAccessKey))));
  EXPECT_THAT(connector_.log.Lines(), Not(Contains(HasSubstr("wrong-key"))));
}

// Only a proof of the access key made for the request's own nonce is taken: the key sent in
// clear, or a proof taken from another request, is refused like a wrong password.
TEST_F(ApiTest, TokenPermissionTakesOnlyAProofBoundToTheRequestsNonce) {
  namespace signature = platform::api_signature;
  const std::string other_nonce = signature::NewNonce().value();
  const auto refused = [&](const Json& body) {
    const Answer answer = Call("POST", Api("TokenPermission"), body.dump());
    return answer.status == 400 &&
           answer.json() == Json{{"allow", "false"}, {"reason", "The given password is not valid"}};
  };
  EXPECT_TRUE(refused({{"productName", "vorn"}, {"username", "carol"}, {"password", kAccessKey}}));
  EXPECT_TRUE(refused(
      {{"productName", "vorn"},
       {"username", "carol"},
       {"password_proof",
        signature::PasswordProof(testsupport::kTestApiKey, other_nonce, kAccessKey).value()}}));
  EXPECT_TRUE(refused({{"productName", "vorn"}, {"username", "carol"}, {"password_proof", ""}}));
  EXPECT_EQ(Token("vorn", "carol", kAccessKey).status, 200);
}

TEST_F(ApiTest, RefusedLoginsGive502UntilTheManagementCenterIsBack) {
  ASSERT_TRUE(sim().ArmFault({{"route", "POST login"}, {"status", 503}, {"count", 1000}}));
  const Json off = Json::parse(R"([{"op": "Replace", "path": "active", "value": false}])");
  EXPECT_EQ(GetUsers().status, 502);
  EXPECT_EQ(GetUsers().body, "");
  EXPECT_EQ(Create({{"login_name", "alice@corp.example"}, {"active", true}}).status, 502);
  EXPECT_EQ(Patch("carol", off).status, 502);
  EXPECT_EQ(Call("DELETE", Api("Users/carol")).status, 502);
  // Not a refusal: the administrator could not be looked up.
  const Answer token = Token("vorn", "carol", kAccessKey);
  EXPECT_EQ(token.status, 502);
  EXPECT_EQ(token.json(),
            Json::object({{"allow", "false"}, {"reason", "unexpected http status 503 received"}}));
  EXPECT_THAT(Log(), Contains(Logged("error", HasSubstr("unexpected http status 503 received"))));

  ASSERT_TRUE(sim().ClearFaults());
  EXPECT_EQ(GetUsers("?id=carol").status, 200);
  EXPECT_EQ(Patch("carol", off).status, 200);
  EXPECT_EQ(sim().Admin("carol")["enabled"], false);
}

TEST_F(ApiTest, AFailedLogoutFailsTheRequestAndTheNextOneWorks) {
  connector_.config.Set(settings::kSessionIdleSeconds, Json(0));  // each request logs out
  // The client sends a request again once when a reused connection drops it.
  ASSERT_TRUE(sim().ArmFault({{"route", "PUT logout"}, {"drop", true}, {"count", 2}}));
  EXPECT_EQ(GetUsers("?id=carol").status, 502);
  ASSERT_EQ(sim().Count("PUT logout"), 2);
  EXPECT_EQ(GetUsers("?id=carol").status, 200);
  EXPECT_EQ(sim().Count("POST login"), 2);
}

// The fields of one log line in either format: JSON members, or the text format's key=value
// pairs (quoted values unescaped).
std::map<std::string, std::string> FieldsOf(const std::string& line) {
  std::map<std::string, std::string> fields;
  if (line.starts_with("{")) {
    const Json entry = Json::parse(line);
    for (const auto& [key, value] : entry.items()) fields[key] = value;
    return fields;
  }
  for (std::size_t at = 0; at < line.size();) {
    const auto equals = line.find('=', at);
    if (equals == std::string::npos) break;
    const std::string key = line.substr(at, equals - at);
    std::string value;
    std::size_t next = equals + 1;
    if (next < line.size() && line[next] == '"') {
      for (++next; next < line.size() && line[next] != '"'; ++next) {
        if (line[next] == '\\' && next + 1 < line.size()) ++next;
        value += line[next];
      }
      ++next;
    } else {
      const auto blank = line.find(' ', next);
      value = line.substr(next, blank == std::string::npos ? std::string::npos : blank - next);
      next = blank == std::string::npos ? line.size() : blank;
    }
    fields[key] = value;
    at = next + 1;
  }
  return fields;
}

// In both log formats, each of which the logger may be switched to while running.
TEST_F(ApiTest, EveryChangeThroughTheApiIsOneAuditEntry) {
  const testsupport::HeaderList subject = {{"X-Scim-Subject", "provisioning-app-42"}};
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "text");
    connector_.log.logger().SetFormat(json ? platform::log::Format::kJson
                                           : platform::log::Format::kText);
    ASSERT_TRUE(sim().Reset());
    connector_.log.Clear();

    ASSERT_EQ(Call("POST", Api("CreateUsers"),
                   R"({"login_name": "alice@corp.example", "active": true})", subject)
                  .status,
              201);
    EXPECT_EQ(
        Call("POST", Api("CreateUsers"), R"({"login_name": "olga@corp.example"})", subject).status,
        400);
    const std::string off = R"({"user_id": "alice", "operations": )"
                            R"([{"op": "replace", "path": "active", "value": false}]})";
    const std::string on = R"({"user_id": "uid-alice", "operations": )"
                           R"([{"op": "replace", "path": "active", "value": true}]})";
    EXPECT_EQ(Call("POST", Api("UpdateUsers"), off, subject).status, 200);
    EXPECT_EQ(Call("POST", Api("UpdateUsers"), on).status, 200);           // no subject sent
    EXPECT_EQ(Call("POST", Api("UpdateUsers"), on, subject).status, 200);  // no change: no entry
    EXPECT_EQ(Call("DELETE", Api("Users/uid-alice"), "", subject).status, 204);
    EXPECT_EQ(Call("DELETE", Api("Users/frank"), "", subject).status, 400);  // frank and erin

    const std::vector<std::string> lines = connector_.log.Lines();
    ASSERT_THAT(lines, Contains(HasSubstr(json ? R"("msg":"audit: delete frank refused")"
                                               : R"(msg="audit: delete frank refused")")));
    std::vector<std::map<std::string, std::string>> audits;
    for (std::string line : lines) {
      EXPECT_THAT(line, Not(HasSubstr(kAccessKey)));
      if (line.ends_with('\n')) line.pop_back();
      auto fields = FieldsOf(line);
      if (fields["audit"] != "true") continue;
      EXPECT_EQ(fields["level"], "info");
      EXPECT_EQ(fields["RequestMethod"], fields["action"] == "delete" ? "DELETE" : "POST");
      for (const char* key : {"time", "level", "RequestMethod", "RequestURL", "RemoteAddress"}) {
        fields.erase(key);
      }
      audits.push_back(std::move(fields));
    }
    using Fields = std::map<std::string, std::string>;
    const Fields scim = {{"audit", "true"}, {"cause", "scim"}, {"subject", "provisioning-app-42"}};
    // An entry: its message, what was done to whom and how it ended, then the details.
    const auto entry = [&](const char* msg, const char* action, const char* admin,
                           const char* outcome, Fields details = {}, bool with_subject = true) {
      Fields all = scim;
      if (!with_subject) all.erase("subject");
      all.merge(Fields{{"msg", msg}, {"action", action}, {"admin", admin}, {"outcome", outcome}});
      all.merge(details);
      return all;
    };
    EXPECT_THAT(audits, ::testing::ElementsAre(
                            entry("audit: create alice", "create", "alice", "done",
                                  {{"enabled_after", "true"},
                                   {"roles_after", "Viewer"},
                                   {"superuser_after", "false"}}),
                            entry("audit: create olga failed", "create", "olga", "failed",
                                  {{"error", "no LDAP user olga found in the domain corp"}}),
                            entry("audit: disable alice", "disable", "alice", "done",
                                  {{"enabled_before", "true"}, {"enabled_after", "false"}}),
                            entry("audit: enable alice", "enable", "alice", "done",
                                  {{"enabled_before", "false"}, {"enabled_after", "true"}},
                                  /*with_subject=*/false),
                            entry("audit: delete alice", "delete", "alice", "done",
                                  {{"enabled_before", "true"}, {"superuser_before", "false"}}),
                            entry("audit: delete frank refused", "delete", "frank", "refused",
                                  {{"count", "2"},
                                   {"names", "erin, frank"},
                                   {"refusal", "several_administrators"},
                                   {"reason", "the id designates more than one administrator"}})));
  }
}

}  // namespace
