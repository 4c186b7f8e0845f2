// Start-up tested in process: the steps before serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/run.hpp"
#include "settings/keys.hpp"
#include "settings/loading.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::cli {
namespace {

using connector_client::OnFailure;
using settings::kStartDelaySetting;
using settings::RegisterDefaults;
using ::testing::InSequence;
using ::testing::Invoke;

// Stands in for the real sleeper: it notes each duration and returns at once, so tests can check
// the start delay without waiting.
class RecordingSleeper : public platform::Sleeper {
 public:
  void Sleep(std::chrono::milliseconds duration) override { waits.push_back(duration); }
  std::vector<std::chrono::milliseconds> waits;
};

TEST(PrepareToServe, WaitsFiveSecondsThenLoadsTheEntryPoints) {
  Harness harness;
  RegisterDefaults(harness.config);
  RecordingSleeper sleeper;
  // The wait is checked inside the mock's action, at the moment the entry points are requested.
  // That proves the order: a sleep made after the call would leave the list empty here.
  EXPECT_CALL(harness.connector, GetEntryPoints(OnFailure::kExit)).WillOnce(Invoke([&](OnFailure) {
    EXPECT_THAT(sleeper.waits, ElementsAre(std::chrono::milliseconds(5000)));
    return platform::Result<>();
  }));
  EXPECT_TRUE(PrepareToServe(harness.services, sleeper));
}

TEST(PrepareToServe, TheDelayIsASetting) {
  Harness harness;
  RegisterDefaults(harness.config);
  harness.config.Set(kStartDelaySetting, Json("0"));
  RecordingSleeper sleeper;
  EXPECT_CALL(harness.connector, GetEntryPoints(_)).WillOnce(Return(platform::Result<>()));
  EXPECT_TRUE(PrepareToServe(harness.services, sleeper));
  // With a delay of 0 the sleeper is still called once, with zero milliseconds; the call is not
  // skipped.
  EXPECT_THAT(sleeper.waits, ElementsAre(std::chrono::milliseconds(0)));
}

TEST(PrepareToServe, RefusesToStartWithoutAWellFormedKey) {
  // Each key breaks one rule: the first is empty, the second has the right length but small
  // letters, the third has the right letters but is one character too long.
  for (const std::string& key : {std::string(), std::string(512, 'a'), std::string(513, 'A')}) {
    Harness harness;
    RegisterDefaults(harness.config);
    harness.config.Set("TOKEN_SIGNING_KEY", Json(key));
    RecordingSleeper sleeper;
    auto ready = PrepareToServe(harness.services, sleeper);  // the strict mock expects no call
    ASSERT_FALSE(ready);
    EXPECT_THAT(ready.error().message, AllOf(HasSubstr("TOKEN_SIGNING_KEY"),
                                             HasSubstr("512 characters, each A-Z or 0-9")));
    // No wait was recorded, so the key is checked before the delay and a bad one is reported at
    // once.
    EXPECT_TRUE(sleeper.waits.empty());
  }
}

TEST(PrepareToServe, RefusesToStartWithMalformedTrustedProxies) {
  Harness harness;
  RegisterDefaults(harness.config);
  // The first entry is well formed, so the error must name the second one alone, without the space
  // that follows the comma.
  harness.config.Set("TRUSTED_PROXIES", Json("127.0.0.1, proxy.example"));
  RecordingSleeper sleeper;
  auto ready = PrepareToServe(harness.services, sleeper);  // the strict mock expects no call
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().message,
            "TRUSTED_PROXIES is malformed: \"proxy.example\" is no IP address or range (such as "
            "127.0.0.1 or 10.0.0.0/8)");
  // As with the signing key, the refusal comes before the delay.
  EXPECT_TRUE(sleeper.waits.empty());
}

}  // namespace
}  // namespace gateway::cli
