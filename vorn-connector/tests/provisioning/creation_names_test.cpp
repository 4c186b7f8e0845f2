// A creation checks, in any letter case, that no administrator has the name, from the listing the
// connector read last: a name that listing showed in several letter cases, or an entry of it that
// no longer holds, is decided on a listing read again in the same call, never skipped.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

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

constexpr char kAccessKey[] = "names-access-key-81c2";

// The management center compares names with their letter case: "Bob" and "BOB" (made by hand)
// stand side by side, and a third, "bob", would be taken as well.
const std::string kSeed = testsupport::CorpSeed(kAccessKey, {{"bob"}, {"carol"}}) +
                          testsupport::SeedAdmins({{.name = "Bob", .ldap_name = "bob"},
                                                   {.name = "BOB", .ldap_domain = ""},
                                                   {.name = "carol"}});

class CreationNamesTest : public ::testing::Test {
 protected:
  // A connector that has read the listing (and every record) once, on the seeded state.
  void Start() {
    connector_.reset();
    ASSERT_TRUE(sim_.Reset());
    connector_ = std::make_unique<connector_test::InProcessConnector>(sim_, dir_, kAccessKey);
    connector_->config.Set(settings::kLdapDomain, Json("corp"));
    connector_->config.Set(settings::kSessionIdleSeconds, Json(600));
    base_url_ = connector_->Serve() + "/api/v1/";
    ASSERT_EQ(Call("GET", base_url_ + "Users").status, 200);
  }

  Answer Create(const std::string& login_name) {
    return Call("POST", base_url_ + "CreateUsers",
                Json::object({{"login_name", login_name}, {"active", true}}).dump());
  }

  connector_test::TempDir dir_{"vorn-connector-names"};
  connector_test::Simulator sim_{kSeed};
  std::unique_ptr<connector_test::InProcessConnector> connector_;
  std::string base_url_;
  connector_test::ByHand hand_{sim_, sim_.port(), kAccessKey};
};

TEST_F(CreationNamesTest, ANameTheListingCannotSettleIsCheckedOnAListingReadAgain) {
  struct Case {
    const char* name;
    std::function<void()> change;  // by hand, after the connector's listing
    const char* login_name;
    int status;
    const char* created;  // the administrator made, if any
  };
  const Case cases[] = {
      {"listed in two letter cases", {}, "bob@corp.example", 422, nullptr},
      {"listed in two letter cases, both deleted by hand since",
       [this] {
         hand_.Delete("Bob");
         hand_.Delete("BOB");
       },
       "bob@corp.example", 201, "bob"},
      {"listed once, renamed by hand since and the name taken in another letter case",
       [this] {
         hand_.Change("carol", [](vornlib::UserData& user) { user.Name = "carol-old"; });
         hand_.Create("CAROL", "carol");
       },
       "carol@corp.example", 422, nullptr},
      {"listed once, renamed by hand since",
       [this] { hand_.Change("carol", [](vornlib::UserData& user) { user.Name = "carol-old"; }); },
       "carol@corp.example", 201, "carol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    if (c.change) c.change();
    ASSERT_TRUE(sim_.ResetCounters());
    const Answer answer = Create(c.login_name);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(sim_.Count(control::kRouteAdminList), 1);  // read again, once
    EXPECT_EQ(sim_.Count(control::kRouteAdminCreate), c.created != nullptr ? 1 : 0);
    if (c.created != nullptr) EXPECT_FALSE(sim_.Admin(c.created).is_null());
  }
}

}  // namespace
