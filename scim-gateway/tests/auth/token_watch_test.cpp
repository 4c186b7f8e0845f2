// The bearer tokens' expiry seen coming: the tokens the bearer check admits or refuses for their
// expiry, as the health routes, the metric and the log report them. The clock is the harness's:
// nothing waits.
#include "auth/token_watch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "auth/bearer_check.hpp"
#include "handlers/handlers.hpp"
#include "metrics/gateway_metrics.hpp"
#include "platform/metrics.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"
#include "support/token_support.hpp"

namespace gateway::auth {
namespace {

using std::chrono::hours;
using Days = std::chrono::duration<long long, std::ratio<86400>>;

constexpr std::int64_t kDay = 86400;

class TokenWatchTest : public ::testing::Test {
 protected:
  TokenWatchTest() {
    harness_.services.token_watch = &watch_;
    harness_.services.metrics = &metrics_;
    EXPECT_CALL(harness_.connector, Health())
        .WillRepeatedly(Return(connector_client::ConnectorHealth{200, Json{{"status", "ok"}}}));
  }

  std::int64_t Now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(harness_.now.time_since_epoch())
        .count();
  }

  // A token of this gateway's key obtained by "api-admin", with id `jti`, expiring at `expiry`.
  std::string Token(const std::string& jti, std::int64_t expiry, char key = 'K') const {
    const Json claims{{"admin", "api-admin"}, {"exp", expiry}, {"iat", expiry - 365 * kDay},
                      {"iss", "Velmora"},     {"jti", jti},    {"sub", "vorn"}};
    return gateway_test::MakeToken(Json{{"alg", "HS512"}, {"typ", "JWT"}}, claims,
                                   gateway_test::TestKey(key));
  }

  // A SCIM request with `token` through the bearer check: its status (299 when admitted).
  int Present(const std::string& token) {
    platform::http::Handler guarded = ValidateJsonWebToken(
        harness_.config, harness_.logger, harness_.services.now,
        [](Response& response, Request&, std::string_view) { response.status = 299; }, &watch_);
    auto request = MakeRequest("GET", "/scim/v2/Users", "", {{"Authorization", "Bearer " + token}});
    Response response;
    guarded(response, request);
    return response.status;
  }

  std::string Healthz() {
    auto request = MakeRequest("GET", "/healthz");
    Response response;
    handlers::Healthz(harness_.services, response, request);
    EXPECT_EQ(response.status, 200);
    return response.body;
  }

  Json ReadyzToken() {
    auto request = MakeRequest("GET", "/readyz");
    Response response;
    handlers::Readyz(harness_.services, response, request);
    EXPECT_EQ(response.status, 200);  // an expiring token leaves the gateway ready
    const Json body = Json::parse(response.body, nullptr, false);
    EXPECT_EQ(body.value("ready", Json()), true) << response.body;
    return body.value("token", Json());
  }

  // The metric's lines in the exposition text.
  std::vector<std::string> MetricLines() const {
    const std::string text = platform::metrics::TextFormat(*metrics_.registry());
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      if (line.starts_with("scim_gateway_token_expiry_timestamp_seconds")) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  std::vector<std::string> Logged(std::string_view text) {
    std::vector<std::string> found;
    for (const std::string& line : harness_.lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  Harness harness_;
  metrics::GatewayMetrics metrics_;
  TokenWatch watch_{harness_.logger, [this](std::optional<std::int64_t> earliest) {
                      metrics_.TokenExpiry(earliest);
                    }};
};

TEST_F(TokenWatchTest, ATokenExpiringIn10DaysWarnsInHealthMetricAndOnceADayInTheLog) {
  // Before any token: nothing to say, and no series.
  EXPECT_EQ(Healthz(), "ok\n");
  EXPECT_TRUE(ReadyzToken().is_null());
  EXPECT_THAT(MetricLines(), IsEmpty());

  const std::int64_t expiry = Now() + 10 * kDay;  // 2026-12-21T10:00:00Z
  ASSERT_EQ(Present(Token("j-10-days", expiry)), 299);

  const std::string detail =
      "a bearer token presented in the last 7 days expires at 2026-12-21T10:00:00Z, in 10 days: "
      "issue a new token (POST /scim/v2/token) and enter it in the SCIM client; the old one "
      "stays valid until it expires";
  EXPECT_EQ(Healthz(), "ok\ntoken warning: " + detail + "\n");
  EXPECT_EQ(
      ReadyzToken(),
      (Json{{"state", "warning"}, {"expires_at", "2026-12-21T10:00:00Z"}, {"detail", detail}}));
  // One series without labels: neither a name nor a token id.
  ASSERT_THAT(MetricLines(),
              ElementsAre(StartsWith("scim_gateway_token_expiry_timestamp_seconds ")));
  EXPECT_EQ(std::stod(MetricLines()[0].substr(MetricLines()[0].find(' ') + 1)),
            static_cast<double>(expiry));
  const auto warnings = Logged("msg=\"Bearer token expires soon: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], AllOf(HasSubstr("level=warning"), HasSubstr("in 10 days"),
                                 HasSubstr("token_state=warning"),
                                 HasSubstr("token_expiry=2026-12-21T10:00:00Z"),
                                 Not(HasSubstr("j-10-days")), Not(HasSubstr("api-admin"))));

  // Azure AD calls every 40 minutes: the log says it once a day, not each time.
  for (int call = 1; call <= 40; ++call) {
    harness_.now += std::chrono::minutes(40);
    ASSERT_EQ(Present(Token("j-10-days", expiry)), 299);
    EXPECT_EQ(Logged("Bearer token expires soon").size(), call < 36 ? 1u : 2u) << call;
  }
  EXPECT_THAT(Logged("Bearer token expires soon").back(), HasSubstr("in 9 days"));
  EXPECT_EQ(Logged("level=error").size(), 0u);
}

TEST_F(TokenWatchTest, AnExpiredTokenKeepsHealthInErrorUntilALaterOneIsAdmitted) {
  const std::string old_token = Token("j-old", Now() + 2 * kDay);
  ASSERT_EQ(Present(old_token), 299);
  EXPECT_EQ(ReadyzToken()["state"], "warning");

  // Its day comes: refused, and the state is an error at once, with one log entry saying so.
  harness_.now += Days(3);
  EXPECT_EQ(Present(old_token), 401);
  EXPECT_EQ(ReadyzToken()["state"], "error");
  EXPECT_THAT(Healthz(), StartsWith("ok\ntoken error: a bearer token that expired at "
                                    "2026-12-13T10:00:00Z is still presented and refused"));
  ASSERT_EQ(Logged("msg=\"Bearer token expired: ").size(), 1u);
  EXPECT_THAT(Logged("msg=\"Bearer token expired: ")[0], HasSubstr("level=error"));

  // A token of another key proves nothing: it changes nothing here.
  EXPECT_EQ(Present(Token("j-forged", Now() + 300 * kDay, 'Q')), 401);
  EXPECT_EQ(ReadyzToken()["state"], "error");

  // The new token, which expires later, is admitted: the client has it, and the state clears.
  const std::int64_t new_expiry = Now() + 365 * kDay;
  ASSERT_EQ(Present(Token("j-new", new_expiry)), 299);
  EXPECT_EQ(ReadyzToken(), (Json{{"state", "ok"}, {"expires_at", "2027-12-14T10:00:00Z"}}));
  EXPECT_EQ(Healthz(), "ok\n");
  EXPECT_EQ(std::stod(MetricLines().at(0).substr(MetricLines()[0].find(' ') + 1)),
            static_cast<double>(new_expiry));

  // The old one presented again (another client still holds it): an error again.
  EXPECT_EQ(Present(old_token), 401);
  EXPECT_EQ(ReadyzToken()["state"], "error");
  ASSERT_EQ(Present(Token("j-new", new_expiry)), 299);
  EXPECT_EQ(ReadyzToken()["state"], "ok");
}

// A token not presented for 7 days no longer counts; a token that expires without being presented
// again is an error once its time has passed.
TEST_F(TokenWatchTest, OnlyTokensOfTheLastSevenDaysCount) {
  ASSERT_EQ(Present(Token("j-soon", Now() + 20 * kDay)), 299);
  ASSERT_EQ(Present(Token("j-later", Now() + 200 * kDay)), 299);
  EXPECT_EQ(ReadyzToken()["state"], "warning");  // both are in use: the earlier one decides

  harness_.now += Days(5);
  ASSERT_EQ(Present(Token("j-later", Now() + 195 * kDay)), 299);
  EXPECT_EQ(ReadyzToken()["state"], "warning");
  harness_.now += Days(2) + hours(1);  // "j-soon" was last presented 7 days and an hour ago
  EXPECT_EQ(ReadyzToken()["state"], "ok");
  EXPECT_EQ(ReadyzToken()["expires_at"], "2027-06-29T10:00:00Z");

  harness_.now += Days(8);  // nothing presented for more than 7 days
  EXPECT_TRUE(ReadyzToken().is_null());
  EXPECT_THAT(MetricLines(), IsEmpty());

  // Presented a day before its expiry and then no more: an error once the day has passed.
  ASSERT_EQ(Present(Token("j-last-day", Now() + kDay)), 299);
  harness_.now += Days(2);
  EXPECT_EQ(ReadyzToken()["state"], "error");
}

TEST(TokenWatchMemory, KeepsAtMostItsCapForgettingTheLeastRecentlyPresented) {
  platform::log::Logger logger;
  logger.SetWriter([](std::string_view) {});
  std::optional<std::int64_t> exported;
  TokenWatch watch(
      logger, [&](std::optional<std::int64_t> earliest) { exported = earliest; },
      /*max_tokens=*/3);
  const auto start = std::chrono::system_clock::from_time_t(1796983200);
  const std::int64_t year = 1796983200 + 365 * kDay;
  // The first token expires earliest; the three after it push it out.
  watch.Admitted("first", year - 100, start);
  for (int i = 0; i < 3; ++i) {
    watch.Admitted("t" + std::to_string(i), year + i, start + std::chrono::seconds(i + 1));
  }
  EXPECT_EQ(exported, year);
  EXPECT_EQ(watch.Check(start + hours(1)).earliest_expiry, year);
  // Presented again, "t0" is the most recent: "t1" goes for the next new one.
  watch.Admitted("t0", year, start + hours(2));
  watch.Admitted("t3", year + 3, start + hours(3));
  EXPECT_EQ(watch.Check(start + hours(4)).earliest_expiry, year);
  watch.Admitted("t4", year + 4, start + hours(5));  // "t2" goes
  watch.Admitted("t5", year + 5, start + hours(6));  // then "t0"
  EXPECT_EQ(exported, year + 3);
}

}  // namespace
}  // namespace gateway::auth
