/*
 * Checks the small helpers that the connector's provisioning relies on: taking a login name out of
 * an email address, finding a text in a list, comparing held with wanted roles, and testing for a
 * file. The first three work on values alone and run through tables or lists of cases; the last
 * needs a real directory, which its test creates and removes. The role cases also fix results that
 * a plain set comparison would not give, so read them before changing that comparison.
 */
#include "lib/utils.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Exactly one '@' is required, and nothing else about the address is checked: "@contoso.com" is
// accepted with an empty name, while "bob" and "a@b@c" are refused.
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
    const auto name = lib::ExtractName(c.email);
    if (c.name) {
      ASSERT_TRUE(name.has_value()) << name.error().message;
      EXPECT_EQ(*name, *c.name);
    } else {
      ASSERT_FALSE(name.has_value());
      // The message repeats the refused input in full, so its wording is part of what is tested.
      EXPECT_EQ(name.error().message, "user loginName is not an email address: " + c.email);
    }
  }
}

TEST(StringInSlice, ExactElementsOnly) {
  const std::vector<std::string> roles = {"Viewer", "NSX Role"};
  EXPECT_TRUE(lib::StringInSlice("Viewer", roles));
  EXPECT_TRUE(lib::StringInSlice("NSX Role", roles));
  EXPECT_FALSE(lib::StringInSlice("viewer", roles));
  EXPECT_FALSE(lib::StringInSlice("NSX", roles));
  EXPECT_FALSE(lib::StringInSlice("", {}));
}

vorn::Permission Role(std::string role_ref, std::string domain = "d") {
  return vorn::Permission{.GrantedDomainRef = std::move(domain), .RoleRef = std::move(role_ref)};
}

// Holding nothing equals one wanted role whose URL ends in "/1", but not one ending in "/10", so
// the whole last segment counts. Otherwise the numbers of entries must agree: {v} differs from {v,
// e}. Held {a, a} equals wanted {a, b}, as both have two entries and each held role is among the
// wanted ones.
TEST(CompareRoles, ComparesRoleUrlsOnly) {
  struct Case {
    std::string name;
    std::vector<vorn::Permission> held;
    std::vector<vorn::Permission> wanted;
    bool equal;
  };
  const Case cases[] = {
      {"nothing held, wanted role ends in /1", {}, {Role("http://m/6.7/elements/role/1")}, true},
      {"nothing held, wanted role ends in /10", {}, {Role("http://m/6.7/elements/role/10")}, false},
      {"same roles in another order", {Role("v"), Role("e")}, {Role("e"), Role("v")}, true},
      {"one role more wanted", {Role("v")}, {Role("v"), Role("e")}, false},
      {"domain and elements do not count", {Role("v", "a")}, {Role("v", "b")}, true},
      {"repetitions are not counted", {Role("a"), Role("a")}, {Role("a"), Role("b")}, true},
      {"different role", {Role("a")}, {Role("b")}, false},
      {"both empty", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lib::CompareRoles(c.held, c.wanted), c.equal);
  }
}

TEST(FileExists, RegularFilesOnly) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vorn_connector_utils_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // looked for.
  std::ofstream(dir / "config.yaml") << "a: 1\n";
  EXPECT_TRUE(lib::FileExists((dir / "config.yaml").string()));
  EXPECT_FALSE(lib::FileExists(dir.string()));
  EXPECT_FALSE(lib::FileExists((dir / "missing.yaml").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
