// The control client against a real vorn-simulator, started alone by the stack launcher: every
// call must match the simulator's control surface (paths, statuses and the members it answers).
#include "testsupport/simulator_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/stack.hpp"

namespace testsupport {
namespace {

constexpr char kDomain[] = "velmora-ad";

// The tests of the suite share one running simulator. SetUp resets it before each test, so a test
// can count requests from zero and may leave faults or directory changes behind.
class SimulatorControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The other parts stay switched off so that the requests counted and listed are the tests'
    // own; the exact totals below depend on it.
    StackOptions options;
    options.fake_az = false;
    options.connector = false;
    options.gateway = false;
    // Stored before Start, because a failed assertion only leaves this function: TearDownTestSuite
    // still runs and deletes the stack.
    stack_ = new Stack();
    const auto started = stack_->Start(options);
    ASSERT_TRUE(started.has_value()) << started.error().message;
  }
  static void TearDownTestSuite() {
    delete stack_;
    stack_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(sim().Reset()); }

  static const SimulatorControl& sim() { return stack_->control(); }
  // One request of the management-center API that needs no session: route "GET api".
  static int GetEntryPoints() { return Call("GET", stack_->SimulatorUrl("/6.7/api")).status; }

  static inline Stack* stack_ = nullptr;
};

TEST_F(SimulatorControlTest, CountersAndJournalFollowTheApiRequests) {
  ASSERT_EQ(GetEntryPoints(), 200);
  ASSERT_EQ(GetEntryPoints(), 200);
  EXPECT_EQ(sim().Count("GET api"), 2);
  EXPECT_EQ(sim().Count("POST login"), 0);
  EXPECT_EQ(sim().TotalRequests(), 2);
  const Json requests = sim().Requests();
  ASSERT_TRUE(requests.is_array()) << requests.dump();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].value("route", ""), "GET api");

  // Counters and journal are emptied by separate calls, so each is checked after its own.
  ASSERT_TRUE(sim().ResetCounters());
  EXPECT_EQ(sim().TotalRequests(), 0);
  ASSERT_TRUE(sim().ClearRequests());
  EXPECT_EQ(sim().Requests(), Json::array());
}

TEST_F(SimulatorControlTest, FaultsAreArmedListedAndCleared) {
  EXPECT_FALSE(sim().ArmFault({{"route", "GET api"}}));  // a fault without an effect
  ASSERT_TRUE(sim().ArmFault({{"route", "GET api"}, {"status", 503}, {"count", 2}}));
  const Json faults = sim().Faults();
  ASSERT_TRUE(faults.is_array()) << faults.dump();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].value("count", 0), 2);
  EXPECT_EQ(GetEntryPoints(), 503);

  // The fault was armed for two requests and only one was sent. The 200 below therefore comes from
  // clearing it, not from a fault that had run out.
  ASSERT_TRUE(sim().ClearFaults());
  EXPECT_EQ(sim().Faults(), Json::array());
  EXPECT_EQ(GetEntryPoints(), 200);
}

TEST_F(SimulatorControlTest, HandChangesAreArmedFiredAndCleared) {
  EXPECT_FALSE(sim().ArmHandChange({{"change", "paint"}, {"admin", "carol"}}));
  // `at` 2 means that the second API request fires the change. After the first one, `remaining` is
  // 1 and carol is still enabled; after the second she is disabled.
  ASSERT_TRUE(sim().ArmHandChange({{"at", 2}, {"change", "disable"}, {"admin", "carol"}}));
  ASSERT_EQ(GetEntryPoints(), 200);
  EXPECT_EQ(sim().HandChanges()["armed"][0].value("remaining", 0), 1);
  // The fallback given to value() is the opposite of what is expected, here and below, so a
  // missing member fails the check.
  EXPECT_EQ(sim().Admin("carol").value("enabled", false), true);
  ASSERT_EQ(GetEntryPoints(), 200);
  EXPECT_EQ(sim().Admin("carol").value("enabled", true), false);
  const Json script = sim().HandChanges();
  ASSERT_TRUE(script.is_object()) << script.dump();
  ASSERT_EQ(script["fired"].size(), 1u);
  EXPECT_EQ(script["fired"][0].value("outcome", ""), "applied");

  ASSERT_TRUE(sim().ClearHandChanges());
  EXPECT_EQ(sim().HandChanges(), Json::parse(R"({"armed": [], "fired": []})"));
}

TEST_F(SimulatorControlTest, DirectoryChangesShowInTheStateAndResetUndoesThem) {
  EXPECT_EQ(sim().RolesOf(sim().Admin("carol")), std::vector<std::string>{"Viewer"});
  EXPECT_TRUE(sim().Admin("nobody").is_null());

  ASSERT_TRUE(sim().AddLdapUser(
      {{"domain", kDomain}, {"unit", "AADDC Users"}, {"name", "erin"}, {"unique_id", "erin-1"}}));
  EXPECT_EQ(sim().LdapUserId("erin"), "erin-1");
  ASSERT_TRUE(
      sim().AddLdapGroup({{"domain", kDomain}, {"unit", "AADDC Users"}, {"name", "Audit"}}));
  ASSERT_TRUE(sim().AddGroupMember(kDomain, "Audit", "erin"));
  ASSERT_TRUE(sim().RemoveGroupMember(kDomain, "Audit", "erin"));
  // Removing a member twice must be reported as a failure, which shows that the first removal took
  // effect.
  EXPECT_FALSE(sim().RemoveGroupMember(kDomain, "Audit", "erin"));  // no member any more
  ASSERT_TRUE(sim().RemoveLdapGroup(kDomain, "Audit"));
  ASSERT_TRUE(sim().RemoveLdapUser(kDomain, "erin"));
  // An empty text stands for a user who is not in the directory.
  EXPECT_EQ(sim().LdapUserId("erin"), "");

  // Erin is added again and left in place, so that only Reset can remove her. Alice belongs to the
  // state that Reset brings back.
  ASSERT_TRUE(sim().AddLdapUser({{"domain", kDomain}, {"unit", "AADDC Users"}, {"name", "erin"}}));
  ASSERT_TRUE(sim().Reset());
  EXPECT_EQ(sim().LdapUserId("erin"), "");
  EXPECT_EQ(sim().LdapUserId("alice"), "0a1f7c52-6d1e-4b8e-9c31-5e2a7d4b1001");
}

}  // namespace
}  // namespace testsupport
