// The control surface under "/_sim/" (contract in sim_control.hpp).
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "sim_control.hpp"
#include "simulator_impl.hpp"

namespace vorn_simulator {
namespace {

using platform::Fail;
using platform::Result;

// Decodes the body and checks that it is an object holding no other member than `allowed_members`.
// A member that is left out passes here: the handlers look for it later with TextMember.
Result<Json> ControlBody(const Request& request,
                         std::initializer_list<std::string_view> allowed_members) {
  auto body = platform::json::DecodeFirst(request.body);
  if (!body) return Fail("the body is not JSON: " + body.error().message);
  if (!body->is_object()) return Fail("the body must be a JSON object");
  // A misspelt optional member must not be dropped in silence: {"days-left": 5} sent for a new
  // user is answered with an error instead of adding the user with the default of 0 days.
  for (const auto& [name, value] : body->items()) {
    if (std::find(allowed_members.begin(), allowed_members.end(), name) == allowed_members.end()) {
      return Fail("unknown member \"" + name + "\"");
    }
  }
  return body;
}

// Reads a text member, with null counted as absent. An optional member that is absent, null or ""
// comes back as an empty string, so callers test empty() to apply their default; a required one
// fails in all three cases. A number or a list fails either way.
Result<std::string> TextMember(const Json& body, std::string_view name, bool required = true) {
  const auto member = body.find(name);
  if (member == body.end() || member->is_null()) {
    if (required) return Fail("\"" + std::string(name) + "\" is required");
    return std::string();
  }
  // The type is tested first because get_ref throws on a value that is not a string.
  if (!member->is_string() || (required && member->get_ref<const std::string&>().empty())) {
    return Fail("\"" + std::string(name) + "\" must be non-empty text");
  }
  return member->get<std::string>();
}

// Answers 405 unless the method is one of `methods`.
bool MethodIs(const Request& request, std::initializer_list<std::string_view> methods,
              Response& response) {
  // The comparison is exact and knows no implied methods: HEAD is refused where only GET is
  // listed.
  if (std::ranges::find(methods, request.method) != methods.end()) return true;
  const std::string allow = platform::Join(methods, ", ");
  WriteError(response, 405, "method not allowed here; allowed: " + allow);
  // HTTP wants a 405 to name the permitted methods in Allow, so the list that is in the message
  // goes out as a header too.
  platform::http::SetHeader(response.headers, "Allow", allow);
  return false;
}

}  // namespace

// Picks the resource by comparing the whole path, then checks the method, then takes the lock.
// Bodies are decoded before mutex_ is locked, so a malformed one is answered without holding up
// other requests. The handlers reached from here (StateJson, AddLdapUser, RemoveLdapEntry,
// AddLdapGroup, ChangeMembership) take no lock themselves and rely on the one held here.
void Simulator::Impl::ServeControl(std::string_view path, const Request& request,
                                   Response& response) {
  const Urls urls = UrlsFor(request);
  const std::string& method = request.method;
  // Runs `change` under the lock on a body that holds only `members`; a body that does not is
  // answered with 400.
  auto with_body = [&](std::initializer_list<std::string_view> members,
                       const std::function<void(const Json&)>& change) {
    auto body = ControlBody(request, members);
    if (!body) return WriteError(response, 400, body.error().message);
    std::lock_guard lock(mutex_);
    // `change` writes the whole answer itself, both success and failure, while the lock is still
    // held. What it captures by reference stays alive, since it runs before with_body returns.
    change(*body);
  };
  // A record that GET reads and DELETE empties, under the lock.
  auto read_or_clear = [&](const std::function<void()>& clear, const std::function<Json()>& read) {
    if (!MethodIs(request, {"GET", "DELETE"}, response)) return;
    std::lock_guard lock(mutex_);
    // MethodIs let only two methods through, so anything but DELETE is a GET from here on.
    if (method == "DELETE") {
      clear();
      response.status = 204;
      return;
    }
    WriteJson(response, 200, read());
  };

  if (path == control::kStatePath) {
    if (!MethodIs(request, {"GET"}, response)) return;
    std::lock_guard lock(mutex_);
    WriteJson(response, 200, StateJson(urls));
  } else if (path == control::kCountersPath) {
    // The session peak is reset along with the counters, so both measure from the same moment. The
    // live sessions are left alone here; they are ended under the sessions path.
    read_or_clear(
        [&] {
          counters_.clear();
          sessions_.ResetPeak();
        },
        [&] {
          // Starts as an object so that a simulator that has counted nothing answers {} and not
          // null.
          Json counters = Json::object();
          for (const auto& [route, count] : counters_) counters[route] = count;
          return counters;
        });
  } else if (path == control::kSessionsPath) {
    read_or_clear([&] { sessions_.Clear(); },
                  [&] {
                    return Json::object({{"live", sessions_.size()}, {"peak", sessions_.peak()}});
                  });
  } else if (path == control::kFaultsPath) {
    if (!MethodIs(request, {"GET", "POST", "DELETE"}, response)) return;
    if (method == "POST") {
      // The body does not go through ControlBody because ParseFault does its own check of the
      // shape and the members, and each refusal starts with "not a fault".
      auto body = platform::json::DecodeFirst(request.body);
      if (!body) {
        WriteError(response, 400, "not a fault: the body is not JSON: " + body.error().message);
        return;
      }
      auto fault = ParseFault(*body);
      if (!fault) {
        WriteError(response, 400, "not a fault: " + fault.error().message);
        return;
      }
      // Rendered before the fault is moved into the list: after std::move its strings and headers
      // can no longer be relied on for the answer.
      const Json armed = fault->ToJson();
      std::lock_guard lock(mutex_);
      faults_.Arm(std::move(*fault));
      WriteJson(response, 201, armed);
      return;
    }
    std::lock_guard lock(mutex_);
    if (method == "DELETE") {
      faults_.Clear();
      response.status = 204;
    } else {
      WriteJson(response, 200, faults_.ToJson());
    }
  } else if (path == control::kScriptPath) {
    if (!MethodIs(request, {"GET", "POST", "DELETE"}, response)) return;
    if (method == "POST") {
      auto body = platform::json::DecodeFirst(request.body);
      // Both arms have to be a Result<HandChange>, which is why the failure is spelled out with
      // its type. A body that does not decode and one that is no hand change then share the single
      // check below.
      auto change = body ? ParseHandChange(*body)
                         : platform::Result<HandChange>(
                               platform::Fail("the body is not JSON: " + body.error().message));
      if (!change) {
        WriteError(response, 400, "not a hand change: " + change.error().message);
        return;
      }
      // As with a fault, the answer is built while `change` still holds its values, ahead of the
      // move.
      const Json armed = change->ToJson();
      std::lock_guard lock(mutex_);
      script_.Arm(std::move(*change));
      WriteJson(response, 201, armed);
      return;
    }
    std::lock_guard lock(mutex_);
    if (method == "DELETE") {
      script_.Clear();
      response.status = 204;
    } else {
      WriteJson(response, 200, script_.ToJson());
    }
  } else if (path == control::kRequestsPath) {
    read_or_clear([&] { journal_.clear(); },
                  [&] {
                    Json requests = Json::array();
                    // The entries are copied in the order the journal holds them, so reading the
                    // requests leaves the journal as it was.
                    for (const auto& entry : journal_) requests.push_back(entry);
                    return Json::object({{"requests", std::move(requests)}});
                  });
  } else if (path == control::kResetPath) {
    if (!MethodIs(request, {"POST"}, response)) return;
    // One lock spans the whole reset, so no other holder of mutex_ can see seeded elements next to
    // old sessions or counters.
    std::lock_guard lock(mutex_);
    // The serial has to be read before the seed overwrites the state and is handed back right
    // after. Without this the etags would be numbered from the seed's serial again, and an etag a
    // client kept from before the reset could match a different content.
    const auto serial = state_.etag_serial();
    // A copy, not a move: the seed has to stay whole for the next reset.
    state_ = seed_;
    state_.RaiseEtagSerial(serial);
    sessions_.Clear();
    sessions_.ResetPeak();
    counters_.clear();
    faults_.Clear();
    script_.Clear();
    journal_.clear();
    response.status = 204;
  } else if (path == control::kLdapUsersPath || path == control::kLdapGroupsPath) {
    if (!MethodIs(request, {"POST", "DELETE"}, response)) return;
    // Users and groups share the method check and the removal; this flag carries the difference
    // into RemoveLdapEntry.
    const bool user = path == control::kLdapUsersPath;
    if (method == "DELETE") {
      // A removal names the entry by domain and name alone. Sending "unit" as well is refused,
      // since names are looked up in the whole domain.
      with_body({"domain", "name"},
                [&](const Json& body) { RemoveLdapEntry(body, user, response); });
    } else if (user) {
      with_body({"domain", "unit", "name", "display_name", "unique_id", "days_left"},
                [&](const Json& body) { AddLdapUser(body, urls, response); });
    } else {
      with_body({"domain", "unit", "name", "members"},
                [&](const Json& body) { AddLdapGroup(body, urls, response); });
    }
  } else if (path == control::kLdapMembersPath) {
    if (!MethodIs(request, {"POST", "DELETE"}, response)) return;
    // Only POST and DELETE get this far, so a false `add` means removal.
    with_body({"domain", "group", "user"},
              [&](const Json& body) { ChangeMembership(body, method == "POST", response); });
  } else {
    WriteError(response, 404, "no such control resource: " + std::string(path));
  }
}

// Builds the picture in two passes: first the elements of each kind with their etags, then the
// LDAP directories with their units, users and groups. The caller must hold mutex_, as
// ServeControl does, because the state is walked in place.
Json Simulator::Impl::StateJson(const Urls& urls) {
  Json elements = Json::object();
  Json etags = Json::object();
  for (const auto& [kind, store] : state_.kinds()) {
    // Both containers get their type at once, so a kind without elements still shows up, as []
    // under "elements" and {} under "etags".
    Json list = Json::array();
    Json kind_etags = Json::object();
    for (const auto& [key, element] : store.elements) {
      list.push_back(RenderElement(kind, element, urls));
      // JSON member names are text, so the numeric key is converted: the etag of the element with
      // key 7 is found under "7".
      kind_etags[std::to_string(key)] = element.etag;
    }
    elements[kind] = std::move(list);
    etags[kind] = std::move(kind_etags);
  }
  Json domains = Json::array();
  for (const auto& [domain_key, directory] : state_.directories()) {
    // The directory holds no name of its own; the name belongs to the domain's element. If that
    // element is gone or has no name, "name" below becomes "".
    const Element* domain = state_.Find(kDomainKind, domain_key);
    Json units = Json::array();
    for (const auto& unit : directory.units) {
      Json users = Json::array();
      for (const auto& user : unit.users) {
        // A user's link is built from the unique id, while groups and units are linked by key.
        // Changing a user's id therefore changes the link, changing the name does not.
        users.push_back({{"key", user.key},
                         {"name", user.name},
                         {"display_name", user.display_name},
                         {"unique_id", user.unique_id},
                         {"href", urls.LdapUser(domain_key, user.unique_id)}});
      }
      Json groups = Json::array();
      for (const auto& group : unit.groups) {
        groups.push_back({{"key", group.key},
                          {"name", group.name},
                          {"href", urls.LdapGroup(domain_key, group.key)},
                          {"members", group.members}});
      }
      // Units are linked in the same form as groups, so a unit and a group of one domain with
      // equal keys would end up with the same href.
      units.push_back({{"key", unit.key},
                       {"name", unit.name},
                       {"href", urls.LdapGroup(domain_key, unit.key)},
                       {"users", std::move(users)},
                       {"groups", std::move(groups)}});
    }
    domains.push_back({{"key", domain_key},
                       {"name", domain != nullptr ? domain->value.value("name", "") : ""},
                       {"href", urls.Element(kDomainKind, domain_key)},
                       {"units", std::move(units)}});
  }
  // Access keys are reported as a count only, which keeps their values out of the answer.
  return {{"api_version", version_},
          {"access_keys", state_.access_keys.size()},
          {"sessions", sessions_.size()},
          {"elements", std::move(elements)},
          {"etags", std::move(etags)},
          {"ldap_domains", std::move(domains)}};
}

namespace {

// The directory of the domain named in `body`, or an answer saying why there is none.
LdapDirectory* DomainDirectory(State& state, const Json& body, Response& response,
                               long long* domain_key = nullptr) {
  // On failure the answer is already written when this returns null, so callers just return and
  // must not write another.
  auto name = TextMember(body, "domain");
  if (!name) {
    WriteError(response, 400, name.error().message);
    return nullptr;
  }
  const Element* domain = state.FindByName(kDomainKind, *name);
  if (domain == nullptr) {
    WriteError(response, 404, "no LDAP domain named \"" + *name + "\"");
    return nullptr;
  }
  // Set only once the domain is found. Callers that need no key leave the pointer null.
  if (domain_key != nullptr) *domain_key = domain->key;
  // The result points into the state, so it may be used only while the caller's lock lasts.
  return state.Directory(domain->key);
}

// Where a new LDAP user or group goes and its name: the directory of the body's "domain", and the
// body's "unit" and "name".
struct NewLdapEntry {
  // Not owned: it points into the state and is null until DomainDirectory has found the domain.
  LdapDirectory* directory = nullptr;
  long long domain_key = 0;
  std::string unit;
  std::string name;
};

// The new entry's place and name, or none once an answer says what is missing or unknown.
std::optional<NewLdapEntry> ReadNewLdapEntry(State& state, const Json& body, Response& response) {
  NewLdapEntry entry;
  entry.directory = DomainDirectory(state, body, response, &entry.domain_key);
  if (entry.directory == nullptr) return std::nullopt;
  auto unit = TextMember(body, "unit");
  auto name = TextMember(body, "name");
  // Checks the results in the order listed and stops at the first failure, so exactly one answer
  // is written. With both members missing, the answer speaks of "unit".
  for (const auto* text : {&unit, &name}) {
    if (!*text) {
      WriteError(response, 400, text->error().message);
      return std::nullopt;
    }
  }
  entry.unit = std::move(*unit);
  entry.name = std::move(*name);
  return entry;
}

}  // namespace

// Adds a user once every check has passed; a refused request leaves the unit's list as it was. Bad
// input is answered with 400, an unknown domain or unit with 404, and a name or id already taken
// in the domain with 409.
void Simulator::Impl::AddLdapUser(const Json& body, const Urls& urls, Response& response) {
  auto entry = ReadNewLdapEntry(state_, body, response);
  if (!entry) return;
  // These two are optional: the check below refuses only values that are not text, and an empty
  // string leads to the same default as leaving the member out.
  auto display_name = TextMember(body, "display_name", false);
  auto unique_id = TextMember(body, "unique_id", false);
  for (const auto* text : {&display_name, &unique_id}) {
    if (!*text) return WriteError(response, 400, text->error().message);
  }
  // The contains() test is needed because operator[] on a const Json must not be used with a
  // missing name. The conditional yields a temporary, which the const reference keeps alive to the
  // end of the function.
  const Json& days_left = body.contains("days_left") ? body["days_left"] : Json(0);
  // An explicit null is refused here, unlike for the text members, and so is 2.0, which is a
  // number but not an integer. The type test comes first because get throws on text.
  if (!days_left.is_number_integer() || days_left.get<long long>() < 0) {
    return WriteError(response, 400, "\"days_left\" must be an integer of at least 0");
  }
  LdapUnit* unit = entry->directory->FindUnit(entry->unit);
  if (unit == nullptr) return WriteError(response, 404, "no unit named \"" + entry->unit + "\"");
  // The search covers the whole directory, so a name can be used once per domain, not once per
  // unit.
  if (entry->directory->FindUser(entry->name) != nullptr) {
    return WriteError(response, 409, "the domain has a user named \"" + entry->name + "\"");
  }
  LdapUser user;
  // The key is drawn before the id is checked because the default id is made from it.
  user.key = state_.NextLdapKey();
  user.name = entry->name;
  user.display_name = display_name->empty() ? entry->name : *display_name;
  // With key 12 and no id given, the user gets "user-12". The default runs through the same checks
  // as a given id, so it is answered with 409 if another user was added earlier with "user-12" as
  // a chosen id.
  user.unique_id = unique_id->empty() ? "user-" + std::to_string(user.key) : *unique_id;
  user.days_left = days_left.get<long long>();
  // The id becomes part of the user's link. The permitted characters are those a URL carries
  // without escaping.
  if (!IsValidLdapId(user.unique_id)) {
    return WriteError(response, 400,
                      "\"unique_id\" may hold only letters, digits, \".\", \"_\", \"~\" and \"-\"");
  }
  if (entry->directory->FindUserById(user.unique_id) != nullptr) {
    return WriteError(response, 409, "the domain has a user with id \"" + user.unique_id + "\"");
  }
  // Pushing may move the unit's users in memory, so pointers to them must not be kept across this
  // line. The answer is rendered from the local copy.
  unit->users.push_back(user);
  WriteJson(response, 201, RenderLdapUser(entry->domain_key, user, urls));
}

// Relies on the Remove calls to report whether there was an entry of that name: false becomes a
// 404, so a second removal of the same name is not taken for a success.
void Simulator::Impl::RemoveLdapEntry(const Json& body, bool user, Response& response) {
  LdapDirectory* directory = DomainDirectory(state_, body, response);
  if (directory == nullptr) return;
  auto name = TextMember(body, "name");
  if (!name) return WriteError(response, 400, name.error().message);
  if (!(user ? directory->RemoveUser(*name) : directory->RemoveGroup(*name))) {
    return WriteError(response, 404,
                      std::string("no ") + (user ? "user" : "group") + " named \"" + *name + "\"");
  }
  response.status = 204;
}

// Adds a group with its first members. The member list is checked before the unit, so a request
// with both an unknown user and an unknown unit is answered about the user.
void Simulator::Impl::AddLdapGroup(const Json& body, const Urls& urls, Response& response) {
  auto entry = ReadNewLdapEntry(state_, body, response);
  if (!entry) return;
  std::vector<std::string> members;
  // A missing or null "members" gives an empty group, to be filled later through ChangeMembership.
  if (const auto listed = body.find("members"); listed != body.end() && !listed->is_null()) {
    if (!listed->is_array()) return WriteError(response, 400, "\"members\" must list user names");
    for (const auto& member : *listed) {
      if (!member.is_string()) return WriteError(response, 400, "\"members\" must list user names");
      const std::string user = member.get<std::string>();
      // Members are kept by name, so each must already be a user of this domain: users have to be
      // added before the groups that list them.
      if (entry->directory->FindUser(user) == nullptr) {
        return WriteError(response, 404, "no user named \"" + user + "\"");
      }
      // Repeated names are stored once, at their first place: ["ann", "bob", "ann"] becomes
      // ["ann", "bob"]. ChangeMembership counts on this when it erases a single entry.
      if (std::find(members.begin(), members.end(), user) == members.end()) {
        members.push_back(user);
      }
    }
  }
  LdapUnit* unit = entry->directory->FindUnit(entry->unit);
  if (unit == nullptr) return WriteError(response, 404, "no unit named \"" + entry->unit + "\"");
  if (entry->directory->FindGroup(entry->name) != nullptr) {
    return WriteError(response, 409, "the domain has a group named \"" + entry->name + "\"");
  }
  // Drawn only after all checks, as nothing before this needs the key. The name is copied into the
  // group, not moved, because the answer still uses it.
  const long long key = state_.NextLdapKey();
  unit->groups.push_back(LdapGroup{key, entry->name, std::move(members)});
  WriteJson(response, 201, RenderLdapGroup(entry->domain_key, key, entry->name, urls));
}

// Adds or removes one user of one group. Adding a user who is already a member succeeds and
// changes nothing, whereas removing one who is no member is a 404.
void Simulator::Impl::ChangeMembership(const Json& body, bool add, Response& response) {
  LdapDirectory* directory = DomainDirectory(state_, body, response);
  if (directory == nullptr) return;
  auto group_name = TextMember(body, "group");
  auto user_name = TextMember(body, "user");
  for (const auto* text : {&group_name, &user_name}) {
    if (!*text) return WriteError(response, 400, text->error().message);
  }
  LdapGroup* group = directory->FindGroup(*group_name);
  if (group == nullptr) return WriteError(response, 404, "no group named \"" + *group_name + "\"");
  // Checked for a removal as well, so an unknown user is told apart from a known one who is not in
  // the group.
  if (directory->FindUser(*user_name) == nullptr) {
    return WriteError(response, 404, "no user named \"" + *user_name + "\"");
  }
  auto& members = group->members;
  const auto found = std::find(members.begin(), members.end(), *user_name);
  if (add) {
    if (found == members.end()) members.push_back(*user_name);
  } else if (found == members.end()) {
    return WriteError(response, 404,
                      "\"" + *user_name + "\" is no member of \"" + *group_name + "\"");
  } else {
    // Erasing one entry is enough as long as a name is listed once, which the check before
    // push_back above preserves.
    members.erase(found);
  }
  response.status = 204;
}

// The methods and member names in this text repeat what ServeControl and the parsers accept, and
// nothing ties them together, so a change there has to be made here by hand. The view points at a
// string literal and stays valid for the whole run.
std::string_view Simulator::ControlSurfaceHelp() {
  return R"(Control surface (no session needed; JSON bodies; contract in tools/vorn-simulator/sim_control.hpp):
  GET    /_sim/state         the whole state as JSON (access keys are never shown)
  GET    /_sim/counters      {"<route>": n}: API requests per route. A route is the method and
                             the path pattern below /<version>/elements/, e.g. "GET admin_user",
                             "POST admin_user", "GET admin_user/{key}", "PUT admin_user/{key}",
                             "DELETE admin_user/{key}", "PUT admin_user/{key}/enable_disable",
                             "GET role", "GET external_ldap_user_domain/{key}/browse",
                             "GET external_ldap_user_group/{key}[/browse]",
                             "GET external_ldap_user/{id}", "<METHOD> <kind>/{key}/<sub>[/{key}]";
                             or "POST login", "GET api", "PUT logout", "GET elements" (the filter
                             query); any other path counts as "<METHOD> unknown"
  DELETE /_sim/counters      reset the counters and the session peak
  GET    /_sim/sessions      {"live": n, "peak": n}: sessions open now, most open at once
  DELETE /_sim/sessions      end every live session (their cookies then answer 401)
  GET    /_sim/faults        the armed faults
  POST   /_sim/faults        {"route": ROUTE | "*", "count": N (default 1), "delay_ms": N,
                              "status": N, "body": TEXT, "drop": true, "headers": {NAME: TEXT}}
                             the next N requests of ROUTE wait, get that status (nothing changes)
                             or a dropped connection; without status/drop they are served as usual
                             with the headers added
  DELETE /_sim/faults        disarm all faults
  GET    /_sim/requests      the last 500 API requests (method, target, headers, body)
  DELETE /_sim/requests      clear them
  GET    /_sim/script        the armed hand changes and those that fired (with the state after)
  POST   /_sim/script        {"at": K (default 1), "change": disable | enable | touch | delete |
                              recreate, "admin": NAME}, or "change": rename with "name": NEW, or
                              relink with "ldap_user": {"domain", "name"}, or {"change":
                              "rename_role", "role": NAME, "name": NEW}: an operator's edit made
                              just before the K-th API request from now, which is then served
  DELETE /_sim/script        disarm every hand change and forget those that fired
  POST   /_sim/reset         back to the seed; sessions, counters, faults, hand changes and
                             requests cleared
  POST   /_sim/ldap/users    {"domain", "unit", "name", "display_name", "unique_id", "days_left"}
  DELETE /_sim/ldap/users    {"domain", "name"}   (also leaves every group)
  POST   /_sim/ldap/groups   {"domain", "unit", "name", "members": [USER, ...]}
  DELETE /_sim/ldap/groups   {"domain", "name"}
  POST   /_sim/ldap/members  {"domain", "group", "user"}
  DELETE /_sim/ldap/members  {"domain", "group", "user"}
)";
}

}  // namespace vorn_simulator
