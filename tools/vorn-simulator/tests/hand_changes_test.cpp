// Hand changes scripted through the control surface: made just before the k-th API request after
// they were armed, as an operator's edit would be, and recorded with the state they left.
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <string>

#include "sim_control.hpp"
#include "sim_fixture.hpp"

namespace vorn_simulator::testing {
namespace {

using platform::json::Json;

// Queues edits with POST to /_sim/script, sends API requests until they fire, and reads the
// outcome back from the `fired` list of the same path. Each fired record holds the outcome, the
// triggering request and a snapshot of the state, which the tests compare with /_sim/state and
// with the ETags of reads. Counting starts at arming, so a login or a reading of the state before
// the change has to come first. Calls to /_sim paths do not count as requests.
constexpr char kSeed[] = R"(
access_keys: [key-one]
ldap_domains:
  - name: corp
    units:
      - name: AADDC Users
        users:
          - {name: alice, unique_id: id-alice}
          - {name: bob, unique_id: id-bob}
admins:
  - {name: alice, enabled: true, ldap_user: {domain: corp, name: alice}, roles: [Viewer]}
  - {name: bob, enabled: false, ldap_user: {domain: corp, name: bob}}
)";

class HandChangesTest : public SimulatorTest {
 protected:
  // Alice gets key 1 and bob key 2, in seed order; paths and ETag lookups below rely on these
  // numbers.
  HandChangesTest() : SimulatorTest(kSeed) {}

  // The administrator element named `name` in `state`; null when there is none.
  static Json AdminIn(const Json& state, const std::string& name) {
    for (const Json& admin : state["elements"]["admin_user"]) {
      if (admin["name"] == name) return admin;
    }
    return nullptr;
  }
  // The state is a temporary here, so AdminIn has to return a copy of the element, not a reference
  // into it.
  Json Admin(const std::string& name) { return AdminIn(Control("GET", "/_sim/state"), name); }
  // This read is itself an API request, so it uses up one step of an armed change.
  std::string ReadEtag(long long key) {
    return Header(Authed({"GET", "/6.7/elements/admin_user/" + std::to_string(key)}), "ETag");
  }
};

TEST_F(HandChangesTest, AChangeIsMadeJustBeforeTheKthRequestFromItsArming) {
  cookie_ = Login();  // not counted: the change is armed after it
  // The 201 answer echoes the change as it was sent, `at` included.
  const Json armed =
      Control("POST", "/_sim/script", R"({"at": 3, "change": "disable", "admin": "alice"})", 201);
  EXPECT_EQ(armed, Json::parse(R"({"at": 3, "change": "disable", "admin": "alice"})"));
  const std::string etag = ReadEtag(1);
  // One of the three requests has been made, so 3 - 1 = 2 remain; this control call takes none.
  EXPECT_EQ(Control("GET", "/_sim/script")["armed"][0]["remaining"], 2);
  Authed({"GET", "/6.7/elements/admin_user"});
  // Two requests have passed and the change is still waiting. Admin goes through the control
  // surface, so looking does not set it off.
  EXPECT_EQ(Admin("alice")["enabled"], true);

  // The third request is served on the changed state: a new ETag, as any edit gives.
  const auto third = Authed({"GET", "/6.7/elements/admin_user/1"});
  EXPECT_EQ(Body(third)["enabled"], false);
  EXPECT_NE(Header(third, "ETag"), etag);

  const Json script = Control("GET", "/_sim/script", "", 200);
  // A change that has fired leaves `armed`, so it cannot fire again on the fourth request.
  EXPECT_TRUE(script["armed"].empty());
  ASSERT_EQ(script["fired"].size(), 1u);
  const Json& fired = script["fired"][0];
  EXPECT_EQ(fired["outcome"], "applied");
  EXPECT_EQ(fired["request"]["route"], control::kRouteAdminRead);
  EXPECT_EQ(fired["request"]["target"], "/6.7/elements/admin_user/1");
  // The state right after the change, ETags included.
  EXPECT_EQ(AdminIn(fired["state"], "alice")["enabled"], false);
  // The ETag in the snapshot is the one the third request was answered with, which shows that the
  // change came before the answer.
  EXPECT_EQ(fired["state"]["etags"]["admin_user"]["1"], Header(third, "ETag"));
  EXPECT_EQ(Control("GET", "/_sim/state")["etags"]["admin_user"]["1"], Header(third, "ETag"));
}

TEST_F(HandChangesTest, EachChangeEditsAsAnOperatorWould) {
  struct Case {
    std::string change;
    std::string edited;  // the key of the element it edits: administrator, or role for a role
    // What the administrators (or roles) look like after it.
    std::function<void(const Json& state)> check;
  };
  // No case gives `at`, so each change fires before the first request after arming. The
  // rename_role text needs the raw string delimiter j, because its `(retired)"` contains the
  // sequence that would end a plain one.
  const Case cases[] = {
      {R"({"change": "disable", "admin": "alice"})", "1",
       [](const Json& state) { EXPECT_EQ(AdminIn(state, "alice")["enabled"], false); }},
      {R"({"change": "enable", "admin": "bob"})", "2",
       [](const Json& state) { EXPECT_EQ(AdminIn(state, "bob")["enabled"], true); }},
      {R"({"change": "rename", "admin": "alice", "name": "alice.old"})", "1",
       [](const Json& state) {
         EXPECT_TRUE(AdminIn(state, "alice").is_null());
         // The renamed administrator is still the same element, with key 1.
         EXPECT_EQ(AdminIn(state, "alice.old")["key"], 1);
       }},
      {R"({"change": "relink", "admin": "alice", "ldap_user": {"domain": "corp", "name": "bob"}})",
       "1",
       [](const Json& state) {
         // The change names the user by domain and name, but the stored link ends in the
         // unique_id.
         EXPECT_THAT(AdminIn(state, "alice")["ldap_user"].get<std::string>(),
                     ::testing::EndsWith("/external_ldap_user/id-bob"));
       }},
      {R"({"change": "delete", "admin": "alice"})", "1",
       [](const Json& state) { EXPECT_TRUE(AdminIn(state, "alice").is_null()); }},
      {R"({"change": "recreate", "admin": "alice"})", "1",
       [](const Json& state) {
         const Json alice = AdminIn(state, "alice");
         // The seed used keys 1 and 2, so the next is 3; the key of the deleted element is not
         // given out again.
         EXPECT_EQ(alice["key"], 3);  // a new element, with the members of the old one
         EXPECT_EQ(alice["enabled"], true);
         EXPECT_THAT(alice["ldap_user"].get<std::string>(),
                     ::testing::EndsWith("/external_ldap_user/id-alice"));
         EXPECT_EQ(alice["permissions"]["permission"].size(), 1u);
         EXPECT_FALSE(state["etags"]["admin_user"].contains("1"));
       }},
      {R"({"change": "touch", "admin": "alice"})", "1",
       [](const Json& state) { EXPECT_EQ(AdminIn(state, "alice")["enabled"], true); }},
      {R"j({"change": "rename_role", "role": "Viewer", "name": "Viewer (retired)"})j", "2",
       [](const Json& state) {
         std::map<std::string, long long> roles;
         for (const Json& role : state["elements"]["role"]) roles[role["name"]] = role["key"];
         EXPECT_EQ(roles.at("Viewer (retired)"), 2);  // the old role, under its new name
         // The built-in roles hold keys 1 to 9, so the added one gets 10.
         EXPECT_EQ(roles.at("Viewer"), 10);           // a new one under the old name
         // Administrators keep their reference: to the role now called "Viewer (retired)".
         EXPECT_THAT(
             AdminIn(state, "alice")["permissions"]["permission"][0]["role_ref"].get<std::string>(),
             ::testing::EndsWith("/role/2"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Back to the seed, so that one case's deletion or rename does not reach the next and keys
    // start over.
    Control("POST", "/_sim/reset", "", 204);
    // Logging in after arming would be the first counted request and would fire the change too
    // early.
    cookie_ = Login();
    const Json before = Control("GET", "/_sim/state");
    Control("POST", "/_sim/script", c.change, 201);
    Authed({"GET", "/6.7/api"});

    const Json fired = Control("GET", "/_sim/script")["fired"][0];
    EXPECT_EQ(fired["outcome"], "applied") << fired.value("error", "");
    c.check(fired["state"]);
    const Json after = Control("GET", "/_sim/state");
    // The triggering request only reads, so the state now must equal the snapshot taken at the
    // change.
    EXPECT_EQ(fired["state"]["elements"], after["elements"]);
    EXPECT_EQ(fired["state"]["etags"], after["etags"]);
    // The element it edits has a new ETag (or is gone); every other keeps its own.
    const std::string kind = Json::parse(c.change).contains("role") ? "role" : "admin_user";
    // Only the edited kind is compared: roles for a change that has a `role` member,
    // administrators for the rest.
    const Json& now = fired["state"]["etags"][kind];
    // Walks the keys from before the change, so elements it adds (administrator 3, role 10) are
    // not looked at.
    for (const auto& [key, etag] : before["etags"][kind].items()) {
      if (key != c.edited) {
        // A key that has vanished reads as an empty string and fails the comparison.
        EXPECT_EQ(now.value(key, ""), etag) << key;
      } else if (now.contains(key)) {
        // For touch, which leaves `enabled` as it was, this is the check that shows an edit took
        // place.
        EXPECT_NE(now[key], etag) << key;
      }
    }
  }
}

// The cases are an unknown administrator, a taken administrator name, an unknown LDAP user, an
// unknown role and a taken role name.
TEST_F(HandChangesTest, AChangeThatCannotBeMadeChangesNothingAndSaysWhy) {
  const std::string cases[] = {
      R"({"change": "disable", "admin": "carol"})",
      R"({"change": "rename", "admin": "alice", "name": "bob"})",
      R"({"change": "relink", "admin": "alice", "ldap_user": {"domain": "corp", "name": "zed"}})",
      R"({"change": "rename_role", "role": "Nobody", "name": "X"})",
      R"({"change": "rename_role", "role": "Viewer", "name": "Editor"})",
  };
  for (const std::string& change : cases) {
    SCOPED_TRACE(change);
    Control("POST", "/_sim/reset", "", 204);
    const Json before = Control("GET", "/_sim/state");
    // Arming still answers 201: the names are looked up in the state only when the change fires.
    Control("POST", "/_sim/script", change, 201);
    Send({"GET", "/6.7/api"});
    // A failed change is recorded in `fired` like an applied one, with a non-empty `error`.
    const Json fired = Control("GET", "/_sim/script")["fired"][0];
    EXPECT_EQ(fired["outcome"], "failed");
    EXPECT_FALSE(fired.value("error", "").empty());
    EXPECT_EQ(fired["state"]["elements"], before["elements"]);
    EXPECT_EQ(fired["state"]["etags"], before["etags"]);
  }
}

TEST_F(HandChangesTest, BadChangesAreRefusedAndResetOrDeleteDisarms) {
  // Faults in the form of a change are refused when it is posted: broken JSON, a missing, empty or
  // unknown member, a wrong type, or `at` below 1.
  const std::string bad[] = {
      "not json",
      R"([])",
      R"({"admin": "alice"})",
      R"({"change": "paint", "admin": "alice"})",
      R"({"change": "disable"})",
      R"({"change": "disable", "admin": ""})",
      R"({"change": "disable", "admin": "alice", "name": "x"})",
      R"({"change": "disable", "admin": "alice", "at": 0})",
      R"({"change": "rename", "admin": "alice"})",
      R"({"change": "relink", "admin": "alice", "ldap_user": "bob"})",
      R"({"change": "rename_role", "admin": "alice", "name": "x"})",
  };
  for (const std::string& body : bad) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Send({"POST", "/_sim/script", body}).status, 400);
  }
  EXPECT_TRUE(Control("GET", "/_sim/script")["armed"].empty());

  Control("POST", "/_sim/script", R"({"change": "delete", "admin": "alice"})", 201);
  Control("POST", "/_sim/reset", "", 204);
  Control("POST", "/_sim/script", R"({"at": 2, "change": "delete", "admin": "bob"})", 201);
  // Would delete alice had the reset kept her change; for bob's it is the first of two requests.
  Send({"GET", "/6.7/api"});
  Control("DELETE", "/_sim/script", "", 204);
  // Bob's change had one request left when it was disarmed, so without the DELETE it would fire
  // here.
  Send({"GET", "/6.7/api"});
  Send({"GET", "/6.7/api"});
  EXPECT_EQ(Control("GET", "/_sim/script"), Json::parse(R"({"armed": [], "fired": []})"));
  EXPECT_FALSE(Admin("alice").is_null());
  EXPECT_FALSE(Admin("bob").is_null());
  EXPECT_EQ(Send({"PUT", "/_sim/script"}).status, 405);
}

}  // namespace
}  // namespace vorn_simulator::testing
