// The pure pieces of the internal API: administrator names from login names, the request
// decoding, the answers' user objects and the error statuses.
#include "api/wire.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/handlers.hpp"
#include "vornlib/records.hpp"

namespace {

namespace api = connector::api;

using platform::json::Json;

TEST(ExtractName, NameBeforeTheOneAt) {
  struct Case {
    std::string email;
    std::optional<std::string> name;  // none: refused
  };
  const Case cases[] = {
      {"alice@contoso.com", "alice"}, {"first.last@sub.example.org", "first.last"},
      {"@contoso.com", ""},           {"bob@", "bob"},
      {"bob", std::nullopt},          {"", std::nullopt},
      {"a@b@c", std::nullopt},        {"@", ""},
      {"@@", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    const auto name = api::ExtractName(c.email);
    if (c.name) {
      ASSERT_TRUE(name.has_value()) << name.error().message;
      EXPECT_EQ(*name, *c.name);
    } else {
      ASSERT_FALSE(name.has_value());
      EXPECT_EQ(name.error().message, "user loginName is not an email address: " + c.email);
    }
  }
}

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

// The one place where an error becomes a status: the route chooses what "not found", "refused"
// and "conflict" mean; a failed or incomplete read and a lost session are always 502.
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
      {"conflict, default", ErrorKind::kConflict, 422, {}, 409},
      {"conflict, the remote's status", ErrorKind::kConflict, 422, {.conflict = 0}, 422},
      {"conflict without a status", ErrorKind::kConflict, 0, {.conflict = 0}, 400},
      {"conflict, the route's", ErrorKind::kConflict, 422, {.refused = 0, .conflict = 400}, 400},
      {"conflict is no refusal", ErrorKind::kConflict, 422, {.refused = 422, .conflict = 409}, 409},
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

}  // namespace
