// Seed files: the example of the repository, YAML typing, JSON seeds and the errors that tell
// what to fix.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>

#include "sim_fixture.hpp"

namespace vorn_simulator::testing {
namespace {

using platform::json::Json;
using ::testing::HasSubstr;

const std::string kDemoSeed = std::string(VORN_SIMULATOR_DIR) + "/examples/demo-seed.yaml";

// Gives "(loaded)" for a seed that is accepted, so that a case expecting an error fails with
// readable text instead of reading an error that is not there.
std::string MessageOf(std::string_view seed) {
  auto state = SeedFromText(seed, "6.7");
  return state ? std::string("(loaded)") : state.error().message;
}

TEST(SeedTest, TheDemoSeedHoldsTheDirectoryAndAdministratorsTheDemoNeeds) {
  // A failed load ends the test here with the loader's message, because the lines below
  // dereference the state.
  auto state = LoadSeedFile(kDemoSeed, "6.7");
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(state->access_keys, std::vector<std::string>{"demo-access-key"});
  const Element* domain = state->FindByName(kDomainKind, "velmora-ad");
  ASSERT_NE(domain, nullptr);
  // The directory is reached through the key of the domain element, which is what ties the element
  // to its units, users and groups.
  LdapDirectory* directory = state->Directory(domain->key);
  ASSERT_NE(directory->FindUnit("AADDC Users"), nullptr);
  for (const char* name : {"alice", "bob", "carol", "dave"}) {
    const LdapUser* user = directory->FindUser(name);
    ASSERT_NE(user, nullptr) << name;
    EXPECT_FALSE(user->display_name.empty());
  }
  ASSERT_NE(directory->FindGroup("Viewer"), nullptr);
  // The whole member list is compared, so an extra member in the example fails as surely as a
  // missing one.
  EXPECT_EQ(directory->FindGroup("Viewer")->members, std::vector<std::string>{"alice"});
  EXPECT_EQ(directory->FindGroup("Editor")->members, std::vector<std::string>{"bob"});
  // The lower-case spelling has to find a group as well, so a lookup must not depend on the seed's
  // capitals.
  EXPECT_NE(directory->FindGroup("viewer"), nullptr);
  EXPECT_NE(state->FindByName(kAuthServiceKind, "LDAP Authentication"), nullptr);
  EXPECT_EQ(state->kinds().at(std::string(kRoleKind)).elements.size(), 9u);
  const Element* api_admin = state->FindByName(kAdminKind, "api-admin");
  ASSERT_NE(api_admin, nullptr);
  EXPECT_EQ(api_admin->value["ldap_user"], "");
  // carol's administrator points at her LDAP user and holds the Viewer role.
  const Element* carol = state->FindByName(kAdminKind, "carol");
  ASSERT_NE(carol, nullptr);
  // The seed names the user, but the element holds a reference by path: version, domain key 1,
  // then the user's unique id. It carries no scheme or host, since the address a client will use
  // is not known when the seed is loaded.
  EXPECT_EQ(carol->value["ldap_user"],
            "/6.7/elements/external_ldap_user_domain/1/external_ldap_user/"
            "0a1f7c52-6d1e-4b8e-9c31-5e2a7d4b1003");
  EXPECT_EQ(carol->value["auth_method"], "/6.7/elements/authentication_service/1");
  // Roles are referred to by key, not by name, so reordering the roles changes what this number
  // points at.
  EXPECT_EQ(carol->value["permissions"]["permission"][0]["role_ref"], "/6.7/elements/role/2");
}

TEST(SeedTest, DefaultsFillWhatASeedLeavesOut) {
  // access_keys is the one member a seed must have, so this is the smallest seed that loads.
  // Version 7.0 shows that the defaults do not hang on the version used elsewhere.
  auto state = SeedFromText("access_keys: [k]", "7.0");
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_NE(state->FindByName(kAdminDomainKind, "Shared Domain"), nullptr);
  EXPECT_EQ(state->FindByName(kAdminDomainKind, "Shared Domain")->key, 1);
  EXPECT_NE(state->Find(kAccessControlListKind, 7), nullptr);
  EXPECT_NE(state->FindByName(kAuthServiceKind, "LDAP Authentication"), nullptr);
  // The keys of the default roles are fixed by this test because stored references contain them:
  // role/2 means Viewer only as long as Viewer keeps key 2.
  EXPECT_EQ(state->FindByName(kRoleKind, "Superuser")->key, 1);
  EXPECT_EQ(state->FindByName(kRoleKind, "Viewer")->key, 2);
  EXPECT_EQ(state->FindByName(kRoleKind, "NSX Role")->key, 9);
}

TEST(SeedTest, YamlPlainScalarsFollowTheCoreSchemaAndQuotedOnesStayText) {
  auto json = YamlToJson(R"(
a: true
b: "true"
c: 12
d: '12'
e: 1.5
f: ~
g:
h: text, with a comma
i: 99999999999999999999999
)");
  ASSERT_TRUE(json.has_value()) << json.error().message;
  // Parsed values are compared, so the types count: 12 and "12" differ. Both the tilde and the
  // missing value become null, and a comma does not split plain text. The number under i is too
  // large for a 64-bit integer and stays text, which keeps its digits exact.
  EXPECT_EQ(*json, Json::parse(R"({"a":true,"b":"true","c":12,"d":"12","e":1.5,"f":null,"g":null,
                                  "h":"text, with a comma","i":"99999999999999999999999"})"));
}

TEST(SeedTest, AJsonSeedIsReadLikeAYamlOne) {
  const char* seed = R"({"access_keys":["k"],"ldap_domains":[{"name":"d","units":[{"name":"u",
      "users":[{"name":"x","unique_id":"id-x"}],"groups":[{"name":"Viewer","members":["x"]}]}]}],
      "elements":{"host":[{"name":"fw","key":40}]},"kinds":["firewall_policy"]})";
  auto state = SeedFromText(seed, "6.7", SeedFormat::kJson);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  // A key given in the seed is kept, so tests can address the element by a number they chose.
  EXPECT_NE(state->Find("host", 40), nullptr);
  // Listing a kind under "kinds" is enough to make it known, even though the seed holds no element
  // of it.
  EXPECT_TRUE(state->kinds().contains("firewall_policy"));
  // The domain gives no key of its own and gets 1, being the first.
  EXPECT_NE(state->Directory(1)->FindUserById("id-x"), nullptr);
  // A document that breaks off in the middle comes back as an error result, not as an exception.
  EXPECT_FALSE(SeedFromText("{\"access_keys\": [", "6.7", SeedFormat::kJson).has_value());
}

TEST(SeedTest, MistakesAreReportedWithTheirPlace) {
  struct Case {
    const char* seed;
    const char* message;
  };
  // Each message starts with the path to the mistake, with list positions counted from 0. With
  // users a and a, the complaint is about users[1], the second one, because the first was fine
  // when it was read. A misspelt member is refused rather than ignored, even when the correct one
  // is present. The last case breaks the YAML itself, so there is no path to give and only a line
  // number is expected.
  const Case cases[] = {
      {"", "the seed: must be a mapping at the top level"},
      {"roles: [Viewer]", "access_keys: is required"},
      {"access_keys: []", "access_keys: must list at least one key"},
      {"access_keys: [k]\nacess_keys: [k]", "unknown member \"acess_keys\""},
      {"access_keys: [1]", "access_keys[0]: must be text"},
      {"access_keys: [k]\nroles: [Viewer, Viewer]", "roles: \"Viewer\" is listed twice"},
      {"access_keys: [k]\nldap_domains: [{units: []}]", "ldap_domains[0].name: is required"},
      {"access_keys: [k]\nldap_domains: [{name: d}, {name: d}]",
       "ldap_domains[1].name: \"d\" is used by another domain"},
      {"access_keys: [k]\nldap_domains: [{name: d, units: [{name: u, users: [{name: a}, {name: "
       "a}]}]}]",
       "ldap_domains[0].units[0].users[1].name: \"a\" is used by another user"},
      {"access_keys: [k]\nldap_domains: [{name: d, units: [{name: u, users: [{name: a, unique_id: "
       "\"a/b\"}]}]}]",
       "ldap_domains[0].units[0].users[0].unique_id: may hold only"},
      {"access_keys: [k]\nldap_domains: [{name: d, units: [{name: u, groups: [{name: g, members: "
       "[zed]}]}]}]",
       "ldap_domains[0].units[0].groups[0].members: \"zed\" is no user of this domain"},
      {"access_keys: [k]\nadmins: [{name: a, enabled: \"yes\"}]",
       "admins[0]: \"enabled\" must be true or false"},
      {"access_keys: [k]\nadmins: [{superuser: true}]", "admins[0]: \"name\" is required"},
      {"access_keys: [k]\nadmins: [{name: a}, {name: a}]",
       "admins[1].name: \"a\" is used by another administrator"},
      {"access_keys: [k]\nadmins: [{name: a, roles: [Boss]}]",
       "admins[0].roles: \"Boss\" is no role"},
      {"access_keys: [k]\nadmins: [{name: a, ldap_user: {domain: d, name: x}}]",
       "admins[0].ldap_user: \"d\" is no LDAP domain"},
      {"access_keys: [k]\nelements: {admin_user: []}",
       "elements.admin_user: this kind has a section of its own"},
      {"access_keys: [k]\nelements: {Host: []}", "elements.Host: a kind is lower-case"},
      {"access_keys: [k]\nelements: {host: [{key: 2}, {key: 2}]}",
       "elements.host[1].key: key 2 is taken"},
      {"access_keys: [k\n", "line "},
  };
  for (const auto& c : cases) {
    // The match is on a part of the message, so a case may leave out the tail. The seed is printed
    // on failure because many cases share this one line.
    EXPECT_THAT(MessageOf(c.seed), HasSubstr(c.message)) << c.seed;
  }
}

TEST(SeedTest, FileErrorsNameTheFile) {
  // Here the file cannot be opened, so the message gives the system's reason. Further down the
  // file is read but its content is wrong.
  auto missing = LoadSeedFile("/nonexistent/seed.yaml", "6.7");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message,
              HasSubstr("cannot read seed file /nonexistent/seed.yaml: No such file"));

  const std::string path = ::testing::TempDir() + "/bad-seed.yaml";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before LoadSeedFile opens it.
  std::ofstream(path) << "access_keys: [k]\nadmins: [{name: 3}]\n";
  auto bad = LoadSeedFile(path, "6.7");
  ASSERT_FALSE(bad.has_value());
  // The text after the file name has the same form that SeedFromText reports, so one message leads
  // to both the file and the place in it. The comparison is exact, so nothing may be added around
  // it.
  EXPECT_EQ(bad.error().message, "seed file " + path + ": admins[0]: \"name\" must be text");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vorn_simulator::testing
