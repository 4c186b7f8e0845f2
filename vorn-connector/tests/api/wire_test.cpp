// The pure pieces of the provisioning logic, of the request decoding and of the error statuses.
#include <gtest/gtest.h>

#include "api/handlers.hpp"
#include "api/wire.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "provisioning/provisioning.hpp"
#include "settings/settings.hpp"
#include "support/no_requests.hpp"
#include "vornlib/client.hpp"
#include "vornlib/records.hpp"

namespace {

namespace api = connector::api;
namespace provisioning = connector::provisioning;
namespace settings = connector::settings;

using connector_test::NoRequests;
using platform::json::Json;

TEST(UserScimInfo, OneObjectPerAdministratorInOrder) {
  std::vector<vornlib::UserData> users(3);
  users[0].Name = "alice";
  users[0].Enabled = true;
  users[0].LdapUser = "http://mc:8082/6.7/elements/external_ldap_user_domain/1/ldap_user/abc%3D";
  users[1].Name = "bob";
  users[1].LdapUser = "no-slash";
  users[2].Name = "admin";  // a local administrator has no LDAP user

  const Json expected = Json::parse(R"([
    {"active": true, "id": "abc%3D", "name": "alice"},
    {"active": false, "id": "no-slash", "name": "bob"},
    {"active": false, "id": "", "name": "admin"}])");
  EXPECT_EQ(api::userScimInfo(users), expected);
  EXPECT_EQ(api::userScimInfo({}), Json::array());
  // Members in byte order of their names.
  EXPECT_EQ(api::userScimInfo({users[0]})[0].dump(),
            R"({"active":true,"id":"abc%3D","name":"alice"})");
}

class DefaultPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.SetEnvironment([](const std::string&) { return std::nullopt; });
    settings::RegisterDefaults(store_);
  }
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
    store.SetEnvironment([](const std::string&) { return std::nullopt; });
    settings::RegisterDefaults(store);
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

std::vector<api::Operation> Operations(const char* json) {
  std::vector<api::Operation> operations;
  for (const Json& item : Json::parse(json)) {
    api::Operation operation;
    operation.Op = item.value("op", "");
    operation.Path = item.value("path", "");
    operation.Value.ReadFrom(item, "value");
    operations.push_back(std::move(operation));
  }
  return operations;
}

TEST(WantedActiveState, FormsThatAzureSends) {
  struct Case {
    const char* operations;
    std::optional<bool> wanted;
  };
  const Case cases[] = {
      {R"([{"op": "Replace", "path": "active", "value": false}])", false},
      {R"([{"op": "replace", "path": "active", "value": true}])", true},
      {R"([{"op": "Add", "path": "Active", "value": "False"}])", false},
      {R"([{"op": "REPLACE", "path": "active", "value": "TRUE"}])", true},
      {R"([{"op": "Replace", "value": {"active": false, "displayName": "A"}}])", false},
      {R"([{"op": "Replace", "value": {"Active": "True"}}])", true},
      {R"([{"op": "Replace", "path": "displayName", "value": "Alice"}])", std::nullopt},
      {R"([{"op": "Remove", "path": "active"}])", std::nullopt},
      {R"([{"op": "Replace", "value": {"displayName": "A"}}])", std::nullopt},
      {R"([])", std::nullopt},
      {R"([{"op": "Replace", "path": "active", "value": true},
           {"op": "Replace", "path": "active", "value": false}])",
       false},
      {R"([{"op": "Replace", "path": "active", "value": false},
           {"op": "Replace", "path": "displayName", "value": "x"}])",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operations);
    const auto wanted = api::WantedActiveState(Operations(c.operations));
    ASSERT_TRUE(wanted.has_value()) << wanted.error().message;
    EXPECT_EQ(*wanted, c.wanted);
  }
}

TEST(WantedActiveState, RefusesValuesThatAreNoState) {
  for (const char* operations : {
           R"([{"op": "Replace", "path": "active", "value": "yes"}])",
           R"([{"op": "Replace", "path": "active", "value": 1}])",
           R"([{"op": "Replace", "path": "active"}])",
           R"([{"op": "Replace", "value": {"active": null}}])",
           R"([{"op": "Replace", "path": "active", "value": true},
               {"op": "Replace", "path": "active", "value": "maybe"}])",
       }) {
    SCOPED_TRACE(operations);
    EXPECT_FALSE(api::WantedActiveState(Operations(operations)).has_value());
  }
}

TEST(DecodeCreateUserRequest, ActiveAsBooleanOrText) {
  struct Case {
    const char* body;
    bool active;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"login_name": "a@b", "active": true})", true, true},
      {R"({"login_name": "a@b", "active": "True"})", true, true},
      {R"({"login_name": "a@b", "active": "false"})", false, true},
      {R"({"login_name": "a@b", "active": "yes"})", false, true},
      {R"({"login_name": "a@b"})", false, true},
      {R"({"login_name": "a@b", "active": null})", false, true},
      {R"({"login_name": "a@b", "active": 1})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    api::CreateUserRequest request;
    EXPECT_EQ(api::DecodeCreateUserRequest(c.body, request).has_value(), c.decodes);
    EXPECT_EQ(request.LoginName, "a@b");
    EXPECT_EQ(request.Active, c.active);
  }
}

TEST(DecodeCreateUserRequest, KeepsWhatDecodesAndMatchesNamesWithoutCase) {
  api::CreateUserRequest request;
  const auto decoded = api::DecodeCreateUserRequest(
      R"({"LOGIN_NAME": "x@y", "display_name": 5, "active": true} trailing)", request);
  EXPECT_FALSE(decoded.has_value());
  EXPECT_EQ(request.LoginName, "x@y");
  EXPECT_TRUE(request.Active);

  api::CreateUserRequest from_garbage;
  EXPECT_FALSE(api::DecodeCreateUserRequest("not json", from_garbage).has_value());
  EXPECT_EQ(from_garbage.LoginName, "");
}

TEST(DecodeUpdateUserRequest, ReadsUserAndOperations) {
  const auto request =
      api::DecodeUpdateUserRequest(R"({"user_id": "abc", "operations": )"
                                   R"([{"op": "Replace", "path": "active", "value": "False"}]})");
  ASSERT_TRUE(request.has_value()) << request.error().message;
  EXPECT_EQ(request->UserId, "abc");
  ASSERT_EQ(request->Operations.size(), 1u);
  EXPECT_EQ(request->Operations[0].Op, "Replace");
  EXPECT_EQ(request->Operations[0].Path, "active");
  EXPECT_EQ(request->Operations[0].Value.value(), Json("False"));
}

TEST(DecodeUpdateUserRequest, RefusesBodiesOfAnotherShape) {
  for (const char* body :
       {"", "not json", "[1, 2]", R"({"user_id": 7})", R"({"operations": {"op": "Replace"}})",
        R"({"operations": ["Replace"]})", R"({"operations": [{"op": true}]})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(api::DecodeUpdateUserRequest(body).has_value());
  }
}

TEST(DecodeTokenPermissionRequest, MembersByName) {
  api::TokenPermissionRequest request;
  ASSERT_TRUE(api::DecodeTokenPermissionRequest(
      R"({"productName": "vorn", "username": "alice", "password_proof": "p"})", request));
  EXPECT_EQ(request.ProductName, "vorn");
  EXPECT_EQ(request.UserName, "alice");
  EXPECT_EQ(request.PasswordProof, "p");
  // A password sent in clear is no proof of it.
  api::TokenPermissionRequest in_clear;
  ASSERT_TRUE(api::DecodeTokenPermissionRequest(
      R"({"productName": "vorn", "username": "alice", "password": "k"})", in_clear));
  EXPECT_EQ(in_clear.PasswordProof, "");
}

// The one place where an error becomes a status: the route chooses what "not found" and
// "refused" mean; a failed or incomplete read and a lost session are always 502.
TEST(StatusFor, KindsAndTheRoutesChoices) {
  using platform::ErrorKind;
  struct Case {
    const char* name;
    ErrorKind kind;
    int remote_status;
    api::FailureStatuses statuses;
    int status;
  };
  const Case cases[] = {
      {"not found, default", ErrorKind::kNotFound, 0, {}, 404},
      {"not found, the route's", ErrorKind::kNotFound, 0, {.not_found = 400}, 400},
      {"not found read as a failure", ErrorKind::kNotFound, 0, {.not_found = 502}, 502},
      {"refused, default", ErrorKind::kRefused, 409, {}, 500},
      {"refused, the route's", ErrorKind::kRefused, 409, {.refused = 422}, 422},
      {"refused, the remote's status", ErrorKind::kRefused, 409, {.refused = 0}, 409},
      {"refused without a status", ErrorKind::kRefused, 0, {.refused = 0}, 400},
      {"conflict as a refusal", ErrorKind::kConflict, 422, {.refused = 0}, 422},
      {"conflict, the route's", ErrorKind::kConflict, 422, {.refused = 400}, 400},
      {"failed", ErrorKind::kFailed, 0, {.not_found = 400, .refused = 0}, 502},
      {"invalid", ErrorKind::kInvalid, 0, {.not_found = 400, .refused = 0}, 502},
      {"unavailable", ErrorKind::kUnavailable, 500, {.not_found = 400, .refused = 0}, 502},
      {"session", ErrorKind::kSession, 401, {.not_found = 400, .refused = 0}, 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api::StatusFor(platform::Error{"x", c.kind, c.remote_status}, c.statuses), c.status);
  }
}

TEST(SecretsEqual, EqualOnlyForTheSameText) {
  EXPECT_TRUE(api::SecretsEqual("key-123", "key-123"));
  EXPECT_TRUE(api::SecretsEqual("", ""));
  EXPECT_FALSE(api::SecretsEqual("key-124", "key-123"));
  EXPECT_FALSE(api::SecretsEqual("key-123", "key-1234"));
  EXPECT_FALSE(api::SecretsEqual("", "key"));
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
