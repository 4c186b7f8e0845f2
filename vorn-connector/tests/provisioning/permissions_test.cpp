// The permissions a new administrator gets from the role settings, and the administrator record
// the provisioning reads.
#include <gtest/gtest.h>

#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "provisioning/provisioning.hpp"
#include "settings/settings.hpp"
#include "support/no_requests.hpp"
#include "support/settings.hpp"
#include "vornlib/client.hpp"
#include "vornlib/records.hpp"

namespace {

namespace provisioning = connector::provisioning;
namespace settings = connector::settings;

using connector_test::NoRequests;
using platform::json::Json;

class DefaultPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override { connector_test::UseDefaultsOnly(store_); }
  std::vector<std::string> GrantedRoles(const provisioning::DefaultPermissions& defaults) {
    std::vector<std::string> roles;
    for (const auto& permission : defaults.permissions.at("permission").value()) {
      roles.push_back(permission.RoleRef);
    }
    return roles;
  }

  platform::ConfigStore store_;
  NoRequests http_;
  const vornlib::Client vorn_{
      http_,
      vornlib::Endpoint{.APIVersion = "6.7", .Hostname = "mc", .Port = "8082", .AccessKey = "k"}};
  provisioning::RoleMap roles_ = {
      {"Viewer", "role/viewer"}, {"Editor", "role/editor"},           {"Superuser", "role/su"},
      {"NSX Role", "role/nsx"},  {"Logs Viewer", "role/logs"},        {"Owner", "role/owner"},
      {"Operator", "role/op"},   {"Reports Manager", "role/reports"},
  };
};

TEST_F(DefaultPermissionsTest, RoleSettingsInTableOrder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string_view, bool>> settings;
    std::vector<std::string> roles;
    bool superuser;
    std::vector<std::string> role_names;  // as the audit trail names them
  };
  const Case cases[] = {
      {"defaults give Viewer only", {}, {"role/viewer"}, false, {"Viewer"}},
      {"superuser alone, whatever the others say",
       {{settings::kPermissionSuperUser, true}, {settings::kPermissionEditor, true}},
       {"role/su"},
       true,
       {"Superuser"}},
      {"Viewer before Editor",
       {{settings::kPermissionEditor, true}},
       {"role/viewer", "role/editor"},
       false,
       {"Viewer", "Editor"}},
      {"NSX Role",
       {{settings::kPermissionViewer, false}, {settings::kPermissionNsxRole, true}},
       {"role/nsx"},
       false,
       {"NSX Role"}},
      {"a role the management center does not list",
       {{settings::kPermissionMonitor, true}},
       {"role/viewer", ""},
       false,
       {"Viewer", "Monitor"}},
      {"nothing granted", {{settings::kPermissionViewer, false}}, {}, false, {}},
      {"all eight in order",
       {{settings::kPermissionLogsViewer, true},
        {settings::kPermissionReportsManager, true},
        {settings::kPermissionOwner, true},
        {settings::kPermissionOperator, true},
        {settings::kPermissionMonitor, true},
        {settings::kPermissionEditor, true},
        {settings::kPermissionNsxRole, true}},
       {"role/viewer", "role/logs", "role/reports", "role/owner", "role/op", "", "role/editor",
        "role/nsx"},
       false,
       {"Viewer", "Logs Viewer", "Reports Manager", "Owner", "Operator", "Monitor", "Editor",
        "NSX Role"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ConfigStore store;
    connector_test::UseDefaultsOnly(store);
    for (const auto& [key, value] : c.settings) store.Set(key, Json(value));
    const auto defaults = provisioning::BuildDefaultPermissions(roles_, store, vorn_);
    EXPECT_EQ(GrantedRoles(defaults), c.roles);
    EXPECT_EQ(defaults.superuser, c.superuser);
    EXPECT_EQ(defaults.role_names, c.role_names);
  }
}

TEST_F(DefaultPermissionsTest, FixedDomainAndElements) {
  const auto defaults = provisioning::BuildDefaultPermissions(roles_, store_, vorn_);
  ASSERT_EQ(defaults.permissions.size(), 1u);
  const auto& granted = defaults.permissions.at("permission").value();
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0].GrantedDomainRef, "http://mc:8082/6.7/elements/admin_domain/1");
  EXPECT_EQ(granted[0].GrantedElements,
            std::vector<std::string>{"http://mc:8082/6.7/elements/access_control_list/7"});
}

// The permission of one role, as role application grants it too.
TEST_F(DefaultPermissionsTest, RolePermissionOfOneRole) {
  const vornlib::Permission editor = provisioning::RolePermission(roles_, "Editor", vorn_);
  EXPECT_EQ(editor,
            (vornlib::Permission{
                .GrantedDomainRef = "http://mc:8082/6.7/elements/admin_domain/1",
                .GrantedElements =
                    std::vector<std::string>{"http://mc:8082/6.7/elements/access_control_list/7"},
                .RoleRef = "role/editor"}));
  // Role names are compared with their letter case; a role that is not listed has no URL.
  EXPECT_EQ(provisioning::RolePermission(roles_, "editor", vorn_).RoleRef, "");
  EXPECT_EQ(provisioning::RolePermission(roles_, "Monitor", vorn_).RoleRef, "");
  EXPECT_EQ(provisioning::RolePermission(roles_, "Monitor", vorn_).GrantedDomainRef,
            editor.GrantedDomainRef);
}

TEST_F(DefaultPermissionsTest, NothingGrantedIsSentAsAnEmptyList) {
  store_.Set(settings::kPermissionViewer, Json(false));
  const auto defaults = provisioning::BuildDefaultPermissions(roles_, store_, vorn_);
  const vornlib::UserCreation creation{.Permissions = defaults.permissions};
  EXPECT_EQ(vornlib::ToJson(creation)["permissions"], Json::parse(R"({"permission": []})"));
}

// The connector reads an administrator's details with vornlib's record.
TEST(AdministratorDetails, ReadsTheAdministratorElement) {
  vornlib::UserData info;
  const auto decoded = vornlib::Decode(R"({
      "name": "alice", "enabled": true, "is_user_locked": false, "superuser": false,
      "auth_method": "http://mc/auth/1", "ldap_user": "http://mc/ldap/alice",
      "link": [{"rel": "self", "href": "http://mc/admin_user/5"}],
      "permissions": {"permission": [{"granted_domain_ref": "d", "granted_elements": ["e"],
                                      "role_ref": "r"}]},
      "key": 5, "unknown": {"x": 1}})",
                                       info);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(info.Name, "alice");
  EXPECT_TRUE(info.Enabled);
  EXPECT_EQ(provisioning::UserIdOf(info.LdapUser), "alice");
  EXPECT_EQ(info.Key, 5);
  // The element's own links are the management center's: they are not written back on update.
  EXPECT_FALSE(vornlib::ToJson(info).contains("link"));
  ASSERT_TRUE(info.Permissions.has_value());
  ASSERT_TRUE(info.Permissions->at("permission").has_value());
  ASSERT_EQ(info.Permissions->at("permission")->size(), 1u);
  EXPECT_EQ(info.Permissions->at("permission")->at(0).RoleRef, "r");

  vornlib::UserData ignored;
  EXPECT_FALSE(vornlib::Decode(R"({"enabled": "yes"})", ignored).has_value());
  EXPECT_FALSE(vornlib::Decode("<html>", ignored).has_value());
}

}  // namespace
