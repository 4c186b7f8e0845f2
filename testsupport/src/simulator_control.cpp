/*
 * Drives a simulator's control endpoints over HTTP from tests. Commands go through Send() and
 * report true only for the one status they expect, while queries go through Read(), which yields
 * JSON null unless the status is 200. The lookups for admins, roles and LDAP users fetch the whole
 * state anew on each call and search it here, so they show the simulator as it is at that moment.
 */
#include "testsupport/simulator_control.hpp"

#include <map>

#include "sim_control.hpp"

namespace testsupport {
namespace {

namespace control = vorn_simulator::control;

// `/roles/12` gives `12`. Without a slash, rfind() returns npos and adding 1 wraps to 0, so the
// whole text comes back.
std::string LastSegment(const std::string& url) { return url.substr(url.rfind('/') + 1); }

// The elements of one kind in a state; empty when there are none.
Json Elements(const Json& state, const std::string& kind) {
  // Read() hands over null when the state could not be fetched, and value() throws on anything but
  // an object.
  if (!state.is_object()) return Json::array();
  const Json elements = state.value("elements", Json::object());
  return elements.is_object() ? elements.value(kind, Json::array()) : Json::array();
}

}  // namespace

Answer SimulatorControl::Send(const std::string& method, std::string_view path,
                              const Json& body) const {
  // A null body means a request with neither body nor Content-Type.
  if (body.is_null()) return Call(method, Url(path));
  return Call(method, Url(path), body.dump(), {{"Content-Type", "application/json"}});
}

Json SimulatorControl::Read(std::string_view path) const {
  const Answer answer = Send("GET", path);
  return answer.status == 200 ? answer.json() : Json(nullptr);
}

bool SimulatorControl::Reset() const { return Send("POST", control::kResetPath).status == 204; }

Json SimulatorControl::Counters() const { return Read(control::kCountersPath); }

bool SimulatorControl::ResetCounters() const {
  return Send("DELETE", control::kCountersPath).status == 204;
}

// A route missing from the counters counts as 0, and so do counters that could not be read; use
// Counters() to tell the two apart.
long long SimulatorControl::Count(std::string_view route) const {
  const Json counters = Counters();
  if (!counters.is_object()) return 0;
  return counters.value(std::string(route), 0LL);
}

long long SimulatorControl::TotalRequests() const {
  long long total = 0;
  const Json counters = Counters();
  if (!counters.is_object()) return 0;
  for (const auto& [route, count] : counters.items()) {
    // Entries that are not integers are left out of the sum.
    if (count.is_number_integer()) total += count.get<long long>();
  }
  return total;
}

Json SimulatorControl::Sessions() const { return Read(control::kSessionsPath); }

bool SimulatorControl::DropSessions() const {
  return Send("DELETE", control::kSessionsPath).status == 204;
}

bool SimulatorControl::ArmFault(const Json& fault) const {
  return Send("POST", control::kFaultsPath, fault).status == 201;
}

// Unwraps the `faults` member. Null means the list could not be read or was absent, which differs
// from an empty list.
Json SimulatorControl::Faults() const {
  const Json faults = Read(control::kFaultsPath);
  return faults.is_object() ? faults.value("faults", Json(nullptr)) : Json(nullptr);
}

bool SimulatorControl::ClearFaults() const {
  return Send("DELETE", control::kFaultsPath).status == 204;
}

// Unwraps the `requests` member, with null for a journal that could not be read.
Json SimulatorControl::Requests() const {
  const Json journal = Read(control::kRequestsPath);
  return journal.is_object() ? journal.value("requests", Json(nullptr)) : Json(nullptr);
}

bool SimulatorControl::ClearRequests() const {
  return Send("DELETE", control::kRequestsPath).status == 204;
}

bool SimulatorControl::ArmHandChange(const Json& change) const {
  return Send("POST", control::kScriptPath, change).status == 201;
}

Json SimulatorControl::HandChanges() const { return Read(control::kScriptPath); }

bool SimulatorControl::ClearHandChanges() const {
  return Send("DELETE", control::kScriptPath).status == 204;
}

Json SimulatorControl::State() const { return Read(control::kStatePath); }

// Gives the first admin with this name, or null when there is none or the state could not be read.
Json SimulatorControl::Admin(const std::string& name) const {
  for (const Json& admin : Elements(State(), "admin_user")) {
    if (admin.value("name", "") == name) return admin;
  }
  return nullptr;
}

// Turns an admin's permissions into role names, in the order of the permissions. The admin may
// come from an earlier state, but the roles are fetched now, so a role renamed in between appears
// under its new name.
std::vector<std::string> SimulatorControl::RolesOf(const Json& admin) const {
  std::vector<std::string> roles;
  if (!admin.is_object() || !admin.contains("permissions")) return roles;
  std::map<std::string, std::string> role_names;  // key as JSON text -> name
  for (const Json& role : Elements(State(), "role")) {
    // dump() turns the numeric key 12 into the text `12`, the form in which it ends a role_ref
    // such as `/roles/12`. A string key would keep its quotes and not match.
    role_names[role.value("key", Json()).dump()] = role.value("name", "");
  }
  for (const Json& permission : admin["permissions"].value("permission", Json::array())) {
    const std::string key = LastSegment(permission.value("role_ref", ""));
    const auto found = role_names.find(key);
    // A reference to an unknown role stays visible, as `role 12`, so the result has one entry for
    // each permission.
    roles.push_back(found != role_names.end() ? found->second : "role " + key);
  }
  return roles;
}

// Searches every unit of every domain and takes the first user with this name, so names should be
// unique across domains. The id is the last segment of the user's href; an empty string means not
// found or no state.
std::string SimulatorControl::LdapUserId(const std::string& name) const {
  const Json state = State();
  if (!state.is_object()) return "";
  for (const Json& domain : state.value("ldap_domains", Json::array())) {
    for (const Json& unit : domain.value("units", Json::array())) {
      for (const Json& user : unit.value("users", Json::array())) {
        if (user.value("name", "") == name) return LastSegment(user.value("href", ""));
      }
    }
  }
  return "";
}

bool SimulatorControl::AddLdapUser(const Json& user) const {
  return Send("POST", control::kLdapUsersPath, user).status == 201;
}

bool SimulatorControl::RemoveLdapUser(const std::string& domain, const std::string& name) const {
  // The pair to remove travels as a JSON object in the body of the DELETE, not in the URL.
  return Send("DELETE", control::kLdapUsersPath, {{"domain", domain}, {"name", name}}).status ==
         204;
}

bool SimulatorControl::AddLdapGroup(const Json& group) const {
  return Send("POST", control::kLdapGroupsPath, group).status == 201;
}

bool SimulatorControl::RemoveLdapGroup(const std::string& domain, const std::string& name) const {
  return Send("DELETE", control::kLdapGroupsPath, {{"domain", domain}, {"name", name}}).status ==
         204;
}

// Expects 204, unlike AddLdapUser() and AddLdapGroup(), which expect 201.
bool SimulatorControl::AddGroupMember(const std::string& domain, const std::string& group,
                                      const std::string& user) const {
  const Json member{{"domain", domain}, {"group", group}, {"user", user}};
  return Send("POST", control::kLdapMembersPath, member).status == 204;
}

bool SimulatorControl::RemoveGroupMember(const std::string& domain, const std::string& group,
                                         const std::string& user) const {
  const Json member{{"domain", domain}, {"group", group}, {"user", user}};
  return Send("DELETE", control::kLdapMembersPath, member).status == 204;
}

}  // namespace testsupport
