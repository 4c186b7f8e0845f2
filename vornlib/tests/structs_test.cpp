/*
 * Pins the JSON form of the records exchanged with the management center. Records are filled in by
 * hand or decoded from text, and the encoded result is compared as an exact string. Member order,
 * escaping and the difference between null and an empty list therefore all count, and a change to
 * any of them breaks a test.
 */
#include "vornlib/vorn/structs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::json::Json;
using namespace vorn;

// The encoder ends its text with a newline, hence the separate "\n" that closes the expected
// strings.
std::string Encoded(const Json& document) { return platform::json::Encode(document); }

TEST(StructsTest, UserCreationWritesEveryMemberWithNullsAndEmptyLists) {
  UserCreation user;
  user.Name = "alice";
  user.Enabled = true;
  user.AllowedToLoginInShared = true;
  // A list that is set but empty is written as [], while the unset comment and permissions become
  // null. Plain strings left alone are written as "" instead.
  user.EngineTarget = std::vector<std::string>{};
  EXPECT_EQ(Encoded(ToJson(user)),
            R"({"name":"alice","enabled":true,"allow_sudo":false,"console_superuser":false,)"
            R"("allowed_to_login_in_shared":true,"engine_target":[],"local_admin":false,)"
            R"("superuser":false,"can_use_api":false,"comment":null,"auth_method":"",)"
            R"("ldap_user":"","permissions":null})"
            "\n");
}

TEST(StructsTest, PermissionsAreWrittenWithSortedKeysAndEscapedText) {
  UserCreation user;
  user.Name = "a<b>&c";
  user.Comment = platform::json::Any(Json("note"));
  // The keys are given out of order to show the sorting: zeta, permission, alpha is written as
  // alpha, permission, zeta. The values cover the three cases of a missing list (null), a filled
  // list and an empty one ([]).
  user.Permissions = PermissionMap{
      {"zeta", std::nullopt},
      {"permission",
       std::vector<Permission>{{"http://h/d/1", std::vector<std::string>{"http://h/acl/7"}, "r"},
                               {"", std::nullopt, ""}}},
      {"alpha", std::vector<Permission>{}},
  };
  EXPECT_EQ(Encoded(ToJson(user)),
            R"({"name":"a\u003cb\u003e\u0026c","enabled":false,"allow_sudo":false,)"
            R"("console_superuser":false,"allowed_to_login_in_shared":false,"engine_target":null,)"
            R"("local_admin":false,"superuser":false,"can_use_api":false,"comment":"note",)"
            R"("auth_method":"","ldap_user":"","permissions":{"alpha":[],"permission":[)"
            R"({"granted_domain_ref":"http://h/d/1","granted_elements":["http://h/acl/7"],)"
            R"("role_ref":"r"},{"granted_domain_ref":"","granted_elements":null,"role_ref":""}],)"
            R"("zeta":null}})"
            "\n");
}

// Unlike the keys of a permission map, record members are not sorted: in the server record, name
// comes before protocol and port.
TEST(StructsTest, OtherRecordsWriteTheirMembersInFieldOrder) {
  ExternalLDAPUser domain;
  domain.Name = "corp";
  EXPECT_EQ(Encoded(ToJson(domain)),
            R"({"auth_method":"","isdefault":false,"ldap_server":null,"name":"corp",)"
            R"("read_only":false,"system":false})"
            "\n");

  ActiveDirectoryLDAPS server;
  server.Port = 636;
  // Only one of the two object class lists is set, so the other shows that an unset list is
  // written as null.
  server.UserObjectClass = std::vector<std::string>{"person"};
  EXPECT_EQ(Encoded(ToJson(server)),
            R"({"address":"","base_dn":"","bind_password":"","bind_user_id":"","name":"",)"
            R"("protocol":"","port":636,"timeout":0,"retries":0,"auth_port":0,)"
            R"("client_cert_based_user_search":"","group_object_class":null,"page_size":0,)"
            R"("user_object_class":["person"]})"
            "\n");
}

TEST(StructsTest, UserDataDecodesWithoutRegardToCaseAndWritesBackWhatItRead) {
  // The input mixes key spellings such as NAME, Ldap_User and the nested ROLE_REF, and adds two
  // members, link and unknown, that do not come back when the record is written.
  const std::string body =
      R"({"NAME":"bob","Enabled":true,"engine_target":[],"comment":{"any":[1,2.5]},)"
      R"("auth_method":"http://h/auth/1","Ldap_User":"http://h/ldap/u1","key":12,)"
      R"("permissions":{"permission":[{"ROLE_REF":"http://h/role/3","granted_elements":null}]},)"
      R"("system_key":-4,"link":[{"rel":"self"}],"unknown":1})";
  UserData user;
  ASSERT_TRUE(Decode(body, user));
  EXPECT_EQ(user.Name, "bob");
  EXPECT_TRUE(user.Enabled);
  EXPECT_EQ(user.LdapUser, "http://h/ldap/u1");
  EXPECT_EQ(user.Key, 12);
  EXPECT_EQ(user.SystemKey, -4);
  // Both the map and the list under a key can be absent, so each is asserted before it is
  // dereferenced.
  ASSERT_TRUE(user.Permissions);
  ASSERT_TRUE(user.Permissions->at("permission"));
  EXPECT_EQ(user.Permissions->at("permission")->at(0).RoleRef, "http://h/role/3");

  // Keys are written in their lower-case form whatever the input used. Members missing from the
  // input appear with their defaults, such as read_only as false and granted_domain_ref as "".
  EXPECT_EQ(
      Encoded(ToJson(user)),
      R"({"name":"bob","enabled":true,"allow_sudo":false,"console_superuser":false,)"
      R"("allowed_to_login_in_shared":false,"engine_target":[],"local_admin":false,)"
      R"("superuser":false,"can_use_api":false,"comment":{"any":[1,2.5]},)"
      R"("auth_method":"http://h/auth/1","ldap_user":"http://h/ldap/u1",)"
      R"("is_user_locked":false,"key":12,"permissions":{"permission":[{"granted_domain_ref":"",)"
      R"("granted_elements":null,"role_ref":"http://h/role/3"}]},"read_only":false,)"
      R"("system":false,"system_key":-4})"
      "\n");
}

TEST(StructsTest, WrongTypeIsAnErrorButTheOtherFieldsAreFilled) {
  UserData user;
  // The bad value stands before key and superuser, so finding 5 and true afterwards proves that
  // decoding went on past the error. A caller that gets a failure may therefore hold a partly
  // filled record.
  auto decoded = Decode(R"({"name":"carol","enabled":"yes","key":5,"superuser":true})", user);
  EXPECT_FALSE(decoded);
  EXPECT_EQ(user.Name, "carol");
  EXPECT_EQ(user.Key, 5);
  EXPECT_TRUE(user.Superuser);

  LDAPUser ldap;
  EXPECT_FALSE(Decode(R"({"name":"dave","key":"seven"})", ldap));
  EXPECT_EQ(ldap.Name, "dave");

  // Valid JSON that is not an object is refused, and so is empty text.
  EXPECT_FALSE(Decode("[1]", user));
  EXPECT_FALSE(Decode("", user));
}

TEST(StructsTest, LdapUserReadsItsLinks) {
  LDAPUser user;
  // The second link has a null href, which is kept as an empty string in the map rather than
  // dropped or reported as an error.
  ASSERT_TRUE(Decode(R"({"Name":"erin","display_name":"Erin E","days_left":3,"unique_id":"u-9",)"
                     R"("link":[{"rel":"self","href":"http://h/u-9"},{"rel":"up","href":null}]})",
                     user));
  EXPECT_EQ(user.Name, "erin");
  EXPECT_EQ(user.DisplayName, "Erin E");
  EXPECT_EQ(user.DaysLeft, 3);
  EXPECT_EQ(user.UniqueId, "u-9");
  ASSERT_TRUE(user.Link);
  EXPECT_EQ(*user.Link,
            (std::vector<std::map<std::string, std::string>>{
                {{"rel", "self"}, {"href", "http://h/u-9"}}, {{"rel", "up"}, {"href", ""}}}));
}

}  // namespace
