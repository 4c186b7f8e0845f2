// Deleted-user detection over a directory that Microsoft Graph answers in several pages: 150
// administrators backed by LDAP users u000..u149, and as many Azure AD users; the fake serves at
// most 100 elements a page.
#include <gmock/gmock.h>

#include <cstdio>

#include "loop_fixture.hpp"

namespace loop_test {
namespace {

using testing::StartsWith;

constexpr int kUsers = 150;

std::string UserName(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "u%03d", i);
  return name;
}

std::string LargeSeed() {
  std::string seed =
      "access_keys: [loop-access-key-7c1e]\n"
      "ldap_domains:\n"
      "  - name: corp\n"
      "    units:\n"
      "      - name: AADDC Users\n"
      "        users:\n";
  for (int i = 0; i < kUsers; ++i) seed += "          - {name: " + UserName(i) + "}\n";
  seed += "admins:\n  - {name: api-admin, enabled: true, superuser: true, can_use_api: true}\n";
  for (int i = 0; i < kUsers; ++i) {
    seed += "  - {name: " + UserName(i) + ", enabled: true, ldap_user: {domain: corp, name: " +
            UserName(i) + "}}\n";
  }
  return seed;
}

// Every user is in the directory; the first `assigned` are assigned to the application.
std::string Directory(int assigned) {
  std::vector<std::string> users;
  for (int i = 0; i < kUsers; ++i) users.push_back(UserName(i));
  std::string directory = connector_test::AzureDirectory(users) + "maxPageSize: 100\n";
  directory += "servicePrincipals:\n  - displayName: Velmora Vorn\n    objectId: sp-vorn\n"
               "    appRoleAssignedTo:\n";
  for (int i = 0; i < assigned; ++i) directory += "      - id-" + UserName(i) + "\n";
  return directory;
}

class LargeDirectoryTest : public LoopTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new connector_test::TempDir("vorn-connector-large");
    simulator_ = new connector_test::Simulator(LargeSeed());
  }

  // The administrators still there among u000..u149.
  static int UsersLeft() {
    int left = 0;
    for (const auto& name : AdminNames()) left += name.starts_with("u") ? 1 : 0;
    return left;
  }

  int RestReadsOf(std::string_view part) {
    int reads = 0;
    for (const auto& command : AzCommands()) {
      for (const auto& arg : command) reads += arg.find(part) != std::string::npos ? 1 : 0;
    }
    return reads;
  }
};

TEST_F(LargeDirectoryTest, AssignmentsOnTheSecondPageCount) {
  WriteDirectory(Directory(kUsers));

  const auto detected = DetectDeletedUsers();

  ASSERT_TRUE(detected) << detected.error().message;
  EXPECT_EQ(UsersLeft(), kUsers);
  // Two pages of assignments, the users resolved 15 at a time, and nobody to look up.
  EXPECT_EQ(RestReadsOf("/appRoleAssignedTo"), 2);
  EXPECT_EQ(RestReadsOf("/users?"), 10);
}

TEST_F(LargeDirectoryTest, OnlyTheUnassignedAreDeleted) {
  WriteDirectory(Directory(kUsers - 10));

  const auto detected = DetectDeletedUsers();

  ASSERT_TRUE(detected) << detected.error().message;
  EXPECT_EQ(UsersLeft(), kUsers - 10);
  for (int i = kUsers - 10; i < kUsers; ++i) {
    EXPECT_TRUE(sim().Admin(UserName(i)).is_null()) << UserName(i);
  }
  EXPECT_FALSE(sim().Admin(UserName(kUsers - 11)).is_null());
}

TEST_F(LargeDirectoryTest, MoreDeletionsThanTheLimitDeleteNobody) {
  WriteDirectory(Directory(kUsers - 12));

  // The default limit is 10.
  const auto refused = DetectDeletedUsers();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message,
              StartsWith("the deleted-user pass deletes nobody: 12 administrators would be "
                         "deleted, more than MAX_DELETIONS_PER_PASS (10): u138, u139, "));
  EXPECT_EQ(sim().Count("DELETE admin_user/{key}"), 0);
  EXPECT_EQ(UsersLeft(), kUsers);

  for (const long long limit : {12LL, -1LL}) {
    SCOPED_TRACE(limit);
    ASSERT_TRUE(sim().Reset());
    config().Set("MAX_DELETIONS_PER_PASS", Json(limit));
    const auto detected = DetectDeletedUsers();
    ASSERT_TRUE(detected) << detected.error().message;
    EXPECT_EQ(UsersLeft(), kUsers - 12);
  }
}

}  // namespace
}  // namespace loop_test
