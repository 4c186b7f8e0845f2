// Role application: one pass of ApplyRoles against the simulator's directory (see
// loop_fixture.hpp).
#include <gmock/gmock.h>

#include "loop_fixture.hpp"
#include "metrics/connector_metrics.hpp"
#include "platform/metrics.hpp"
#include "support/by_hand.hpp"

namespace loop_test {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;

class RoleApplicationTest : public LoopTest {
 protected:
  // What a pass logs for ops, made by hand, whose name an Editor member has.
  static std::string OpsKeepsItsRoles() {
    std::string url = sim().Admin("alice").value("ldap_user", "");
    url.replace(url.rfind('/') + 1, std::string::npos, "uid-ops");
    return "User ops keeps its roles: it is not backed by the LDAP user " + url;
  }
};

TEST_F(RoleApplicationTest, GroupsDecideThePermissions) {
  ApplyRoles(sleeper_);

  // Group order; Superuser alone, with the flag.
  EXPECT_THAT(RolesOf("alice"), ElementsAre("Viewer", "Editor"));
  EXPECT_THAT(RolesOf("bob"), ElementsAre("Superuser", "superuser"));
  // Already as its groups say: not written.
  EXPECT_THAT(RolesOf("carol"), ElementsAre("Viewer", "Editor"));
  // Only in "viewer" and a group that is no role; in another domain's group; in none.
  EXPECT_THAT(RolesOf("dave"), ElementsAre("Viewer"));
  EXPECT_THAT(RolesOf("frank"), ElementsAre("Viewer"));
  EXPECT_THAT(RolesOf("gina"), ElementsAre("Viewer"));
  EXPECT_THAT(RolesOf("api-admin"), ElementsAre("superuser"));
  // erin is in a role group but has no administrator.
  EXPECT_THAT(AdminNames(), Not(Contains("erin")));

  // ops, made by hand, shares the name of an Editor member but is not backed by it.
  EXPECT_THAT(RolesOf("ops"), ElementsAre("Viewer"));

  EXPECT_EQ(sim().Count("PUT admin_user/{key}"), 2);
  EXPECT_THAT(Log(), ElementsAre(LogEntry{"info", "new roles: user=alice, roles: Viewer, Editor"},
                                 LogEntry{"info", "new roles: user=bob, roles: Superuser"},
                                 LogEntry{"info", OpsKeepsItsRoles()}));
  // One pause after each write and none for carol; the session is given up for each pause.
  EXPECT_THAT(sleeper_.waits(), ElementsAre(1s, 1s));
  EXPECT_EQ(sim().Count("POST login"), 3);
  EXPECT_EQ(sim().Count("PUT logout"), 3);
}

// Each pause of a pass leaves the session to the requests that wait for it.
TEST_F(RoleApplicationTest, PausesReleaseTheSession) {
  bool session_open_during_pause = true;
  sleeper_.on_sleep = [&](milliseconds) {
    session_open_during_pause = sim().State().value("sessions", -1) != 0;
  };
  ApplyRoles(sleeper_);
  EXPECT_FALSE(session_open_during_pause);
}

TEST_F(RoleApplicationTest, MatchingAdministratorsAreNotWrittenAndCauseNoPause) {
  ApplyRoles(sleeper_);
  ASSERT_TRUE(sim().ResetCounters());
  RecordingSleeper second;

  ApplyRoles(second);

  EXPECT_EQ(sim().Count("PUT admin_user/{key}"), 0);
  EXPECT_THAT(second.waits(), IsEmpty());
  // The second pass only tells again that ops keeps its roles.
  const auto log = Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log.back(), (LogEntry{"info", OpsKeepsItsRoles()}));
}

// A failed or empty first read of the roles is tried again after two minutes.
TEST_F(RoleApplicationTest, RolesAreReadAgainAfterAFailedOrEmptyFirstRead) {
  // (A 401 is no failed read: the session is logged in again and the read repeated at once.)
  const Json faults[] = {
      {{"route", "GET role"}, {"status", 503}},
      {{"route", "GET role"}, {"status", 200}, {"body", "<html>maintenance</html>"}},
      {{"route", "GET role"}, {"status", 200}, {"body", R"({"result": []})"}},
  };
  for (const Json& fault : faults) {
    SCOPED_TRACE(fault.dump());
    ASSERT_TRUE(sim().Reset());
    ASSERT_TRUE(sim().ArmFault(fault));
    RecordingSleeper sleeper;

    ApplyRoles(sleeper);

    // The pass's two reads, then one in each write's unit (alice's, bob's).
    EXPECT_EQ(sim().Count("GET role"), 2 + 2);
    EXPECT_THAT(sleeper.waits(), ElementsAre(120s, 1s, 1s));
    EXPECT_THAT(RolesOf("alice"), ElementsAre("Viewer", "Editor"));
    EXPECT_THAT(RolesOf("bob"), ElementsAre("Superuser", "superuser"));
  }
}

TEST_F(RoleApplicationTest, RolesUnreadableTwiceEndThePassBeforeAnyAdministratorIsRead) {
  struct Case {
    Json fault;
    std::string message_start;
  };
  const Case cases[] = {
      // The second read fails: its error is logged.
      {{{"route", "GET role"}, {"status", 200}, {"body", "<html>maintenance</html>"}, {"count", 2}},
       "Error occur in loading all roles. Error: "},
      // Refused twice: the pass does not strip every administrator of its roles.
      {{{"route", "GET role"}, {"status", 503}, {"count", 2}},
       "Error occur in loading all roles. Error: the roles list answered with http status 503"},
      // Listed empty twice: writing permissions without role URLs would strip everybody.
      {{{"route", "GET role"}, {"status", 200}, {"body", R"({"result": []})"}, {"count", 2}},
       "Error occur in loading all roles. Error: the management center listed no roles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    ASSERT_TRUE(sim().Reset());
    ASSERT_TRUE(sim().ArmFault(c.fault));
    const auto logged_before = Log().size();
    RecordingSleeper sleeper;

    ApplyRoles(sleeper);

    EXPECT_THAT(sleeper.waits(), ElementsAre(120s));
    EXPECT_EQ(sim().Count("GET admin_user"), 0);
    EXPECT_EQ(sim().Count("PUT admin_user/{key}"), 0);
    // The session is given up for the wait and opened again after it.
    EXPECT_EQ(sim().Count("POST login"), 2);
    EXPECT_EQ(sim().Count("PUT logout"), 2);
    const auto log = Log();
    ASSERT_EQ(log.size(), logged_before + 1);
    EXPECT_EQ(log.back().level, "error");
    EXPECT_TRUE(log.back().msg.starts_with(c.message_start)) << log.back().msg;
  }
}

// Each of these ends the pass with one error entry; the process goes on.
TEST_F(RoleApplicationTest, ManagementCenterFailuresEndThePass) {
  struct Case {
    Json fault;
    std::string message;
    long long writes;  // updates sent before the pass ended
  };
  const Case cases[] = {
      {{{"route", "POST login"}, {"status", 401}}, "unexpected http status 401 received", 0},
      {{{"route", "GET admin_user"}, {"status", 500}},
       "Failed to communicate with Velmora VORN in order to load exists users. ensure the "
       "hostname and the --key are correct",
       0},
      // alice's record cannot be read: bob and carol wait for the next pass.
      {{{"route", "GET admin_user/{key}"}, {"status", 200}, {"body", "<html>"}},
       "Error occur in loading user's VORN data. Error: ",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    ASSERT_TRUE(sim().Reset());
    ASSERT_TRUE(sim().ArmFault(c.fault));
    const auto logged_before = Log().size();

    ApplyRoles(sleeper_);

    EXPECT_EQ(sim().Count("PUT admin_user/{key}"), c.writes);
    const auto log = Log();
    ASSERT_EQ(log.size(), logged_before + 1);
    EXPECT_EQ(log.back().level, "error");
    EXPECT_TRUE(log.back().msg.starts_with(c.message)) << log.back().msg;
    EXPECT_THAT(RolesOf("alice"), ElementsAre("Viewer"));
    EXPECT_THAT(RolesOf("bob"), ElementsAre("Viewer"));
  }
}

TEST_F(RoleApplicationTest, RefusedUpdatesAreLoggedAndThePassGoesOn) {
  ASSERT_TRUE(sim().ArmFault({{"route", "PUT admin_user/{key}"}, {"status", 409}}));

  ApplyRoles(sleeper_);

  EXPECT_THAT(Log(), ElementsAre(LogEntry{"error",
                                          "Error occur in updating the user's roles. http status "
                                          "code: 409"},
                                 LogEntry{"info", "new roles: user=bob, roles: Superuser"},
                                 LogEntry{"info", OpsKeepsItsRoles()}));
  EXPECT_THAT(RolesOf("alice"), ElementsAre("Viewer"));
  EXPECT_THAT(sleeper_.waits(), ElementsAre(1s, 1s));
}

// An LDAP member's administrator is found by its name in any letter case: Henry follows the
// groups of the LDAP user henry.
TEST_F(RoleApplicationTest, MembersMeetAdministratorsWithoutRegardToCase) {
  ASSERT_TRUE(sim().AddGroupMember("corp", "Editor", "henry"));

  ASSERT_TRUE(ApplyRoles(sleeper_));

  EXPECT_THAT(RolesOf("Henry"), ElementsAre("Editor"));
  EXPECT_THAT(Log(), Contains(LogEntry{"info", "new roles: user=Henry, roles: Editor"}));
}

// Hand changes made while the pass works on alice, after the connector's k-th read of an
// administrator record (alice's is the pass's first: her first read is 1, the read after a
// refused write 2). The write sends the record as read, under that read's ETag: what changed by
// hand is never overwritten from an older read, and the roles go only where a fresh read allows.
TEST_F(RoleApplicationTest, ChangesByHandBetweenTheReadAndTheWriteAreKept) {
  connector_test::ByHand hand(sim(), sim().port(), kAccessKey);
  connector_test::BetweenRequests between;
  connector().vorn().SetObserver(&between);
  const auto disable = [&] {
    hand.Change("alice", [](vornlib::UserData& user) { user.Enabled = false; });
  };
  const auto comment = [&] {
    hand.Change("alice", [](vornlib::UserData& user) {
      user.Comment = platform::json::Any::From("seen by hand");
    });
  };
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::function<void()>>> changes;  // after the k-th record read
    std::vector<std::string> roles;                              // alice's afterwards
    int writes;           // PUTs of alice: the connector's and those by hand
    std::string refusal;  // of alice's roles, if any
    bool enabled = false;
  };
  const Case cases[] = {
      {"disabled after the read: refused once, read again, written disabled",
       {{1, disable}},
       {"Viewer", "Editor"},
       2 + 1,
       ""},
      {"changed again after the second read: left for the next pass",
       {{1, disable}, {2, comment}},
       {"Viewer"},
       2 + 2,
       "changed_during_write"},
      {"relinked to bob's LDAP user after the read: no longer alice's member",
       {{1, [&] { hand.Relink("alice", "bob"); }}},
       {"Viewer"},
       1 + 1,
       "hand_made",
       true},
      {"Editor retired and made anew after the read: the new Editor is granted",
       {{1, [&] { hand.RenameRole("Editor", "Editor (retired)", /*replace=*/true); }}},
       {"Viewer", "Editor"},
       1,
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim().Reset());
    connector().log.Clear();
    for (const auto& [k, change] : c.changes) between.After("read_admin", k, change);
    const std::string alice = hand.AdminUrl("alice");
    const std::string target = alice.substr(alice.find("/6.7/"));
    ASSERT_TRUE(sim().ClearRequests());

    ASSERT_TRUE(ApplyRoles(sleeper_));

    EXPECT_EQ(between.pending(), 0u);
    EXPECT_THAT(RolesOf("alice"), testing::ElementsAreArray(c.roles));
    EXPECT_EQ(sim().Admin("alice")["enabled"], c.enabled);
    int writes = 0;
    for (const Json& request : sim().Requests()) {
      if (request.value("method", "") == "PUT" && request.value("target", "") == target) ++writes;
    }
    EXPECT_EQ(writes, c.writes);
    std::vector<std::string> refusals;
    int counted = 0;                               // refusals of c.refusal, ops's included
    connector::metrics::ConnectorMetrics metrics;  // counts refusals from the audit trail
    for (const Json& audit : Audits()) {
      if (!c.refusal.empty() && audit.value("refusal", "") == c.refusal) ++counted;
      platform::log::Fields fields;
      for (const auto& [key, value] : audit.items()) {
        fields[key] = value.is_string() ? value.get<std::string>() : value.dump();
      }
      metrics.EntryWritten(platform::log::Level::kInfo, audit.value("msg", ""), fields);
      if (audit.value("admin", "") == "alice" && audit.value("outcome", "") == "refused") {
        refusals.push_back(audit.value("refusal", ""));
      }
    }
    EXPECT_EQ(refusals,
              c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal});
    if (!c.refusal.empty()) {
      EXPECT_THAT(platform::metrics::TextFormat(*metrics.registry()),
                  testing::HasSubstr("vorn_connector_refusals_total{action=\"roles\",refusal=\"" +
                                     c.refusal + "\"} " + std::to_string(counted)));
    }
    // bob's write is not disturbed.
    EXPECT_THAT(RolesOf("bob"), ElementsAre("Superuser", "superuser"));
  }
}

// The write is the record as read with only permissions and superuser changed: a member the
// connector does not model goes back as the read found it.
TEST_F(RoleApplicationTest, TheWriteSendsTheRecordAsReadWithOnlyTheRolesChanged) {
  connector_test::ByHand hand(sim(), sim().port(), kAccessKey);
  hand.SetMember("alice", "must_change_password", true);
  const std::string alice = hand.AdminUrl("alice");
  ASSERT_TRUE(sim().ClearRequests());
  ASSERT_TRUE(sim().ResetCounters());

  ASSERT_TRUE(ApplyRoles(sleeper_));

  Json sent;
  for (const Json& request : sim().Requests()) {
    if (request.value("method", "") == "PUT" &&
        request.value("target", "") == alice.substr(alice.find("/6.7/"))) {
      sent = Json::parse(request.value("body", "null"));
    }
  }
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent["must_change_password"], true);
  EXPECT_EQ(sent["enabled"], true);
  EXPECT_EQ(sent["superuser"], false);
  EXPECT_EQ(sent["permissions"]["permission"].size(), 2u);
  EXPECT_TRUE(sent.contains("link"));  // what the read had, as it had it
  EXPECT_EQ(sim().Admin("alice")["must_change_password"], true);
  EXPECT_THAT(RolesOf("alice"), ElementsAre("Viewer", "Editor"));
  // Per written administrator: its record, the role list, the write.
  EXPECT_EQ(sim().Count("GET role"), 1 + 2);
  EXPECT_EQ(sim().Count("PUT admin_user/{key}"), 2);
}

// A role group whose role the role list lacks writes nothing to its members: a permission that
// names no role is never sent.
TEST_F(RoleApplicationTest, ARoleTheListLacksIsNeverWritten) {
  connector_test::ByHand hand(sim(), sim().port(), kAccessKey);
  hand.RenameRole("Editor", "Editor (retired)", /*replace=*/false);
  ASSERT_TRUE(sim().ResetCounters());
  reconcile::PassCounts counts;

  ASSERT_TRUE(ApplyRoles(sleeper_, &counts));

  EXPECT_THAT(RolesOf("alice"), ElementsAre("Viewer"));
  EXPECT_THAT(RolesOf("carol"), ElementsAre("Viewer", "Editor (retired)"));
  EXPECT_THAT(RolesOf("bob"), ElementsAre("Superuser", "superuser"));
  EXPECT_EQ(sim().Count("PUT admin_user/{key}"), 1);  // bob's
  EXPECT_EQ(counts.roles_written, 1);
  EXPECT_THAT(
      counts.warnings,
      ElementsAre("User alice keeps its roles: the management center lists no role Editor",
                  "User carol keeps its roles: the management center lists no role Editor"));
}

TEST_F(RoleApplicationTest, MapsAdministratorsToTheirRoleGroupsInGroupOrder) {
  auto session = connector().provisioning().Open();
  ASSERT_TRUE(session.Login());
  const auto roles = reconciler().MapUsersToRoles(session);
  ASSERT_TRUE(session.End());

  ASSERT_TRUE(roles) << roles.error().message;
  const auto groups = [](auto... names) {
    return testing::Field(&reconcile::RoleMember::groups, ElementsAre(names...));
  };
  EXPECT_THAT(*roles, UnorderedElementsAre(testing::Pair("alice", groups("Viewer", "Editor")),
                                           testing::Pair("bob", groups("Viewer", "Superuser")),
                                           testing::Pair("carol", groups("Viewer", "Editor")),
                                           testing::Pair("ops", groups("Editor"))));
  // Each member comes with the URL of its LDAP user, which its administrator must carry.
  EXPECT_TRUE(roles->at("alice").ldap_user.ends_with("/uid-alice")) << roles->at("alice").ldap_user;
  EXPECT_EQ(roles->at("alice").ldap_user, sim().Admin("alice").value("ldap_user", ""));
}

// A role group or member that cannot be read makes the map incomplete: nobody is written.
TEST_F(RoleApplicationTest, UnreadableGroupsOrMembersWriteNothing) {
  const char* routes[] = {"GET external_ldap_user_domain/{key}/browse",
                          "GET external_ldap_user_group/{key}/browse",
                          "GET external_ldap_user/{id}"};
  const std::pair<int, const char*> answers[] = {{200, "<html>maintenance</html>"}, {500, ""}};
  for (const char* route : routes) {
    for (const auto& [status, body] : answers) {
      SCOPED_TRACE(std::string(route) + " " + std::to_string(status));
      ASSERT_TRUE(sim().Reset());
      ASSERT_TRUE(sim().ArmFault({{"route", route}, {"status", status}, {"body", body}}));
      const auto logged_before = Log().size();

      ApplyRoles(sleeper_);

      EXPECT_EQ(sim().Count("PUT admin_user/{key}"), 0);
      const auto log = Log();
      ASSERT_EQ(log.size(), logged_before + 1);
      EXPECT_EQ(log.back().level, "error");
      EXPECT_TRUE(log.back().msg.starts_with(
          "Error occur in reading the role groups, no roles are written. Error: "))
          << log.back().msg;
      EXPECT_THAT(RolesOf("alice"), ElementsAre("Viewer"));
    }
  }
}

TEST_F(RoleApplicationTest, UnknownLdapDomainGivesTheErrorAndNoRoles) {
  config().Set("LDAP_DOMAIN", Json("nowhere"));
  {
    auto session = connector().provisioning().Open();
    ASSERT_TRUE(session.Login());
    const auto roles = reconciler().MapUsersToRoles(session);
    ASSERT_TRUE(session.End());
    ASSERT_FALSE(roles);
    EXPECT_EQ(roles.error().message, "no LDAP Domain found");
  }

  ApplyRoles(sleeper_);
  EXPECT_EQ(sim().Count("PUT admin_user/{key}"), 0);
  EXPECT_THAT(Log(), ElementsAre(LogEntry{"error",
                                          "Error occur in reading the role groups, no roles are "
                                          "written. Error: no LDAP Domain found"}));
}

}  // namespace
}  // namespace loop_test
