#pragma once
// The contract of vorn-simulator for the tests and demos that drive it: the route names under which
// API requests are counted and faulted, and the control surface under "/_sim/".
//
// The API under "/<version>/" (Simulator::ApiHelp() has the whole list): login and the entry points
// need no session, everything else a live "SESSIONID" cookie (401). Every element GET carries an
// ETag that changes on every write; PUT (also .../enable_disable) must send the current one in
// "Etag" and DELETE in "If-Match", else 412. Element hrefs are absolute, built from the request's
// Host header. Administrator names are compared exactly.
//
// The control surface is apart from the API path, needs no session and is not counted. It has no
// authentication of its own: the simulator is a test and demo tool and listens on loopback. Bodies
// are JSON; errors answer {"message": "..."} with 400 (bad body), 404 (unknown name) or 409 (name
// already taken).
//
//   GET    /_sim/state       The whole state:
//                            {"api_version": "6.7", "access_keys": <how many; keys are never
//                             shown>, "sessions": <live sessions>,
//                             "elements": {"<kind>": [<element as the API renders it>, ...], ...},
//                             "ldap_domains": [{"key", "name", "href", "units": [{"key", "name",
//                                "href", "users": [{"key", "name", "display_name", "unique_id",
//                                "href"}], "groups": [{"key", "name", "href", "members": [<user
//                                names>]}]}]}],
//                             "etags": {"<kind>": {"<key>": "<the element's ETag>", ...}, ...}}
//                            Sub-element kinds appear as "<kind>/<key>/<sub>".
//   GET    /_sim/counters    {"<route name>": <requests>, ...}: API requests received per route
//                            since the start or the last reset; every request counts, also those
//                            refused.
//   DELETE /_sim/counters    Resets the counters (and the session peak below). 204.
//   GET    /_sim/sessions    {"live": <sessions open now>, "peak": <most open at once since the
//                            start or the last reset of the counters>}
//   DELETE /_sim/sessions    Ends every live session, as a management center that restarts or
//                            times its sessions out would: their cookies then answer 401. 204.
//   GET    /_sim/faults      {"faults": [<fault with its remaining "count">, ...]}
//   POST   /_sim/faults      Arms one fault. 201 with the fault. Members:
//                              "route"    <route name> or "*" (every API request); required
//                              "count"    how many requests it applies to; default 1
//                              "delay_ms" wait this long before answering (0..600000)
//                              "status"   answer with this status (100..599) instead of serving:
//                                         nothing changes; body "body" (raw text) or
//                                         {"message":"injected fault"}
//                              "drop"     true: close the connection without answering
//                              "headers"  {"Name": "value" | ["value", ...]}: added to the answer
//                                         (after its own headers when the request is served)
//                            "status" and "drop" exclude each other; a fault needs at least one of
//                            "delay_ms", "status", "drop", "headers". With neither "status" nor
//                            "drop" the request is served as usual. Faults apply in the order they
//                            were armed, one per request, before the session check; a fault whose
//                            count runs out is removed.
//   DELETE /_sim/faults      Disarms every fault. 204.
//   GET    /_sim/requests    {"requests": [{"route", "method", "target", "headers": [[name, value],
//                            ...], "body"}, ...]}: the last 500 API requests, oldest first, as
//                            received ("authenticationkey" of a login body shown as "***").
//   DELETE /_sim/requests    Clears that journal. 204.
//   GET    /_sim/script      {"armed": [<hand change with its "remaining" requests>, ...],
//                             "fired": [<hand change with "request": {"route", "method", "target"}
//                             of the request it came before, "outcome": "applied" or "failed"
//                             (then "error" says why and nothing changed), and "state": the whole
//                             state right after it, as GET /_sim/state shows it>, ...]}
//   POST   /_sim/script      Arms one hand change: an edit an operator makes in the management
//                            center between two requests of a client. It is made just before the
//                            "at"-th API request counted from now (default 1: the next one), and
//                            then that request is served. 201 with the change. Members:
//                              "change"  "disable", "enable", "touch" (saved unchanged: a new
//                                        ETag only), "delete", "recreate" (deleted and made
//                                        again with the same members: a new key and ETag) with
//                                        "admin": <administrator name>; "rename" with "admin" and
//                                        "name": <new name>; "relink" with "admin" and
//                                        "ldap_user": {"domain", "name"}; "rename_role" with
//                                        "role": <role name> and "name": <new name> (the role is
//                                        renamed and a new role with its members takes the old
//                                        name)
//                            Every edited element gets a fresh ETag. An edit that cannot be made
//                            when it is due (nobody of that name, a name taken) changes nothing;
//                            "fired" says why.
//   DELETE /_sim/script      Disarms every hand change and forgets those that fired. 204.
//   POST   /_sim/reset       Back to the seeded state; ends every session, clears counters, faults,
//                            hand changes and the journal. 204.
//   POST   /_sim/ldap/users  {"domain", "unit", "name", "display_name"?, "unique_id"?,
//                            "days_left"?} adds an LDAP user. 201 with the user as the API renders
//                            it. "unique_id" (letters, digits, ".", "_", "~", "-") is the last
//                            segment of the user's URL; generated when absent.
//   DELETE /_sim/ldap/users    {"domain", "name"} removes the user from its unit and every
//                              group. 204.
//   POST   /_sim/ldap/groups   {"domain", "unit", "name", "members"?: [<user names>]} adds a
//                              group. 201.
//   DELETE /_sim/ldap/groups   {"domain", "name"} removes a group. 204.
//   POST   /_sim/ldap/members  {"domain", "group", "user"} adds a member (no-op when it is one).
//                              204.
//   DELETE /_sim/ldap/members  {"domain", "group", "user"} removes a member. 204; 404 when not
//                              one.
//
// Route names: the method, a blank and the path pattern below "/<version>/elements/" (or the bare
// word for "login", "api", "logout" and the filter query "elements"). "{key}" is an element key,
// "{id}" an LDAP user id. Any other method on one of these paths counts under its own method with
// the same pattern (and is answered 405); a path that is none of these counts as "<METHOD>
// unknown".
#include <string>
#include <string_view>

namespace vorn_simulator::control {

inline constexpr std::string_view kPrefix = "/_sim/";
inline constexpr std::string_view kStatePath = "/_sim/state";
inline constexpr std::string_view kCountersPath = "/_sim/counters";
inline constexpr std::string_view kSessionsPath = "/_sim/sessions";
inline constexpr std::string_view kFaultsPath = "/_sim/faults";
inline constexpr std::string_view kRequestsPath = "/_sim/requests";
inline constexpr std::string_view kResetPath = "/_sim/reset";
inline constexpr std::string_view kScriptPath = "/_sim/script";
inline constexpr std::string_view kLdapUsersPath = "/_sim/ldap/users";
inline constexpr std::string_view kLdapGroupsPath = "/_sim/ldap/groups";
inline constexpr std::string_view kLdapMembersPath = "/_sim/ldap/members";

// A fault with this route applies to every API request.
inline constexpr std::string_view kAnyRoute = "*";

inline constexpr std::string_view kRouteLogin = "POST login";
inline constexpr std::string_view kRouteEntryPoints = "GET api";
inline constexpr std::string_view kRouteLogout = "PUT logout";
inline constexpr std::string_view kRouteFilter = "GET elements";  // elements?filter=...

inline constexpr std::string_view kRouteAdminList = "GET admin_user";
inline constexpr std::string_view kRouteAdminCreate = "POST admin_user";
inline constexpr std::string_view kRouteAdminRead = "GET admin_user/{key}";
inline constexpr std::string_view kRouteAdminUpdate = "PUT admin_user/{key}";
inline constexpr std::string_view kRouteAdminDelete = "DELETE admin_user/{key}";
inline constexpr std::string_view kRouteEnableDisable = "PUT admin_user/{key}/enable_disable";

inline constexpr std::string_view kRouteRoles = "GET role";
inline constexpr std::string_view kRouteAuthServices = "GET authentication_service";
inline constexpr std::string_view kRouteLdapDomains = "GET external_ldap_user_domain";
inline constexpr std::string_view kRouteDomainBrowse = "GET external_ldap_user_domain/{key}/browse";
// Organisational units and groups are both "external_ldap_user_group" elements.
inline constexpr std::string_view kRouteLdapGroupRead = "GET external_ldap_user_group/{key}";
inline constexpr std::string_view kRouteLdapGroupBrowse =
    "GET external_ldap_user_group/{key}/browse";
inline constexpr std::string_view kRouteLdapUserRead = "GET external_ldap_user/{id}";

// Route names of the generic element forms, e.g. ElementRoute("GET", "role") == "GET role",
// ElementRoute("PUT", "host", true) == "PUT host/{key}",
// SubElementRoute("GET", "host", "interface") == "GET host/{key}/interface".
inline std::string ElementRoute(std::string_view method, std::string_view kind,
                                bool with_key = false) {
  std::string route = std::string(method) + " " + std::string(kind);
  if (with_key) route += "/{key}";
  return route;
}
inline std::string SubElementRoute(std::string_view method, std::string_view kind,
                                   std::string_view sub_kind, bool with_key = false) {
  return ElementRoute(method, std::string(kind) + "/{key}/" + std::string(sub_kind), with_key);
}

}  // namespace vorn_simulator::control
