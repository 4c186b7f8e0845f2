#pragma once
// A typed client of vorn-simulator's control surface under "/_sim/" (the contract is
// tools/vorn-simulator/sim_control.hpp): state, counters, faults, scripted hand changes, the
// request journal, reset and the LDAP directory. Every call is one plain HTTP exchange that ends
// within kCallTimeLimit; a bool result says whether the simulator answered with the status of
// success, and a Json result is null when it did not answer with JSON.
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/call.hpp"

namespace testsupport {

class SimulatorControl {
 public:
  SimulatorControl() = default;
  // `base_url` is the simulator's root, e.g. "http://127.0.0.1:8082" (no trailing slash).
  explicit SimulatorControl(std::string base_url) : base_url_(std::move(base_url)) {}

  const std::string& base_url() const { return base_url_; }
  std::string Url(std::string_view path) const { return base_url_ + std::string(path); }

  // POST /_sim/reset: back to the seed; sessions, counters, faults and the journal cleared.
  bool Reset() const;

  // GET /_sim/counters: {"<route>": n} since the start or the last reset.
  Json Counters() const;
  // DELETE /_sim/counters.
  bool ResetCounters() const;
  // Requests counted under one route name ("POST login", "GET admin_user/{key}", ...); 0 when
  // none, or when the counters cannot be read.
  long long Count(std::string_view route) const;
  // Requests counted under every route.
  long long TotalRequests() const;

  // GET /_sim/sessions: {"live", "peak"}: the sessions open now and the most open at once since
  // the start or the last ResetCounters.
  Json Sessions() const;
  // DELETE /_sim/sessions: the management center forgets every session (cookies then answer 401).
  bool DropSessions() const;

  // POST /_sim/faults with `fault` ({"route", "count", "delay_ms", "status", "body", "drop",
  // "headers"}): true when armed.
  bool ArmFault(const Json& fault) const;
  // GET /_sim/faults: the armed faults, each with its remaining count (an array).
  Json Faults() const;
  // DELETE /_sim/faults.
  bool ClearFaults() const;

  // GET /_sim/requests: the last API requests, oldest first (an array of {"route", "method",
  // "target", "headers", "body"}).
  Json Requests() const;
  // DELETE /_sim/requests.
  bool ClearRequests() const;

  // POST /_sim/script with `change` ({"at", "change", "admin", "role", "name", "ldap_user"}): an
  // operator's edit made just before the "at"-th API request from now. True when armed.
  bool ArmHandChange(const Json& change) const;
  // GET /_sim/script: {"armed": [...], "fired": [<change with "request", "outcome", "error" and
  // "state", the whole state right after it>, ...]}; null when it cannot be read.
  Json HandChanges() const;
  // DELETE /_sim/script: disarms every hand change and forgets those that fired.
  bool ClearHandChanges() const;

  // GET /_sim/state: the whole state.
  Json State() const;
  // The administrator element named `name` as the API renders it; null when there is none.
  Json Admin(const std::string& name) const;
  // The names of the roles an administrator element (as Admin gives it) holds, in its order; a
  // role the state does not list shows as "role <key>".
  std::vector<std::string> RolesOf(const Json& admin) const;
  // The unique id of the LDAP user `name` in any domain: the last segment of its URL; "" when
  // there is none.
  std::string LdapUserId(const std::string& name) const;

  // The LDAP directory: POST/DELETE /_sim/ldap/users, /_sim/ldap/groups, /_sim/ldap/members.
  // `user` holds "domain", "unit", "name" and optionally "display_name", "unique_id",
  // "days_left"; `group` holds "domain", "unit", "name" and optionally "members".
  bool AddLdapUser(const Json& user) const;
  bool RemoveLdapUser(const std::string& domain, const std::string& name) const;
  bool AddLdapGroup(const Json& group) const;
  bool RemoveLdapGroup(const std::string& domain, const std::string& name) const;
  bool AddGroupMember(const std::string& domain, const std::string& group,
                      const std::string& user) const;
  bool RemoveGroupMember(const std::string& domain, const std::string& group,
                         const std::string& user) const;

 private:
  Answer Send(const std::string& method, std::string_view path, const Json& body = nullptr) const;
  Json Read(std::string_view path) const;  // GET; null unless 200 with JSON
  std::string base_url_;
};

}  // namespace testsupport
