// The control surface: state, counters, faults, the request journal, reset and the LDAP changes.
#include "sim_control.hpp"
#include "sim_fixture.hpp"

namespace vorn_simulator::testing {
namespace {

using platform::json::Json;

using ControlTest = SimulatorTest;

// The requests are counted by method and route, with the key in the path replaced by {key}. What
// becomes of a request does not matter: one without a session, one for an administrator that does
// not exist and one for an unknown path are all counted.
TEST_F(ControlTest, CountersCountEveryApiRequestPerRoute) {
  const std::string cookie = Login();
  Send({"GET", "/6.7/elements/admin_user"});  // refused: no session
  Send({"GET", "/6.7/elements/admin_user", "", {{"Cookie", cookie}}});
  Send({"GET", "/6.7/elements/admin_user/1", "", {{"Cookie", cookie}}});
  Send({"GET", "/6.7/elements/admin_user/5", "", {{"Cookie", cookie}}});
  Send({"GET",
        "/6.7/elements?filter=x&filter_context=admin_user&exact_match=True",
        "",
        {{"Cookie", cookie}}});
  Send({"DELETE", "/6.7/login"});
  Send({"GET", "/6.7/bogus"});
  Control("GET", "/_sim/state");  // the control surface is not counted

  const Json counters = Control("GET", "/_sim/counters", "", 200);
  // "GET admin_user" is 2 from the refused request and the one with a cookie; "GET
  // admin_user/{key}" is 2 from keys 1 and 5. "POST login" is the call to Login() at the start.
  EXPECT_EQ(counters, Json::parse(R"({"DELETE login":1,"GET admin_user":2,"GET admin_user/{key}":2,
                                     "GET elements":1,"GET unknown":1,"POST login":1})"));
  Control("DELETE", "/_sim/counters", "", 204);
  // An empty object also shows that neither the clearing nor this read counts itself.
  EXPECT_EQ(Control("GET", "/_sim/counters", "", 200), Json::object());
}

TEST_F(ControlTest, RouteNamesFollowTheContract) {
  struct Case {
    Call call;
    std::string route;
  };
  // No status is checked, so the keys in these paths need not exist: the route follows from the
  // method and the shape of the path. The last case goes one segment below a sub-element and so
  // falls out of the known shapes.
  const Case cases[] = {
      {{"POST", "/6.7/login", "{}"}, std::string(control::kRouteLogin)},
      {{"GET", "/6.7/api"}, std::string(control::kRouteEntryPoints)},
      {{"PUT", "/6.7/logout"}, std::string(control::kRouteLogout)},
      {{"GET", "/6.7/elements?filter=a"}, std::string(control::kRouteFilter)},
      {{"POST", "/6.7/elements/admin_user", "{}"}, std::string(control::kRouteAdminCreate)},
      {{"PUT", "/6.7/elements/admin_user/3"}, std::string(control::kRouteAdminUpdate)},
      {{"DELETE", "/6.7/elements/admin_user/3"}, std::string(control::kRouteAdminDelete)},
      {{"PUT", "/6.7/elements/admin_user/3/enable_disable"},
       std::string(control::kRouteEnableDisable)},
      {{"GET", "/6.7/elements/role"}, std::string(control::kRouteRoles)},
      {{"GET", "/6.7/elements/authentication_service"}, std::string(control::kRouteAuthServices)},
      {{"GET", "/6.7/elements/external_ldap_user_domain"}, std::string(control::kRouteLdapDomains)},
      {{"GET", "/6.7/elements/external_ldap_user_domain/1/browse"},
       std::string(control::kRouteDomainBrowse)},
      {{"GET", "/6.7/elements/external_ldap_user_domain/1/external_ldap_user_group/4"},
       std::string(control::kRouteLdapGroupRead)},
      {{"GET", "/6.7/elements/external_ldap_user_domain/1/external_ldap_user_group/4/browse"},
       std::string(control::kRouteLdapGroupBrowse)},
      {{"GET", "/6.7/elements/external_ldap_user_domain/1/external_ldap_user/id-bob"},
       std::string(control::kRouteLdapUserRead)},
      {{"GET", "/6.7/elements/host/2/interface"},
       control::SubElementRoute("GET", "host", "interface")},
      {{"PUT", "/6.7/elements/host/2/interface/5"},
       control::SubElementRoute("PUT", "host", "interface", true)},
      {{"GET", "/6.7/elements/host/2"}, control::ElementRoute("GET", "host", true)},
      {{"GET", "/6.7/elements/host/2/interface/5/x"}, "GET unknown"},
  };
  // Logging in ahead of the loop keeps that request out of the counts; the first case is itself a
  // login and expects exactly 1. Later cases do not depend on the session outliving the logout
  // case, since refused requests count too.
  cookie_ = Login();
  for (const auto& c : cases) {
    Control("DELETE", "/_sim/counters", "", 204);
    Authed(c.call);
    const Json counters = Control("GET", "/_sim/counters");
    // A route that was not counted reads as 0, and the failure text then shows which name was
    // counted in its place.
    EXPECT_EQ(counters.value(c.route, 0), 1)
        << c.call.method << " " << c.call.target << ": " << counters.dump();
  }
}

// With a count of 2 the first answer leaves 1, the second uses the fault up, and the third request
// gets the real answer. A used-up fault also disappears from the list.
TEST_F(ControlTest, AStatusFaultAnswersInsteadAndRunsOut) {
  Control("POST", "/_sim/faults", R"({"route":"GET admin_user","status":503,"count":2})", 201);
  EXPECT_EQ(Authed({"GET", "/6.7/elements/admin_user"}).status, 503);
  EXPECT_EQ(Control("GET", "/_sim/faults")["faults"][0]["count"], 1);
  auto second = Authed({"GET", "/6.7/elements/admin_user"});
  EXPECT_EQ(second.status, 503);
  // The fault sets no body, so this message is what a status fault says by default.
  EXPECT_EQ(Body(second)["message"], "injected fault");
  EXPECT_EQ(Authed({"GET", "/6.7/elements/admin_user"}).status, 200);
  EXPECT_TRUE(Control("GET", "/_sim/faults")["faults"].empty());
  // Other routes were never touched.
  EXPECT_EQ(Authed({"GET", "/6.7/elements/role"}).status, 200);
}

// A fault with a status takes the place of the request's handling. The deletion below carries the
// current tag and would otherwise go through, so an unchanged element afterwards proves that it
// was never carried out.
TEST_F(ControlTest, AStatusFaultChangesNothing) {
  const std::string read = Authed({"GET", "/6.7/elements/admin_user/1"}).body;
  const std::string etag = Header(Authed({"GET", "/6.7/elements/admin_user/1"}), "ETag");
  Control("POST", "/_sim/faults", R"({"route":"DELETE admin_user/{key}","status":200,"body":"ok"})",
          201);
  auto faulted = Authed({"DELETE", "/6.7/elements/admin_user/1", "", {{"If-Match", etag}}});
  EXPECT_EQ(faulted.status, 200);
  EXPECT_EQ(faulted.body, "ok");
  EXPECT_EQ(Authed({"GET", "/6.7/elements/admin_user/1"}).body, read);
}

platform::http::Request EntryPointRequest() {
  platform::http::Request request;
  request.method = "GET";
  // Sets path as well as target, because the request is handed straight to the predicate and
  // nothing parses the target on the way.
  request.target = request.path = "/6.7/api";
  return request;
}

TEST_F(ControlTest, DropDelayAndEveryRouteFaults) {
  // Requests are answered on the server's I/O thread only while nothing can make them wait.
  const platform::http::QuickTest answers_at_once = simulator_->AsService().answers_at_once;
  // The predicate is fetched once and asked again after each change, so it has to look at the
  // faults as they are at the time of the call.
  const platform::http::Request api_request = EntryPointRequest();
  EXPECT_TRUE(answers_at_once(api_request));

  Control("POST", "/_sim/faults", R"({"route":"POST login","drop":true})", 201);
  // A fault that drops the connection involves no waiting, so it does not move requests off the
  // I/O thread.
  EXPECT_TRUE(answers_at_once(api_request));
  Control("POST", "/_sim/faults", R"({"route":"*","delay_ms":250,"count":2})", 201);
  // A delay on "*" may hit any request, so the entry points can no longer be answered at once
  // either.
  EXPECT_FALSE(answers_at_once(api_request));
  auto dropped = Send({"POST", "/6.7/login", R"({"authenticationkey":"key-one"})"});
  EXPECT_TRUE(dropped.drop_connection);
  // Both faults match this login, but the older one alone is spent: nothing was slept, and the "*"
  // fault keeps its count of 2.
  EXPECT_TRUE(sleeper_.waits.empty());
  // The login fault is used up: the "*" fault delays the next two requests, whatever they are.
  EXPECT_FALSE(Send({"POST", "/6.7/login", R"({"authenticationkey":"key-one"})"}).drop_connection);
  // The second login took the first of the two delays. One is left, so the predicate still says
  // no.
  EXPECT_FALSE(answers_at_once(api_request));
  EXPECT_EQ(Send({"GET", "/6.7/api"}).status, 200);
  // The request just made used the last delay, and quick answers are possible again without any
  // reset.
  EXPECT_TRUE(answers_at_once(api_request));
  EXPECT_EQ(Send({"GET", "/6.7/api"}).status, 200);
  // Two waits for four requests: the dropped login and the last read did not sleep.
  EXPECT_EQ(sleeper_.waits, (std::vector<std::chrono::milliseconds>{
                                std::chrono::milliseconds(250), std::chrono::milliseconds(250)}));
}

// Builds its own simulator because the logger is passed at construction. The same request is
// answered at once in the test above while no delay is set, so it is the logger alone that makes
// the difference here.
TEST(SimulatorServiceTest, ASimulatorThatLogsNeverAnswersOnTheIoThread) {
  auto state = SeedFromText(kSmallSeed, "6.7");
  ASSERT_TRUE(state.has_value()) << state.error().message;
  // Declared before the simulator, which holds a pointer to it: locals are destroyed in reverse
  // order, so the logger outlives its user.
  platform::log::Logger logger;
  logger.SetWriter([](std::string_view) {});
  Simulator simulator(std::move(*state), {.logger = &logger});
  EXPECT_FALSE(simulator.AsService().answers_at_once(EntryPointRequest()));
}

// A fault that has headers but no status lets the request run and adds to its answer. A list of
// values turns into one header per value, which lets a test check how a client picks its session
// cookie from several.
TEST_F(ControlTest, HeaderFaultsAddToTheRealAnswer) {
  Control("POST", "/_sim/faults",
          R"({"route":"POST login","headers":{"Set-Cookie":["OTHER=1; Path=/","THIRD=2"]}})", 201);
  auto login = Send({"POST", "/6.7/login", R"({"authenticationkey":"key-one"})"});
  ASSERT_EQ(login.status, 200);
  std::vector<std::string> cookies;
  for (auto [it, end] = login.headers.equal_range("Set-Cookie"); it != end; ++it) {
    cookies.push_back(it->second);
  }
  ASSERT_EQ(cookies.size(), 3u);
  // The real cookie comes first and the added ones follow in the order they were given.
  EXPECT_TRUE(cookies[0].starts_with("SESSIONID="));
  EXPECT_EQ(cookies[1], "OTHER=1; Path=/");
  EXPECT_EQ(cookies[2], "THIRD=2");
}

// The refused cases are a missing or empty route, a fault with no effect, a status together with a
// drop, numbers out of range (700, 0 and -1), a body without a status, an unknown member, and
// headers that could not be sent as they are, such as a value with a line break.
TEST_F(ControlTest, BadFaultsAreRefused) {
  const char* bodies[] = {
      R"({"status":500})",
      R"({"route":"","status":500})",
      R"({"route":"GET api"})",
      R"({"route":"GET api","status":500,"drop":true})",
      R"({"route":"GET api","status":700})",
      R"({"route":"GET api","status":500,"count":0})",
      R"({"route":"GET api","delay_ms":-1})",
      R"({"route":"GET api","body":"x"})",
      R"({"route":"GET api","status":500,"colour":"red"})",
      R"({"route":"GET api","headers":{"X-A":"line\r\nbreak"}})",
      R"({"route":"GET api","headers":{"bad name":"v"}})",
      "not json",
  };
  for (const char* body : bodies) Control("POST", "/_sim/faults", body, 400);
  // Checked before a good fault is added, so a bad one that was stored in spite of its 400 would
  // show up.
  EXPECT_TRUE(Control("GET", "/_sim/faults")["faults"].empty());
  // The count of 9 is far from used up when the faults are cleared, so the 200 below is owed to
  // the clearing and not to the fault running out.
  Control("POST", "/_sim/faults", R"({"route":"GET api","status":500,"count":9})", 201);
  Control("DELETE", "/_sim/faults", "", 204);
  EXPECT_EQ(Send({"GET", "/6.7/api"}).status, 200);
}

TEST_F(ControlTest, StateShowsElementsAndDirectoryButNoKey) {
  Login();
  const Json state = Control("GET", "/_sim/state", "", 200);
  EXPECT_EQ(state["api_version"], "6.7");
  // The access keys appear as their number, not as their text; the search through the whole dump
  // further down makes sure they do not turn up under some other member either.
  EXPECT_EQ(state["access_keys"], 2);
  EXPECT_EQ(state["sessions"], 1);
  EXPECT_EQ(state["elements"]["admin_user"][0]["name"], "api-admin");
  EXPECT_EQ(state["elements"]["admin_user"][0]["superuser"], true);
  EXPECT_EQ(state["elements"]["role"].size(), 9u);
  const Json& unit = state["ldap_domains"][0]["units"][0];
  EXPECT_EQ(unit["name"], "AADDC Users");
  EXPECT_EQ(unit["users"][0]["unique_id"], "id-alice");
  // Members are compared as an ordered list, so the state must show them in the order it holds
  // them.
  EXPECT_EQ(unit["groups"][1]["members"], Json::parse(R"(["bob","alice"])"));
  const std::string text = state.dump();
  EXPECT_EQ(text.find("key-one"), std::string::npos);
  // A known control path with the wrong method gives 405, an unknown one 404.
  EXPECT_EQ(Send({"POST", "/_sim/state"}).status, 405);
  EXPECT_EQ(Send({"GET", "/_sim/nothing"}).status, 404);
}

// The login body holds the access key, so the journal keeps that request with the key masked,
// while the body of the update is kept word for word.
TEST_F(ControlTest, TheJournalKeepsRequestsButNotTheAccessKey) {
  const std::string cookie = Login();
  Send({"PUT",
        "/6.7/elements/admin_user/1",
        R"({"name":"a b"})",
        {{"Cookie", cookie}, {"Etag", "\"e\""}}});
  const Json requests = Control("GET", "/_sim/requests", "", 200)["requests"];
  // The login and the update; requests to the control surface do not enter the journal. The update
  // is listed although its made-up tag is not the current one.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["route"], "POST login");
  EXPECT_EQ(requests[0]["body"].get<std::string>().find("key-one"), std::string::npos);
  EXPECT_NE(requests[0]["body"].get<std::string>().find("***"), std::string::npos);
  EXPECT_EQ(requests[1]["method"], "PUT");
  EXPECT_EQ(requests[1]["target"], "/6.7/elements/admin_user/1");
  EXPECT_EQ(requests[1]["body"], R"({"name":"a b"})");
  bool etag_seen = false;
  // Headers are stored as pairs of name and value. The loop looks for one pair, so other headers
  // and their order do not matter.
  for (const auto& header : requests[1]["headers"]) {
    etag_seen |= header[0] == "Etag" && header[1] == "\"e\"";
  }
  EXPECT_TRUE(etag_seen);
  Control("DELETE", "/_sim/requests", "", 204);
  EXPECT_TRUE(Control("GET", "/_sim/requests")["requests"].empty());
}

// Follows one user through her whole life: erin is added, joins two groups, and is removed again,
// with each step checked through the API that clients use and not through the control surface.
TEST_F(ControlTest, LdapUsersGroupsAndMembersChangeAtRunTime) {
  Control("POST", "/_sim/ldap/users",
          R"({"domain":"corp","unit":"AADDC Users","name":"erin","unique_id":"id-erin"})", 201);
  Control("POST", "/_sim/ldap/groups",
          R"({"domain":"corp","unit":"AADDC Users","name":"Owner","members":["erin"]})", 201);
  Control("POST", "/_sim/ldap/members", R"({"domain":"corp","group":"Viewer","user":"erin"})", 204);
  // Adding a member twice is accepted both times, and the list further down still holds erin once.
  Control("POST", "/_sim/ldap/members", R"({"domain":"corp","group":"Viewer","user":"erin"})", 204);

  const std::string unit =
      HrefOf("/6.7/elements/external_ldap_user_domain/1/browse", "AADDC Users");
  const std::string viewer = HrefOf(PathOf(unit) + "/browse", "Viewer");
  const std::string owner = HrefOf(PathOf(unit) + "/browse", "Owner");
  // Browses the group afresh on every call, so the same two links can be used to watch the
  // membership change.
  auto names = [&](const std::string& href) {
    std::vector<std::string> list;
    for (const auto& entry : Member(Authed({"GET", PathOf(href) + "/browse"}), "result")) {
      list.push_back(entry["name"]);
    }
    return list;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(viewer), (Names{"alice", "erin"}));
  EXPECT_EQ(names(owner), (Names{"erin"}));
  EXPECT_EQ(Authed({"GET", "/6.7/elements/external_ldap_user_domain/1/external_ldap_user/id-erin"})
                .status,
            200);

  Control("DELETE", "/_sim/ldap/members", R"({"domain":"corp","group":"Viewer","user":"alice"})",
          204);
  // Unlike adding, removing is not repeatable: the second attempt finds no such member and gives
  // 404.
  Control("DELETE", "/_sim/ldap/members", R"({"domain":"corp","group":"Viewer","user":"alice"})",
          404);
  EXPECT_EQ(names(viewer), (Names{"erin"}));
  Control("DELETE", "/_sim/ldap/users", R"({"domain":"corp","name":"erin"})", 204);
  // Removing the user also takes her name out of both groups, so no group is left naming a user
  // who does not exist. The groups themselves stay, now empty.
  EXPECT_TRUE(names(viewer).empty());
  EXPECT_TRUE(names(owner).empty());
  EXPECT_EQ(Authed({"GET", "/6.7/elements/external_ldap_user_domain/1/external_ldap_user/id-erin"})
                .status,
            404);
  Control("DELETE", "/_sim/ldap/groups", R"({"domain":"corp","name":"Owner"})", 204);
  EXPECT_EQ(Authed({"GET", PathOf(owner)}).status, 404);
}

TEST_F(ControlTest, LdapChangesAreChecked) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string message = "";  // the answer's "message"; "" where only the status is checked
  };
  // The statuses follow a pattern: 404 for a domain, unit, group or user that is not there, 409
  // for a name or id already taken, 400 for a malformed body, and 405 for a method the path does
  // not offer. The id "a/b" is refused because a slash would split it into two segments of the
  // user's URL.
  const Case cases[] = {
      {"POST", "/_sim/ldap/users", R"({"domain":"nope","unit":"AADDC Users","name":"x"})", 404,
       R"(no LDAP domain named "nope")"},
      {"POST", "/_sim/ldap/users", R"({"domain":"corp","unit":"nope","name":"x"})", 404,
       R"(no unit named "nope")"},
      {"POST", "/_sim/ldap/users", R"({"domain":"corp","unit":"AADDC Users","name":"alice"})", 409,
       R"(the domain has a user named "alice")"},
      {"POST", "/_sim/ldap/users",
       R"({"domain":"corp","unit":"AADDC Users","name":"x","unique_id":"id-bob"})", 409},
      {"POST", "/_sim/ldap/users",
       R"({"domain":"corp","unit":"AADDC Users","name":"x","unique_id":"a/b"})", 400},
      {"POST", "/_sim/ldap/users", R"({"domain":"corp","unit":"AADDC Users"})", 400,
       R"("name" is required)"},
      // The place and name are read first, then what only a user has.
      {"POST", "/_sim/ldap/users", R"({"domain":"corp","unit":"","display_name":3})", 400,
       R"("unit" must be non-empty text)"},
      {"POST", "/_sim/ldap/users", R"({"domain":"corp","unit":"AADDC Users","name":"x","age":3})",
       400},
      {"POST", "/_sim/ldap/groups", R"({"domain":"corp","unit":"AADDC Users","name":"Viewer"})",
       409, R"(the domain has a group named "Viewer")"},
      {"POST", "/_sim/ldap/groups", R"({"domain":"corp","name":"G"})", 400,
       R"("unit" is required)"},
      {"POST", "/_sim/ldap/groups",
       R"({"domain":"corp","unit":"AADDC Users","name":"G","members":["zed"]})", 404},
      {"POST", "/_sim/ldap/members", R"({"domain":"corp","group":"Viewer","user":"zed"})", 404},
      {"POST", "/_sim/ldap/members", R"({"domain":"corp","group":"Nope","user":"bob"})", 404},
      {"DELETE", "/_sim/ldap/users", R"({"domain":"corp","name":"zed"})", 404,
       R"(no user named "zed")"},
      {"DELETE", "/_sim/ldap/groups", R"({"domain":"corp","name":"Nope"})", 404,
       R"(no group named "Nope")"},
      {"DELETE", "/_sim/ldap/groups", R"({"domain":"corp"})", 400, R"("name" is required)"},
      {"PUT", "/_sim/ldap/users", "{}", 405},
      {"POST", "/_sim/ldap/users", "[]", 400},
  };
  for (const auto& c : cases) {
    // Names the request in any failure below, since all the cases share the same few checks.
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    const auto answer = Send({c.method, c.path, c.body});
    EXPECT_EQ(answer.status, c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(Json::parse(answer.body, nullptr, false).value("message", ""), c.message);
    }
  }
}

// Changes something of every sort first: a member of the seeded administrator, a second
// administrator, a directory user, and a fault. After the reset each of them is checked to be
// gone.
TEST_F(ControlTest, ResetGoesBackToTheSeed) {
  const std::string cookie = Login();
  auto etag = Header(Send({"GET", "/6.7/elements/admin_user/1", "", {{"Cookie", cookie}}}), "ETag");
  Send({"PUT",
        "/6.7/elements/admin_user/1",
        R"({"superuser":false})",
        {{"Cookie", cookie}, {"Etag", etag}}});
  Send({"POST", "/6.7/elements/admin_user", R"({"name":"temp"})", {{"Cookie", cookie}}});
  // Read after the update, so this is the newest tag the administrator had before the reset.
  const std::string changed_etag =
      Header(Send({"GET", "/6.7/elements/admin_user/1", "", {{"Cookie", cookie}}}), "ETag");
  // No unique_id is sent and the user is accepted all the same, so that member is optional.
  Control("POST", "/_sim/ldap/users", R"({"domain":"corp","unit":"AADDC Users","name":"erin"})",
          201);
  Control("POST", "/_sim/faults", R"({"route":"GET role","status":500})", 201);

  Control("POST", "/_sim/reset", "", 204);

  // Sessions do not survive the reset: the old cookie is refused, and a new login is needed before
  // anything can be compared.
  EXPECT_EQ(Send({"GET", "/6.7/elements/admin_user", "", {{"Cookie", cookie}}}).status, 401);
  const std::string fresh = Login();
  auto admins = Send({"GET", "/6.7/elements/admin_user", "", {{"Cookie", fresh}}});
  EXPECT_EQ(Body(admins)["result"].size(), 1u);
  auto admin = Send({"GET", "/6.7/elements/admin_user/1", "", {{"Cookie", fresh}}});
  EXPECT_EQ(Body(admin)["superuser"], true);
  // The administrator has the seeded values back but not a tag seen before. Had the serial started
  // over, a client could write with a tag it read before the reset.
  EXPECT_NE(Header(admin, "ETag"), changed_etag);
  EXPECT_EQ(Send({"GET", "/6.7/elements/role", "", {{"Cookie", fresh}}}).status, 200);
  EXPECT_TRUE(Control("GET", "/_sim/state")["ldap_domains"][0]["units"][0]["users"].size() == 2);
  // The one request counted is the read two lines up, whose 200 showed that the fault on this
  // route was cleared.
  EXPECT_EQ(Control("GET", "/_sim/counters").value("GET role", 0), 1);
}

}  // namespace
}  // namespace vorn_simulator::testing
