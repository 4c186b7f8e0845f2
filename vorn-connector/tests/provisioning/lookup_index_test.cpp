// Lookups through the connector's API once it knows where each user id's administrator is: their
// cost stays a few requests whatever the management center holds, and an administrator changed by
// hand behind the connector's back never changes an answer: each lookup answers what a connector
// that has read nothing yet (and so reads every administrator's details) answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/by_hand.hpp"
#include "support/connector_fixture.hpp"
#include "testsupport/seed_text.hpp"
#include "vornlib/records.hpp"

namespace {

namespace settings = connector::settings;

using connector_test::Answer;
using connector_test::Call;
using connector_test::Json;

constexpr char kAccessKey[] = "index-access-key-77d1";

const std::string kSeed =
    testsupport::CorpSeed(kAccessKey, {{"alice"}, {"bob"}, {"carol"}, {"dave"}, {"erin"}}) +
    testsupport::SeedAdmins(
        {{.name = "alice"}, {.name = "bob"}, {.name = "carol", .enabled = false}});

// Every id a case looks up: user ids, names and login names, found or not.
const std::vector<std::string> kIds = {"uid-alice",
                                       "uid-bob",
                                       "uid-carol",
                                       "uid-dave",
                                       "uid-erin",
                                       "alice",
                                       "bob",
                                       "carol",
                                       "carol-renamed",
                                       "erin",
                                       "alice%40corp.example",
                                       "bob%40corp.example",
                                       "carol%40corp.example",
                                       "carol-renamed%40corp.example",
                                       "erin%40corp.example",
                                       "uid-bob%40corp.example",
                                       "nobody",
                                       "nobody%40corp.example"};

class LookupIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  // Starts (or starts again) the connector in this process: a new one knows no administrator.
  void Start() {
    connector_.reset();
    connector_ = std::make_unique<connector_test::InProcessConnector>(sim_, dir_, kAccessKey);
    connector_->config.Set(settings::kLdapDomain, Json("corp"));
    // The login stays open between lookups, however slow the machine: costs count reads alone.
    connector_->config.Set(settings::kSessionIdleSeconds, Json(600));
    base_url_ = connector_->Serve() + "/api/v1/";
  }

  Answer GetUsers(const std::string& id) { return Call("GET", base_url_ + "Users?id=" + id); }

  // What a connector that has read nothing yet answers: every administrator's details read.
  Json ScanAnswer(const std::string& id) {
    connector::provisioning::Provisioning fresh(connector_->vorn(), connector_->config,
                                                connector_->log.logger());
    auto session = fresh.Open();
    std::string decoded = id;
    if (const auto at = decoded.find("%40"); at != std::string::npos) decoded.replace(at, 3, "@");
    auto details = fresh.VornUserDetailsById(session, decoded);
    EXPECT_TRUE(details) << details.error().message;
    Json names = Json::array();
    if (details) {
      for (const auto& user : *details) names.push_back(user.Name);
    }
    return names;
  }

  // The names the connector's API answers for `id`.
  Json ApiAnswer(const std::string& id) {
    const Answer answer = GetUsers(id);
    EXPECT_EQ(answer.status, 200) << id << ": " << answer.body;
    Json names = Json::array();
    const Json users = answer.json();
    if (users.is_array()) {
      for (const Json& user : users) names.push_back(user.value("name", ""));
    }
    return names;
  }

  connector_test::TempDir dir_{"vorn-connector-index"};
  connector_test::Simulator sim_{kSeed};
  std::unique_ptr<connector_test::InProcessConnector> connector_;
  std::string base_url_;
  // Changes made by hand in the management center, through a client of their own.
  connector_test::ByHand hand_{sim_, sim_.port(), kAccessKey};
};

// Each case warms the connector (it has read every administrator), then changes the management
// center by hand; every lookup after it answers as a scan of every administrator would.
TEST_F(LookupIndexTest, ChangesByHandNeverChangeAnAnswer) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::pair<std::string, Json>> expected;  // a few answers spelt out
  };
  const Case cases[] = {
      {"deleted by hand",
       [&] { hand_.Delete("bob"); },
       {{"uid-bob", Json::array()}, {"bob", Json::array()}}},
      {"renamed by hand",
       [&] { hand_.Change("carol", [](vornlib::UserData& user) { user.Name = "carol-renamed"; }); },
       {{"uid-carol", {"carol-renamed"}}, {"carol", Json::array()}}},
      {"relinked to another LDAP user",
       [&] { hand_.Relink("alice", "dave"); },
       {{"uid-alice", Json::array()}, {"uid-dave", {"alice"}}, {"alice", {"alice"}}}},
      {"created by hand for an LDAP user the connector has not seen",
       [&] { hand_.Create("erin", "erin"); },
       {{"uid-erin", {"erin"}}, {"erin%40corp.example", {"erin"}}}},
      {"created by hand, a second administrator of an indexed user",
       [&] { hand_.Create("bob-2", "bob"); },
       {{"uid-bob", {"bob"}}}},
      {"connector restarted", [&] { Start(); }, {{"uid-bob", {"bob"}}, {"uid-carol", {"carol"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_.Reset());
    Start();
    ASSERT_EQ(ApiAnswer("uid-bob"), Json::array({"bob"}));  // the first lookup reads everyone
    for (const std::string& id : kIds) ApiAnswer(id);
    c.change();
    for (const auto& [id, names] : c.expected) EXPECT_EQ(ApiAnswer(id), names) << id;
    for (const std::string& id : kIds) EXPECT_EQ(ApiAnswer(id), ScanAnswer(id)) << id;
    // Asked again, once the connector has seen the change, the answers stay.
    for (const std::string& id : kIds) EXPECT_EQ(ApiAnswer(id), ScanAnswer(id)) << id;
  }
}

// With the login kept open, a warm lookup by user id costs one request (its administrator's
// record); so does a login name that the last listing showed; a name nobody has costs the listing
// and reads no record. Creation and deletion by the connector keep the index up to date.
TEST_F(LookupIndexTest, WarmLookupsCostOneRequest) {
  ASSERT_EQ(ApiAnswer("uid-alice"), Json::array({"alice"}));  // cold: reads everyone
  const auto cost = [&](const std::string& id, const Json& names) {
    EXPECT_TRUE(sim_.ResetCounters());
    EXPECT_EQ(ApiAnswer(id), names) << id;
    return sim_.TotalRequests();
  };
  EXPECT_EQ(cost("uid-carol", {"carol"}), 1);
  EXPECT_EQ(sim_.Count("GET admin_user/{key}"), 1);
  EXPECT_EQ(cost("carol%40corp.example", {"carol"}), 1);
  EXPECT_EQ(sim_.Count("GET admin_user"), 0);
  EXPECT_EQ(cost("nobody%40corp.example", Json::array()), 1);
  EXPECT_EQ(sim_.Count("GET admin_user/{key}"), 0);

  const Answer created = Call("POST", base_url_ + "CreateUsers",
                              R"({"login_name": "erin@corp.example", "active": true})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(cost("uid-erin", {"erin"}), 1);

  EXPECT_EQ(Call("DELETE", base_url_ + "Users/uid-erin").status, 204);
  EXPECT_EQ(ApiAnswer("uid-erin"), Json::array());
  EXPECT_EQ(cost("uid-bob", {"bob"}), 1);
}

// Of two administrators of one user, a deletion deletes neither: the first deletion after a start
// reads every administrator.
TEST_F(LookupIndexTest, DeletionOfAUserWithTwoAdministratorsDeletesNeither) {
  ASSERT_EQ(ApiAnswer("uid-bob"), Json::array({"bob"}));
  hand_.Create("bob-2", "bob");
  EXPECT_EQ(Call("DELETE", base_url_ + "Users/uid-bob").status, 400);
  EXPECT_FALSE(sim_.Admin("bob").is_null());
  EXPECT_FALSE(sim_.Admin("bob-2").is_null());
}

// A burst of requests shares one management-center login, kept open after it.
TEST_F(LookupIndexTest, BurstOfRequestsKeepsAtMostOneSessionOpen) {
  ASSERT_EQ(ApiAnswer("uid-alice"), Json::array({"alice"}));
  ASSERT_TRUE(sim_.ResetCounters());
  constexpr int kThreads = 4;
  constexpr int kRequests = 10;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRequests; ++i) {
        if (GetUsers("uid-bob").status == 200) ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, kThreads * kRequests);
  EXPECT_EQ(sim_.Sessions(), Json::parse(R"({"live": 1, "peak": 1})"));
  EXPECT_EQ(sim_.Count("POST login"), 0);  // the first lookup's, kept
  EXPECT_EQ(sim_.Count("PUT logout"), 0);
}

}  // namespace
