// A client configured for https follows only https links to the management center's own host and
// port: a link elsewhere, or back to plain http, fails the read before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "fake_http_client.hpp"
#include "vornlib/client.hpp"

namespace {

vornlib::Endpoint Https(std::string port = "8443") {
  return vornlib::Endpoint{.APIVersion = "6.7",
                           .Hostname = "vorn.example.test",
                           .Port = std::move(port),
                           .AccessKey = "key",
                           .Protocol = "https"};
}

using vornlib_test::Answered;
using vornlib_test::FakeHttpClient;

// A management center whose entry points are `admin_user` at `href`, and a logout.
FakeHttpClient ManagementCenter(std::string href) {
  return FakeHttpClient(
      [href](const platform::http::ClientRequest& r) -> platform::http::ClientResult {
        if (r.url.ends_with("/login")) return Answered(200, {{"Set-Cookie", "s=1"}});
        if (r.url.ends_with("/api")) {
          return Answered(
              200, {},
              R"({"entry_point":[{"rel":"admin_user","href":")" + href +
                  R"("},{"rel":"logout","href":"https://vorn.example.test:8443/6.7/logout"}]})");
        }
        return Answered(r.url.ends_with("/logout") ? 204 : 200, {}, R"({"result":[]})");
      });
}

TEST(HttpsLinksTest, OnlyLinksToTheConfiguredHttpsOriginAreFollowed) {
  FakeHttpClient http([](const auto&) -> platform::http::ClientResult { return Answered(200); });
  const vornlib::Client client(http, Https());
  EXPECT_EQ(client.FixedUrl("login"), "https://vorn.example.test:8443/6.7/login");
  const struct {
    const char* url;
    bool followed;
  } cases[] = {
      {"https://vorn.example.test:8443/6.7/elements/admin_user/3", true},
      {"https://VORN.example.test:8443/6.7/api", true},  // host names compare without case
      {"http://vorn.example.test:8443/6.7/elements/admin_user/3", false},
      {"https://vorn.example.test/6.7/elements/admin_user/3", false},  // port 443
      {"https://other.example.test:8443/6.7/elements/admin_user/3", false},
      {"https://vorn.example.test.evil.test:8443/6.7/api", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto allowed = client.MayFollow(c.url);
    EXPECT_EQ(allowed.has_value(), c.followed);
    if (!allowed) {
      EXPECT_EQ(allowed.error().kind, platform::ErrorKind::kUnavailable);
    }
  }
  // The scheme's own port is the same as none at all.
  const vornlib::Client on_443(http, Https("443"));
  EXPECT_TRUE(on_443.MayFollow("https://vorn.example.test/6.7/api"));
  // Plain http, as the contract has it, follows what the management center gives.
  vornlib::Endpoint plain = Https();
  plain.Protocol = "http";
  EXPECT_TRUE(vornlib::Client(http, plain).MayFollow("http://elsewhere.test/x"));
}

TEST(HttpsLinksTest, AnEntryPointOrHrefOffTheOriginFailsTheReadAndIsNotSent) {
  // One entry point in plain http fails the login's entry-point read as a whole.
  FakeHttpClient plain_entry =
      ManagementCenter("http://vorn.example.test:8443/6.7/elements/admin_user");
  {
    vornlib::Client client(plain_entry, Https());
    vornlib::Session session = client.Open();
    const auto login = session.Login();
    ASSERT_FALSE(login);
    EXPECT_NE(login.error().message.find("refused to follow"), std::string::npos)
        << login.error().message;
    EXPECT_TRUE(session.EntryPoints().empty());
  }
  for (const auto& request : plain_entry.requests()) {
    EXPECT_TRUE(request.url.starts_with("https://vorn.example.test:8443/")) << request.url;
  }

  // Entry points on the origin: an href of an answer that leaves it is not sent.
  FakeHttpClient good = ManagementCenter("https://vorn.example.test:8443/6.7/elements/admin_user");
  vornlib::Client client(good, Https());
  vornlib::Session session = client.Open();
  ASSERT_TRUE(session.GetAllAdmins());
  const auto sent = good.requests().size();
  const auto off = session.GetHttp("http://vorn.example.test:8443/6.7/elements/admin_user/1");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().kind, platform::ErrorKind::kUnavailable);
  EXPECT_EQ(good.requests().size(), sent);
}

}  // namespace
