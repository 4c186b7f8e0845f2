#include "auth/failed_attempts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handlers/token_issuance.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::auth {
namespace {

using handlers::GetToken;

using std::chrono::seconds;
using Clock = FailedAttempts::Clock;

const Clock::time_point kStart{seconds(1000)};

TEST(FailedAttemptsTest, TenFailuresInAMinuteMakeTheAddressWaitUntilTheOldestLeaves) {
  FailedAttempts attempts;
  for (int i = 0; i < 9; ++i) attempts.Failed("198.51.100.7", kStart + seconds(i));
  EXPECT_EQ(attempts.Wait("198.51.100.7", kStart + seconds(9)), Clock::duration::zero());
  attempts.Failed("198.51.100.7", kStart + seconds(9));
  EXPECT_EQ(attempts.Wait("198.51.100.7", kStart + seconds(9)), seconds(51));
  EXPECT_EQ(attempts.Wait("198.51.100.7", kStart + seconds(59)), seconds(1));
  // The first failure has left the window: one more try, and its failure limits again.
  EXPECT_EQ(attempts.Wait("198.51.100.7", kStart + seconds(60)), Clock::duration::zero());
  attempts.Failed("198.51.100.7", kStart + seconds(60));
  EXPECT_EQ(attempts.Wait("198.51.100.7", kStart + seconds(60)), seconds(1));
  // Other addresses are not affected.
  EXPECT_EQ(attempts.Wait("198.51.100.8", kStart + seconds(9)), Clock::duration::zero());
}

TEST(FailedAttemptsTest, ARefusalIsLoggedOncePerWindow) {
  FailedAttempts attempts;
  EXPECT_TRUE(attempts.LogRefusal("a", kStart));
  EXPECT_FALSE(attempts.LogRefusal("a", kStart + seconds(59)));
  EXPECT_TRUE(attempts.LogRefusal("b", kStart + seconds(1)));
  EXPECT_TRUE(attempts.LogRefusal("a", kStart + seconds(60)));
}

TEST(FailedAttemptsTest, RemembersAtMostItsNumberOfAddresses) {
  // One failure limits; room for two addresses.
  FailedAttempts attempts(1, seconds(60), 2);
  attempts.Failed("a", kStart);
  // Past a's window: a is forgotten first, b and c are both held.
  attempts.Failed("b", kStart + seconds(61));
  attempts.Failed("c", kStart + seconds(62));
  EXPECT_GT(attempts.Wait("b", kStart + seconds(62)), Clock::duration::zero());
  EXPECT_GT(attempts.Wait("c", kStart + seconds(62)), Clock::duration::zero());
  // All in their window: b, whose failure leaves it first, gives way to the new address.
  attempts.Failed("d", kStart + seconds(63));
  EXPECT_EQ(attempts.Wait("b", kStart + seconds(63)), Clock::duration::zero());
  EXPECT_GT(attempts.Wait("c", kStart + seconds(63)), Clock::duration::zero());
  EXPECT_GT(attempts.Wait("d", kStart + seconds(63)), Clock::duration::zero());
  // c failed again meanwhile: now d leaves first.
  attempts.Failed("c", kStart + seconds(64));
  attempts.Failed("e", kStart + seconds(65));
  EXPECT_EQ(attempts.Wait("d", kStart + seconds(65)), Clock::duration::zero());
  EXPECT_GT(attempts.Wait("c", kStart + seconds(65)), Clock::duration::zero());
  EXPECT_GT(attempts.Wait("e", kStart + seconds(65)), Clock::duration::zero());
}

std::vector<IpNetwork> Trusted(std::string_view text) {
  auto trusted = ParseTrustedProxies(text);
  EXPECT_TRUE(trusted.has_value()) << text;
  return trusted.value_or(std::vector<IpNetwork>{});
}

// X-Forwarded-For counts only from a trusted proxy and only when its last element is an address;
// anything else counts against the peer.
TEST(ClientAddressTest, ForwardedForCountsOnlyFromATrustedProxyAndOnlyAsAnAddress) {
  struct Case {
    const char* name;
    std::string peer;
    platform::http::Headers headers;
    std::string address;
  };
  const std::string garbage_60k(60'000, 'x');
  const Case cases[] = {
      {"direct peer", "203.0.113.5:40000", {}, "203.0.113.5"},
      {"direct peer claiming another", "203.0.113.5:40000", {{"X-Forwarded-For", "1.2.3.4"}},
       "203.0.113.5"},
      {"proxy appended", "127.0.0.1:50000", {{"X-Forwarded-For", "6.6.6.6, 198.51.100.7"}},
       "198.51.100.7"},
      {"proxy, two fields", "127.0.0.1:50000",
       {{"X-Forwarded-For", "198.51.100.1"}, {"X-Forwarded-For", "6.6.6.6,198.51.100.7 "}},
       "198.51.100.7"},
      {"proxy without the field", "127.0.0.1:50000", {}, "127.0.0.1"},
      {"proxy over IPv6 loopback", "[::1]:50000", {{"X-Forwarded-For", "198.51.100.7"}},
       "198.51.100.7"},
      {"a trusted range", "10.1.2.3:50000", {{"X-Forwarded-For", "198.51.100.7"}},
       "198.51.100.7"},
      {"IPv4 through IPv6", "127.0.0.1:50000", {{"X-Forwarded-For", "::ffff:198.51.100.7"}},
       "198.51.100.7"},
      {"IPv6 client: its /64", "127.0.0.1:50000",
       {{"X-Forwarded-For", "2001:db8:1:2:aaaa:bbbb:cccc:dddd"}}, "2001:db8:1:2::/64"},
      {"IPv6 peer: its /64", "[2001:db8:1:2::1]:443", {}, "2001:db8:1:2::/64"},
      {"another host of that /64", "[2001:db8:1:2:ffff::9]:443", {}, "2001:db8:1:2::/64"},
      // Garbage, however it is dressed, counts against the proxy's own address.
      {"empty", "127.0.0.1:50000", {{"X-Forwarded-For", ""}}, "127.0.0.1"},
      {"a word", "127.0.0.1:50000", {{"X-Forwarded-For", "garbage-1"}}, "127.0.0.1"},
      {"an address with a port", "127.0.0.1:50000", {{"X-Forwarded-For", "198.51.100.7:80"}},
       "127.0.0.1"},
      {"a bracketed address", "127.0.0.1:50000", {{"X-Forwarded-For", "[2001:db8::1]"}},
       "127.0.0.1"},
      {"five parts", "127.0.0.1:50000", {{"X-Forwarded-For", "1.2.3.4.5"}}, "127.0.0.1"},
      {"an address, then garbage", "127.0.0.1:50000", {{"X-Forwarded-For", "198.51.100.7, x"}},
       "127.0.0.1"},
      {"60,000 characters", "127.0.0.1:50000", {{"X-Forwarded-For", garbage_60k}}, "127.0.0.1"},
      {"a Unix socket peer", "unix", {{"X-Forwarded-For", "198.51.100.7"}}, "unix"},
      // A loopback peer that is not trusted.
      {"untrusted loopback", "127.0.0.2:50000", {{"X-Forwarded-For", "198.51.100.7"}},
       "127.0.0.2"},
  };
  const auto trusted = Trusted("127.0.0.1, ::1 10.0.0.0/8");
  for (const Case& c : cases) {
    platform::http::Request request;
    request.remote_address = c.peer;
    request.headers = c.headers;
    EXPECT_EQ(ClientAddress(request, trusted), c.address) << c.name;
  }
  // Nobody trusted: the peer always.
  platform::http::Request proxied;
  proxied.remote_address = "127.0.0.1:50000";
  proxied.headers = {{"X-Forwarded-For", "198.51.100.7"}};
  EXPECT_EQ(ClientAddress(proxied, Trusted("")), "127.0.0.1");
}

TEST(ClientAddressTest, TrustedProxiesAreAddressesAndRanges) {
  const auto defaults = Trusted("127.0.0.0/8, ::1");
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_TRUE(defaults[0].Contains(*ParseIpAddress("127.8.9.10")));
  EXPECT_FALSE(defaults[0].Contains(*ParseIpAddress("128.0.0.1")));
  EXPECT_FALSE(defaults[0].Contains(*ParseIpAddress("::1")));
  EXPECT_TRUE(defaults[1].Contains(*ParseIpAddress("::1")));
  EXPECT_TRUE(Trusted("0.0.0.0/0")[0].Contains(*ParseIpAddress("203.0.113.5")));
  EXPECT_TRUE(Trusted("2001:db8::/33")[0].Contains(*ParseIpAddress("2001:db8:7fff::1")));
  EXPECT_FALSE(Trusted("2001:db8::/33")[0].Contains(*ParseIpAddress("2001:db8:8000::1")));
  for (const char* bad : {"localhost", "127.0.0.1/33", "::1/129", "10.0.0.0/", "10.0.0.0/x",
                          "1.2.3.4/-1"}) {
    const auto refused = ParseTrustedProxies(std::string("127.0.0.1, ") + bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().message,
              "TRUSTED_PROXIES is malformed: \"" + std::string(bad) +
                  "\" is no IP address or range (such as 127.0.0.1 or 10.0.0.0/8)");
  }
}

// The token route with a limit, behind the trusted proxy on loopback, against a connector that
// refuses the password `refusals` times.
class TokenAttemptLimitTest : public ::testing::Test {
 protected:
  TokenAttemptLimitTest() {
    harness_.config.Set("TRUSTED_PROXIES", Json("127.0.0.0/8, ::1"));
    harness_.services.failed_token_attempts = &attempts_;
  }

  void ConnectorRefuses(int refusals) {
    EXPECT_CALL(harness_.connector, TokenPermission(_))
        .Times(refusals)
        .WillRepeatedly(Return(TokenDecision{false, "The given password is not valid"}));
  }

  // A token request with a guessed password, forwarded for `forwarded_for`.
  platform::http::Response Ask(const std::string& forwarded_for) {
    auto request = MakeRequest("POST", "/scim/v2/token",
                               "productName=vorn&userName=admin&password=guess",
                               {{"Content-Type", "application/x-www-form-urlencoded"},
                                {"X-Forwarded-For", forwarded_for}});
    platform::http::Response response;
    GetToken(harness_.services, response, request);
    return response;
  }

  Harness harness_;
  FailedAttempts attempts_;
};

// The eleventh failure in a minute is not asked of the connector.
TEST_F(TokenAttemptLimitTest, TheEleventhFailedRequestIsAnswered429WithRetryAfter) {
  ConnectorRefuses(11);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Ask("198.51.100.7").status, 406) << i;
  for (int i = 0; i < 3; ++i) {
    const auto refused = Ask("198.51.100.7");
    EXPECT_EQ(ExpectScimError(refused, 429), "Too many failed token requests; try again later");
    const auto retry_after = platform::http::FirstHeader(refused.headers, "Retry-After");
    ASSERT_TRUE(retry_after.has_value());
    EXPECT_GE(std::stoi(*retry_after), 1);
    EXPECT_LE(std::stoi(*retry_after), 60);
  }
  // Another client is still heard (the eleventh call of the connector).
  EXPECT_EQ(Ask("198.51.100.9").status, 406);

  int refusal_lines = 0;
  for (const std::string& line : harness_.lines()) {
    refusal_lines += line.find("Too many failed token requests") != std::string::npos;
    EXPECT_THAT(line, Not(HasSubstr("guess")));
  }
  EXPECT_EQ(refusal_lines, 1);
}

// Garbage in X-Forwarded-For from the proxy cannot spread the failures over many keys: each
// counts against the proxy's address, and the eleventh is refused.
TEST_F(TokenAttemptLimitTest, GarbageForwardedForCountsAgainstThePeer) {
  ConnectorRefuses(10);
  std::vector<int> statuses;
  for (int i = 0; i < 12; ++i) statuses.push_back(Ask("garbage-" + std::to_string(i)).status);
  EXPECT_EQ(statuses, (std::vector<int>{406, 406, 406, 406, 406, 406, 406, 406, 406, 406, 429, 429}));
}

}  // namespace
}  // namespace gateway::auth
