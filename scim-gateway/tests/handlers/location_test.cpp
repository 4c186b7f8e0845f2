// Where a User lives: the Location of a created user and meta.location of every User answer, from
// SCIM.PUBLIC_URL or the request's Host; and the token subject handed to the connector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handlers/handlers.hpp"
#include "handlers/public_url.hpp"
#include "handlers/routes.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"
#include "support/token_support.hpp"

namespace gateway::handlers {
namespace {

// meta.location stays unset here, so a location seen in an answer was added by the handler, not
// passed through from the connector.
UserObj Found(const std::string& id) {
  UserObj user;
  user.schemas = std::vector<std::string>{std::string(kUserSchema)};
  user.id = Any::From(id);
  user.meta.resource_type = "User";
  user.active = Any(Json(true));
  return user;
}

struct Case {
  const char* what;
  std::string public_url;  // SCIM.PUBLIC_URL
  platform::http::Headers headers;
  // Address and port of the connection; X-Forwarded-Proto counts just when the address is
  // loopback.
  std::string peer;
  std::string location;  // "" for none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace. It
// makes a failing case show its description instead of raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class LocationTest : public ::testing::TestWithParam<Case> {
 protected:
  // The locations of the user "a b" in the answers of POST, GET by id, GET list and PATCH, in
  // that order; "" where there is none. The POST's Location header must equal its meta.location.
  std::vector<std::string> Locations(const Case& c) {
    harness_.config.Set("SCIM.PUBLIC_URL", Json(c.public_url));
    // The blank in the id shows whether a location is percent-encoded: "a b" has to come out as
    // a%20b.
    EXPECT_CALL(harness_.connector, CreateUser(_, _)).WillOnce(Return(Found("a b")));
    EXPECT_CALL(harness_.connector, GetUserById(std::string_view("a b")))
        .WillOnce(Return(std::optional<UserObj>(Found("a b"))));
    EXPECT_CALL(harness_.connector, GetUsers(_))
        .WillOnce(Return(std::vector<UserObj>{Found("a b")}));
    EXPECT_CALL(harness_.connector, UpdateUser(_, _, _)).WillOnce(Return(Found("a b")));
    std::vector<std::string> locations;
    // Sends one request and records the location that pick finds. pick may return a reference into
    // answer, which dies with the call; push_back copies the text before that.
    auto call = [&](auto handler, std::string method, std::string target, std::string body,
                    const std::string& (*pick)(const Json&)) {
      Request request = MakeRequest(std::move(method), std::move(target), std::move(body),
                                    c.headers, {{"id", "a b"}});
      request.remote_address = c.peer;
      Response response;
      handler(harness_.services, response, request, "vorn");
      // With exceptions turned off, a body that is not JSON becomes a discarded value, in which
      // own finds no meta and returns the empty string instead of throwing.
      const Json answer = Json::parse(response.body, nullptr, false);
      locations.push_back(pick(answer));
      return response;
    };
    // Static for two reasons: the lambdas return references to it, and they can name it without a
    // capture. A capture would stop them from converting to the plain function pointer that call
    // takes.
    static const std::string kNone;
    auto own = [](const Json& user) -> const std::string& {
      const auto meta = user.find("meta");
      if (meta == user.end() || !meta->contains("location")) return kNone;
      return (*meta)["location"].get_ref<const std::string&>();
    };
    auto first = [](const Json& list) -> const std::string& {
      // operator[] on a const Json cannot add a missing key, so the keys must exist; contains
      // guards the one that may be absent.
      const Json& user = list["Resources"][0];
      if (!user["meta"].contains("location")) return kNone;
      return user["meta"]["location"].get_ref<const std::string&>();
    };
    const Response created = call(PostUser, "POST", "/scim/v2/Users", R"({"userName":"a@x"})", own);
    EXPECT_EQ(created.status, 201);
    // locations.back() is still the POST's entry at this point. value_or makes a missing header
    // equal to a missing meta.location, so both must be present or both absent.
    EXPECT_EQ(platform::http::FirstHeader(created.headers, "Location").value_or(""),
              locations.back());
    call(GetUserById, "GET", "/scim/v2/Users/a%20b", "", own);
    call(GetUsers, "GET", "/scim/v2/Users", "", first);
    call(UpdateUser, "PATCH", "/scim/v2/Users/a%20b",
         R"({"Operations":[{"op":"replace","path":"active","value":false}]})", own);
    return locations;
  }

  Harness harness_;
};

TEST_P(LocationTest, EveryUserAnswerCarriesTheSameLocation) {
  const Case& c = GetParam();
  const std::vector<std::string> locations = Locations(c);
  EXPECT_EQ(locations, std::vector<std::string>(4, c.location));
}

// A configured base wins and loses its trailing slashes: a base ending in /tenant1// gives
// /tenant1/scim/v2/Users/a%20b. With an empty setting the Host supplies the base, under http
// unless a loopback peer forwards https in any letter case. A Host that is not a plain name or
// address with an optional numeric port gives no location. A malformed setting gives none either:
// there is no fallback to the Host, though a usable one is sent.
const Case kCases[] = {
    {"configured base wins over Host",
     "https://scim.example.com/",
     {{"Host", "other:1"}},
     "127.0.0.1:4000",
     "https://scim.example.com/scim/v2/Users/a%20b"},
    {"configured base with a path",
     "https://gw.example.com/tenant1//",
     {},
     "10.1.1.1:4000",
     "https://gw.example.com/tenant1/scim/v2/Users/a%20b"},
    {"Host, proxied https from loopback",
     "",
     {{"Host", "scim.example.com"}, {"X-Forwarded-Proto", "HTTPS"}},
     "127.0.0.1:4000",
     "https://scim.example.com/scim/v2/Users/a%20b"},
    {"Host, proxied https from IPv6 loopback",
     "",
     {{"Host", "[::1]:8443"}, {"X-Forwarded-Proto", "https"}},
     "[::1]:4000",
     "https://[::1]:8443/scim/v2/Users/a%20b"},
    {"Host, X-Forwarded-Proto from a remote peer is ignored",
     "",
     {{"Host", "gw.local:8080"}, {"X-Forwarded-Proto", "https"}},
     "10.0.0.9:4000",
     "http://gw.local:8080/scim/v2/Users/a%20b"},
    {"Host, a scheme that is neither http nor https is ignored",
     "",
     {{"Host", "gw.local"}, {"X-Forwarded-Proto", "javascript"}},
     "127.0.0.1:4000",
     "http://gw.local/scim/v2/Users/a%20b"},
    {"no Host", "", {}, "127.0.0.1:4000", ""},
    {"Host with a path", "", {{"Host", "evil.example/phish"}}, "127.0.0.1:4000", ""},
    {"Host with a user", "", {{"Host", "user@evil.example"}}, "127.0.0.1:4000", ""},
    {"Host with a blank", "", {{"Host", "evil example"}}, "127.0.0.1:4000", ""},
    {"Host with a control character", "", {{"Host", "evil\x01.example"}}, "127.0.0.1:4000", ""},
    {"Host with a bad port", "", {{"Host", "gw.local:80a"}}, "127.0.0.1:4000", ""},
    {"malformed configured base", "scim.example.com", {{"Host", "gw.local"}}, "127.0.0.1:4000", ""},
};
INSTANTIATE_TEST_SUITE_P(Sources, LocationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names cannot hold the blanks and commas of the what texts, so
                           // the index is used, counted from 0. A row inserted in the middle
                           // renames the cases after it.
                           return "Case" + std::to_string(info.index);
                         });

TEST(PublicUrl, MalformedSettingIsAnErrorThatNamesTheSetting) {
  platform::ConfigStore config;
  // The environment lookup is replaced by one that finds nothing, so the values set here are what
  // is read.
  config.SetEnvironment([](const std::string&) { return std::nullopt; });
  // One fault per value: no scheme, a scheme other than http and https, no host, a blank, a query,
  // a user part.
  for (const char* bad : {"scim.example.com", "ftp://x", "https://", "https://a b",
                          "https://x/?q=1", "https://user@x"}) {
    config.Set("SCIM.PUBLIC_URL", Json(bad));
    auto url = ConfiguredPublicUrl(config);
    ASSERT_FALSE(url) << bad;
    EXPECT_THAT(url.error().message, HasSubstr("SCIM.PUBLIC_URL is malformed")) << bad;
  }
  // A valid setting loses its trailing slash but keeps its letter case.
  config.Set("SCIM.PUBLIC_URL", Json("HTTPS://X.example:8443/"));
  EXPECT_EQ(ConfiguredPublicUrl(config), "HTTPS://X.example:8443");
}

TEST(PublicUrl, LoopbackPeers) {
  // Addresses across the 127 range count, as do ::1 and an IPv4 loopback address mapped into IPv6.
  // Names are not resolved: localhost:1 is refused, and so is an empty peer.
  for (const char* loopback :
       {"127.0.0.1:1", "127.9.8.7:65535", "[::1]:1", "[::ffff:127.0.0.1]:1"}) {
    EXPECT_TRUE(IsLoopbackPeer(loopback)) << loopback;
  }
  for (const char* remote : {"128.0.0.1:1", "10.0.0.1:1", "[::2]:1", "[::ffff:10.0.0.1]:1",
                             "[fe80::1]:1", "", "localhost:1"}) {
    EXPECT_FALSE(IsLoopbackPeer(remote)) << remote;
  }
}

// Through the route table: the "sub" claim of the admitted token goes with each change, to the user
// the path names.
TEST(TokenSubject, ReachesTheConnectorOnCreateUpdateAndDelete) {
  Harness harness;
  platform::http::Router router;
  ASSERT_TRUE(AddRoutes(router, harness.services));
  const Json claims{{"exp", 1796983200 + 60}, {"iss", "Velmora"}, {"jti", "j"}, {"sub", "vorn"}};
  const platform::http::Headers bearer{
      {"Authorization", "Bearer " + gateway_test::MakeToken(Json{{"alg", "HS512"}}, claims,
                                                            gateway_test::TestKey())}};
  EXPECT_CALL(harness.connector, CreateUser(_, std::string_view("vorn")))
      .WillOnce(Return(Found("ab")));
  EXPECT_CALL(harness.connector, UpdateUser(std::string_view("ab"), _, std::string_view("vorn")))
      .WillOnce(Return(Found("ab")));
  EXPECT_CALL(harness.connector, DeleteUser(std::string_view("ab"), std::string_view("vorn")))
      .WillOnce(Return(platform::Result<>()));
  for (const auto& [method, path, body] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/scim/v2/Users", R"({"userName":"a@x"})"},
           {"PATCH", "/scim/v2/Users/ab", R"({"Operations":[]})"},
           {"DELETE", "/scim/v2/Users/ab", ""}}) {
    Request request = MakeRequest(method, path, body, bearer);
    Response response;
    router.Serve(response, request);
    // The success codes differ by method, so the check is a bound; the expectations above do the
    // matching of id and subject.
    EXPECT_LT(response.status, 300) << method << " " << response.body;
  }
}

}  // namespace
}  // namespace gateway::handlers
