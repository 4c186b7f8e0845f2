// Azure AD's provisioning cycle of two users through the whole system: every SCIM answer, and the
// administrator in the management center after each step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stack.hpp"

namespace system_test {
namespace {

using ::testing::ElementsAre;

class LifecycleTest : public SystemTest {};

TEST_F(LifecycleTest, AzureAdProvisionsDisablesEnablesAndDeletesEachUser) {
  const std::size_t seeded_admins = stack().State()["elements"]["admin_user"].size();

  for (const DirectoryUser& user : {kAlice, kBob}) {
    SCOPED_TRACE(user.name);
    const std::string ldap_id = stack().LdapUserId(user.name);
    ASSERT_FALSE(ldap_id.empty());

    // Azure AD first looks the user up by userName: nobody yet.
    Answer answer = stack().Scim("GET", Stack::FilterPath(user.login));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["totalResults"], 0);
    EXPECT_TRUE(stack().Admin(user.name).is_null());

    // Create: an enabled administrator backed by the LDAP user, with the default role.
    answer = stack().Scim("POST", "/Users", Stack::NewUser(user));
    ASSERT_EQ(answer.status, 201) << answer.body;
    const std::string id = answer.json().value("id", "");
    EXPECT_EQ(id, ldap_id);
    EXPECT_EQ(answer.json()["userName"], user.login);
    Json admin = stack().Admin(user.name);
    ASSERT_FALSE(admin.is_null());
    EXPECT_EQ(admin["enabled"], true);
    EXPECT_EQ(admin["superuser"], false);
    EXPECT_TRUE(admin.value("ldap_user", "").ends_with("/" + ldap_id)) << admin.dump();
    EXPECT_THAT(stack().RolesOf(admin), ElementsAre("Viewer"));

    answer = stack().Scim("GET", "/Users/" + id);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["id"], id);
    EXPECT_EQ(answer.json()["active"], true);

    answer = stack().Scim("GET", Stack::FilterPath(user.login));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["totalResults"], 1);
    EXPECT_EQ(answer.json()["Resources"][0]["id"], id);

    // Disable, as Azure AD sends it ("False" as text). Azure AD repeats an update whose outcome
    // it did not see: the repetition must leave the administrator disabled.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE("disable, attempt " + std::to_string(attempt));
      answer = stack().Scim("PATCH", "/Users/" + id, Stack::PatchActive("False"));
      ASSERT_EQ(answer.status, 200) << answer.body;
      EXPECT_EQ(answer.json()["active"], false);
      EXPECT_EQ(stack().Admin(user.name)["enabled"], false);
    }
    answer = stack().Scim("GET", "/Users/" + id);
    EXPECT_EQ(answer.json()["active"], false) << answer.body;

    answer = stack().Scim("PATCH", "/Users/" + id, Stack::PatchActive("True"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["active"], true);
    admin = stack().Admin(user.name);
    EXPECT_EQ(admin["enabled"], true);
    EXPECT_THAT(stack().RolesOf(admin), ElementsAre("Viewer"));

    answer = stack().Scim("DELETE", "/Users/" + id);
    EXPECT_EQ(answer.status, 204) << answer.body;
    EXPECT_TRUE(answer.body.empty());
    EXPECT_TRUE(stack().Admin(user.name).is_null());

    // Gone for Azure AD too; a repeated delete is "not found", which Azure AD takes as done.
    answer = stack().Scim("GET", "/Users/" + id);
    EXPECT_EQ(answer.status, 404) << answer.body;
    answer = stack().Scim("DELETE", "/Users/" + id);
    EXPECT_EQ(answer.status, 404) << answer.body;
  }

  // Nobody else was touched: the seeded administrators are all still there.
  const Json admins = stack().State()["elements"]["admin_user"];
  EXPECT_EQ(admins.size(), seeded_admins);
  for (const std::string name : {kApiAdmin, "carol", "dave"}) {
    EXPECT_FALSE(stack().Admin(name).is_null()) << name;
  }
}

}  // namespace
}  // namespace system_test
