// Every write path of the connector against every change an operator can make by hand between two
// of its requests, before each request of the unit in turn: the strongest test this project has of
// its promise that a disabled or unassigned user loses access, every time.
//
// The table has one row per write path, and each row is one test. One simulator serves every
// cell and is reset between cells; each cell has a fresh connector brought to the state Azure AD's
// calls leave it in (login kept, set-up and role list kept, the subject's link known). A path runs
// once undisturbed: its journal counts the N requests of the unit. Then, for each hand change and
// each k in 1..N, the change is armed in the simulator to be made just before the unit's k-th
// request, and the unit runs again. The simulator records H, the state right after the hand change;
// F is the state at the end. Every cell is held to the same invariants, never to an outcome written
// down for it:
//   1. the answer is what was asked, applied to the administrator that carries the user id, or an
//      error answer with nothing written (a background pass may also write nothing);
//   2. no other administrator and no role is touched (members and ETag as in H);
//   3. a member the write does not own keeps the hand change;
//   4. the audit entries tell what truly happened: one "done" entry for each administrator written,
//      with its name and its states before (H) and after (F), and none for anything else.
// A change made after the unit's first write is no race: the unit must then write nothing more.
// The one race accepted is a role renamed between the unit's read of the role list and the write
// that names the role (see RenameInAcceptedGap). A failure names its cell: path, hand change and
// the request it came before.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "provisioning/names.hpp"
#include "sim_control.hpp"
#include "support/connector_fixture.hpp"
#include "support/serve.hpp"
#include "testsupport/seed_text.hpp"

namespace {

namespace control = vorn_simulator::control;
namespace settings = connector::settings;

using connector_test::Json;

constexpr char kAccessKey[] = "interleaving-key-41d7";
constexpr char kAppName[] = "Velmora Vorn";
constexpr char kRetiredViewer[] = "Viewer (retired)";

// alice (enabled, Editor) is the subject of the disable, the deletion and both passes; bob
// (disabled) of the enable; carol, who has no administrator, of the creation. dave is the LDAP
// user a relink points to, and his own administrator stands by. The group Viewer holds alice, so
// the role pass gives her Viewer; Azure AD assigns everybody but alice and carol, so the
// deleted-user pass deletes alice. erin is created just before carol, as Azure AD would.
const std::string kSeed =
    testsupport::CorpSeed(kAccessKey, {{"alice"}, {"bob"}, {"carol"}, {"dave"}, {"erin"}}) +
    "        groups:\n"
    "          - {name: Viewer, members: [alice]}\n" +
    testsupport::SeedAdmins({{.name = "alice", .roles = {"Editor"}},
                             {.name = "bob", .enabled = false, .roles = {"Viewer"}},
                             {.name = "dave", .roles = {"Viewer"}}});

const std::string kDirectory =
    connector_test::AzureDirectory({"alice", "bob", "carol", "dave", "erin"}) +
    "servicePrincipals:\n"
    "  - {displayName: Velmora Vorn, objectId: sp-vorn, appRoleAssignedTo: [id-bob, id-dave, "
    "id-erin]}\n";

// The passes' pauses end at once: a cell measures requests, not time.
class NoWaits final : public platform::Sleeper {
 public:
  void Sleep(std::chrono::milliseconds /*duration*/) override {}
};

// What a unit answered: a SCIM call's status and body, or a pass's outcome.
struct Outcome {
  bool scim = false;
  int status = 0;
  Json body;
  bool ok = false;
  std::string error;  // a pass's

  bool Succeeded() const { return scim ? status / 100 == 2 : ok; }
  std::string Text() const {
    return scim ? "answered " + std::to_string(status) + (body.is_null() ? "" : " " + body.dump())
           : ok ? "the pass ended well"
                : "the pass failed: " + error;
  }
};

// What a path asks for, for the administrator it is about.
enum class Want { kDisabled, kEnabled, kDeleted, kCreated, kViewerRole };

// An administrator element's user id: the last segment of its LDAP user's URL.
std::string UserIdOf(const Json& admin) {
  const std::string link = admin.value("ldap_user", "");
  return link.empty() ? "" : link.substr(link.rfind('/') + 1);
}

// The administrators and roles of a state (as GET /_sim/state shows it) with their ETags.
struct Snapshot {
  std::map<long long, Json> admins;
  std::map<long long, std::string> admin_etags;
  std::map<long long, Json> roles;
  std::map<long long, std::string> role_etags;

  explicit Snapshot(const Json& state) {
    const auto take = [&](const char* kind, auto& elements, auto& etags) {
      const Json listed = state.value("elements", Json::object()).value(kind, Json::array());
      const Json tags = state.value("etags", Json::object()).value(kind, Json::object());
      for (const Json& element : listed) {
        const long long key = element.value("key", 0LL);
        elements[key] = element;
        etags[key] = tags.value(std::to_string(key), "");
      }
    };
    take("admin_user", admins, admin_etags);
    take("role", roles, role_etags);
  }

  bool Named(const std::string& name) const {
    return std::ranges::any_of(
        admins, [&](const auto& admin) { return admin.second.value("name", "") == name; });
  }

  // The names of the roles an administrator holds, in order; a role not there as "role <key>".
  std::vector<std::string> RoleNames(const Json& admin) const {
    std::vector<std::string> names;
    const Json held = admin.value("permissions", Json::object()).value("permission", Json::array());
    for (const Json& permission : held) {
      const std::string ref = permission.value("role_ref", "");
      const long long key = std::stoll("0" + ref.substr(ref.rfind('/') + 1));
      const auto role = roles.find(key);
      names.push_back(role != roles.end() ? role->second.value("name", "") : "role " + ref);
    }
    return names;
  }
};

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A call of the gateway to the connector's API, and the status it must answer.
struct ScimCall {
  std::string method;
  std::string target;
  std::string body;
  int status = 200;
};

class InterleavingTest;

struct Path {
  std::string id;  // the test's name
  std::string name;
  std::vector<ScimCall> before;  // Azure AD's calls before the unit
  std::string admin;             // the administrator the hand changes edit
  Want want;
  std::set<std::string> owned;                  // members the write sets
  std::function<bool(const Json&)> designates;  // whether an administrator is the unit's subject
  std::function<Outcome(InterleavingTest&)> run;
};

class InterleavingTest : public ::testing::TestWithParam<Path> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new connector_test::TempDir("vorn-connector-interleaving");
    connector_test::WriteFile(*dir_ / "fixture.yaml", kDirectory);
    simulator_ = new connector_test::Simulator(kSeed);
  }
  static void TearDownTestSuite() {
    delete simulator_;
    delete dir_;
    simulator_ = nullptr;
    dir_ = nullptr;
  }

  static connector_test::Simulator& sim() { return *simulator_; }

  // A fresh connector on the seeded simulator, brought by `calls` to the state Azure AD's calls
  // leave it in before the unit (the login kept open, and what those calls keep).
  void Prepare(const std::vector<ScimCall>& calls) {
    ASSERT_TRUE(sim().Reset());
    connector_.reset();
    connector_ =
        std::make_unique<connector_test::InProcessConnector>(sim(), *dir_, kAccessKey, &no_waits_);
    auto& config = connector_->config;
    config.Set(settings::kLdapDomain, Json("corp"));
    config.Set(settings::kAppName, Json(kAppName));
    config.Set(settings::kSessionIdleSeconds, Json(600));
    for (const ScimCall& call : calls) {
      const Outcome outcome = Scim(call.method, call.target, call.body);
      ASSERT_EQ(outcome.status, call.status) << call.method << " " << call.target;
    }
    ASSERT_TRUE(sim().ClearRequests());
    connector_->log.Clear();
  }

  void RunPath(const Path& path);

 public:
  // The unit's calls, as the paths of the table make them.
  Outcome Scim(std::string method, std::string target, std::string body = "") {
    const auto response = connector_test::Serve(connector_->router(), std::move(method),
                                                std::move(target), std::move(body));
    Outcome outcome{.scim = true, .status = response.status};
    if (!response.body.empty()) {
      outcome.body = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    }
    return outcome;
  }
  static Outcome Pass(const platform::Result<>& result) {
    return Outcome{.ok = result.has_value(), .error = result ? "" : result.error().message};
  }

  connector_test::InProcessConnector& connector() { return *connector_; }

 protected:
  // The audit entries written since the unit began.
  std::vector<Json> Audits() const { return connector_->log.Audits(); }

 private:
  NoWaits no_waits_;
  std::unique_ptr<connector_test::InProcessConnector> connector_;
  static inline connector_test::TempDir* dir_ = nullptr;
  static inline connector_test::Simulator* simulator_ = nullptr;
};

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

struct HandChange {
  std::string name;
  Json body;  // as POST /_sim/script takes it, without "at"
};

std::vector<HandChange> HandChanges(const std::string& admin) {
  const Json named = {{"admin", admin}};
  const auto change = [&](const char* kind, Json more = Json::object()) {
    Json body = named;
    body["change"] = kind;
    body.update(more);
    return body;
  };
  return {
      {"hand disable", change("disable")},
      {"hand enable", change("enable")},
      {"hand rename", change("rename", {{"name", admin + ".renamed"}})},
      {"hand relink to dave",
       change("relink", {{"ldap_user", {{"domain", "corp"}, {"name", "dave"}}}})},
      {"hand delete", change("delete")},
      {"hand re-create", change("recreate")},
      {"ETag bump", change("touch")},
      {"role Viewer renamed and made anew",
       {{"change", "rename_role"}, {"role", "Viewer"}, {"name", kRetiredViewer}}},
  };
}

bool IsWrite(const std::string& route) {
  return route == control::kRouteAdminCreate || route == control::kRouteAdminUpdate ||
         route == control::kRouteAdminDelete || route == control::kRouteEnableDisable;
}

std::vector<std::string> Routes(const Json& journal) {
  std::vector<std::string> routes;
  for (const Json& request : journal) routes.push_back(request.value("route", ""));
  return routes;
}

// The race the connector accepts: the role renamed between the unit's read of the role list and
// the write that names a role, with nothing but reads of that administrator between them. `k` is
// the request the rename came before (1-based).
bool RenameInAcceptedGap(const std::vector<std::string>& routes, long long k) {
  std::optional<std::size_t> write;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (routes[i] == control::kRouteAdminCreate || routes[i] == control::kRouteAdminUpdate) {
      write = i;
    }
  }
  if (!write) return false;
  std::optional<std::size_t> read;
  for (std::size_t i = 0; i < *write; ++i) {
    if (routes[i] == control::kRouteRoles) read = i;
  }
  if (!read || k <= static_cast<long long>(*read) + 1) return false;
  for (std::size_t i = *read + 1; i < *write; ++i) {
    if (routes[i] != control::kRouteAdminRead && routes[i] != control::kRouteFilter) return false;
  }
  return true;
}

// The invariants of one cell. `H` is the state the unit met after the hand change (before the
// unit, for the undisturbed run), `F` the state after it. Each violation is one message.
//
// `positions` are the routes of the undisturbed run: up to request k the unit sent the same. Only a
// role rename needs `routes`, those of the cell itself.
std::vector<std::string> Violations(const Path& path, bool rename_role, long long k,
                                    const Outcome& outcome, const Json& hand_state,
                                    const Json& final_state,
                                    const std::vector<std::string>& positions,
                                    const std::vector<std::string>& routes,
                                    const std::vector<Json>& audits) {
  std::vector<std::string> found;
  const Snapshot h(hand_state);
  const Snapshot f(final_state);
  // An administrator in a message: what the invariants look at.
  const auto dump = [&](const Json& admin) {
    if (admin.is_null()) return std::string("none");
    return admin.value("name", "") + " (key " + std::to_string(admin.value("key", 0LL)) +
           (admin.value("enabled", false) ? ", enabled" : ", disabled") + ", user id " +
           UserIdOf(admin) + ", roles " + Joined(f.RoleNames(admin)) +
           (admin.value("superuser", false) ? ", superuser" : "") + ")";
  };

  // What the unit wrote: administrators and roles whose ETag (or presence) differs from H.
  std::set<long long> written;
  for (const auto& [key, etag] : h.admin_etags) {
    if (!f.admin_etags.contains(key) || f.admin_etags.at(key) != etag) written.insert(key);
  }
  for (const auto& [key, etag] : f.admin_etags) {
    if (!h.admin_etags.contains(key)) written.insert(key);
  }
  const bool roles_written = h.role_etags != f.role_etags || h.roles != f.roles;
  if (roles_written) found.push_back("a role was written");

  std::size_t first_write = positions.size();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (IsWrite(positions[i])) {
      first_write = i;
      break;
    }
  }
  if (k > static_cast<long long>(first_write) + 1) {
    // The unit had written before the hand change: it must write nothing after it.
    for (long long key : written) {
      found.push_back("the administrator " + std::to_string(key) +
                      " was written after the hand change that came after the unit's write");
    }
    return found;
  }

  std::set<long long> subjects;
  std::set<long long> final_subjects;
  for (const auto& [key, admin] : h.admins) {
    if (path.designates(admin)) subjects.insert(key);
  }
  for (const auto& [key, admin] : f.admins) {
    if (path.designates(admin)) {
      subjects.insert(key);
      final_subjects.insert(key);
    }
  }
  const bool accepted_gap = rename_role && RenameInAcceptedGap(routes, k);
  const auto roles_as_asked = [&](const Json& admin) {
    const auto names = f.RoleNames(admin);
    return !admin.value("superuser", true) &&
           (names == std::vector<std::string>{"Viewer"} ||
            (accepted_gap && names == std::vector<std::string>{kRetiredViewer}));
  };

  // 1. What was asked, or an error with nothing written.
  bool as_asked = false;
  switch (path.want) {
    case Want::kDisabled:
    case Want::kEnabled: {
      const bool enabled = path.want == Want::kEnabled;
      as_asked = !final_subjects.empty() &&
                 (path.want == Want::kDisabled || final_subjects.size() == 1) &&
                 std::ranges::all_of(final_subjects, [&](long long key) {
                   return f.admins.at(key).value("enabled", !enabled) == enabled;
                 });
      if (outcome.Succeeded() && as_asked && final_subjects.size() == 1) {
        const Json& admin = f.admins.at(*final_subjects.begin());
        const Json expected = {
            {"active", enabled}, {"id", UserIdOf(admin)}, {"name", admin.value("name", "")}};
        if (outcome.body != expected) {
          found.push_back("the answer " + outcome.body.dump() + " is not the administrator as it " +
                          "stands: " + expected.dump());
        }
      }
      break;
    }
    case Want::kDeleted:
      as_asked = final_subjects.empty() && std::ranges::any_of(subjects, [&](long long key) {
                   return h.admins.contains(key) && !f.admins.contains(key);
                 });
      break;
    case Want::kCreated:
      as_asked =
          final_subjects.size() == 1 && std::ranges::all_of(final_subjects, [&](long long key) {
            const Json& admin = f.admins.at(key);
            return !h.admins.contains(key) && admin.value("name", "") == "carol" &&
                   admin.value("enabled", false) && roles_as_asked(admin);
          });
      break;
    case Want::kViewerRole:
      as_asked = !final_subjects.empty() && std::ranges::all_of(final_subjects, [&](long long key) {
        return roles_as_asked(f.admins.at(key));
      });
      break;
  }
  const bool nothing_written = written.empty();
  if (outcome.scim && outcome.Succeeded() && !as_asked) {
    std::string subjects_now;
    for (long long key : final_subjects) subjects_now += " " + dump(f.admins.at(key));
    found.push_back("success, but the administrator that carries the user id is not as asked:" +
                    (subjects_now.empty() ? std::string(" none carries it") : subjects_now));
  }
  if (!outcome.Succeeded() && !nothing_written)
    found.push_back("an error, yet something was written");
  if (!outcome.scim && !as_asked && !nothing_written) {
    found.push_back("the pass wrote, but not what it asks for");
  }

  // 2. No other administrator is touched.
  for (long long key : written) {
    if (subjects.contains(key)) continue;
    found.push_back("another administrator was touched: " +
                    dump(h.admins.contains(key) ? h.admins.at(key) : Json()) + " became " +
                    dump(f.admins.contains(key) ? f.admins.at(key) : Json()));
  }

  // 3. A member the write does not own keeps the hand change.
  for (long long key : subjects) {
    if (!h.admins.contains(key) || !f.admins.contains(key)) continue;
    for (const auto& [member, value] : h.admins.at(key).items()) {
      if (path.owned.contains(member)) continue;
      const Json& now = f.admins.at(key).value(member, Json());
      if (now != value) {
        found.push_back("\"" + member + "\" of " + h.admins.at(key).value("name", "") +
                        ", which the write does not own, went from " + value.dump() + " to " +
                        now.dump());
      }
    }
  }

  // 4. The audit trail tells what truly happened.
  std::vector<Json> done;
  for (const Json& audit : audits) {
    if (audit.value("outcome", "") == "done") done.push_back(audit);
  }
  if (done.size() != written.size()) {
    found.push_back(std::to_string(written.size()) + " administrator(s) written, but " +
                    std::to_string(done.size()) + " audit entries say done");
  }
  const auto flag = [](const Json& admin, const char* member) {
    return admin.value(member, false) ? "true" : "false";
  };
  for (long long key : written) {
    const bool before = h.admins.contains(key);
    const bool after = f.admins.contains(key);
    const Json& admin = after ? f.admins.at(key) : h.admins.at(key);
    Json expected = {{"admin", admin.value("name", "")}, {"outcome", "done"}};
    if (!after) {
      expected["action"] = "delete";
      expected["enabled_before"] = flag(admin, "enabled");
    } else if (!before) {
      expected["action"] = "create";
      expected["enabled_after"] = flag(admin, "enabled");
      expected["superuser_after"] = flag(admin, "superuser");
      if (!accepted_gap) expected["roles_after"] = Joined(f.RoleNames(admin));
    } else if (path.want == Want::kViewerRole) {
      expected["action"] = "roles";
      expected["roles_before"] = Joined(h.RoleNames(h.admins.at(key)));
      expected["superuser_after"] = flag(admin, "superuser");
      if (!accepted_gap) expected["roles_after"] = Joined(f.RoleNames(admin));
    } else {
      expected["action"] = admin.value("enabled", false) ? "enable" : "disable";
      expected["enabled_before"] = flag(h.admins.at(key), "enabled");
      expected["enabled_after"] = flag(admin, "enabled");
    }
    const bool told = std::ranges::any_of(done, [&](const Json& audit) {
      for (const auto& [field, value] : expected.items()) {
        if (audit.value(field, "") != value) return false;
      }
      return true;
    });
    if (!told) {
      std::string entries;
      for (const Json& audit : done) entries += " " + audit.dump();
      found.push_back("no audit entry tells what happened to " + admin.value("name", "") + " (" +
                      expected.dump() + "); done entries:" + (entries.empty() ? " none" : entries));
    }
  }
  return found;
}

void InterleavingTest::RunPath(const Path& path) {
  int cells = 0;
  int failing = 0;
  int skipped = 0;
  std::ostringstream summary;
  {
    // Undisturbed: the positions, and a cell of its own (H is the state before the unit).
    Prepare(path.before);
    if (HasFatalFailure()) return;
    const Json before = sim().State();
    const Outcome undisturbed = path.run(*this);
    const std::vector<std::string> positions = Routes(sim().Requests());
    ASSERT_FALSE(positions.empty()) << path.name << " sent no request";
    for (const std::string& violation : Violations(path, false, 1, undisturbed, before,
                                                   sim().State(), positions, positions, Audits())) {
      ADD_FAILURE() << path.name << ", undisturbed (" << undisturbed.Text() << "): " << violation;
    }

    for (const HandChange& change : HandChanges(path.admin)) {
      // A change to an administrator that is not there before the unit (the one a creation makes
      // with its last request) changes nothing: its cells would repeat the undisturbed run.
      if (change.body.contains("admin") &&
          !Snapshot(before).Named(change.body["admin"].get<std::string>())) {
        skipped += static_cast<int>(positions.size());
        continue;
      }
      const bool rename_role = change.body["change"] == "rename_role";
      for (std::size_t k = 1; k <= positions.size(); ++k) {
        const std::string cell = path.name + " x " + change.name + " before request " +
                                 std::to_string(k) + "/" + std::to_string(positions.size()) + " (" +
                                 positions[k - 1] + ")";
        SCOPED_TRACE(cell);
        Prepare(path.before);
        if (HasFatalFailure()) return;
        Json armed = change.body;
        armed["at"] = k;
        ASSERT_TRUE(sim().ArmHandChange(armed)) << armed.dump();
        const Outcome outcome = path.run(*this);
        const Json script = sim().HandChanges();

        ++cells;
        if (!script.is_object() || script["fired"].size() != 1) {
          ADD_FAILURE() << cell << ": the hand change did not fire: " << script.dump();
          continue;
        }
        const Json& fired = script["fired"][0];
        if (fired.value("outcome", "") != "applied") {
          ADD_FAILURE() << cell << ": the hand change could not be made: " << fired.dump();
          continue;
        }
        const auto violations = Violations(
            path, rename_role, static_cast<long long>(k), outcome, fired["state"], sim().State(),
            positions, rename_role ? Routes(sim().Requests()) : positions, Audits());
        for (const std::string& violation : violations) {
          ADD_FAILURE() << cell << ": " << outcome.Text() << ": " << violation;
        }
        if (!violations.empty()) {
          ++failing;
          summary << "\n  " << cell;
        }
      }
    }
  }
  std::cout << "[ cells    ] " << cells << " cells, " << failing << " failing, " << skipped
            << " skipped (nobody to change)" << summary.str() << "\n";
}

bool Carries(const Json& admin, const std::string& user_id) { return UserIdOf(admin) == user_id; }

std::string Switch(const std::string& user_id, bool active) {
  return Json::object({{"user_id", user_id},
                       {"operations",
                        Json::array({{{"op", "replace"}, {"path", "active"}, {"value", active}}})}})
      .dump();
}

// The table: every write path of the connector, one test each.
const std::vector<Path>& Paths() {
  const auto carries = [](std::string user_id) {
    return [user_id](const Json& admin) { return Carries(admin, user_id); };
  };
  const auto lookup = [](const std::string& query) {
    return std::vector<ScimCall>{{"GET", "/api/v1/Users?" + query}};
  };
  static const std::vector<Path> paths = {
      // Azure AD creates one user after another: the set-up and the role list are kept.
      {"ScimCreate",
       "SCIM create",
       {{"POST", "/api/v1/CreateUsers", R"({"login_name": "erin@corp.example", "active": true})",
         201},
        {"GET", "/api/v1/Users?name=carol%40corp.example"}},
       "carol",
       Want::kCreated,
       {},
       carries("uid-carol"),
       [](InterleavingTest& t) {
         return t.Scim("POST", "/api/v1/CreateUsers",
                       R"({"login_name": "carol@corp.example", "active": true})");
       }},
      {"ScimEnable",
       "SCIM enable",
       lookup("id=uid-bob"),
       "bob",
       Want::kEnabled,
       {"enabled"},
       carries("uid-bob"),
       [](InterleavingTest& t) {
         return t.Scim("POST", "/api/v1/UpdateUsers", Switch("uid-bob", true));
       }},
      {"ScimDisable",
       "SCIM disable",
       lookup("id=uid-alice"),
       "alice",
       Want::kDisabled,
       {"enabled"},
       carries("uid-alice"),
       [](InterleavingTest& t) {
         return t.Scim("POST", "/api/v1/UpdateUsers", Switch("uid-alice", false));
       }},
      {"ScimDelete",
       "SCIM delete",
       lookup("id=uid-alice"),
       "alice",
       Want::kDeleted,
       {},
       carries("uid-alice"),
       [](InterleavingTest& t) { return t.Scim("DELETE", "/api/v1/Users/uid-alice"); }},
      // The passes share the kept login; the role pass is about the administrator backed by the
      // group's member.
      {"RolePass",
       "role pass",
       lookup("name=nobody"),
       "alice",
       Want::kViewerRole,
       {"permissions", "superuser"},
       carries("uid-alice"),
       [](InterleavingTest& t) {
         return InterleavingTest::Pass(t.connector().reconciler().ApplyRoles());
       }},
      // The deleted-user pass deletes by name: the LDAP-backed administrator named alice.
      {"DeletedUserPass",
       "deleted-user pass",
       lookup("name=nobody"),
       "alice",
       Want::kDeleted,
       {},
       [](const Json& admin) {
         return connector::provisioning::SameName(admin.value("name", ""), "alice") &&
                !UserIdOf(admin).empty();
       },
       [](InterleavingTest& t) {
         return InterleavingTest::Pass(t.connector().reconciler().DetectDeletedUsers());
       }},
  };
  return paths;
}

TEST_P(InterleavingTest, HoldsAgainstEveryHandChangeBeforeEveryRequest) { RunPath(GetParam()); }

INSTANTIATE_TEST_SUITE_P(WritePaths, InterleavingTest, ::testing::ValuesIn(Paths()),
                         [](const ::testing::TestParamInfo<Path>& info) { return info.param.id; });

}  // namespace
