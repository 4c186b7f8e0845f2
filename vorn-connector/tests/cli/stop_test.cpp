// The real vorn-connector stopped by a signal in the middle of work: the simulator as the
// management center, the fake `az`, no gateway (the tests call the API as the gateway does).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "testsupport/signed_call.hpp"
#include "testsupport/stack.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr char kAdminList[] = "GET admin_user";

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StackOptions options;
    options.gateway = false;
    options.issue_token = false;
    auto started = stack_.Start(options);
    ASSERT_TRUE(started) << started.error().message;
  }

  // GET /api/v1/Users, signed as the gateway signs it, on a thread of its own.
  std::future<testsupport::SignedAnswer> ListUsers() {
    return std::async(std::launch::async, [this] {
      return testsupport::SignedCall(stack_.api_key(), "GET", stack_.ConnectorUrl("/api/v1/Users"));
    });
  }

  // Arms a wait of `delay` on the next administrator listing, sends a lookup and waits until the
  // management center holds it.
  std::future<testsupport::SignedAnswer> SlowLookup(std::chrono::milliseconds delay) {
    EXPECT_TRUE(stack_.control().ArmFault(
        {{"route", kAdminList}, {"count", 1}, {"delay_ms", delay.count()}}));
    auto lookup = ListUsers();
    EXPECT_TRUE(testsupport::Eventually([&] { return stack_.control().Count(kAdminList) >= 1; }));
    return lookup;
  }

  testsupport::Stack stack_;
};

TEST_F(StopTest, SigtermDuringASlowLookupAnswersItLogsOutAndExits0) {
  auto lookup = SlowLookup(2000ms);
  // A second request waits for the session the lookup holds.
  auto queued = ListUsers();
  std::this_thread::sleep_for(300ms);

  stack_.connector().Signal(SIGTERM);
  // The queued one fails at once, having sent nothing.
  ASSERT_EQ(queued.wait_for(1500ms), std::future_status::ready);
  const auto refused = queued.get();
  EXPECT_EQ(refused.status, 502) << refused.body << refused.error;

  ASSERT_EQ(lookup.wait_for(30s), std::future_status::ready);
  const auto answer = lookup.get();
  EXPECT_EQ(answer.status, 200) << answer.body << answer.error;
  EXPECT_TRUE(answer.proven);

  EXPECT_EQ(stack_.connector().Wait(30s), 0) << stack_.connector().stdout_text();
  EXPECT_EQ(stack_.control().Count(kAdminList), 1);  // the queued request sent nothing
  EXPECT_EQ(stack_.control().Count("PUT logout"), stack_.control().Count("POST login"));
  EXPECT_EQ(stack_.control().Sessions()["live"], 0);
  const std::string log = stack_.connector().stdout_text();
  EXPECT_THAT(log, HasSubstr("Stopping"));
  EXPECT_THAT(log, HasSubstr("Stopped"));
}

TEST_F(StopTest, ACallStillRunningAtTheStopTimeOutIsAnswered503) {
  // The stop time-out is read at start: one second.
  auto written =
      stack_.WriteConnectorConfig(stack_.connector_config(), {{"STOP_TIMEOUT_SECONDS", "1"}});
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_TRUE(stack_.RestartConnector());

  auto lookup = SlowLookup(5000ms);
  stack_.connector().Signal(SIGTERM);
  ASSERT_EQ(lookup.wait_for(4s), std::future_status::ready);
  EXPECT_EQ(lookup.get().status, 503);
  EXPECT_EQ(stack_.connector().Wait(30s), 0) << stack_.connector().stdout_text();
}

TEST_F(StopTest, ASecondSignalEndsTheStopAtOnceWithStatus1) {
  auto lookup = SlowLookup(10000ms);
  stack_.connector().Signal(SIGTERM);
  ASSERT_TRUE(stack_.connector().WaitForOutput("Stopping"));
  stack_.connector().Signal(SIGINT);
  EXPECT_EQ(stack_.connector().Wait(3s), 1);
  EXPECT_EQ(lookup.wait_for(30s), std::future_status::ready);
}

}  // namespace
