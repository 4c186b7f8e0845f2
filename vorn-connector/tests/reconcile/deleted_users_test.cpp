// Deleted-user detection: one pass of DetectDeletedUsers against the simulator and the fake Azure
// CLI (see loop_fixture.hpp).
#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "loop_fixture.hpp"

namespace loop_test {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

using DeletedUsersTest = LoopTest;

TEST_F(DeletedUsersTest, DeletesOnlyLdapBackedAdministratorsOfUnassignedDirectoryUsers) {
  const auto detected = DetectDeletedUsers();
  ASSERT_TRUE(detected) << detected.error().message;

  // carol, gina and Henry (the nickname henry, letter case aside) are directory users without an
  // assignment. Kept: the assigned alice and bob; ops, made by hand; and api-admin, dave and
  // frank, whom the directory does not know.
  EXPECT_THAT(AdminNames(), ElementsAre("api-admin", "alice", "bob", "dave", "frank", "ops"));
  EXPECT_THAT(Log(), ElementsAre(LogEntry{"info", "User carol is been deleted"},
                                 LogEntry{"info", "User gina is been deleted"},
                                 LogEntry{"info", "User Henry is been deleted"}));
  // The assignments first; then, in the directory, only the LDAP-backed administrators that are
  // not assigned (never api-admin or ops, made by hand).
  EXPECT_THAT(AzCommands(), Contains(Contains("json")).Times(8));
  EXPECT_THAT(AzReads(),
              ElementsAre("service principal", "assignments", "users by id", "nickname Henry",
                          "nickname carol", "nickname dave", "nickname frank", "nickname gina"));
  // One session to find the candidates, one for the deletions.
  EXPECT_EQ(sim().Count("POST login"), 2);
  EXPECT_EQ(sim().Count("PUT logout"), 2);
}

// Names meet nicknames without regard to letter case: an administrator is kept for an assigned
// nickname in any letter case. Two administrators whose names differ only in letter case stand
// for one directory user; the pass cannot tell which one is meant and deletes neither.
TEST_F(DeletedUsersTest, NamesMeetNicknamesWithoutRegardToCase) {
  // HENRY, a second administrator of the LDAP user henry, as one made by hand could be.
  const Json henry = sim().Admin("Henry");
  {
    auto session = connector().provisioning().Open();
    vornlib::UserCreation twin;
    twin.Name = "HENRY";
    twin.Enabled = true;
    twin.AuthMethod = henry.value("auth_method", "");
    twin.LdapUser = henry.value("ldap_user", "");
    twin.Permissions = vornlib::PermissionMap{{"permission", {}}};
    const auto created = session.CreateAdmin(twin);
    ASSERT_TRUE(created && created->status == 201);
    ASSERT_TRUE(session.End());
  }
  // CAROL is assigned: carol stays.
  std::string directory = kDirectory;
  directory.replace(directory.find("[id-alice, id-bob]"), 18, "[id-alice, id-bob, id-carol]");
  directory.replace(directory.find("mailNickname: carol"), 19, "mailNickname: CAROL");
  WriteDirectory(directory);

  const auto detected = DetectDeletedUsers();
  ASSERT_TRUE(detected) << detected.error().message;

  EXPECT_THAT(AdminNames(),
              ElementsAre("api-admin", "alice", "bob", "carol", "dave", "frank", "ops", "Henry",
                          "HENRY"));
  EXPECT_THAT(Log(),
              ElementsAre(LogEntry{"warning", "User Henry is not deleted: the administrators "
                                              "Henry, HENRY differ only in letter case"},
                          LogEntry{"warning", "User HENRY is not deleted: the administrators "
                                              "Henry, HENRY differ only in letter case"},
                          LogEntry{"info", "User gina is been deleted"}));
  const auto audits = Audits();
  ASSERT_EQ(audits.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(audits[i].value("outcome", ""), "refused");
    EXPECT_EQ(audits[i].value("action", ""), "delete");
    EXPECT_EQ(audits[i].value("reason", ""),
              "administrators whose names differ only in letter case");
    EXPECT_EQ(audits[i].value("names", ""), "Henry, HENRY");
  }
  EXPECT_EQ(audits[0].value("admin", ""), "Henry");
  EXPECT_EQ(audits[1].value("admin", ""), "HENRY");
  EXPECT_EQ(audits[2].value("msg", ""), "audit: delete gina");
}

TEST_F(DeletedUsersTest, UsersAssignedThroughGroupsAndNestedGroupsAreKept) {
  // alice directly, bob through "Firewall team", carol through "Night shift" inside it; gina is
  // in no assigned group.
  WriteDirectory(connector_test::AzureDirectory({"alice", "bob", "carol", "gina"}) + R"(groups:
  - {objectId: g-team, displayName: Firewall team, members: [id-bob, g-night]}
  - {objectId: g-night, displayName: Night shift, members: [id-carol]}
  - {objectId: g-other, displayName: Other, members: [id-gina]}
servicePrincipals:
  - {displayName: Velmora Vorn, objectId: sp-vorn, appRoleAssignedTo: [id-alice, g-team]}
)");

  const auto detected = DetectDeletedUsers();
  ASSERT_TRUE(detected) << detected.error().message;

  EXPECT_THAT(AdminNames(),
              ElementsAre("api-admin", "alice", "bob", "carol", "dave", "frank", "ops", "Henry"));
  EXPECT_THAT(Log(), ElementsAre(LogEntry{"info", "User gina is been deleted"}));
  EXPECT_THAT(AzReads(), Contains("members of g-team"));
}

// Any failed read of Azure AD ends the pass before anything is deleted, with an error naming the
// read. A command that exits non-zero fails even when its standard error is only a deprecation
// warning; output that is not Graph's JSON fails even with exit status 0.
TEST_F(DeletedUsersTest, AFailedAzureReadDeletesNobody) {
  const std::string warning_and_exit_1 = "{deprecationWarning: true, exitStatus: 1}";
  const std::string unparsable = "{stdout: \"WARNING: not json\\n\"}";
  const std::string assigned = "appRoleAssignedTo: [id-alice, id-bob]";
  struct Case {
    std::string name;
    std::string assignment;  // replaces the application's assignment in the fixture
    std::string faults;
    std::string message;  // the start of the error
  };
  const Case cases[] = {
      {"service principal fails", assigned, "rest servicePrincipals: " + warning_and_exit_1,
       "reading the service principal of the application Velmora Vorn"},
      {"service principal unparsable", assigned, "rest servicePrincipals: " + unparsable,
       "reading the service principal of the application Velmora Vorn"},
      {"two service principals of the name",
       assigned + "}\n  - {displayName: Velmora Vorn, objectId: sp-twin", "",
       "failed in reading the app id: 2 service principals have the display name Velmora Vorn"},
      {"assignments fail", assigned, "rest appRoleAssignedTo: " + warning_and_exit_1,
       "reading the app-role assignments"},
      {"assignments unparsable", assigned, "rest appRoleAssignedTo: " + unparsable,
       "reading the app-role assignments"},
      {"assigned users fail", assigned, "rest users: " + warning_and_exit_1,
       "reading the assigned users"},
      // Nobody assigned: the first read by id is a directory read by nickname.
      {"directory read fails", "appRoleAssignedTo: []", "rest users: " + warning_and_exit_1,
       "reading the directory user "},
      {"directory read unparsable", "appRoleAssignedTo: []", "rest users: " + unparsable,
       "reading the directory user "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim().Reset());
    std::string directory = kDirectory;
    directory.replace(directory.find(assigned), assigned.size(), c.assignment);
    if (!c.faults.empty()) directory += "faults:\n  " + c.faults + "\n";
    WriteDirectory(directory);
    const auto logged_before = Log().size();

    const auto detected = DetectDeletedUsers();

    ASSERT_FALSE(detected);
    EXPECT_THAT(detected.error().message, StartsWith(c.message));
    EXPECT_EQ(sim().Count("DELETE admin_user/{key}"), 0);
    EXPECT_EQ(AdminNames().size(), 9u);
    EXPECT_EQ(Log().size(), logged_before);
  }
}

TEST_F(DeletedUsersTest, StopsAtTheFirstFailedDeletion) {
  ASSERT_TRUE(sim().ArmFault({{"route", "DELETE admin_user/{key}"}, {"status", 500}}));

  const auto detected = DetectDeletedUsers();

  ASSERT_FALSE(detected);
  EXPECT_EQ(detected.error().message, "got unexpected http status code: 500 from deleting a user");
  EXPECT_EQ(sim().Count("DELETE admin_user/{key}"), 1);
  EXPECT_THAT(AdminNames(), Contains("carol"));
  EXPECT_THAT(AdminNames(), Contains("gina"));
  EXPECT_THAT(Log(), IsEmpty());
}

// The management center's listing read for the deletions must be whole too.
TEST_F(DeletedUsersTest, AnUnreadableAdministratorListingDeletesNobody) {
  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(sim().Reset());
    ASSERT_TRUE(sim().ArmFault(
        {{"route", "GET admin_user"}, {"status", status}, {"body", "<html>maintenance</html>"}}));

    const auto detected = DetectDeletedUsers();

    ASSERT_FALSE(detected);
    EXPECT_THAT(detected.error().message, StartsWith("reading the administrators: "));
    EXPECT_EQ(sim().Count("DELETE admin_user/{key}"), 0);
    EXPECT_EQ(AdminNames().size(), 9u);
  }
}

TEST_F(DeletedUsersTest, ManagementCenterRefusingTheLoginEndsThePass) {
  ASSERT_TRUE(sim().ArmFault({{"route", "POST login"}, {"status", 401}}));

  const auto detected = DetectDeletedUsers();

  ASSERT_FALSE(detected);
  EXPECT_EQ(detected.error().message, "unexpected http status 401 received");
  EXPECT_THAT(AzReads(), ElementsAre("service principal", "assignments", "users by id"));
  EXPECT_EQ(AdminNames().size(), 9u);
}

// The session lock is not held while the CLI runs: a request made while an `az` read hangs is
// answered at once.
TEST_F(DeletedUsersTest, RequestsDoNotWaitForTheAzureCli) {
  const auto hold = *dir_ / "hold";
  connector_test::WriteFile(hold, "");
  WriteDirectory(kDirectory + "faults:\n  rest appRoleAssignedTo: {holdWhileExists: " +
                 hold + "}\n");

  std::thread pass([this] { (void)DetectDeletedUsers(); });
  ASSERT_TRUE(connector_test::Eventually(
      [] { return AzReads() == std::vector<std::string>{"service principal",
                                                                    "assignments"}; },
      10s));

  platform::http::Request request;
  request.method = "GET";
  request.target = "/api/v1/Users?id=alice";
  request.path = "/api/v1/Users";
  request.query = {{"id", {"alice"}}};
  request.remote_address = "127.0.0.1:50000";
  platform::http::Response answer;
  std::atomic<bool> answered{false};
  std::thread lookup([&] {
    connector().handlers().GetUsers(answer, request);
    answered = true;
  });
  const bool answered_while_held = connector_test::Eventually([&] { return answered.load(); }, 10s);
  const bool still_held = std::filesystem::exists(hold);
  std::filesystem::remove(hold);
  lookup.join();
  pass.join();

  EXPECT_TRUE(answered_while_held);
  EXPECT_TRUE(still_held);
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, HasSubstr("\"alice\""));
}

}  // namespace
}  // namespace loop_test
