// Enabling and disabling through the connector's API while administrators are changed by hand
// between two requests of the same unit of work: a flip is sent only under the ETag of the read
// that decided it, so a change made meanwhile is never switched back, and the answer and the audit
// trail say what truly happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "sim_control.hpp"
#include "support/by_hand.hpp"
#include "support/connector_fixture.hpp"
#include "testsupport/seed_text.hpp"
#include "vornlib/records.hpp"

namespace {

namespace settings = connector::settings;
namespace control = vorn_simulator::control;

using connector_test::Answer;
using connector_test::Call;
using connector_test::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kAccessKey[] = "switch-access-key-3b9e";

// dave and dave-2 both carry dave's user id.
const std::string kSeed =
    testsupport::CorpSeed(kAccessKey, {{"alice"}, {"bob"}, {"carol"}, {"dave"}}) +
    testsupport::SeedAdmins({{.name = "alice"},
                             {.name = "bob"},
                             {.name = "carol", .enabled = false},
                             {.name = "dave"},
                             {.name = "dave-2", .ldap_name = "dave"}});

// Hand changes made between two requests of one unit. A "delay_ms" fault armed on a route makes
// the simulator wait before it serves that route's next request; this sleeper takes the wait and
// makes the change instead, while the connector waits for its answer. The change's own requests
// are told apart in the journal: they are the ones journalled while it ran.
class HandChanges final : public platform::Sleeper {
 public:
  void Sleep(std::chrono::milliseconds /*duration*/) override {
    std::function<void()> change;
    {
      std::lock_guard lock(mutex_);
      if (changes_.empty()) return;
      change = std::move(changes_.front());
      changes_.pop_front();
    }
    const std::size_t before = sim_->Requests().size();
    change();
    std::lock_guard lock(mutex_);
    spans_.emplace_back(before, sim_->Requests().size());
  }

  // `change` runs just before the simulator serves the next request of `route`.
  void Before(const testsupport::SimulatorControl& sim, std::string_view route,
              std::function<void()> change) {
    {
      std::lock_guard lock(mutex_);
      sim_ = &sim;
      changes_.push_back(std::move(change));
    }
    ASSERT_TRUE(sim.ArmFault({{"route", route}, {"delay_ms", 1}}));
  }

  // The routes of the journal's requests that no hand change sent, in order.
  std::vector<std::string> OthersRoutes(const Json& journal) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> routes;
    for (std::size_t i = 0; i < journal.size(); ++i) {
      const bool by_hand = std::any_of(spans_.begin(), spans_.end(), [&](const auto& span) {
        return i >= span.first && i < span.second;
      });
      if (!by_hand) routes.push_back(journal[i].value("route", ""));
    }
    return routes;
  }

  // Forgets the spans: the journal was cleared.
  void Clear() {
    std::lock_guard lock(mutex_);
    changes_.clear();
    spans_.clear();
  }

 private:
  std::mutex mutex_;
  const testsupport::SimulatorControl* sim_ = nullptr;
  std::deque<std::function<void()>> changes_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // journal indices, end excluded
};

class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  // A connector started afresh on the seeded state, which has read every administrator once (as
  // a list request does), with an empty journal.
  void Start() {
    connector_.reset();
    ASSERT_TRUE(sim_.Reset());
    hand_changes_.Clear();
    connector_ = std::make_unique<connector_test::InProcessConnector>(sim_, dir_, kAccessKey);
    connector_->config.Set(settings::kLdapDomain, Json("corp"));
    connector_->config.Set(settings::kSessionIdleSeconds, Json(600));
    base_url_ = connector_->Serve() + "/api/v1/";
    ASSERT_EQ(Call("GET", base_url_ + "Users").status, 200);
    ASSERT_TRUE(sim_.ClearRequests());
  }

  Answer Patch(const std::string& user_id, bool active) {
    const Json operations =
        Json::array({Json::object({{"op", "Replace"}, {"path", "active"}, {"value", active}})});
    return Call("POST", base_url_ + "UpdateUsers",
                Json::object({{"user_id", user_id}, {"operations", operations}}).dump());
  }

  // The routes of the connector's requests since the journal was cleared.
  std::vector<std::string> ConnectorRoutes() { return hand_changes_.OthersRoutes(sim_.Requests()); }

  // The messages of the audit entries written so far.
  std::vector<std::string> AuditMessages() const {
    std::vector<std::string> messages;
    for (const Json& entry : connector_->log.Audits()) messages.push_back(entry.value("msg", ""));
    return messages;
  }

  bool Enabled(const std::string& name) const { return sim_.Admin(name).value("enabled", false); }

  connector_test::TempDir dir_{"vorn-connector-switch"};
  HandChanges hand_changes_;  // before the simulator, which waits through it
  connector_test::Simulator sim_{kSeed, &hand_changes_};
  std::unique_ptr<connector_test::InProcessConnector> connector_;
  std::string base_url_;
  connector_test::ByHand hand_{sim_, sim_.port(), kAccessKey};
};

const std::string kRead(control::kRouteAdminRead);
const std::string kFind(control::kRouteFilter);
const std::string kFlip(control::kRouteEnableDisable);
const std::string kList(control::kRouteAdminList);

// Each case stages its hand changes just before given requests of one PATCH, and says what the
// answer, the management center's state, the connector's requests and the audit trail are then.
TEST_F(SwitchTest, AFlipIsSentOnlyUnderTheETagOfTheReadThatDecidedIt) {
  struct Staged {
    std::string before;  // the route whose next request the change comes before
    std::function<void()> change;
  };
  struct Case {
    const char* name;
    std::function<void()> earlier;  // a hand change before the request
    std::string user_id;
    bool active;
    std::vector<Staged> staged;
    int status;
    std::string admin;  // whose state is checked afterwards
    bool enabled_after;
    std::vector<std::string> routes;  // the connector's requests; empty: not checked
    std::vector<std::string> audits;
  };
  const auto disable = [&](const char* name) {
    return
        [this, name] { hand_.Change(name, [](vornlib::UserData& user) { user.Enabled = false; }); };
  };
  const auto touch = [&](const char* name) {
    return [this, name] {
      hand_.Change(name, [](vornlib::UserData& user) { user.CanUseApi = !user.CanUseApi; });
    };
  };
  const Case cases[] = {
      {"undisturbed: the record, the find for its ETag, the flip",
       {},
       "uid-alice",
       false,
       {},
       200,
       "alice",
       false,
       {kRead, kFind, kFlip},
       {"audit: disable alice"}},
      {"already in the wanted state: the record alone",
       {},
       "uid-carol",
       false,
       {},
       200,
       "carol",
       false,
       {kRead},
       {}},
      {"switched off by hand between the read and the find: not switched back on",
       {},
       "uid-bob",
       false,
       {{kFind, disable("bob")}},
       200,
       "bob",
       false,
       {kRead, kFind, kRead},
       {}},
      {"renamed by hand since the listing: the find uses the name just read, not the listed one",
       [this] { hand_.Change("bob", [](vornlib::UserData& user) { user.Name = "Bob"; }); },
       "bob@corp.example",
       false,
       {},
       200,
       "Bob",
       false,
       {kRead, kFind, kFlip},
       {"audit: disable Bob"}},
      {"renamed by hand between the read and the find: read again, then flipped",
       {},
       "uid-bob",
       false,
       {{kFind,
         [this] { hand_.Change("bob", [](vornlib::UserData& user) { user.Name = "Bobby"; }); }}},
       200,
       "Bobby",
       false,
       {kRead, kFind, kRead, kFind, kFlip},
       {"audit: disable Bobby"}},
      {"changed by hand before both finds: 5xx, nothing switched",
       {},
       "uid-alice",
       false,
       {{kFind, touch("alice")}, {kFind, touch("alice")}},
       502,
       "alice",
       true,
       {kRead, kFind, kRead, kFind},
       {"audit: disable alice failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    connector_->log.Clear();
    if (c.earlier) {
      c.earlier();
      ASSERT_TRUE(sim_.ClearRequests());
    }
    for (const Staged& staged : c.staged) hand_changes_.Before(sim_, staged.before, staged.change);
    const Answer answer = Patch(c.user_id, c.active);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(answer.json()["active"], c.enabled_after);
      EXPECT_EQ(answer.json()["name"], c.admin);
    }
    EXPECT_EQ(Enabled(c.admin), c.enabled_after);
    EXPECT_TRUE(sim_.Faults().empty()) << "a staged change did not happen";
    if (!c.routes.empty()) EXPECT_EQ(ConnectorRoutes(), c.routes);
    EXPECT_EQ(AuditMessages(), c.audits);
  }
}

// The relinked administrator is now bob's: the PATCH for carol did not touch it, and says carol
// has none.
TEST_F(SwitchTest, AFlipRefusedAfterARelinkStartsOverFromTheUserId) {
  hand_changes_.Before(sim_, kFlip, [this] { hand_.Relink("carol", "bob"); });
  EXPECT_EQ(Patch("uid-carol", true).status, 404);
  EXPECT_FALSE(Enabled("carol"));
  EXPECT_TRUE(Enabled("bob"));
  const std::vector<std::string> routes = ConnectorRoutes();
  EXPECT_EQ(std::count(routes.begin(), routes.end(), kFlip), 1);  // the one refused with 412
  EXPECT_THAT(AuditMessages(), IsEmpty());
  // bob's two administrators now both lose access when bob is disabled.
  EXPECT_EQ(Patch("uid-bob", false).status, 200);
  EXPECT_FALSE(Enabled("bob"));
  EXPECT_FALSE(Enabled("carol"));
}

// A disable takes access away from every administrator known to carry the user id, each with its
// own audit entry; an enable cannot tell which one is the user's and enables none.
TEST_F(SwitchTest, SeveralAdministratorsOfOneUserId) {
  const Answer off = Patch("uid-dave", false);
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.json()["active"], false);
  EXPECT_FALSE(Enabled("dave"));
  EXPECT_FALSE(Enabled("dave-2"));
  EXPECT_THAT(AuditMessages(), ElementsAre("audit: disable dave", "audit: disable dave-2"));
  for (const Json& entry : connector_->log.Audits()) {
    EXPECT_EQ(entry.value("enabled_before", ""), "true");
    EXPECT_EQ(entry.value("enabled_after", ""), "false");
    EXPECT_EQ(entry.value("outcome", ""), "done");
  }
  EXPECT_EQ(ConnectorRoutes(),
            (std::vector<std::string>{kRead, kRead, kFind, kFlip, kFind, kFlip}));

  connector_->log.Clear();
  ASSERT_TRUE(sim_.ClearRequests());
  EXPECT_EQ(Patch("uid-dave", true).status, 409);
  EXPECT_FALSE(Enabled("dave"));
  EXPECT_FALSE(Enabled("dave-2"));
  EXPECT_EQ(ConnectorRoutes(), (std::vector<std::string>{kRead, kRead}));
  const std::vector<Json> audits = connector_->log.Audits();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].value("msg", ""), "audit: enable uid-dave refused");
  EXPECT_EQ(audits[0].value("refusal", ""), "several_administrators");
  EXPECT_EQ(audits[0].value("names", ""), "dave, dave-2");
  EXPECT_EQ(audits[0].value("count", ""), "2");

  // A disable when one of them is off already switches the other alone.
  hand_.SetEnabled("dave-2", true);
  connector_->log.Clear();
  EXPECT_EQ(Patch("uid-dave", false).status, 200);
  EXPECT_FALSE(Enabled("dave-2"));
  EXPECT_THAT(AuditMessages(), ElementsAre("audit: disable dave-2"));
}

// The flip itself refused with 412 twice: the second read still wants the flip, the second flip is
// refused too; the answer is a 5xx that Azure AD retries, and the audit entry says it failed.
TEST_F(SwitchTest, AFlipRefusedTwiceIsARetryableFailure) {
  ASSERT_TRUE(sim_.ArmFault({{"route", kFlip}, {"status", 412}, {"count", 2}}));
  EXPECT_EQ(Patch("uid-alice", false).status, 502);
  EXPECT_TRUE(Enabled("alice"));
  EXPECT_EQ(ConnectorRoutes(),
            (std::vector<std::string>{kRead, kFind, kFlip, kRead, kFind, kFlip}));
  const std::vector<Json> audits = connector_->log.Audits();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].value("msg", ""), "audit: disable alice failed");
  EXPECT_EQ(audits[0].value("enabled_before", ""), "true");
  EXPECT_FALSE(audits[0].contains("enabled_after"));
}

}  // namespace
