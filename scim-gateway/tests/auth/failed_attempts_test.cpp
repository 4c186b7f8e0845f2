#include "auth/failed_attempts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/token_issuance.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::auth {
namespace {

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
  attempts.Failed("c", kStart + seconds(61));
  EXPECT_GT(attempts.Wait("b", kStart + seconds(61)), Clock::duration::zero());
  EXPECT_GT(attempts.Wait("c", kStart + seconds(61)), Clock::duration::zero());
  // All in their window: one of them gives way to the new address.
  attempts.Failed("d", kStart + seconds(62));
  const int held = (attempts.Wait("b", kStart + seconds(62)) > Clock::duration::zero()) +
                   (attempts.Wait("c", kStart + seconds(62)) > Clock::duration::zero()) +
                   (attempts.Wait("d", kStart + seconds(62)) > Clock::duration::zero());
  EXPECT_EQ(held, 2);
}

TEST(ClientAddressTest, TrustsForwardedForOnlyFromTheProxyOnThisHost) {
  struct Case {
    const char* name;
    std::string peer;
    platform::http::Headers headers;
    std::string address;
  };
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
      {"proxy with an empty field", "127.0.0.1:50000", {{"X-Forwarded-For", ""}}, "127.0.0.1"},
      {"IPv6 peer", "[2001:db8::1]:443", {}, "[2001:db8::1]"},
  };
  for (const Case& c : cases) {
    platform::http::Request request;
    request.remote_address = c.peer;
    request.headers = c.headers;
    EXPECT_EQ(ClientAddress(request), c.address) << c.name;
  }
}

// The token route with a limit: the eleventh failure in a minute is not asked of the connector.
TEST(TokenAttemptLimitTest, TheEleventhFailedRequestIsAnswered429WithRetryAfter) {
  Harness harness;
  FailedAttempts attempts;
  harness.services.failed_token_attempts = &attempts;
  EXPECT_CALL(harness.connector, TokenPermission(_))
      .Times(11)
      .WillRepeatedly(Return(TokenDecision{false, "The given password is not valid"}));
  const auto ask = [&](const std::string& forwarded_for) {
    auto request = MakeRequest("POST", "/scim/v2/token",
                               "productName=vorn&userName=admin&password=guess",
                               {{"Content-Type", "application/x-www-form-urlencoded"},
                                {"X-Forwarded-For", forwarded_for}});
    platform::http::Response response;
    GetToken(harness.services, response, request);
    return response;
  };
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ask("198.51.100.7").status, 406) << i;
  for (int i = 0; i < 3; ++i) {
    const auto refused = ask("198.51.100.7");
    EXPECT_EQ(ExpectScimError(refused, 429), "Too many failed token requests; try again later");
    const auto retry_after = platform::http::FirstHeader(refused.headers, "Retry-After");
    ASSERT_TRUE(retry_after.has_value());
    EXPECT_GE(std::stoi(*retry_after), 1);
    EXPECT_LE(std::stoi(*retry_after), 60);
  }
  // Another client is still heard (the eleventh call of the connector).
  EXPECT_EQ(ask("198.51.100.9").status, 406);

  int refusal_lines = 0;
  for (const std::string& line : harness.lines()) {
    refusal_lines += line.find("Too many failed token requests") != std::string::npos;
    EXPECT_THAT(line, Not(HasSubstr("guess")));
  }
  EXPECT_EQ(refusal_lines, 1);
}

}  // namespace
}  // namespace gateway::auth
