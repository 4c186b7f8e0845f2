// Login, entry points, the logout at the end of a session and the cookie-carrying requests.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_http_client.hpp"
#include "scripted_server.hpp"
#include "simulator_fixture.hpp"
#include "testsupport/error_matchers.hpp"
#include "vornlib/client.hpp"

namespace {

using platform::ErrorKind;
using testsupport::matchers::FailsWith;
using vornlib_test::Json;
namespace control = vorn_simulator::control;

// Drives a client and its sessions through login, entry point loading, requests and the end,
// checking both the results handed back and the requests that went out. The peer is the simulator
// behind the fixture, where ArmFault alters an answer and Count and Requests read what arrived per
// route, or an in-process FakeHttpClient, or a ScriptedServer on a loopback port. The order
// matters throughout: Open sends nothing, Login posts the key and then fetches the entry points,
// operations take their URLs from those, and End sends the logout and clears the login.
class SessionTest : public vornlib_test::SimulatorTest {};

// A management center served by a scripted server on this machine.
vornlib::Endpoint LoopbackEndpoint(std::string port) {
  return vornlib::Endpoint{
      .APIVersion = "6.7", .Hostname = "127.0.0.1", .Port = std::move(port), .AccessKey = "key"};
}

TEST_F(SessionTest, LoginOpensOneSessionAndReusesIt) {
  vornlib::Client client(http(), SimEndpoint());
  // Fixed URLs are put together from host, port, version and the given name, so they are available
  // before any login, unlike entry point URLs.
  EXPECT_EQ(client.FixedUrl("api"), "http://127.0.0.1:" + port() + "/6.7/api");
  vornlib::Session session = client.Open();
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_TRUE(session.EntryPoints().empty());
  EXPECT_EQ(session.FixedUrl("login"), "http://127.0.0.1:" + port() + "/6.7/login");
  EXPECT_EQ(Count(control::kRouteLogin), 0);  // opening a session sends nothing

  ASSERT_TRUE(session.Login());
  EXPECT_TRUE(session.LoggedIn());
  // Both ways of looking up a name have to agree. They differ for an absent name: EntryPointUrl
  // gives an empty string, while at() on the map throws.
  for (const char* name : {"admin_user", "logout", "authentication_service",
                           "external_ldap_user_domain", "active_directory_server"}) {
    EXPECT_NE(session.EntryPointUrl(name), "") << name;
    EXPECT_EQ(session.EntryPoints().at(name), session.EntryPointUrl(name)) << name;
  }
  // An unknown name is not an error at this point. The empty string it yields makes a later
  // request fail when that request is built.
  EXPECT_EQ(session.EntryPointUrl("no_such_entry_point"), "");
  // The second login succeeds from the state already held, which is why both counts below stay at
  // one.
  ASSERT_TRUE(session.Login());
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteEntryPoints), 1);

  auto login = Requests(control::kRouteLogin).at(0);
  EXPECT_EQ(login["method"], "POST");
  EXPECT_EQ(login["target"], "/6.7/login");
  EXPECT_EQ(HeaderOf(login, "Content-Type"), "application/json");
  // Compared as raw text, so the order of the two fields and the lack of spaces between them count
  // as well.
  EXPECT_EQ(login["body"], R"({"authenticationkey":"***","domain":"Shared Domain"})");
  auto entry_points = Requests(control::kRouteEntryPoints).at(0);
  EXPECT_EQ(entry_points["target"], "/6.7/api");
  // A cookie was obtained just before this request, yet the entry points are fetched without it.
  EXPECT_EQ(HeaderOf(entry_points, "Cookie"), std::nullopt);

  auto admins = session.GetHttp(session.EntryPointUrl("admin_user"));
  ASSERT_TRUE(admins);
  EXPECT_EQ(admins->status, 200);
}

TEST(SessionValidationTest, EmptyFieldsFailInOrderAndSendNothing) {
  // This client would answer 200 to whatever it is sent, so a failed login below has to come from
  // the field check before sending. It is shared by the cases, and its record at the end covers
  // them together.
  vornlib_test::FakeHttpClient http(
      [](const auto&) -> platform::http::ClientResult { return vornlib_test::Answered(200); });
  struct Case {
    std::string host, port, version, want;
  };
  // Where several fields are empty, the expected message shows which is checked first: all three
  // empty names HostName, port and version empty names Port, so the order is host, port, version.
  const std::vector<Case> cases = {
      {"", "", "", "the Field HostName cannot be empty"},
      {"", "8082", "6.7", "the Field HostName cannot be empty"},
      {"127.0.0.1", "", "", "the Field Port cannot be empty"},
      {"127.0.0.1", "8082", "", "the Field APIVersion cannot be empty"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.want);
    // Building the client and opening a session accept empty fields; the refusal comes at Login.
    vornlib::Client client(http, vornlib::Endpoint{.APIVersion = test.version,
                                                   .Hostname = test.host,
                                                   .Port = test.port,
                                                   .AccessKey = "key"});
    vornlib::Session session = client.Open();
    auto login = session.Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, test.want);
    EXPECT_EQ(login.error().kind, ErrorKind::kSession);
    EXPECT_FALSE(session.LoggedIn());
    // An operation logs in first and meets the same refusal.
    auto admins = session.GetAllAdmins();
    ASSERT_FALSE(admins);
    EXPECT_EQ(admins.error().message, test.want);
    // With no login there is nothing to log out of, so the end succeeds even after a refused
    // login.
    EXPECT_TRUE(session.End());
  }
  EXPECT_TRUE(http.requests().empty());
}

TEST_F(SessionTest, RefusedKeyFailsWithTheStatusAndStaysLoggedOut) {
  vornlib::Client client(http(), SimEndpoint("wrong-key"));
  {
    // The inner block destroys the session before the last count is read, so a logout sent on
    // destruction would be caught too.
    vornlib::Session session = client.Open();
    auto login = session.Login();
    ASSERT_THAT(login, FailsWith("unexpected http status 401 received", ErrorKind::kSession, 401));
    EXPECT_FALSE(session.LoggedIn());
    EXPECT_TRUE(session.EntryPoints().empty());
    EXPECT_EQ(Count(control::kRouteEntryPoints), 0);

    // An operation tries the login itself, hands back its error and sends nothing else.
    auto admins = session.GetAllAdmins();
    ASSERT_FALSE(admins);
    EXPECT_EQ(admins.error().kind, ErrorKind::kSession);
    EXPECT_EQ(admins.error().status, 401);
    // One attempt from the explicit Login and one from GetAllAdmins: a refused login is not
    // remembered, so the next operation tries again.
    EXPECT_EQ(Count(control::kRouteLogin), 2);
    EXPECT_EQ(Count(control::kRouteAdminList), 0);
    EXPECT_TRUE(session.End());
  }
  EXPECT_EQ(Count(control::kRouteLogout), 0);  // never logged in: nothing to log out of
}

TEST_F(SessionTest, NothingListeningFailsWithTheEmptyResponseMessageAndTheCause) {
  vornlib::Endpoint endpoint = SimEndpoint();
  endpoint.Port = vornlib_test::ClosedPort();
  vornlib::Client client(http(), endpoint);
  vornlib::Session session = client.Open();
  auto login = session.Login();
  ASSERT_FALSE(login);
  // Kept apart from the cause, whose wording belongs to the HTTP client; the size check below then
  // proves that some cause was appended.
  const std::string prefix = "request timeout in login to VORN: an empty response is received : ";
  EXPECT_TRUE(login.error().message.starts_with(prefix)) << login.error().message;
  EXPECT_GT(login.error().message.size(), prefix.size());  // the client's own words follow
  EXPECT_EQ(login.error().kind, ErrorKind::kSession);
  // No answer arrived, so there is no HTTP status to pass on and the field stays at 0.
  EXPECT_EQ(login.error().status, 0);
  EXPECT_FALSE(session.LoggedIn());
}

// A client error at login keeps its words and its status and becomes a session error; the
// words in front tell an answer that never came from one that came and was not usable.
TEST(SessionLoginClientErrorTest, LoginKeepsTheCauseOfTheClientsError) {
  struct Case {
    platform::Error error;
    std::string want_message;
  };
  // The status picks the words in front, not the kind. The first and third errors are both
  // kUnavailable but differ in status, 0 against 302, and get different openings; the first two
  // differ in kind, share status 0 and get the same one.
  const std::vector<Case> cases = {
      {{"connection refused", ErrorKind::kUnavailable, 0},
       "request timeout in login to VORN: an empty response is received : connection refused"},
      {{"time limit reached", ErrorKind::kFailed, 0},
       "request timeout in login to VORN: an empty response is received : time limit reached"},
      {{"redirected once too often", ErrorKind::kUnavailable, 302},
       "An error occurs during login process: redirected once too often"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.want_message);
    // A new fake for each case starts with an empty record, so the single request counted below
    // belongs to this case.
    vornlib_test::FakeHttpClient http(
        [&](const auto&) -> platform::http::ClientResult { return platform::Fail(test.error); });
    vornlib::Client client(http, LoopbackEndpoint("8082"));
    vornlib::Session session = client.Open();
    auto login = session.Login();
    // Whatever kind the client reported, the caller sees kSession, while the status passes
    // through: 302 stays 302.
    ASSERT_THAT(login, FailsWith(test.want_message, ErrorKind::kSession, test.error.status));
    EXPECT_FALSE(session.LoggedIn());
    EXPECT_EQ(http.requests().size(), 1u);  // the entry points are not asked for
  }
}

TEST_F(SessionTest, CookieIsTheFirstSetCookieUpToItsFirstSemicolon) {
  struct Case {
    Json set_cookies;
    std::string want;
  };
  // In the first case the second Set-Cookie header is ignored. In the last the cut falls at the
  // first semicolon even with no space after it, so "a=b;c=d; Secure" gives "a=b".
  const std::vector<Case> cases = {
      {Json::array({"first=1; Path=/; HttpOnly", "second=2"}), "first=1"},
      {Json::array({"whole=value"}), "whole=value"},
      {Json::array({"a=b;c=d; Secure"}), "a=b"},
  };
  vornlib::Client client(http(), SimEndpoint());
  for (const auto& test : cases) {
    SCOPED_TRACE(test.want);
    // With no count given, the fault is used up by one login. The login that follows the 401 below
    // therefore reaches the simulator's own answer and gets a cookie that works.
    ArmFault({{"route", control::kRouteLogin},
              {"status", 200},
              {"headers", {{"Set-Cookie", test.set_cookies}}}});
    // Requests pile up across the cases; clearing them lets at(0) and the size check below speak
    // of this case alone.
    ClearRequests();
    vornlib::Session session = client.Open();
    // The invented cookie does not get in the way here, because loading the entry points sends no
    // cookie.
    ASSERT_TRUE(session.Login());
    EXPECT_TRUE(session.LoggedIn());
    auto answer = session.GetHttp(session.EntryPointUrl("admin_user"));
    ASSERT_TRUE(answer);
    // The simulator never issued that cookie: refused (401), then repeated after a real login.
    EXPECT_EQ(answer->status, 200);
    // The first request carries the invented cookie and is refused; the second is the repeat after
    // the new login. The caller sees the answer to the second.
    ASSERT_EQ(Requests(control::kRouteAdminList).size(), 2u);
    EXPECT_EQ(HeaderOf(Requests(control::kRouteAdminList).at(0), "Cookie"), test.want);
    // Ending the session adds a logout for the new login, behind the one already recorded for the
    // refused cookie, so at(0) below is still the earlier one.
    ASSERT_TRUE(session.End());
    // The refused session is logged out before the new login.
    EXPECT_EQ(HeaderOf(Requests(control::kRouteLogout).at(0), "Cookie"), test.want);
  }
}

TEST_F(SessionTest, LoginAnswerWithoutCookieFailsAndStaysLoggedOut) {
  vornlib::Client client(http(), SimEndpoint());
  // A missing Set-Cookie header and one with an empty value are treated alike: a 200 without a
  // usable cookie is no login.
  for (const Json& headers : {Json::object(), Json{{"Set-Cookie", ""}}}) {
    SCOPED_TRACE(headers.dump());
    ArmFault({{"route", control::kRouteLogin}, {"status", 200}, {"headers", headers}});
    vornlib::Session session = client.Open();
    auto login = session.Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, "login response does not contain any cookies");
    EXPECT_EQ(login.error().kind, ErrorKind::kSession);
    EXPECT_FALSE(session.LoggedIn());
    EXPECT_TRUE(session.EntryPoints().empty());
    EXPECT_TRUE(session.End());
  }
  // The entry points are asked for once a cookie is held, so a login without one stops before that
  // step, and its end has nothing to log out.
  EXPECT_EQ(Count(control::kRouteEntryPoints), 0);
  EXPECT_EQ(Count(control::kRouteLogout), 0);
}

// Within the session the login stands (the next Login sends nothing); with no "logout" entry
// point its end cannot log out and says so.
TEST_F(SessionTest, UnloadableEntryPointsKeepTheCookieForTheRestOfTheSession) {
  struct Case {
    Json fault;
    std::string want_prefix;
    int want_status;
  };
  // A refused load passes on its HTTP status, 500. An unreadable body came with a 200, so that
  // error has status 0, and the decoder's own words follow the prefix.
  const std::vector<Case> cases = {
      {{{"status", 500}},
       "Failed in loading EntryPoints: received  unexpected http status code 500",
       500},
      {{{"status", 200}, {"body", "not json"}},
       "Failed in loading EntryPoints: failed in decoding EntryPoints: ",
       0},
  };
  vornlib::Client client(http(), SimEndpoint());
  for (const auto& test : cases) {
    SCOPED_TRACE(test.fault.dump());
    // The cases are const, so the route is added to a copy.
    Json armed = test.fault;
    armed["route"] = control::kRouteEntryPoints;
    ArmFault(armed);
    vornlib::Session session = client.Open();
    auto login = session.Login();
    ASSERT_FALSE(login);
    EXPECT_TRUE(login.error().message.starts_with(test.want_prefix)) << login.error().message;
    EXPECT_EQ(login.error().kind, ErrorKind::kSession);
    EXPECT_EQ(login.error().status, test.want_status);
    // A failed Login does not imply a logged-out session: the cookie was taken before the entry
    // points were asked for, and it stays.
    EXPECT_TRUE(session.LoggedIn());
    EXPECT_TRUE(session.EntryPoints().empty());

    // Counts run on from one case to the next here, so the check compares with the value just
    // before the call, not with a fixed number.
    const long long logins = Count(control::kRouteLogin);
    // Success means that the cookie is held, not that the entry points are loaded; they are not
    // fetched again, which is why the operation below still fails.
    EXPECT_TRUE(session.Login());
    EXPECT_EQ(Count(control::kRouteLogin), logins);
    // Without its entry point an operation cannot build its request.
    auto admins = session.GetAllAdmins();
    ASSERT_FALSE(admins);
    EXPECT_EQ(admins.error().message, "failed in generating a http request");
    // kInvalid sets a request that could not be built apart from a login that failed, which is
    // kSession.
    EXPECT_EQ(admins.error().kind, ErrorKind::kInvalid);
    EXPECT_EQ(Count(control::kRouteAdminList), 0);

    auto closed = session.End();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, ErrorKind::kSession);
    // The login is forgotten even though End returned an error, so the error does not leave the
    // session open on this side.
    EXPECT_FALSE(session.LoggedIn());
    EXPECT_EQ(Count(control::kRouteLogout), 0);
  }
}

TEST(SessionEntryPointsTest, LaterEntryOfTheSameNameWinsAndTheLogoutEntryIsUsed) {
  std::string base;  // the server's own URL, known once it listens
  // The handler needs the server's URL, which exists only after the server has its port. It
  // captures the string by reference, and the string is filled in before Login sends the first
  // request.
  vornlib_test::ScriptedServer server([&base](auto& response, auto& request) {
    if (request.path == "/6.7/login") {
      platform::http::SetHeader(response.headers, "Set-Cookie", "sid=1");
    } else if (request.path == "/6.7/api") {
      response.body = R"({"other":1,"entry_point":[{"rel":"admin_user","href":"http://a/1"},)"
                      R"({"rel":"logout","href":")" +
                      base + R"(/6.7/out"},{"rel":"admin_user","href":"http://a/2"}]})";
    } else {
      response.status = 204;
    }
  });
  ASSERT_TRUE(server.started());
  base = server.Url("");
  vornlib::Client client(platform::http::DefaultClient(), LoopbackEndpoint(server.port()));
  vornlib::Session session = client.Open();
  ASSERT_TRUE(session.Login());
  // Comparing the whole map also shows that nothing from "other" slipped in and that the repeated
  // name left a single entry.
  EXPECT_EQ(session.EntryPoints(),
            (std::map<std::string, std::string>{{"admin_user", "http://a/2"},
                                                {"logout", base + "/6.7/out"}}));
  ASSERT_TRUE(session.End());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].Header("Cookie"), std::nullopt);  // the entry points need no session
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].path, "/6.7/out");
  EXPECT_EQ(seen[2].Header("Cookie"), "sid=1");
}

TEST(SessionRedirectTest, LoginThroughEndlessRedirectsReportsTheClientsError) {
  // Each answer points back at the login path, so the redirects never end by themselves. A 307
  // makes the client repeat the same method and body.
  vornlib_test::ScriptedServer server([](auto& response, auto&) {
    response.status = 307;
    platform::http::SetHeader(response.headers, "Location", "/6.7/login");
  });
  ASSERT_TRUE(server.started());
  vornlib::Client client(platform::http::DefaultClient(), LoopbackEndpoint(server.port()));
  vornlib::Session session = client.Open();
  auto login = session.Login();
  ASSERT_FALSE(login);
  EXPECT_TRUE(login.error().message.starts_with("An error occurs during login process: "))
      << login.error().message;
  EXPECT_EQ(login.error().kind, ErrorKind::kSession);
  // The status of the redirect is carried in the error. Being other than 0, it selects the opening
  // words for an answer that came but was not usable.
  EXPECT_EQ(login.error().status, 307);
  EXPECT_FALSE(session.LoggedIn());
  // The default client gives up after ten requests; a change to its redirect limit changes this
  // number.
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST_F(SessionTest, LogoutWaitsForTheEndWhichLogsOutOnceWithTheSessionCookie) {
  vornlib::Client client(http(), SimEndpoint());
  vornlib::Session session = client.Open();
  ASSERT_TRUE(session.Login());
  // This request leaves a recorded cookie behind, which the logout's cookie is compared with
  // below.
  ASSERT_TRUE(session.GetHttp(session.EntryPointUrl("admin_user")));
  // Copied now because End clears the entry points, after which this lookup has nothing to find.
  const std::string logout_url = session.EntryPointUrl("logout");

  ASSERT_TRUE(session.Logout());  // inside a session: nothing is sent
  EXPECT_TRUE(session.LoggedIn());
  EXPECT_EQ(Count(control::kRouteLogout), 0);
  // The simulator's own count shows that the session is still open on its side, independently of
  // what LoggedIn says.
  EXPECT_EQ(Control("GET", control::kStatePath)["sessions"], 1);

  ASSERT_TRUE(session.End());
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_TRUE(session.EntryPoints().empty());
  EXPECT_EQ(Control("GET", control::kStatePath)["sessions"], 0);
  auto logout = Requests(control::kRouteLogout).at(0);
  EXPECT_EQ(logout["method"], "PUT");
  // The record holds the path alone while the entry point is a full URL, hence the comparison by
  // ending.
  EXPECT_TRUE(logout_url.ends_with(logout["target"].get<std::string>())) << logout_url;
  EXPECT_EQ(HeaderOf(logout, "Cookie"),
            HeaderOf(Requests(control::kRouteAdminList).at(0), "Cookie"));

  ASSERT_TRUE(session.End());  // ended: nothing more is sent
  ASSERT_TRUE(session.Logout());
  EXPECT_EQ(Count(control::kRouteLogout), 1);
}

// Whatever the management center makes of the logout, this side forgets the login: the next
// session logs in afresh. Only a logout that got no answer at all is an error.
TEST_F(SessionTest, EndForgetsTheLoginWhateverTheLogoutAnswer) {
  struct Case {
    const char* label;
    Json fault;
    bool want_closed;
  };
  // A null fault arms nothing and leaves the simulator's normal answer in place. The large count
  // in the last case makes sure that a repeated logout is dropped as well, so no attempt gets an
  // answer.
  const std::vector<Case> cases = {
      {"answered 204", nullptr, true},
      {"answered 200", {{"status", 200}}, true},
      {"answered 500", {{"status", 500}}, true},
      {"not answered", {{"count", 1000}, {"drop", true}}, false},
  };
  vornlib::Client client(http(), SimEndpoint());
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    vornlib::Session session = client.Open();
    // No explicit Login is needed: the operation logs in first, which gives End something to log
    // out of.
    ASSERT_TRUE(session.GetAllAdmins());
    if (!test.fault.is_null()) {
      Json armed = test.fault;
      armed["route"] = control::kRouteLogout;
      ArmFault(armed);
    }
    const long long logouts = Count(control::kRouteLogout);
    auto closed = session.End();
    // Checked as "more than before" and not as exactly one more, which leaves room for an
    // unanswered logout being sent again.
    EXPECT_GT(Count(control::kRouteLogout), logouts);
    EXPECT_EQ(closed.has_value(), test.want_closed);
    if (!closed) {
      EXPECT_EQ(closed.error().kind, ErrorKind::kSession);
      EXPECT_FALSE(closed.error().message.empty());
    }
    EXPECT_FALSE(session.LoggedIn());
    EXPECT_TRUE(session.EntryPoints().empty());
    // Drops left over from the count of 1000 would otherwise hit the logouts of later sessions.
    DisarmFaults();

    const long long logins = Count(control::kRouteLogin);
    vornlib::Session next = client.Open();
    auto admins = next.GetAllAdmins();
    ASSERT_TRUE(admins) << admins.error().message;
    // Exactly one more login: the new session does not take over the old one's cookie, even when
    // the old logout failed.
    EXPECT_EQ(Count(control::kRouteLogin), logins + 1);
  }
}

TEST_F(SessionTest, GetHttpAndPostHttpHandBackEveryStatus) {
  vornlib::Client client(http(), SimEndpoint());
  // Both values outlive the first session: the URL serves the second one before it has entry
  // points of its own, and the cookie is compared with the new one.
  std::string admin_url;
  std::optional<std::string> first_cookie;
  {
    vornlib::Session session = client.Open();
    ASSERT_TRUE(session.Login());
    auto missing = session.GetHttp(session.FixedUrl("elements/admin_user/999"));
    // A result that holds a value means that an answer came, whatever its status; a 404 is for the
    // caller to judge.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    admin_url = session.EntryPointUrl("admin_user");
    // The body goes out exactly as given, malformed or not, and without a Content-Type, which
    // Login does set on its own request.
    auto refused = session.PostHttp(admin_url, "{not json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    auto posted = Requests(control::kRouteAdminCreate).at(0);
    EXPECT_EQ(posted["body"], "{not json");
    EXPECT_EQ(HeaderOf(posted, "Content-Type"), std::nullopt);
    first_cookie = HeaderOf(posted, "Cookie");
    ASSERT_TRUE(first_cookie);
  }

  // Not logged in yet: the first request logs in by itself and carries the new cookie.
  vornlib::Session session = client.Open();
  auto listed = session.GetHttp(admin_url);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->status, 200);
  EXPECT_TRUE(session.LoggedIn());
  // One login for each of the two sessions; the second was started by GetHttp.
  EXPECT_EQ(Count(control::kRouteLogin), 2);
  auto cookie = HeaderOf(Requests(control::kRouteAdminList).back(), "Cookie");
  ASSERT_TRUE(cookie);
  EXPECT_NE(cookie, first_cookie);

  // A missing entry point cannot be sent.
  for (auto unbuildable : {session.GetHttp(""), session.PostHttp("", "{}")}) {
    ASSERT_FALSE(unbuildable);
    EXPECT_EQ(unbuildable.error().message, "failed in generating a http request");
    EXPECT_EQ(unbuildable.error().kind, ErrorKind::kInvalid);
  }
}

// A client error on the way out keeps its cause and its status.
TEST(SessionLogoutErrorTest, EndReportsTheClientsErrorAsASessionError) {
  // Login and entry points succeed by the ending of their URL; whatever else is sent, here the
  // logout, meets the client error.
  vornlib_test::FakeHttpClient http(
      [](const platform::http::ClientRequest& request) -> platform::http::ClientResult {
        if (request.url.ends_with("/login")) {
          return vornlib_test::Answered(200, {{"Set-Cookie", "sid=9; Path=/"}});
        }
        if (request.url.ends_with("/api")) {
          return vornlib_test::Answered(
              200, {}, R"({"entry_point":[{"rel":"logout","href":"http://h:1/6.7/logout"}]})");
        }
        return platform::Fail("redirected once too often", ErrorKind::kUnavailable, 302);
      });
  vornlib::Client client(
      http,
      vornlib::Endpoint{.APIVersion = "6.7", .Hostname = "h", .Port = "1", .AccessKey = "key"});
  vornlib::Session session = client.Open();
  ASSERT_TRUE(session.Login());
  auto closed = session.End();
  // The client's words come back unchanged, with no opening put in front as at login; the kind
  // becomes kSession and the status 302 is kept.
  ASSERT_THAT(closed, FailsWith("redirected once too often", ErrorKind::kSession, 302));
  EXPECT_FALSE(session.LoggedIn());

  auto sent = http.requests();
  // Login, entry points and one logout: this client error does not make End try again.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "http://h:1/6.7/login");
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].url, "http://h:1/6.7/api");
  EXPECT_TRUE(sent[1].headers.empty());
  EXPECT_EQ(sent[2].method, "PUT");
  EXPECT_EQ(sent[2].url, "http://h:1/6.7/logout");
  // The cookie "sid=9; Path=/" is cut to "sid=9", and it is the one header the logout carries.
  EXPECT_EQ(sent[2].headers,
            (std::vector<std::pair<std::string, std::string>>{{"Cookie", "sid=9"}}));
  EXPECT_FALSE(sent[2].body);
}

}  // namespace
