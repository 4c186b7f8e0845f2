// Deleted-user detection: one pass of DetectDeletedUsers against the simulator and the fake Azure
// CLI (see loop_fixture.hpp).
#include <gmock/gmock.h>

#include "cmd/reconcile.hpp"
#include "loop_fixture.hpp"

namespace loop_test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

using DeletedUsersTest = LoopTest;

std::vector<std::string> ShowUser(const std::string& id) {
  return {"ad", "user", "show", "--id", id, "--query", "mailNickname", "-o", "tsv"};
}

TEST_F(DeletedUsersTest, DeletesOnlyLdapBackedAdministratorsOfUnassignedDirectoryUsers) {
  const auto detected = cmd::DetectDeletedUsers();
  ASSERT_TRUE(detected) << detected.error().message;

  // carol and gina are directory users without an assignment. Kept: the assigned alice and bob;
  // ops, made by hand; Henry, whose name differs from a nickname in letter case; and api-admin,
  // dave and frank, whom the directory does not know.
  EXPECT_THAT(AdminNames(),
              ElementsAre("api-admin", "alice", "bob", "dave", "frank", "ops", "Henry"));
  EXPECT_THAT(Log(), ElementsAre(LogEntry{"info", "User carol is been deleted"},
                                 LogEntry{"info", "User gina is been deleted"},
                                 LogEntry{"info",
                                          "User ops is not deleted: it is not backed by an LDAP "
                                          "user"}));
  // Azure AD is read in full, in this order, before the management center.
  EXPECT_THAT(AzCommands(), ElementsAre(ElementsAre("ad", "sp", "list", "--display-name", kAppName,
                                                    "--query", "[].objectId", "-o", "tsv"),
                                        Contains("--uri"), ShowUser("id-alice"), ShowUser("id-bob"),
                                        ElementsAre("ad", "user", "list", "--query",
                                                    "[].mailNickname", "-o", "tsv")));
  EXPECT_EQ(sim().Count("POST login"), 1);
  EXPECT_EQ(sim().Count("PUT logout"), 1);
}

TEST_F(DeletedUsersTest, StopsAtTheFirstFailedDeletion) {
  ASSERT_TRUE(sim().ArmFault({{"route", "DELETE admin_user/{key}"}, {"status", 500}}));

  const auto detected = cmd::DetectDeletedUsers();

  ASSERT_FALSE(detected);
  EXPECT_EQ(detected.error().message, "got unexpected http status code: 500 from deleting a user");
  EXPECT_EQ(sim().Count("DELETE admin_user/{key}"), 1);
  EXPECT_THAT(AdminNames(), Contains("carol"));
  EXPECT_THAT(AdminNames(), Contains("gina"));
  EXPECT_THAT(Log(), IsEmpty());
}

// Any failure of the Azure CLI ends the pass before the administrators are listed.
TEST_F(DeletedUsersTest, AzureCliFailureEndsThePassBeforeTheManagementCenterIsRead) {
  struct Case {
    std::string name;
    std::string app_name;
    std::string faults;  // of the fixture
    std::string message;
  };
  const Case cases[] = {
      {"no such application", "Unknown App", "", "failed in reading the app id"},
      {"user lookup fails", kAppName, "  ad user show: {exitStatus: 1}\n",
       "failed in executing the azure command: az ad user show --id id-alice --query "
       "mailNickname -o tsv"},
      {"directory listing reports an error", kAppName,
       "  ad user list: {stderr: \"ERROR: throttled\\n\", exitStatus: 1}\n", "ERROR: throttled\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim().Reset());
    WriteDirectory(std::string(kDirectory) + (c.faults.empty() ? "" : "faults:\n" + c.faults));
    platform::ConfigStore::Global().Set("APP_NAME", Json(c.app_name));

    const auto detected = cmd::DetectDeletedUsers();

    ASSERT_FALSE(detected);
    EXPECT_EQ(detected.error().message, c.message);
    EXPECT_EQ(sim().Count("GET admin_user"), 0);
    EXPECT_EQ(sim().Count("DELETE admin_user/{key}"), 0);
    EXPECT_EQ(AdminNames().size(), 9u);
  }
}

// The CLI lists no assignment as one empty id: nobody is assigned, and nobody is looked up.
TEST_F(DeletedUsersTest, ApplicationWithoutAssignmentsRemovesEveryDirectoryUsersAdministrator) {
  platform::ConfigStore::Global().Set("APP_NAME", Json("Empty App"));

  const auto detected = cmd::DetectDeletedUsers();
  ASSERT_TRUE(detected) << detected.error().message;

  EXPECT_THAT(AdminNames(), ElementsAre("api-admin", "dave", "frank", "ops", "Henry"));
  for (const auto& command : AzCommands()) EXPECT_THAT(command, Not(Contains("show")));
}

TEST_F(DeletedUsersTest, ManagementCenterRefusingTheLoginEndsThePass) {
  ASSERT_TRUE(sim().ArmFault({{"route", "POST login"}, {"status", 401}}));

  const auto detected = cmd::DetectDeletedUsers();

  ASSERT_FALSE(detected);
  EXPECT_EQ(detected.error().message, "unexpected http status 401 received");
  EXPECT_THAT(AzCommands(), IsEmpty());
  EXPECT_EQ(AdminNames().size(), 9u);
}

}  // namespace
}  // namespace loop_test
