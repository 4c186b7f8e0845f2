// Logging in, entry points, the session check and logging out.
#include <regex>

#include "sim_fixture.hpp"

namespace vorn_simulator::testing {
namespace {

using SessionTest = SimulatorTest;

TEST_F(SessionTest, LoginWithAConfiguredKeyGivesASessionCookie) {
  // The second configured key is used here because the fixture's own login uses the first, so both
  // are covered.
  auto response =
      Send({"POST", "/6.7/login", R"({"authenticationkey":"key-two","domain":"Shared Domain"})"});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.count("Set-Cookie"), 1u);
  // regex_match has to cover the whole value, so an added or reordered attribute fails, as does an
  // id that is not 32 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(Header(response, "Set-Cookie"),
                               std::regex("SESSIONID=[0-9a-f]{32}; Path=/; HttpOnly")))
      << Header(response, "Set-Cookie");
  // Every login opens a session of its own.
  EXPECT_NE(Login(), Login());
}

TEST_F(SessionTest, LoginIsRefusedWithoutAValidKeyOrDomain) {
  struct Case {
    std::string body;
    int status;
  };
  // The status separates two kinds of refusal. A body that is no JSON object, or a key that is not
  // text, gives 400; a well-formed request that lacks a valid key or names another domain gives
  // 401, and a missing key counts as a wrong one. "key-on" and "KEY-ONE" show that neither a
  // prefix nor other capitals will do.
  const Case cases[] = {
      {R"({"authenticationkey":"key-three","domain":"Shared Domain"})", 401},
      {R"({"authenticationkey":"key-on","domain":"Shared Domain"})", 401},
      {R"({"authenticationkey":"","domain":"Shared Domain"})", 401},
      {R"({"domain":"Shared Domain"})", 401},
      {R"({"authenticationkey":"KEY-ONE"})", 401},
      {R"({"authenticationkey":"key-one","domain":"Other Domain"})", 401},
      {R"({"authenticationkey":1})", 400},
      {R"(not json)", 400},
      {R"(["key-one"])", 400},
  };
  for (const auto& c : cases) {
    auto response = Send({"POST", "/6.7/login", c.body});
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_FALSE(response.headers.contains("Set-Cookie")) << c.body;
    // Refusals never echo the key that was tried.
    EXPECT_EQ(response.body.find("key-"), std::string::npos) << response.body;
  }
  // The domain may be left out.
  EXPECT_EQ(Send({"POST", "/6.7/login", R"({"authenticationkey":"key-one"})"}).status, 200);
}

TEST_F(SessionTest, EntryPointsAreAbsoluteUrlsBuiltFromTheHostHeader) {
  auto response = Send({"GET", "/6.7/api"});  // no session needed
  ASSERT_EQ(response.status, 200);
  // Collecting the entries by "rel" makes the checks below independent of their order. A missing
  // entry reads as empty text and fails its comparison.
  std::map<std::string, std::string> entry_points;
  for (const auto& entry : Member(response, "entry_point")) {
    entry_points[entry["rel"]] = entry["href"];
  }
  const std::string base = kBase;
  EXPECT_EQ(entry_points["admin_user"], base + "/elements/admin_user");
  EXPECT_EQ(entry_points["logout"], base + "/logout");
  EXPECT_EQ(entry_points["authentication_service"], base + "/elements/authentication_service");
  EXPECT_EQ(entry_points["external_ldap_user_domain"],
            base + "/elements/external_ldap_user_domain");
  EXPECT_EQ(entry_points["active_directory_server"], base + "/elements/active_directory_server");
  EXPECT_EQ(entry_points["role"], base + "/elements/role");

  // Built by hand because Send puts the fixture's own Host header on each request, and this one
  // needs a different host.
  platform::http::Request request;
  request.method = "GET";
  request.target = "/6.7/api";
  request.headers.emplace("Host", "10.1.2.3:9999");
  platform::http::Response other;
  simulator_->Serve(other, request);
  // The position counts here, unlike above: admin_user has to be the first entry.
  EXPECT_EQ(Body(other)["entry_point"][0]["href"], "http://10.1.2.3:9999/6.7/elements/admin_user");
}

TEST_F(SessionTest, EveryOtherRequestNeedsALiveSessionCookie) {
  // The last call names a path that does not exist and still expects 401, so the session is
  // checked before the path is looked up. A client without a session cannot find out which paths
  // exist.
  const Call calls[] = {
      {"GET", "/6.7/elements/admin_user"},
      {"GET", "/6.7/elements/admin_user/1"},
      {"POST", "/6.7/elements/admin_user", R"({"name":"x"})"},
      {"PUT", "/6.7/elements/admin_user/1", "{}"},
      {"DELETE", "/6.7/elements/admin_user/1"},
      {"PUT", "/6.7/elements/admin_user/1/enable_disable", "{}"},
      {"GET", "/6.7/elements?filter=api-admin&filter_context=admin_user&exact_match=True"},
      {"GET", "/6.7/elements/role"},
      {"GET", "/6.7/elements/external_ldap_user_domain/1/browse"},
      {"PUT", "/6.7/logout"},
      {"GET", "/6.7/no/such/thing"},
  };
  for (const auto& call : calls) {
    EXPECT_EQ(Send(call).status, 401) << call.method << " " << call.target;
    Call forged = call;
    // The cookie has the right name and shape but was given out by no login, so looking like a
    // session id must not be enough.
    forged.headers = {{"Cookie", "SESSIONID=00000000000000000000000000000000"}};
    EXPECT_EQ(Send(forged).status, 401) << call.method << " " << call.target;
  }
  // Nothing was changed by the refused writes.
  EXPECT_EQ(Authed({"GET", "/6.7/elements/admin_user/1"}).status, 200);
}

TEST_F(SessionTest, TheSessionCookieIsFoundAmongOtherCookies) {
  const std::string cookie = Login();
  // The session cookie stands between two others, so the header has to be split at the semicolons
  // and not just compared from its start.
  auto response = Send({"GET", "/6.7/elements/role", "", {{"Cookie", "a=b; " + cookie + "; c=d"}}});
  EXPECT_EQ(response.status, 200);
  // The whole Set-Cookie value, attributes included, still names the session.
  response = Send({"GET", "/6.7/elements/role", "", {{"Cookie", cookie + "; Path=/; HttpOnly"}}});
  EXPECT_EQ(response.status, 200);
}

TEST_F(SessionTest, LogoutEndsThatSessionOnly) {
  const std::string first = Login();
  const std::string second = Login();
  auto logout = Send({"PUT", "/6.7/logout", "", {{"Cookie", first}}});
  EXPECT_EQ(logout.status, 204);
  EXPECT_TRUE(logout.body.empty());
  EXPECT_EQ(Send({"GET", "/6.7/elements/admin_user", "", {{"Cookie", first}}}).status, 401);
  // Logging out needs a live session like other calls, so a second logout with the same cookie is
  // refused with 401 and not answered with 204 again.
  EXPECT_EQ(Send({"PUT", "/6.7/logout", "", {{"Cookie", first}}}).status, 401);
  EXPECT_EQ(Send({"GET", "/6.7/elements/admin_user", "", {{"Cookie", second}}}).status, 200);
}

TEST_F(SessionTest, TheControlSurfaceShowsThePeakAndDropsSessions) {
  // Asks again on each use, so every check sees the current numbers. No cookie is sent: the
  // control surface works without a session, and reading it does not add to the count.
  const auto sessions = [&] { return Body(Send({"GET", "/_sim/sessions"})); };
  const std::string first = Login();
  const std::string second = Login();
  EXPECT_EQ(Send({"PUT", "/6.7/logout", "", {{"Cookie", first}}}).status, 204);
  // Two logins bring live and peak to 2. The logout lowers live to 1 and leaves the peak at 2.
  EXPECT_EQ(sessions(), platform::json::Json::parse(R"({"live": 1, "peak": 2})"));
  // A reset of the counters starts the peak again from the sessions still open.
  EXPECT_EQ(Send({"DELETE", "/_sim/counters"}).status, 204);
  EXPECT_EQ(sessions(), platform::json::Json::parse(R"({"live": 1, "peak": 1})"));

  // Dropping sessions from outside makes the client's cookie stale without a logout, which lets a
  // test see how a client copes with a sudden 401.
  EXPECT_EQ(Send({"DELETE", "/_sim/sessions"}).status, 204);
  EXPECT_EQ(sessions()["live"], 0);
  EXPECT_EQ(Send({"GET", "/6.7/elements/admin_user", "", {{"Cookie", second}}}).status, 401);
  EXPECT_EQ(Send({"POST", "/_sim/sessions"}).status, 405);
}

TEST_F(SessionTest, WrongMethodsAndUnknownPathsAreRefused) {
  // Login is open to callers without a session, so a wrong method there is answered with 405 and
  // the allowed method, not with 401.
  auto response = Send({"GET", "/6.7/login"});
  EXPECT_EQ(response.status, 405);
  EXPECT_EQ(Header(response, "Allow"), "POST");
  EXPECT_EQ(Authed({"POST", "/6.7/logout"}).status, 405);
  EXPECT_EQ(Authed({"PATCH", "/6.7/elements/admin_user/1"}).status, 405);
  EXPECT_EQ(Header(Authed({"PATCH", "/6.7/elements/admin_user/1"}), "Allow"), "GET, PUT, DELETE");
  EXPECT_EQ(Authed({"GET", "/6.7/elements/Admin_User"}).status, 404);
  // A key has exactly one spelling: "01" is not taken for 1, and text that is no number is an
  // unknown path, not a bad request.
  EXPECT_EQ(Authed({"GET", "/6.7/elements/admin_user/01"}).status, 404);
  EXPECT_EQ(Authed({"GET", "/6.7/elements/admin_user/abc"}).status, 404);
  // These go out without a cookie and still give 404, so a path outside the served version is
  // turned away before the session check.
  EXPECT_EQ(Send({"GET", "/6.8/api"}).status, 404);
  EXPECT_EQ(Send({"GET", "/"}).status, 404);
}

}  // namespace
}  // namespace vorn_simulator::testing
