// The roles a creation grants are those of the role list it read itself, just before it sent the
// creation: a role renamed and made anew, missing, or replaced while the creation runs never gives
// the wrong role, a permission without a role, or an answer that blames the LDAP user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/by_hand.hpp"
#include "support/connector_fixture.hpp"
#include "testsupport/seed_text.hpp"

namespace {

namespace settings = connector::settings;

using connector_test::Answer;
using connector_test::Call;
using connector_test::Json;
using connector_test::LogEntry;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr char kAccessKey[] = "roles-access-key-2b9e";

const std::string kSeed =
    testsupport::CorpSeed(kAccessKey, {{"alice"}, {"bob"}, {"carol"}, {"dave"}}) +
    testsupport::SeedAdmins({});

class CreationRolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connector_.vorn().SetObserver(&between_);
    connector_.config.Set(settings::kLdapDomain, Json("corp"));
    connector_.config.Set(settings::kSessionIdleSeconds, Json(600));
    base_url_ = connector_.Serve() + "/api/v1/";
  }

  Answer Create(const std::string& name) {
    return Call("POST", base_url_ + "CreateUsers",
                Json::object({{"login_name", name + "@corp.example"}, {"active", true}}).dump());
  }
  // The routes of the management-center requests since the journal was last cleared, in order.
  std::vector<std::string> Routes() const {
    std::vector<std::string> routes;
    for (const Json& request : sim_.Requests()) routes.push_back(request.value("route", ""));
    return routes;
  }
  std::vector<std::string> Roles(const std::string& admin) const {
    return sim_.RolesOf(sim_.Admin(admin));
  }
  // The link of the role `name` as the management center lists it now.
  std::string RoleLink(const std::string& name) const {
    const Json state = sim_.State();
    for (const Json& role : state["elements"]["role"]) {
      if (role.value("name", "") == name) return role["link"][0].value("href", "");
    }
    return "";
  }
  std::string RoleRefOf(const std::string& admin) const {
    return sim_.Admin(admin)["permissions"]["permission"][0].value("role_ref", "");
  }
  bool Logged(const std::string& level, const std::string& part) const {
    for (const LogEntry& entry : connector_.log.Entries()) {
      if (entry.level == level && entry.msg.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<Json> CreationAudits() const {
    std::vector<Json> audits;
    for (const Json& audit : connector_.log.Audits()) {
      if (audit.value("action", "") == "create") audits.push_back(audit);
    }
    return audits;
  }

  connector_test::TempDir dir_{"vorn-connector-creation-roles"};
  connector_test::Simulator sim_{kSeed};
  connector_test::ByHand hand_{sim_, sim_.port(), kAccessKey};
  connector_test::BetweenRequests between_;
  connector_test::InProcessConnector connector_{sim_, dir_, kAccessKey};
  std::string base_url_;
};

// "Viewer" renamed "Viewer (retired)" and made anew between two creations: the second grants the
// new Viewer, read in its own call.
TEST_F(CreationRolesTest, EachCreationGrantsTheRolesOfTheListItRead) {
  ASSERT_EQ(Create("alice").status, 201);
  const std::string old_viewer = RoleLink("Viewer");
  EXPECT_EQ(RoleRefOf("alice"), old_viewer);

  hand_.RenameRole("Viewer", "Viewer (retired)", /*replace=*/true);
  ASSERT_TRUE(sim_.ClearRequests());
  ASSERT_EQ(Create("bob").status, 201);

  EXPECT_NE(RoleLink("Viewer"), old_viewer);
  EXPECT_EQ(RoleRefOf("bob"), RoleLink("Viewer"));
  EXPECT_EQ(Roles("bob"), std::vector<std::string>{"Viewer"});
  EXPECT_EQ(Roles("alice"), std::vector<std::string>{"Viewer (retired)"});
  // The unit, the LDAP user, the role list, the creation.
  EXPECT_EQ(Routes(), (std::vector<std::string>{"GET external_ldap_user_group/{key}/browse",
                                                "GET external_ldap_user/{id}", "GET role",
                                                "POST admin_user"}));
  ASSERT_EQ(CreationAudits().size(), 2u);
  EXPECT_EQ(CreationAudits()[1].value("roles_after", ""), "Viewer");
}

// A configured role that the role list lacks: nothing is sent to the creation endpoint, and the
// answer is a 5xx (Azure AD retries) that names the role.
TEST_F(CreationRolesTest, AConfiguredRoleTheListLacksRefusesTheCreation) {
  connector_.config.Set(settings::kPermissionEditor, Json(true));
  hand_.RenameRole("Editor", "Editor (retired)", /*replace=*/false);
  ASSERT_TRUE(sim_.ResetCounters());

  EXPECT_EQ(Create("carol").status, 502);

  EXPECT_EQ(sim_.Count("POST admin_user"), 0);
  EXPECT_TRUE(sim_.Admin("carol").is_null());
  EXPECT_TRUE(Logged("error",
                     "the management center lists no role Editor, which the ROLES "
                     "settings grant new administrators"));
  ASSERT_EQ(CreationAudits().size(), 1u);
  EXPECT_EQ(CreationAudits()[0].value("outcome", ""), "failed");
  EXPECT_THAT(CreationAudits()[0].value("error", ""), HasSubstr("no role Editor"));

  // Made again, the role is granted at once: the list is not kept.
  hand_.RenameRole("Editor (retired)", "Editor", /*replace=*/false);
  EXPECT_EQ(Create("carol").status, 201);
  EXPECT_EQ(Roles("carol"), (std::vector<std::string>{"Viewer", "Editor"}));
}

// The management center refuses a creation whose role went between the role read and the
// creation: the creation reads afresh once and goes on, or, still refused, answers 502 with the
// management center's words, never "no LDAP user".
TEST_F(CreationRolesTest, ARefusedRoleReferenceIsReadAfreshOnceThenAnswered502) {
  {
    SCOPED_TRACE("Viewer retired and made anew while the creation runs");
    between_.After("list_role", 1, [&] {
      hand_.RenameRole("Viewer", "Viewer (retired)", /*replace=*/true);
      hand_.DeleteRole("Viewer (retired)");
    });
    ASSERT_TRUE(sim_.ResetCounters());

    EXPECT_EQ(Create("alice").status, 201);

    EXPECT_EQ(between_.pending(), 0u);
    EXPECT_EQ(sim_.Count("POST admin_user"), 2);
    EXPECT_EQ(sim_.Count("GET role"), 2 + 2);  // the creation's, and one for each change by hand
    EXPECT_EQ(RoleRefOf("alice"), RoleLink("Viewer"));
    EXPECT_TRUE(Logged("info",
                       "the management center refused the creation of alice with http "
                       "status 400: not a valid administrator: \"role_ref\" names no "
                       "role"));
  }
  {
    SCOPED_TRACE("refused twice");
    ASSERT_TRUE(sim_.ArmFault({{"route", "POST admin_user"},
                               {"status", 400},
                               {"body", R"({"message": "the role is locked"})"},
                               {"count", 2}}));
    ASSERT_TRUE(sim_.ResetCounters());

    EXPECT_EQ(Create("bob").status, 502);

    EXPECT_EQ(sim_.Count("POST admin_user"), 2);
    EXPECT_TRUE(sim_.Admin("bob").is_null());
    const std::string refusal =
        "the management center refused the creation of bob with http status 400: the role is "
        "locked";
    EXPECT_TRUE(Logged("error", refusal));
    EXPECT_FALSE(Logged("error", "no LDAP user bob"));
    ASSERT_FALSE(CreationAudits().empty());
    EXPECT_EQ(CreationAudits().back().value("error", ""), refusal);
  }
  {
    SCOPED_TRACE("another refusal is not sent again");
    ASSERT_TRUE(sim_.ArmFault({{"route", "POST admin_user"}, {"status", 403}}));
    ASSERT_TRUE(sim_.ResetCounters());
    EXPECT_EQ(Create("carol").status, 502);
    EXPECT_EQ(sim_.Count("POST admin_user"), 1);
  }
}

}  // namespace
