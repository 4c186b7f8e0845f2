// The background loop's Azure login, with the fake `az` as a real child: a failed login stops the
// passes, not the connector; it is tried again at the next interval, and a credential that Azure
// AD refused only once the configuration changed or an hour has passed. The recording sleeper is
// the loop's clock, so an hour passes at once.
#include <gmock/gmock.h>

#include <future>
#include <regex>
#include <stop_token>

#include "api/health.hpp"
#include "loop_fixture.hpp"
#include "metrics/connector_metrics.hpp"
#include "support/serve.hpp"

namespace loop_test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

constexpr char kRefusedText[] =
    "error in validating credentials due to invalid username or password";

bool IsRfc3339(const std::string& text) {
  return std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

class AzureLoginTest : public LoopTest {
 protected:
  // The logins the fake `az` received so far.
  static int Logins() {
    int logins = 0;
    for (const auto& command : AzCommands()) logins += !command.empty() && command[0] == "login";
    return logins;
  }

  // The value of vorn_connector_azure_login_ok; none while the series does not exist.
  std::optional<double> LoginGauge() const {
    for (const auto& family : metrics_.registry()->Collect()) {
      if (family.name != "vorn_connector_azure_login_ok" || family.metric.empty()) continue;
      return family.metric.front().gauge.value;
    }
    return std::nullopt;
  }

  // The health report's Azure part, from `status`.
  Json AzurePart(const reconcile::LoopStatus& status) {
    connector::api::Health health(status, connector().provisioning(), config());
    return health.Report().second["azure"];
  }

  // Runs the loop on this thread (a fatal entry would throw here), reporting to `status`, for
  // `waits` of its waits; before the i-th returns (from 1), `at_wait(i)` runs on the loop's thread.
  // Gives the logins made before each wait, and the waits.
  struct Run {
    std::vector<int> logins;
    std::vector<milliseconds> waits;
  };
  Run RunLoop(reconcile::LoopStatus& status, int waits,
              const std::function<void(int)>& at_wait = {}) {
    std::stop_source stop;
    Run run;
    sleeper_.on_sleep = [&](milliseconds duration) {
      if (duration == 1s) return;  // a pass's pause after a write, not one of the loop's waits
      run.logins.push_back(Logins());
      run.waits.push_back(duration);
      if (at_wait) at_wait(static_cast<int>(run.logins.size()));
      if (static_cast<int>(run.logins.size()) == waits) stop.request_stop();
    };
    EXPECT_NO_THROW(reconciler().BackgroundLoop(stop.get_token(), &status));
    sleeper_.on_sleep = nullptr;
    return run;
  }

  connector::metrics::ConnectorMetrics metrics_;
  reconcile::LoopStatus status_{[this](bool ok) { metrics_.AzureLoginEnded(ok); }};
};

// Each way a login fails, and when the loop tries again: the logins counted at each wait.
TEST_F(AzureLoginTest, FailedLoginsAreTriedAgainWithoutEndingAnything) {
  const std::string network_error =
      "  login: {exitStatus: 1, stderr: \"ERROR: HTTPSConnectionPool(host='login.microsoftonline."
      "com', port=443): Max retries exceeded\\n\"}\n";
  const std::string network_error_text =
      "ERROR: HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries "
      "exceeded";
  const std::string no_name_text =
      "the field AZURE_ADMIN_LOGIN_NAME in the config file is empty. Please add your azure "
      "administrator login name to the config file";
  struct Case {
    std::string name;
    std::function<void()> set_up;
    long long interval_minutes = 10;
    int change_at_wait = 0;  // 0: none
    std::function<void()> change;
    std::vector<int> logins;  // before each wait
    std::string error;        // of the first login, in the health report
    bool refused = false;
    bool logs_in = false;  // in the end, and then runs a round
  };
  const auto password = [this](const char* text) {
    return [this, text] { config().Set(settings::kAzureAdminLoginPassword, Json(text)); };
  };
  const auto directory_with = [this](const std::string& faults) {
    return [this, faults] { WriteDirectory(kDirectory + faults); };
  };
  const Case cases[] = {
      // Azure AD refused the password: the same one waits an hour (six waits of ten minutes).
      {.name = "refused, nothing changes",
       .set_up = password("wrong"),
       .interval_minutes = 10,
       .logins = {1, 1, 1, 1, 1, 1, 2, 2},
       .error = kRefusedText,
       .refused = true},
      // A change of the configuration is tried at the next wake-up.
      {.name = "refused, then the right password",
       .set_up = password("wrong"),
       .interval_minutes = 10,
       .change_at_wait = 2,
       .change = password(connector_test::kAzurePassword),
       .logins = {1, 1, 2, 2},
       .error = kRefusedText,
       .refused = true,
       .logs_in = true},
      {.name = "refused, then another wrong password",
       .set_up = password("wrong"),
       .interval_minutes = 10,
       .change_at_wait = 2,
       .change = password("wrong again"),
       .logins = {1, 1, 2, 2, 2, 2, 2, 2, 3},
       .error = kRefusedText,
       .refused = true},
      // An interval longer than the hour tries again at each wake-up.
      {.name = "refused, interval of 90 minutes",
       .set_up = password("wrong"),
       .interval_minutes = 90,
       .logins = {1, 2, 3},
       .error = kRefusedText,
       .refused = true},
      // Not judged by Azure AD: tried again at the next interval, at least a minute away.
      {.name = "network error",
       .set_up = directory_with("faults:\n" + network_error),
       .interval_minutes = 10,
       .logins = {1, 2, 3},
       .error = network_error_text},
      {.name = "network error, interval 0",
       .set_up = directory_with("faults:\n" + network_error),
       .interval_minutes = 0,
       .change_at_wait = 2,
       .change = directory_with(""),
       .logins = {1, 2, 3, 3},
       .error = network_error_text,
       .logs_in = true},
      {.name = "az exits silently",
       .set_up = directory_with("faults:\n  login: {exitStatus: 1}\n"),
       .interval_minutes = 10,
       .logins = {1, 2, 3},
       .error = "failed in executing the azure login command"},
      // Nothing to log in with: no `az` runs, nothing ends, and the name counts once it is set.
      {.name = "no login name",
       .set_up = [this] { config().Set(settings::kAzureAdminLoginName, Json("")); },
       .interval_minutes = 10,
       .change_at_wait = 2,
       .change =
           [this] {
             config().Set(settings::kAzureAdminLoginName, Json(connector_test::kAzureLoginName));
           },
       .logins = {0, 0, 1, 1},
       .error = no_name_text,
       .logs_in = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim().Reset());
    WriteDirectory(kDirectory);
    std::filesystem::remove(*dir_ / "az.log");
    config().Set(settings::kAzureAdminLoginName, Json(connector_test::kAzureLoginName));
    config().Set(settings::kAzureAdminLoginPassword, Json(connector_test::kAzurePassword));
    config().Set(settings::kRolesUpdateTimeInMinutes, Json(c.interval_minutes));
    connector().log.Clear();
    c.set_up();
    reconcile::LoopStatus status;
    Json first_failure;
    const Run run = RunLoop(status, static_cast<int>(c.logins.size()), [&](int wait) {
      if (wait == 1) first_failure = AzurePart(status);
      if (wait == c.change_at_wait) c.change();
    });
    EXPECT_THAT(run.logins, ElementsAreArray(c.logins));
    ASSERT_TRUE(first_failure.is_object());
    // Until a login succeeds the loop wakes at least a minute apart.
    ASSERT_FALSE(run.waits.empty());
    EXPECT_EQ(run.waits.front(),
              std::max<milliseconds>(std::chrono::minutes(c.interval_minutes), 1min));
    EXPECT_EQ(first_failure.value("ok", true), false);
    EXPECT_EQ(first_failure.value("error", ""), c.error) << first_failure.dump();
    EXPECT_EQ(first_failure.value("refused", !c.refused), c.refused);
    EXPECT_THAT(first_failure.value("retry", ""),
                HasSubstr(c.refused ? "after a change of the configuration, or from "
                                    : "at the next interval"));
    EXPECT_EQ(status.azure().logged_in, c.logs_in);
    // No round runs before a login.
    EXPECT_EQ(status.last_pass().has_value(), c.logs_in);
    EXPECT_THAT(Log(), Not(testing::Contains(testing::Field(&LogEntry::level, "fatal"))));
    for (const std::string& line : Lines()) EXPECT_THAT(line, Not(HasSubstr("wrong")));
  }
}

// While the login fails the API serves on; the health report and the gauge show the failure, and
// both follow a later login that succeeds.
TEST_F(AzureLoginTest, TheApiServesWhileTheLoginFailsAndTheReportFollowsIt) {
  config().Set(settings::kRolesUpdateTimeInMinutes, Json(10));
  config().Set(settings::kAzureAdminLoginPassword, Json("wrong"));
  EXPECT_FALSE(LoginGauge().has_value());  // nothing known before the first login
  Json failing;
  Json passing;
  std::optional<double> gauge_failing;
  std::optional<double> gauge_passing;
  platform::http::Response users;
  RunLoop(status_, 2, [&](int wait) {
    if (wait == 1) {
      failing = AzurePart(status_);
      gauge_failing = LoginGauge();
      // A call that needs no Azure, served while the loop waits to try again.
      users = connector_test::Serve(connector().router(), "GET", "/api/v1/Users?id=alice");
      config().Set(settings::kAzureAdminLoginPassword, Json(connector_test::kAzurePassword));
    } else {
      passing = AzurePart(status_);
      gauge_passing = LoginGauge();
    }
  });
  EXPECT_EQ(users.status, 200) << users.body;
  EXPECT_THAT(users.body, HasSubstr("alice"));
  EXPECT_EQ(gauge_failing, 0);
  EXPECT_EQ(gauge_passing, 1);
  ASSERT_TRUE(failing.is_object());
  EXPECT_TRUE(IsRfc3339(failing.value("attempted_at", ""))) << failing.dump();
  failing.erase("attempted_at");
  const std::string retry = failing.value("retry", "");
  failing.erase("retry");
  EXPECT_EQ(
      failing,
      Json({{"ok", false}, {"logged_in", false}, {"error", kRefusedText}, {"refused", true}}));
  const std::string prefix = "after a change of the configuration, or from ";
  ASSERT_TRUE(retry.starts_with(prefix) && retry.ends_with(" on")) << retry;
  EXPECT_TRUE(IsRfc3339(retry.substr(prefix.size(), retry.size() - prefix.size() - 3))) << retry;
  EXPECT_EQ(passing, Json({{"ok", true}, {"logged_in", true}}));
  EXPECT_THAT(Log(), testing::Contains(LogEntry{
                         "error", "the Azure login was refused: " + std::string(kRefusedText) +
                                      "; it is tried again after a change of the configuration or "
                                      "in an hour, since repeated refused logins can lock the "
                                      "account"}));
}

// The orderly stop ends the loop's wait to try again at once, with the real sleeper.
TEST_F(AzureLoginTest, StopDuringTheRetryWaitEndsTheLoop) {
  config().Set(settings::kRolesUpdateTimeInMinutes, Json(10));
  config().Set(settings::kAzureAdminLoginPassword, Json("wrong"));
  reconcile::Reconciler real_time(connector().provisioning(), connector().azure(), config(),
                                  connector().log.logger(), platform::DefaultSleeper());
  std::stop_source stop;
  auto loop =
      std::async(std::launch::async, [&] { real_time.BackgroundLoop(stop.get_token(), &status_); });
  ASSERT_TRUE(connector_test::Eventually([&] { return status_.azure().finished; }, 60s));
  EXPECT_EQ(loop.wait_for(0s), std::future_status::timeout);  // waiting to try again
  stop.request_stop();
  ASSERT_EQ(loop.wait_for(30s), std::future_status::ready) << "the stop did not end the wait";
  EXPECT_EQ(Logins(), 1);
}

}  // namespace
}  // namespace loop_test
