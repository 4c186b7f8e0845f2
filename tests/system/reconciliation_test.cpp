// The connector's reconciliation loop against the stack's management center and Azure AD: role
// groups give their roles, administrators of users no longer assigned to the application go.
//
// The stack's own connector waits hours between passes; this test runs a second vorn-connector on
// the same management center with ROLES_UPDATE_TIME_IN_MINUTES 0, so that passes follow each other
// from its Azure login on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "stack.hpp"

namespace system_test {
namespace {

class ReconciliationTest : public SystemTest {
 protected:
  bool StartReconciler() {
    ConnectorSettings settings;  // port 0: it binds a free one
    settings.interval_minutes = 0;
    const auto config = stack().dir() / "reconciler.yaml";
    stack().WriteConnectorConfig(config, settings);
    return stack().StartConnector(reconciler_, config, stack().dir() / "reconciler-az.log") != 0;
  }

  std::vector<std::string> Roles(const std::string& name) {
    return stack().RolesOf(stack().Admin(name));
  }
  std::vector<std::string> SortedRoles(const std::string& name) {
    auto roles = Roles(name);
    std::sort(roles.begin(), roles.end());
    return roles;
  }

  void TearDown() override {
    EXPECT_TRUE(reconciler_.running()) << reconciler_.stdout_text() << reconciler_.stderr_text();
    reconciler_.Kill();
    SystemTest::TearDown();
  }

  testsupport::ChildProcess reconciler_;
};

TEST_F(ReconciliationTest, PassAppliesRoleGroupsAndDeletesAdministratorsOfUnassignedUsers) {
  // Provisioned through SCIM: both get the default role, Viewer.
  ASSERT_FALSE(stack().Provision(kAlice).empty());
  ASSERT_FALSE(stack().Provision(kBob).empty());
  ASSERT_THAT(Roles("bob"), ElementsAre("Viewer"));

  // The directory: alice and bob are assigned to the application, carol and dave are not (both
  // have administrators; dave's is disabled and in the group "viewer", which names no role).
  // Role groups: Viewer holds alice, Editor holds bob.
  ASSERT_TRUE(StartReconciler());
  ASSERT_TRUE(Eventually([&] {
    return Roles("bob") == std::vector<std::string>{"Editor"} && stack().Admin("carol").is_null() &&
           stack().Admin("dave").is_null();
  })) << stack().State().dump()
      << reconciler_.stdout_text();
  EXPECT_THAT(Roles("alice"), ElementsAre("Viewer"));
  EXPECT_EQ(stack().Admin("alice")["enabled"], true);
  EXPECT_EQ(stack().Admin("bob")["enabled"], true);
  // The API account matches no Azure AD user: never touched.
  ASSERT_FALSE(stack().Admin(kApiAdmin).is_null());
  EXPECT_EQ(stack().Admin(kApiAdmin)["superuser"], true);
  const std::string log = reconciler_.stdout_text();
  EXPECT_THAT(log, HasSubstr("new roles: user=bob, roles: Editor"));
  EXPECT_THAT(log, HasSubstr("User carol is been deleted"));
  EXPECT_THAT(log, HasSubstr("User dave is been deleted"));

  // Later, alice joins the group Editor and bob is unassigned from the application.
  ASSERT_TRUE(stack().AddGroupMember("Editor", "alice"));
  stack().AssignToApp({"alice"});
  ASSERT_TRUE(Eventually([&] {
    return stack().Admin("bob").is_null() &&
           SortedRoles("alice") == std::vector<std::string>{"Editor", "Viewer"};
  })) << stack().State().dump()
      << reconciler_.stdout_text();
  EXPECT_THAT(Roles("alice"), UnorderedElementsAre("Viewer", "Editor"));
  EXPECT_FALSE(stack().Admin(kApiAdmin).is_null());
  EXPECT_THAT(reconciler_.stdout_text(), HasSubstr("User bob is been deleted"));
}

}  // namespace
}  // namespace system_test
