// The pure pieces of the provisioning logic and of the request decoding.
#include <gtest/gtest.h>

#include "cmd/handlers.hpp"
#include "cmd/vornapi.hpp"
#include "lib/configuration.hpp"
#include "platform/config.hpp"

namespace {

using platform::json::Json;

// The id is what follows the last slash of LdapUser, left percent-encoded: ".../ldap_user/abc%3D"
// gives "abc%3D". A reference without a slash is taken whole, and a missing one gives "", so that
// each administrator still gets an object.
TEST(UserScimInfo, OneObjectPerAdministratorInOrder) {
  std::vector<vorn::UserData> users(3);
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
  EXPECT_EQ(cmd::userScimInfo(users), expected);
  // No users must give an empty array, not null.
  EXPECT_EQ(cmd::userScimInfo({}), Json::array());
  // Members in byte order of their names.
  EXPECT_EQ(cmd::userScimInfo({users[0]})[0].dump(),
            R"({"active":true,"id":"abc%3D","name":"alice"})");
}

// Every test starts from the registered defaults alone: the environment lookup is replaced by one
// that finds nothing, so variables of the machine cannot change which roles are granted.
class DefaultPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.SetEnvironment([](const std::string&) { return std::nullopt; });
    lib::RegisterDefaults(store_);
    vorn_.Hostname = "mc";
    vorn_.Port = "8082";
    vorn_.APIVersion = "6.7";
  }
  // Lists the granted role URLs in order. at() and value() throw when the "permission" entry or
  // its list is absent, so a missing list fails the test instead of passing for an empty one.
  std::vector<std::string> GrantedRoles(const cmd::DefaultPermissions& defaults) {
    std::vector<std::string> roles;
    for (const auto& permission : defaults.permissions.at("permission").value()) {
      roles.push_back(permission.RoleRef);
    }
    return roles;
  }

  platform::ConfigStore store_;
  vorn::Vorn vorn_;
  // Has no entry for the role behind kPermissionMonitor, which lets a test see what happens to a
  // role that is switched on but not found.
  cmd::RoleMap roles_ = {
      {"Viewer", "role/viewer"}, {"Editor", "role/editor"},           {"Superuser", "role/su"},
      {"NSX Role", "role/nsx"},  {"Logs Viewer", "role/logs"},        {"Owner", "role/owner"},
      {"Operator", "role/op"},   {"Reports Manager", "role/reports"},
  };
};

// Viewer is on by default, so a case that sets Editor alone expects "role/viewer" and then
// "role/editor". The order of the result is fixed by the code under test, not by the order in
// which settings are made: the last case sets Editor before NSX Role but after Monitor, and Logs
// Viewer still comes right after Viewer. Superuser replaces the whole list with its one role and
// raises the superuser flag.
TEST_F(DefaultPermissionsTest, RoleSettingsInTableOrder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string_view, bool>> settings;
    std::vector<std::string> roles;
    bool superuser;
  };
  const Case cases[] = {
      {"defaults give Viewer only", {}, {"role/viewer"}, false},
      {"superuser alone, whatever the others say",
       {{lib::kPermissionSuperUser, true}, {lib::kPermissionEditor, true}},
       {"role/su"},
       true},
      {"Viewer before Editor",
       {{lib::kPermissionEditor, true}},
       {"role/viewer", "role/editor"},
       false},
      {"NSX Role",
       {{lib::kPermissionViewer, false}, {lib::kPermissionNsxRole, true}},
       {"role/nsx"},
       false},
      {"a role the management center does not list",
       {{lib::kPermissionMonitor, true}},
       {"role/viewer", ""},
       false},
      {"nothing granted", {{lib::kPermissionViewer, false}}, {}, false},
      {"all eight in order",
       {{lib::kPermissionLogsViewer, true},
        {lib::kPermissionReportsManager, true},
        {lib::kPermissionOwner, true},
        {lib::kPermissionOperator, true},
        {lib::kPermissionMonitor, true},
        {lib::kPermissionEditor, true},
        {lib::kPermissionNsxRole, true}},
       {"role/viewer", "role/logs", "role/reports", "role/owner", "role/op", "", "role/editor",
        "role/nsx"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A store of its own for each case, since a setting made for one case would otherwise carry
    // over into the next.
    platform::ConfigStore store;
    store.SetEnvironment([](const std::string&) { return std::nullopt; });
    lib::RegisterDefaults(store);
    for (const auto& [key, value] : c.settings) store.Set(key, Json(value));
    const auto defaults = cmd::BuildDefaultPermissions(roles_, store, vorn_);
    EXPECT_EQ(GrantedRoles(defaults), c.roles);
    EXPECT_EQ(defaults.superuser, c.superuser);
  }
}

// Both references are built from the Hostname, Port and APIVersion set on vorn_ ("mc", "8082",
// "6.7"); a change to any of these in SetUp changes the expected URLs.
TEST_F(DefaultPermissionsTest, FixedDomainAndElements) {
  const auto defaults = cmd::BuildDefaultPermissions(roles_, store_, vorn_);
  ASSERT_EQ(defaults.permissions.size(), 1u);
  const auto& granted = defaults.permissions.at("permission").value();
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0].GrantedDomainRef, "http://mc:8082/6.7/elements/admin_domain/1");
  EXPECT_EQ(granted[0].GrantedElements,
            std::vector<std::string>{"http://mc:8082/6.7/elements/access_control_list/7"});
}

// With Viewer off no role is left, but the "permission" member must still be written with an empty
// list. Leaving the member out would be a different request body.
TEST_F(DefaultPermissionsTest, NothingGrantedIsSentAsAnEmptyList) {
  store_.Set(lib::kPermissionViewer, Json(false));
  const auto defaults = cmd::BuildDefaultPermissions(roles_, store_, vorn_);
  EXPECT_EQ(vorn::ToJson(vorn::UserCreation{.Permissions = defaults.permissions})["permissions"],
            Json::parse(R"({"permission": []})"));
}

// Turns JSON text into operations without going through DecodeUpdateUserRequest, so the tests of
// WantedActiveState do not depend on that decoder. A missing op or path becomes "", and the value
// keeps its JSON type, so false and "False" stay distinct.
std::vector<cmd::Operation> Operations(const char* json) {
  std::vector<cmd::Operation> operations;
  for (const Json& item : Json::parse(json)) {
    cmd::Operation operation;
    operation.Op = item.value("op", "");
    operation.Path = item.value("path", "");
    operation.Value.ReadFrom(item, "value");
    operations.push_back(std::move(operation));
  }
  return operations;
}

// The op, the path and the text forms of true and false match in any case, and Add counts like
// Replace. Without a path, the state is looked up inside the value object. The last operation that
// names a state wins: true followed by false gives false, while a later change of displayName
// leaves the earlier false standing.
TEST(WantedActiveState, FormsThatAzureSends) {
  struct Case {
    const char* operations;
    // None means that the operations ask for no change of state, which is not an error: Remove,
    // other attributes and an empty list all end here.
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
    const auto wanted = cmd::WantedActiveState(Operations(c.operations));
    // The result has two layers: the outer one says whether the operations could be read, the
    // inner optional whether they name a state.
    ASSERT_TRUE(wanted.has_value()) << wanted.error().message;
    EXPECT_EQ(*wanted, c.wanted);
  }
}

// An operation on "active" whose value is missing, null, a number or other text is an error, not
// "no change". One such value refuses the whole list: a valid true followed by "maybe" fails and
// does not fall back to true.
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
    EXPECT_FALSE(cmd::WantedActiveState(Operations(operations)).has_value());
  }
}

// Text other than a form of true decodes as inactive, so "yes" gives false without an error;
// WantedActiveState refuses the same text. A number is the wrong type and fails the decoding. A
// missing or null member leaves the user inactive.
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
    cmd::CreateUserRequest request;
    EXPECT_EQ(cmd::DecodeCreateUserRequest(c.body, request).has_value(), c.decodes);
    // Checked for the failing case too: the login name is filled in even when "active" cannot be
    // decoded.
    EXPECT_EQ(request.LoginName, "a@b");
    EXPECT_EQ(request.Active, c.active);
  }
}

// The request is an out parameter so that a failed decoding can still hand over what it read. Here
// the number for display_name and the text after the object make it fail, yet the members on both
// sides of the bad one, login_name and active, are filled.
TEST(DecodeCreateUserRequest, KeepsWhatDecodesAndMatchesNamesWithoutCase) {
  cmd::CreateUserRequest request;
  const auto decoded = cmd::DecodeCreateUserRequest(
      R"({"LOGIN_NAME": "x@y", "display_name": 5, "active": true} trailing)", request);
  EXPECT_FALSE(decoded.has_value());
  EXPECT_EQ(request.LoginName, "x@y");
  EXPECT_TRUE(request.Active);

  // Text that is not JSON at all leaves the fields as they were constructed.
  cmd::CreateUserRequest from_garbage;
  EXPECT_FALSE(cmd::DecodeCreateUserRequest("not json", from_garbage).has_value());
  EXPECT_EQ(from_garbage.LoginName, "");
}

// The value arrives as the text "False", not as a boolean: decoding keeps it as sent, and
// WantedActiveState is what interprets it.
TEST(DecodeUpdateUserRequest, ReadsUserAndOperations) {
  const auto request = cmd::DecodeUpdateUserRequest(
      R"({"user_id": "abc", "operations": [{"op": "Replace", "path": "active", "value": "False"}]})");
  ASSERT_TRUE(request.has_value()) << request.error().message;
  EXPECT_EQ(request->UserId, "abc");
  ASSERT_EQ(request->Operations.size(), 1u);
  EXPECT_EQ(request->Operations[0].Op, "Replace");
  EXPECT_EQ(request->Operations[0].Path, "active");
  EXPECT_EQ(request->Operations[0].Value.value(), Json("False"));
}

// Unlike the create request, this decoder returns the request inside its result, so a failure
// hands over no partial data. A wrong type is refused at each level: the body, user_id, the
// operations list, one operation, and its op.
TEST(DecodeUpdateUserRequest, RefusesBodiesOfAnotherShape) {
  for (const char* body :
       {"", "not json", "[1, 2]", R"({"user_id": 7})", R"({"operations": {"op": "Replace"}})",
        R"({"operations": ["Replace"]})", R"({"operations": [{"op": true}]})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(cmd::DecodeUpdateUserRequest(body).has_value());
  }
}

TEST(DecodeTokenPermissionRequest, MembersByName) {
  cmd::TokenPermissionRequest request;
  ASSERT_TRUE(cmd::DecodeTokenPermissionRequest(
      R"({"productName": "vorn", "username": "alice", "password": "k"})", request));
  EXPECT_EQ(request.ProductName, "vorn");
  EXPECT_EQ(request.UserName, "alice");
  EXPECT_EQ(request.Password, "k");
}

// The pairs differ in one last character, in length with a common prefix ("key-123" and
// "key-1234"), or in one side being empty, so a comparison that stops at the shorter text would
// fail here.
TEST(SecretsEqual, EqualOnlyForTheSameText) {
  EXPECT_TRUE(cmd::SecretsEqual("key-123", "key-123"));
  EXPECT_TRUE(cmd::SecretsEqual("", ""));
  EXPECT_FALSE(cmd::SecretsEqual("key-124", "key-123"));
  EXPECT_FALSE(cmd::SecretsEqual("key-123", "key-1234"));
  EXPECT_FALSE(cmd::SecretsEqual("", "key"));
}

// The connector reads an administrator's details with vornlib's record.
TEST(AdministratorDetails, ReadsTheAdministratorElement) {
  // Members that the record does not know, such as "unknown", must not fail the decoding, as the
  // management center's elements may carry more than is read here.
  vorn::UserData info;
  const auto decoded = vorn::Decode(R"({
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
  EXPECT_EQ(cmd::UserIdOf(info.LdapUser), "alice");
  EXPECT_EQ(info.Key, 5);
  // The element's own links are the management center's: they are not written back on update.
  EXPECT_FALSE(vorn::ToJson(info).contains("link"));
  // Permissions is an optional map whose entries are optional lists, so each layer is asserted
  // before the next is opened.
  ASSERT_TRUE(info.Permissions.has_value());
  ASSERT_TRUE(info.Permissions->at("permission").has_value());
  ASSERT_EQ(info.Permissions->at("permission")->size(), 1u);
  EXPECT_EQ(info.Permissions->at("permission")->at(0).RoleRef, "r");

  // The record is strict about types: "yes" for a boolean is an error here, whereas the create
  // request takes it as false.
  vorn::UserData ignored;
  EXPECT_FALSE(vorn::Decode(R"({"enabled": "yes"})", ignored).has_value());
  EXPECT_FALSE(vorn::Decode("<html>", ignored).has_value());
}

}  // namespace
