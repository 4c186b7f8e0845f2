#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_server.hpp"
#include "simulator_fixture.hpp"
#include "vornlib/vorn/vorn.hpp"

namespace {

using vornlib_test::Json;
namespace control = vorn_simulator::control;

class SessionTest : public vornlib_test::SimulatorTest {};

TEST_F(SessionTest, LoginOpensOneSessionAndReusesIt) {
  vorn::Vorn vorn = NewVorn();
  ASSERT_TRUE(vorn.Login());
  EXPECT_TRUE(vorn.SetCookie);
  ASSERT_TRUE(vorn.EntryPoints);
  for (const char* name : {"admin_user", "logout", "authentication_service",
                           "external_ldap_user_domain", "active_directory_server"}) {
    EXPECT_NE(vorn.EntryPointUrl(name), "") << name;
  }
  ASSERT_TRUE(vorn.Login());
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteEntryPoints), 1);

  auto login = Requests(control::kRouteLogin).at(0);
  EXPECT_EQ(login["target"], "/6.7/login");
  EXPECT_EQ(HeaderOf(login, "Content-Type"), "application/json");
  EXPECT_EQ(login["body"], R"({"authenticationkey":"***","domain":"Shared Domain"})");
  EXPECT_EQ(HeaderOf(Requests(control::kRouteEntryPoints).at(0), "Cookie"), std::nullopt);

  auto admins = vorn.GetHttp(vorn.EntryPointUrl("admin_user"));
  ASSERT_TRUE(admins);
  EXPECT_EQ(admins->status, 200);
}

TEST(SessionValidationTest, EmptyFieldsFailInOrderAndSendNothing) {
  struct Case {
    std::string host, port, version, want;
  };
  const std::vector<Case> cases = {
      {"", "", "", "the Field HostName cannot be empty"},
      {"", "8082", "6.7", "the Field HostName cannot be empty"},
      {"127.0.0.1", "", "", "the Field Port cannot be empty"},
      {"127.0.0.1", "8082", "", "the Field APIVersion cannot be empty"},
  };
  for (const auto& test : cases) {
    vorn::Vorn vorn;
    vorn.Hostname = test.host;
    vorn.Port = test.port;
    vorn.APIVersion = test.version;
    auto login = vorn.Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, test.want);
    EXPECT_FALSE(vorn.SetCookie);
  }
}

TEST_F(SessionTest, RefusedKeyFailsWithTheStatusAndStaysClosed) {
  vorn::Vorn vorn = NewVorn("wrong-key");
  auto login = vorn.Login();
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message, "unexpected http status 401 received");
  EXPECT_FALSE(vorn.SetCookie);
  EXPECT_FALSE(vorn.EntryPoints);
  EXPECT_EQ(Count(control::kRouteEntryPoints), 0);
}

TEST_F(SessionTest, NothingListeningFailsWithTheEmptyResponseMessage) {
  vorn::Vorn vorn = NewVorn();
  vorn.Port = vornlib_test::ClosedPort();
  auto login = vorn.Login();
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message,
            "request timeout in login to VORN: an empty response is received ");
  EXPECT_FALSE(vorn.SetCookie);
}

TEST_F(SessionTest, CookieIsTheFirstSetCookieUpToItsFirstSemicolon) {
  struct Case {
    Json set_cookies;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Json::array({"first=1; Path=/; HttpOnly", "second=2"}), "first=1"},
      {Json::array({"whole=value"}), "whole=value"},
      {Json::array({"a=b;c=d; Secure"}), "a=b"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.want);
    ArmFault({{"route", control::kRouteLogin},
              {"status", 200},
              {"headers", {{"Set-Cookie", test.set_cookies}}}});
    ClearRequests();
    vorn::Vorn vorn = NewVorn();
    ASSERT_TRUE(vorn.Login());
    EXPECT_TRUE(vorn.SetCookie);
    auto answer = vorn.GetHttp(vorn.EntryPointUrl("admin_user"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);  // the simulator never issued that cookie
    EXPECT_EQ(HeaderOf(Requests(control::kRouteAdminList).at(0), "Cookie"), test.want);
  }
}

TEST_F(SessionTest, LoginAnswerWithoutCookieFailsAndStaysClosed) {
  for (const Json& headers : {Json::object(), Json{{"Set-Cookie", ""}}}) {
    SCOPED_TRACE(headers.dump());
    ArmFault({{"route", control::kRouteLogin}, {"status", 200}, {"headers", headers}});
    vorn::Vorn vorn = NewVorn();
    auto login = vorn.Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, "login response does not contain any cookies");
    EXPECT_FALSE(vorn.SetCookie);
    EXPECT_FALSE(vorn.EntryPoints);
  }
  EXPECT_EQ(Count(control::kRouteEntryPoints), 0);
}

TEST_F(SessionTest, UnloadableEntryPointsKeepTheCookieAndTheNextLoginSendsNothing) {
  for (const Json& fault : {Json{{"status", 500}}, Json{{"status", 200}, {"body", "not json"}}}) {
    SCOPED_TRACE(fault.dump());
    Json armed = fault;
    armed["route"] = control::kRouteEntryPoints;
    ArmFault(armed);
    vorn::Vorn vorn = NewVorn();
    auto login = vorn.Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, "Failed in loading EntryPoints");
    EXPECT_TRUE(vorn.SetCookie);
    EXPECT_FALSE(vorn.EntryPoints);
    const long long logins = Count(control::kRouteLogin);
    EXPECT_TRUE(vorn.Login());
    EXPECT_EQ(Count(control::kRouteLogin), logins);
  }
}

TEST(SessionEntryPointsTest, LaterEntryOfTheSameNameWins) {
  vornlib_test::ScriptedServer server([](auto& response, auto& request) {
    if (request.path == "/6.7/login") {
      platform::http::SetHeader(response.headers, "Set-Cookie", "sid=1");
    } else {
      response.body = R"({"other":1,"entry_point":[{"rel":"admin_user","href":"http://a/1"},)"
                      R"({"rel":"logout","href":"http://a/out"},)"
                      R"({"rel":"admin_user","href":"http://a/2"}]})";
    }
  });
  vorn::Vorn vorn;
  vorn.Hostname = "127.0.0.1";
  vorn.Port = server.port();
  vorn.APIVersion = "6.7";
  ASSERT_TRUE(vorn.Login());
  EXPECT_EQ(*vorn.EntryPoints, (std::map<std::string, std::string>{{"admin_user", "http://a/2"},
                                                                   {"logout", "http://a/out"}}));
}

TEST(SessionRedirectTest, LoginThroughEndlessRedirectsReportsTheClientsError) {
  vornlib_test::ScriptedServer server([](auto& response, auto&) {
    response.status = 307;
    platform::http::SetHeader(response.headers, "Location", "/6.7/login");
  });
  vorn::Vorn vorn;
  vorn.Hostname = "127.0.0.1";
  vorn.Port = server.port();
  vorn.APIVersion = "6.7";
  auto login = vorn.Login();
  ASSERT_FALSE(login);
  EXPECT_TRUE(login.error().message.starts_with("An error occurs during login process: "))
      << login.error().message;
  EXPECT_FALSE(vorn.SetCookie);
}

TEST_F(SessionTest, LogoutWith204EndsTheSessionOnBothSides) {
  vorn::Vorn vorn = NewVorn();
  ASSERT_TRUE(vorn.Login());
  ASSERT_TRUE(vorn.GetHttp(vorn.EntryPointUrl("admin_user")));
  ASSERT_TRUE(vorn.Logout());
  EXPECT_FALSE(vorn.SetCookie);
  EXPECT_FALSE(vorn.EntryPoints);
  EXPECT_EQ(Control("GET", control::kStatePath)["sessions"], 0);

  auto logout = Requests(control::kRouteLogout).at(0);
  EXPECT_EQ(logout["method"], "PUT");
  EXPECT_EQ(HeaderOf(logout, "Cookie"),
            HeaderOf(Requests(control::kRouteAdminList).at(0), "Cookie"));

  ASSERT_TRUE(vorn.Logout());  // no session: nothing is sent
  EXPECT_EQ(Count(control::kRouteLogout), 1);
}

TEST_F(SessionTest, LogoutAnsweredOtherwiseSucceedsAndKeepsTheSession) {
  vorn::Vorn vorn = NewVorn();
  ASSERT_TRUE(vorn.Login());
  ArmFault({{"route", control::kRouteLogout}, {"status", 200}});
  ASSERT_TRUE(vorn.Logout());
  EXPECT_TRUE(vorn.SetCookie);
  EXPECT_TRUE(vorn.EntryPoints);
  auto admins = vorn.GetHttp(vorn.EntryPointUrl("admin_user"));
  ASSERT_TRUE(admins);
  EXPECT_EQ(admins->status, 200);

  DropConnections(control::kRouteLogout);
  EXPECT_FALSE(vorn.Logout());
  EXPECT_TRUE(vorn.SetCookie);
}

TEST_F(SessionTest, GetHttpAndPostHttpHandBackEveryStatus) {
  vorn::Vorn vorn = NewVorn();
  ASSERT_TRUE(vorn.Login());
  auto missing = vorn.GetHttp(vorn.FixedUrl("elements/admin_user/999"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto refused = vorn.PostHttp(vorn.EntryPointUrl("admin_user"), "{not json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  auto posted = Requests(control::kRouteAdminCreate).at(0);
  EXPECT_EQ(posted["body"], "{not json");
  EXPECT_EQ(HeaderOf(posted, "Content-Type"), std::nullopt);

  vorn::Vorn closed = NewVorn();  // no session: the cookie goes out empty and the send still works
  auto unauthorised = closed.GetHttp(vorn.EntryPointUrl("admin_user"));
  ASSERT_TRUE(unauthorised);
  EXPECT_EQ(unauthorised->status, 401);
  EXPECT_FALSE(closed.GetHttp(""));  // a missing entry point cannot be sent
}

}  // namespace
