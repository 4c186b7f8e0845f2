// The role groups, and the comparison of held and wanted roles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reconcile/reconciler.hpp"
#include "settings/settings.hpp"
#include "vornlib/records.hpp"

namespace {

// Every role that a setting can grant, and Superuser, is a role group under the name the
// management center lists the role by; no other group is.
TEST(RoleGroupNames, TheRolesOfTheSettingsAndSuperuser) {
  std::vector<std::string> roles = {std::string(connector::settings::kSuperuserRole)};
  for (const auto& setting : connector::settings::kRoleSettings) {
    roles.emplace_back(setting.role);
  }
  EXPECT_THAT(connector::reconcile::RoleGroupNames(), ::testing::UnorderedElementsAreArray(roles));
}

vornlib::Permission Role(std::string role_ref, std::string domain = "d") {
  return vornlib::Permission{.GrantedDomainRef = std::move(domain), .RoleRef = std::move(role_ref)};
}

TEST(CompareRoles, ComparesRoleUrlsOnly) {
  struct Case {
    std::string name;
    std::vector<vornlib::Permission> held;
    std::vector<vornlib::Permission> wanted;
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
    EXPECT_EQ(connector::reconcile::CompareRoles(c.held, c.wanted), c.equal);
  }
}

}  // namespace
