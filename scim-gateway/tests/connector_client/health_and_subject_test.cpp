// The connector client's health call and readiness as /readyz answers it, and the token subject
// on the calls that change a user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connector_client/velmora_connector.hpp"
#include "handlers/handlers.hpp"
#include "handlers/services.hpp"
#include "support/fake_client.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::connector_client {
namespace {

using gateway_test::SentHeader;

constexpr const char* kEntryPoints =
    R"({"CreateUser":"http://c:1/api/v1/CreateUsers","DeleteUser":"http://c:1/api/v1/Users/{id}",)"
    R"("GetUsers":"http://c:1/api/v1/Users","TokenPermission":"http://c:1/api/v1/TokenPermission",)"
    R"("UpdateUser":"http://c:1/api/v1/UpdateUsers"})";
// Built from CONNECTOR.HOSTNAME and CONNECTOR.PORT alone. The readiness test never loads the entry
// points, so the health call must work without them.
constexpr const char* kHealthUrl = "GET http://10.0.0.5:9000/api/v1/health";

class ConnectorCallsTest : public ::testing::Test {
 protected:
  // services_ is the fixture's own copy of the harness services, so pointing its connector at
  // connector_ leaves the harness's copy as it was. Members are already constructed when this body
  // runs, so the address is good.
  ConnectorCallsTest() {
    harness_.config.Set("CONNECTOR.HOSTNAME", Json("10.0.0.5"));
    harness_.config.Set("CONNECTOR.PORT", Json("9000"));
    services_.connector = &connector_;
  }

  Response Readyz() {
    Request request = gateway_test::MakeRequest("GET", "/readyz");
    Response response;
    handlers::Readyz(services_, response, request);
    return response;
  }

  // The order of these members matters: connector_ is built from harness_ and client_, and members
  // are constructed in declaration order and destroyed in reverse.
  gateway_test::Harness harness_;
  FakeClient client_;
  VelmoraConnector connector_{client_, harness_.config, harness_.logger,
                              harness_.services.print_line};
  Services services_ = harness_.services;
};

// Builds a health body in which "status" follows mc_ok alone. Report(true, true, false) therefore
// says "ok" while its azure part holds ok=false and an error. A part that is fine has no "error"
// key at all.
Json Report(bool mc_ok, bool ldap_ok, bool azure_ok) {
  auto part = [](bool ok, Json fields, const char* error) {
    fields["ok"] = ok;
    if (!ok) fields["error"] = error;
    return fields;
  };
  return Json{{"status", mc_ok ? "ok" : "failing"},
              {"management_center",
               part(mc_ok, {{"reachable", true}, {"login_accepted", mc_ok}}, "login refused: 401")},
              {"ldap", part(ldap_ok, {{"domain", "velmora-ad"}, {"domain_found", ldap_ok}},
                            "domain velmora-ad not found")},
              {"azure", part(azure_ok, {{"logged_in", azure_ok}}, "az login failed")},
              {"last_pass", nullptr}};
}

TEST_F(ConnectorCallsTest, ReadyzFollowsTheConnectorsHealthAnswer) {
  struct Case {
    const char* what;
    ClientResult answer;
    int status;
    std::vector<std::string> not_ready;
    // Looked for in the log line of a 503 case only; the two healthy cases leave it empty because
    // the loop moves on before reading it.
    std::string detail_part;
  };
  const Case cases[] = {
      {"healthy", Answer(200, Report(true, true, true).dump()), 200, {}, ""},
      // Readiness is the management center's: LDAP and Azure are named only beside it.
      {"healthy, Azure failing", Answer(200, Report(true, true, false).dump()), 200, {}, ""},
      {"management center failing",
       Answer(503, Report(false, true, true).dump()),
       503,
       {"management center"},
       "login refused: 401"},
      {"everything failing",
       Answer(503, Report(false, false, false).dump()),
       503,
       {"management center", "ldap", "azure"},
       "azure: az login failed"},
      {"503 with a bare object", Answer(503, "{}"), 503, {"management center"}, "failing"},
      {"garbage", Answer(200, "<html>maintenance</html>"), 503, {"connector"}, "not a JSON"},
      {"a list", Answer(200, "[]"), 503, {"connector"}, "not a JSON object"},
      {"an old connector", Answer(404, "404 page not found"), 503, {"connector"}, "404"},
      {"nobody listening",
       ClientResult{std::unexpected(platform::Error{"connection refused"})},
       503,
       {"connector"},
       "connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same URL is scripted anew on each pass, so the newest answer must replace the one before
    // it.
    client_.On(kHealthUrl, c.answer);
    const Response response = Readyz();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(platform::http::FirstHeader(response.headers, "Content-Type"), "application/json");
    // With exceptions switched off, a body that is not JSON parses to a discarded value, which the
    // next assertion reports together with the body text.
    const Json body = Json::parse(response.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << response.body;
    if (c.status == 200) {
      // Compared whole, so a failing Azure must not add a key to the healthy answer.
      EXPECT_EQ(body, (Json{{"ready", true}}));
      continue;
    }
    // The names only: the reasons go to the log.
    EXPECT_EQ(body, (Json{{"ready", false}, {"not_ready", c.not_ready}}));
    EXPECT_THAT(harness_.last_line(), AllOf(HasSubstr("level=warning msg=\"Not ready: "),
                                            HasSubstr(c.detail_part)));
  }
  // The client is not cleared between passes, so this count shows that each /readyz makes exactly
  // one health call: no answer is reused and no failure is retried.
  const auto requests = client_.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& request : requests) {
    EXPECT_EQ(request.time_limit, kHealthCallLimit);  // a stalled connector cannot hold /readyz
  }
}

TEST_F(ConnectorCallsTest, ChangingCallsCarryTheSubject) {
  client_.On("GET http://10.0.0.5:9000/api/v1/Entypoints", Answer(200, kEntryPoints));
  // The three changing calls take their URLs from the entry points, so the map has to be loaded
  // before the loop.
  ASSERT_TRUE(connector_.GetEntryPoints(OnFailure::kExit));
  client_.On("POST http://c:1/api/v1/CreateUsers", Answer(201, R"({"userUrl":"http://v/x/ab"})"));
  client_.On("POST http://c:1/api/v1/UpdateUsers", Answer(200, R"({"id":"ab","active":true})"));
  client_.On("DELETE http://c:1/api/v1/Users/ab", Answer(204));

  struct Case {
    std::string subject;
    // nullopt means that the header is missing altogether, which is not the same as being sent
    // with an empty value.
    std::optional<std::string> header;
  };
  // CR, LF and DEL are dropped and what surrounds them is joined, so the second subject stays one
  // value and cannot start a header of its own. Blanks go at the ends but stay inside, as in
  // "spaced out". When nothing remains, as with "\r\n\t", no header is sent.
  for (const Case& c :
       {Case{"vorn", "vorn"},
        // A claim can hold anything; a header value cannot.
        Case{"vo\r\nX-Evil: 1\x7f", "voX-Evil: 1"}, Case{"  spaced out ", "spaced out"},
        Case{"", std::nullopt}, Case{"\r\n\t", std::nullopt}}) {
    SCOPED_TRACE(c.subject);
    // Drops the recorded requests, on the first pass also the one that loaded the entry points,
    // but keeps the scripted answers, which serve every pass.
    client_.Clear();
    UserObj user;
    user.user_name = Any::From("ab");
    ASSERT_TRUE(connector_.CreateUser(user, c.subject));
    ASSERT_TRUE(connector_.UpdateUser("ab", UpdateOperation{}, c.subject));
    ASSERT_TRUE(connector_.DeleteUser("ab", c.subject));
    const auto requests = client_.requests();
    ASSERT_EQ(requests.size(), 3u);  // create, update, delete
    for (const auto& request : requests) {
      EXPECT_EQ(SentHeader(request, "X-Scim-Subject"), c.header) << request.url;
    }
  }
}

}  // namespace
}  // namespace gateway::connector_client
