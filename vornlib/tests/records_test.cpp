/*
 * Checks the JSON form of the records in both directions. Going out, a record passes through
 * ToJson and Encoded, and the text is compared byte for byte; coming in, Decode fills a record
 * from text. The administrator test joins the two, so a member written in one form and read in
 * another shows up as a difference. Decode writes into a record that may already hold values, so
 * the tests use a fresh record where leftovers could hide a missing member. WithRoles edits the
 * text of a record and returns new text, which lets it carry along members that the structs do not
 * have.
 */
#include "vornlib/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using platform::json::Json;
using namespace vornlib;

// The encoded text ends in a newline. A raw string literal cannot spell it as an escape, so each
// expected text closes with a separate "\n" literal.
std::string Encoded(const Json& document) { return platform::json::Encode(document); }

TEST(RecordsTest, UserCreationWritesEveryMemberWithNullsAndEmptyLists) {
  UserCreation user;
  user.Name = "alice";
  user.Enabled = true;
  user.AllowedToLoginInShared = true;
  // A list that is set but empty is written as [], while an unset one is written as null, as the
  // next test shows for the same member.
  user.EngineTarget = std::vector<std::string>{};
  EXPECT_EQ(Encoded(ToJson(user)),
            R"({"name":"alice","enabled":true,"allow_sudo":false,"console_superuser":false,)"
            R"("allowed_to_login_in_shared":true,"engine_target":[],"local_admin":false,)"
            R"("superuser":false,"can_use_api":false,"comment":null,"auth_method":"",)"
            R"("ldap_user":"","permissions":null})"
            "\n");
}

TEST(RecordsTest, PermissionsAreWrittenWithSortedKeysAndEscapedText) {
  UserCreation user;
  user.Name = "a<b>&c";
  user.Comment = platform::json::Any(Json("note"));
  // The keys are given as zeta, permission, alpha and must come out as alpha, permission, zeta, so
  // the order of insertion has no effect. The values cover a null list, an empty list and a filled
  // one, whose second entry has null elements.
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

TEST(RecordsTest, OtherRecordsWriteTheirMembersInFieldOrder) {
  ExternalLDAPUser domain;
  domain.Name = "corp";
  EXPECT_EQ(Encoded(ToJson(domain)),
            R"({"auth_method":"","isdefault":false,"ldap_server":null,"name":"corp",)"
            R"("read_only":false,"system":false})"
            "\n");

  ActiveDirectoryLDAPS server;
  server.Port = 636;
  // GroupObjectClass stays unset beside it, so one record shows both a null list and a filled one.
  // The numbers that are not set are written as 0 instead of being left out.
  server.UserObjectClass = std::vector<std::string>{"person"};
  EXPECT_EQ(Encoded(ToJson(server)),
            R"({"address":"","base_dn":"","bind_password":"","bind_user_id":"","name":"",)"
            R"("protocol":"","port":636,"timeout":0,"retries":0,"auth_port":0,)"
            R"("client_cert_based_user_search":"","group_object_class":null,"page_size":0,)"
            R"("user_object_class":["person"]})"
            "\n");
}

TEST(RecordsTest, UserDataDecodesWithoutRegardToCaseAndWritesBackWhatItRead) {
  // Member names match in any mix of case, in nested objects too: "NAME", "Ldap_User" and
  // "ROLE_REF" all find their fields. "link" and "unknown" have no field in UserData; they cause
  // no error and are missing from the text written back.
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
  // Both the map and the list under "permission" are optional, so each is asserted before it is
  // dereferenced; an EXPECT would let the test run on into an empty optional.
  ASSERT_TRUE(user.Permissions);
  ASSERT_TRUE(user.Permissions->at("permission"));
  EXPECT_EQ(user.Permissions->at("permission")->at(0).RoleRef, "http://h/role/3");

  // Writing uses the records' own names and field order, whatever the input used. Members that the
  // input lacked, such as allow_sudo, appear with their default values.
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

// The creation body and the element share their first members: what the connector creates reads
// back as the same administrator, and an element written back reads as itself.
TEST(RecordsTest, AdministratorRecordsReadBackWhatTheyWrite) {
  // Builds a comment from JSON text, so that the cases below can hold a string, a number or a
  // nested object.
  const auto comment = [](const char* json) { return platform::json::Any(Json::parse(json)); };
  UserData everything;
  // Quotes, angle brackets, an ampersand and a non-ASCII letter: what the writer escapes, the
  // reader has to turn back into the same text.
  everything.Name = "a<b>&c \"quoted\" \u00e9";
  everything.Enabled = true;
  everything.AllowSudo = true;
  everything.ConsoleSuperuser = true;
  everything.AllowedToLoginInShared = true;
  // The empty string is an element of its own and must not be dropped from the list.
  everything.EngineTarget = std::vector<std::string>{"http://h/engine/1", ""};
  everything.LocalAdmin = true;
  everything.Superuser = true;
  everything.CanUseApi = true;
  everything.Comment = comment(R"("note")");
  everything.AuthMethod = "http://h/auth/1";
  everything.LdapUser = "http://h/ldap/u%3D1";
  everything.IsUserLocked = true;
  // The value is 9223372036854775807; the nearest double is 9223372036854775808, so a number that
  // passed through a double would not compare equal.
  everything.Key = std::numeric_limits<long long>::max();  // beyond what a double holds exactly
  everything.Permissions = PermissionMap{
      {"permission",
       std::vector<Permission>{{"http://h/d/1", std::vector<std::string>{"http://h/acl/7"}, "r1"},
                               {"http://h/d/2", std::nullopt, "r2"}}}};
  everything.ReadOnly = true;
  everything.System = true;
  everything.SystemKey = -7;

  // Holds an empty list next to a null one under Permissions. The two are different values and
  // must still be different after the round trip.
  UserData empty_lists;
  empty_lists.Name = "bob";
  empty_lists.EngineTarget = std::vector<std::string>{};
  empty_lists.Comment = comment(R"({"b":[1,2.5,"x",null],"a":{"n":-3}})");
  empty_lists.Permissions =
      PermissionMap{{"permission", std::vector<Permission>{}}, {"other", std::nullopt}};

  // A map without keys is not the same as no map: it has to read back as set and empty. The
  // comment 0 is likewise a value, not an absent one.
  UserData no_permissions;
  no_permissions.Name = "carol";
  no_permissions.Permissions = PermissionMap{};
  no_permissions.Comment = comment("0");
  no_permissions.Key = -1;

  const struct {
    const char* label;
    UserData user;
  } cases[] = {
      {"every member left empty", UserData{}},
      {"every member set", everything},
      {"empty lists, a null permission list, a structured comment", empty_lists},
      {"an empty permission map", no_permissions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts from defaults on purpose. Decode leaves a field alone when its member is null, so a
    // reused record could pass with values from the case before.
    UserData element;
    ASSERT_TRUE(Decode(Encoded(ToJson(c.user)), element));
    EXPECT_EQ(element, c.user);

    // Takes the UserFields part of the case and adds its permissions, so one table serves both
    // record types. The lock flag, the key and the other members outside that part are not copied,
    // which is why they are expected at their defaults below.
    const UserCreation creation{static_cast<const UserFields&>(c.user), c.user.Permissions};
    UserData created;
    ASSERT_TRUE(Decode(Encoded(ToJson(creation)), created));
    EXPECT_EQ(static_cast<const UserFields&>(created), static_cast<const UserFields&>(creation));
    EXPECT_EQ(created.Permissions, creation.Permissions);
    EXPECT_FALSE(created.IsUserLocked || created.ReadOnly || created.System);
    EXPECT_EQ(created.Key, 0);
    EXPECT_EQ(created.SystemKey, 0);
  }
}

// Every member of an element is read with its own type; the error names where it was met.
TEST(RecordsTest, UserDataRefusesEachMemberOfTheWrongType) {
  const struct {
    const char* member;
    const char* value;
    // Text that the error message must contain. The quotes belong to it: "key" with both quotes
    // cannot be matched by a message that only mentions "system_key". For nested values the name
    // is that of the innermost member, a dotted path for a bad list, or the type Permission for a
    // bad list entry.
    const char* error_names;
  } cases[] = {
      {"name", "1", "\"name\""},
      {"enabled", R"("yes")", "\"enabled\""},
      {"allow_sudo", "0", "\"allow_sudo\""},
      {"console_superuser", R"("true")", "\"console_superuser\""},
      {"allowed_to_login_in_shared", "[]", "\"allowed_to_login_in_shared\""},
      {"engine_target", R"("e")", "\"engine_target\""},
      {"engine_target", "[1]", "\"engine_target\""},
      {"local_admin", "{}", "\"local_admin\""},
      {"superuser", "1", "\"superuser\""},
      {"can_use_api", R"("no")", "\"can_use_api\""},
      {"auth_method", "false", "\"auth_method\""},
      {"ldap_user", "[]", "\"ldap_user\""},
      {"is_user_locked", R"("x")", "\"is_user_locked\""},
      {"key", R"("5")", "\"key\""},
      {"key", "1.5", "\"key\""},
      {"permissions", "[]", "\"permissions\""},
      {"permissions", R"({"permission":{}})", "\"permissions.permission\""},
      {"permissions", R"({"permission":[7]})", "Permission"},
      {"permissions", R"({"permission":[{"role_ref":1}]})", "\"role_ref\""},
      {"permissions", R"({"permission":[{"granted_elements":"e"}]})", "\"granted_elements\""},
      {"read_only", "0", "\"read_only\""},
      {"system", R"("")", "\"system\""},
      {"system_key", "true", "\"system_key\""},
  };
  for (const auto& c : cases) {
    // Puts the single member into an object: member key with value "5" gives {"key":"5"}.
    const std::string body = std::string(R"({")") + c.member + R"(":)" + c.value + "}";
    SCOPED_TRACE(body);
    UserData user;
    const auto decoded = Decode(body, user);
    ASSERT_FALSE(decoded);
    EXPECT_THAT(decoded.error().message, ::testing::HasSubstr(c.error_names));
  }
}

TEST(RecordsTest, UserDataLeavesFieldsAsTheyAreForNullAndAcceptsAnyComment) {
  UserData filled;
  // These values differ from the defaults, so a null that reset one of these fields would make the
  // comparison with the untouched copy fail.
  filled.Name = "dave";
  filled.Enabled = true;
  filled.EngineTarget = std::vector<std::string>{"e"};
  filled.Comment = platform::json::Any(Json("kept"));
  filled.Key = 8;
  filled.Permissions = PermissionMap{{"permission", std::nullopt}};
  filled.SystemKey = 3;

  UserData user = filled;
  ASSERT_TRUE(Decode(
      R"({"name":null,"enabled":null,"allow_sudo":null,"console_superuser":null,)"
      R"("allowed_to_login_in_shared":null,"engine_target":null,"local_admin":null,)"
      R"("superuser":null,"can_use_api":null,"comment":null,"auth_method":null,"ldap_user":null,)"
      R"("is_user_locked":null,"key":null,"permissions":null,"read_only":null,"system":null,)"
      R"("system_key":null})",
      user));
  EXPECT_EQ(user, filled);
  // A document that is null as a whole counts as success as well and changes nothing.
  ASSERT_TRUE(Decode("null", user));
  EXPECT_EQ(user, filled);

  for (const char* comment : {R"("text")", "12", "true", "[1]", R"({"a":"b"})"}) {
    SCOPED_TRACE(comment);
    UserData read;
    ASSERT_TRUE(Decode(std::string(R"({"comment":)") + comment + "}", read));
    EXPECT_EQ(read.Comment, platform::json::Any(Json::parse(comment)));
  }
}

TEST(RecordsTest, WrongTypeIsAnErrorButTheOtherFieldsAreFilled) {
  UserData user;
  // The bad member stands before "key" and "superuser", so decoding has to go on past the error
  // and report it at the end. A caller that sees a failure therefore holds a partly filled record.
  auto decoded = Decode(R"({"name":"carol","enabled":"yes","key":5,"superuser":true})", user);
  EXPECT_FALSE(decoded);
  EXPECT_EQ(user.Name, "carol");
  EXPECT_EQ(user.Key, 5);
  EXPECT_TRUE(user.Superuser);

  LDAPUser ldap;
  EXPECT_FALSE(Decode(R"({"name":"dave","key":"seven"})", ldap));
  EXPECT_EQ(ldap.Name, "dave");

  // The first text is valid JSON of the wrong kind, the second is not JSON at all; both are
  // errors.
  EXPECT_FALSE(Decode("[1]", user));
  EXPECT_FALSE(Decode("", user));
}

// A role write edits the record as read: every member but the two it owns stays as it was read,
// those the records do not name included.
TEST(RecordsTest, WithRolesChangesPermissionsAndSuperuserOnly) {
  // The two owned members are spelled "Superuser" and "PERMISSIONS" here, so they must be found
  // regardless of case. The line breaks inside the raw string are plain JSON whitespace.
  const std::string read = R"({"name":"carol","enabled":false,"Superuser":false,
      "must_change_password":true,"link":[{"rel":"self","href":"h"}],
      "PERMISSIONS":{"permission":[{"role_ref":"old"}],"other":[]},"comment":{"a":1}})";
  const std::vector<Permission> granted = {Permission{
      .GrantedDomainRef = "d", .GrantedElements = std::vector<std::string>{"e"}, .RoleRef = "r"}};
  auto written = WithRoles(read, granted, /*superuser=*/true);
  ASSERT_TRUE(written) << written.error().message;
  // In the order read, each owned member once, under its own name.
  EXPECT_EQ(Json::parse(*written).dump(),
            R"({"name":"carol","enabled":false,"superuser":true,"must_change_password":true,)"
            R"("link":[{"rel":"self","href":"h"}],"permissions":{"permission":[{)"
            R"("granted_domain_ref":"d","granted_elements":["e"],"role_ref":"r"}]},)"
            R"("comment":{"a":1}})");
  // A record without them gets them at its end.
  EXPECT_EQ(Json::parse(*WithRoles(R"({"name":"x"})", {}, false)).dump(),
            R"({"name":"x","permissions":{"permission":[]},"superuser":false})");

  // Text that does not parse is refused, and so is valid JSON whose top level is an array or a
  // string, since there is no object to edit.
  for (const char* unusable : {"", "[]", "not json", "\"text\""}) {
    SCOPED_TRACE(unusable);
    EXPECT_FALSE(WithRoles(unusable, granted, false));
  }
}

TEST(RecordsTest, LdapUserReadsItsLinks) {
  LDAPUser user;
  ASSERT_TRUE(Decode(R"({"Name":"erin","display_name":"Erin E","days_left":3,"unique_id":"u-9",)"
                     R"("link":[{"rel":"self","href":"http://h/u-9"},{"rel":"up","href":null}]})",
                     user));
  EXPECT_EQ(user.Name, "erin");
  EXPECT_EQ(user.DisplayName, "Erin E");
  EXPECT_EQ(user.DaysLeft, 3);
  EXPECT_EQ(user.UniqueId, "u-9");
  ASSERT_TRUE(user.Link);
  // Each link is read as a map from string to string. A null href keeps its key and gets an empty
  // string, so the entry still has two keys.
  EXPECT_EQ(*user.Link,
            (std::vector<std::map<std::string, std::string>>{
                {{"rel", "self"}, {"href", "http://h/u-9"}}, {{"rel", "up"}, {"href", ""}}}));
}

}  // namespace
