// The REST API of the management center as the simulator serves it. Every function here runs
// with the simulator's lock held.
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <set>

#include "admin_record.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "simulator_impl.hpp"

namespace vorn_simulator {
namespace {

// Entry points every session gets, in this order; the other element kinds follow by name.
constexpr std::string_view kFixedEntryPoints[] = {
    kAdminKind,           "logout",  kAuthServiceKind, kDomainKind,
    kActiveDirectoryKind, kRoleKind, kAdminDomainKind, kAccessControlListKind};

// Cuts a sub-element's kind down to its last part: "parent/child" gives "child", and a kind
// without a slash comes back whole. The result is a view into the argument, which must outlive it.
std::string_view LeafKind(std::string_view kind) {
  const auto slash = kind.rfind('/');
  return slash == std::string_view::npos ? kind : kind.substr(slash + 1);
}

// Reads a missing or non-text name as "", which NameFree in turn treats as having no name to
// compare.
std::string NameOf(const Json& value) {
  const auto name = value.find("name");
  return name != value.end() && name->is_string() ? name->get<std::string>() : std::string();
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, unlike ==, which may stop
// early. It needs equal lengths, so the sizes are compared first.
bool SameSecret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Sends the element's ETag beside its body, so that the client can name it in its next write,
// where PreconditionHolds compares it.
void WriteElement(Response& response, int status, const Json& rendered, const std::string& etag) {
  WriteJson(response, status, rendered);
  platform::http::SetHeader(response.headers, "ETag", etag);
}

// Writes must name the element's current ETag: updates in "Etag", deletions in "If-Match",
// the headers the management center's clients send. A missing or stale one is refused with 412.
bool PreconditionHolds(const Request& request, std::string_view header, const Element& element,
                       Response& response) {
  const auto given = request.Header(header);
  if (!given) {
    WriteError(response, 412,
               "the \"" + std::string(header) + "\" header must carry the element's ETag");
    return false;
  }
  if (*given != element.etag) {
    WriteError(response, 412,
               "the element has changed since it was read: its ETag is not " + *given);
    return false;
  }
  return true;
}

// LDAP entries carry no stored ETag, so one is derived from the encoded body: the same content
// gives the same tag within one run of the program. std::hash promises no more than that, so the
// value must not be kept across runs.
std::string ETagOf(const std::string& body) {
  // Two quotes, 16 hex digits of a 64-bit hash and the closing zero take 19 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "\"%016zx\"", std::hash<std::string>{}(body));
  return text;
}

// A domain's authentication method is a reference to one of the simulator's own elements.
void StoreRefs(std::string_view kind, Json& value, std::string_view version) {
  if (kind != kDomainKind) return;
  const auto auth_method = value.find("auth_method");
  if (auth_method != value.end() && auth_method->is_string()) {
    *auth_method = Urls::StoreRef(auth_method->get<std::string>(), version);
  }
}

// The errors returned here are bare reasons; callers put their own context in front, such as "not
// a login request: ".
platform::Result<Json> ObjectBody(const Request& request) {
  auto body = platform::json::DecodeFirst(request.body);
  if (!body) return platform::Fail("the body is not JSON: " + body.error().message);
  if (!body->is_object()) return platform::Fail("the body must be a JSON object");
  return body;
}

// A sub-element's list or creation names a parent that must exist.
bool ParentExists(const State& state, const ApiRoute& route, const Urls& urls, Response& response) {
  if (route.parent_kind.empty() || state.Find(route.parent_kind, route.parent_key) != nullptr) {
    return true;
  }
  WriteError(response, 404,
             "no such element: " + urls.Element(route.parent_kind, route.parent_key));
  return false;
}

// Null means the 404 answer is already written. The pointer leads into `state`, so changes made
// through it are changes to the stored element.
Element* FoundElement(State& state, const ApiRoute& route, const Urls& urls, Response& response) {
  Element* element = state.Find(route.kind, route.key);
  if (element == nullptr) {
    WriteError(response, 404, "no such element: " + urls.Element(route.kind, route.key));
  }
  return element;
}

// The first role reference of an administrator's stored "permissions" that names no role element
// of `state` ("" included); none when every one names a role.
std::optional<std::string> UnknownRoleRef(const State& state, const Json& permissions,
                                          std::string_view version) {
  // A reference to key 1 ends in the single digit "1"; dropping that digit leaves the prefix
  // shared by every role reference of this version. `one` must stay a named local because `prefix`
  // is a view into it.
  const std::string one = Urls::StoredElementRef(version, kRoleKind, 1);
  const std::string_view prefix = std::string_view(one).substr(0, one.size() - 1);
  for (const auto& [name, list] : permissions.items()) {
    for (const auto& permission : list) {
      const std::string ref = permission.value("role_ref", "");
      long long key = 0;
      // The min keeps the start inside a reference shorter than the prefix; from_chars then sees
      // an empty range and fails, which is how "" comes out as unknown.
      const char* digits = ref.data() + std::min(ref.size(), prefix.size());
      const auto [end, failed] = std::from_chars(digits, ref.data() + ref.size(), key);
      // The number must run to the end of the text: prefix plus "12" looks up key 12, while prefix
      // plus "12x" stops at the "x" and names no role.
      const bool is_role = ref.starts_with(prefix) && failed == std::errc() &&
                           end == ref.data() + ref.size() && state.Find(kRoleKind, key) != nullptr;
      if (!is_role) return ref;
    }
  }
  return std::nullopt;
}

// The value a creation (`current` null) or an update stores: the body checked and laid over the
// current value; "key" and "link" are the simulator's own. An administrator's permissions must
// name existing roles.
std::optional<Json> IncomingValue(const State& state, const ApiRoute& route, const Request& request,
                                  const Json* current, std::string_view version,
                                  Response& response) {
  // The two branches store differently: an administrator is rebuilt member by member from a fixed
  // table, whereas other kinds keep whatever members the client sends.
  const bool admin = route.kind == kAdminKind;
  auto body = ObjectBody(request);
  if (!body) {
    WriteError(
        response, 400,
        (admin ? "not a valid administrator: " : "not a valid element: ") + body.error().message);
    return std::nullopt;
  }
  if (admin) {
    auto stored = NormalizeAdmin(*body, current, version);
    if (!stored) {
      WriteError(response, 400, "not a valid administrator: " + stored.error().message);
      return std::nullopt;
    }
    // Roles are looked up only when the body brings permissions. An update that leaves them out
    // keeps the stored ones unchecked, so a role deleted in the meantime does not block an
    // unrelated change. Null permissions were already reset to an empty list and pass.
    if (body->contains("permissions")) {
      if (auto unknown = UnknownRoleRef(state, (*stored)["permissions"], version)) {
        WriteError(response, 400,
                   "not a valid administrator: \"role_ref\" names no role: \"" + *unknown + "\"");
        return std::nullopt;
      }
    }
    return std::move(*stored);
  }
  // Checked on the body and not on the merged value, so an element may go without a name, but a
  // name that is sent must be text. A null name is refused here as well.
  if (body->contains("name") && !(*body)["name"].is_string()) {
    WriteError(response, 400, "not a valid element: \"name\" must be text");
    return std::nullopt;
  }
  // Starting from a copy leaves the element untouched if a later check, such as NameFree, refuses
  // the update. Members are replaced whole, not merged in depth, and a null is stored as null.
  Json value = current != nullptr ? *current : Json::object();
  for (const auto& [member, member_value] : body->items()) {
    if (member != "key" && member != "link") value[member] = member_value;
  }
  // Runs after the merge, so on an update the kept "auth_method" passes through it as well as a
  // new one.
  StoreRefs(route.kind, value, version);
  return value;
}

// Names are unique within a kind; `self` is the element being updated, null on creation.
bool NameFree(const State& state, std::string_view kind, const Json& value, const Element* self,
              Response& response) {
  // Elements without a name are exempt, so a kind may hold several of them. Comparing with `self`
  // lets an update keep its own name.
  const std::string name = NameOf(value);
  const Element* named = name.empty() ? nullptr : state.FindByName(kind, name);
  if (named == nullptr || named == self) return true;
  WriteError(response, 422, "the name is already in use: " + name);
  return false;
}

}  // namespace

// The common shape of an entry in list, filter and browse answers. Json reads a brace list of
// pairs that each start with a text as an object, so this yields one object with three members.
Json ResultEntry(std::string_view name, const std::string& href, std::string_view type) {
  return {{"name", name}, {"href", href}, {"type", type}};
}

// Administrators have their own member order and links, so they go to RenderAdmin; other kinds are
// a copy of the stored value with "key" and "link" added.
Json RenderElement(std::string_view kind, const Element& element, const Urls& urls) {
  if (kind == kAdminKind) return RenderAdmin(element, urls);
  Json rendered = element.value;
  const std::string self = urls.Element(kind, element.key);
  rendered["key"] = element.key;
  // Json::array keeps the outer level a list, so that more links can be pushed onto it.
  Json links = Json::array({{{"rel", "self"}, {"href", self}, {"type", LeafKind(kind)}}});
  if (kind == kDomainKind) {
    if (rendered.contains("auth_method") && rendered["auth_method"].is_string()) {
      rendered["auth_method"] = urls.RenderRef(rendered["auth_method"].get<std::string>());
    }
    links.push_back({{"rel", "browse"}, {"href", self + "/browse"}});
  }
  rendered["link"] = std::move(links);
  return rendered;
}

// The domain's key is needed only for the link, because the user's URL is built from both the
// domain and the user's id.
Json RenderLdapUser(long long domain_key, const LdapUser& user, const Urls& urls) {
  return {{"days_left", user.days_left},
          {"display_name", user.display_name},
          {"key", user.key},
          {"link", Json::array({{{"rel", "self"},
                                 {"href", urls.LdapUser(domain_key, user.unique_id)},
                                 {"type", kLdapUserType}}})},
          {"name", user.name},
          {"ready_only", true},
          {"system", false},
          {"unique_id", user.unique_id}};
}

// Takes a key and a name instead of a struct because LdapGroupRead uses it for units as well as
// groups.
Json RenderLdapGroup(long long domain_key, long long key, std::string_view name, const Urls& urls) {
  const std::string self = urls.LdapGroup(domain_key, key);
  return {{"name", name},
          {"key", key},
          {"link", Json::array({{{"rel", "self"}, {"href", self}, {"type", kLdapGroupType}},
                                {{"rel", "browse"}, {"href", self + "/browse"}}})}};
}

// The session check comes before the dispatch, so a route that needs a session answers 401 before
// any element is looked up or changed. Each operation writes its own complete answer and returns
// from the switch; only an unknown route falls through to the 404 at the end.
void Simulator::Impl::ServeApi(const ApiRoute& route, const Request& request,
                               std::string_view raw_query, const Urls& urls, Response& response) {
  // An empty string stands for no session. Logout closes the session found here, so its route has
  // to be one that needs a session.
  const std::string session = route.needs_session ? sessions_.Find(request) : std::string();
  if (route.needs_session && session.empty()) {
    WriteError(response, 401, "a live session is required: log in first");
    return;
  }
  switch (route.op) {
    case Op::kLogin:
      return Login(request, response);
    case Op::kEntryPoints:
      return EntryPoints(urls, response);
    case Op::kLogout:
      sessions_.Close(session);
      response.status = 204;
      return;
    case Op::kFilter:
      return Filter(raw_query, urls, response);
    case Op::kList:
      return List(route, urls, response);
    case Op::kCreate:
      return Create(route, request, urls, response);
    case Op::kRead:
      return Read(route, urls, response);
    case Op::kUpdate:
      return Update(route, request, urls, response);
    case Op::kDelete:
      return Delete(route, request, response);
    case Op::kEnableDisable:
      return EnableDisable(route, request, urls, response);
    case Op::kDomainBrowse:
      return DomainBrowse(route, urls, response);
    case Op::kLdapGroupRead:
      return LdapGroupRead(route, false, urls, response);
    case Op::kLdapGroupBrowse:
      return LdapGroupRead(route, true, urls, response);
    case Op::kLdapUserRead:
      return LdapUserRead(route, urls, response);
    case Op::kMethodNotAllowed:
      WriteError(response, 405, "method not allowed here; allowed: " + route.allow);
      // The answer names the permitted methods twice, in the message for people and in the Allow
      // header for clients.
      platform::http::SetHeader(response.headers, "Allow", route.allow);
      return;
    case Op::kUnknown:
      break;
  }
  WriteError(response, 404, "no such resource: " + request.target);
}

// Refuses in steps: a malformed body or wrong member types give 400, then an unknown key or an
// unknown domain gives 401. The session is opened only once all checks have passed, so a refused
// login leaves none behind.
void Simulator::Impl::Login(const Request& request, Response& response) {
  auto body = ObjectBody(request);
  if (!body) {
    WriteError(response, 400, "not a login request: " + body.error().message);
    return;
  }
  // The default Json() is null, so a missing member and an explicit null are handled alike below.
  const Json key = body->value("authenticationkey", Json());
  const Json domain = body->value("domain", Json());
  if (!(key.is_string() || key.is_null()) || !(domain.is_string() || domain.is_null())) {
    WriteError(response, 400,
               "not a login request: \"authenticationkey\" and \"domain\" are texts");
    return;
  }
  const std::string given = key.is_string() ? key.get<std::string>() : std::string();
  bool accepted = false;
  // |= compares against every key instead of stopping at the first match, so the time taken does
  // not show which key matched. With no keys configured, every login is refused.
  for (const auto& access_key : state_.access_keys) accepted |= SameSecret(given, access_key);
  if (!accepted) {
    WriteError(response, 401, "the access key is not valid");
    return;
  }
  const std::string domain_name = domain.is_string() ? domain.get<std::string>() : std::string();
  // The domain is optional: leaving it out skips the lookup, while a name that is given must
  // belong to an existing administrative domain.
  if (!domain_name.empty() && state_.FindByName(kAdminDomainKind, domain_name) == nullptr) {
    WriteError(response, 401, "no such domain: " + domain_name);
    return;
  }
  response.status = 200;
  response.headers.emplace(
      "Set-Cookie", std::string(kSessionCookie) + "=" + sessions_.Open() + "; Path=/; HttpOnly");
}

void Simulator::Impl::EntryPoints(const Urls& urls, Response& response) {
  Json list = Json::array();
  // Holds views, not copies: they point at constants and at the keys of the state's kinds, both of
  // which outlive this call.
  std::set<std::string_view> listed;
  auto add = [&](std::string_view rel) {
    // insert reports false for a name already listed, so a fixed entry that also appears among the
    // state's kinds is written once, at its fixed place.
    if (!listed.insert(rel).second) return;
    list.push_back({{"rel", rel}, {"href", rel == "logout" ? urls.Path(rel) : urls.Kind(rel)}});
  };
  for (std::string_view rel : kFixedEntryPoints) add(rel);
  for (const auto& [kind, elements] : state_.kinds()) {
    // A slash marks a sub-element's kind, which is reached through its parent and gets no entry
    // point.
    if (kind.find('/') == std::string::npos) add(kind);
  }
  WriteJson(response, 200, {{"entry_point", std::move(list)}});
}

// elements?filter=NAME&filter_context=KIND&exact_match=True: elements whose name is NAME
// (exact_match True, letter case counts) or holds it (otherwise, letter case ignored). When one
// element matches, its ETag comes with the answer.
void Simulator::Impl::Filter(std::string_view raw_query, const Urls& urls, Response& response) {
  const auto query = platform::http::ParseQuery(raw_query);
  // A parameter that is missing reads as "", and one given several times counts with its first
  // value.
  auto first = [&](const std::string& name) {
    const auto found = query.find(name);
    return found == query.end() || found->second.empty() ? std::string() : found->second.front();
  };
  const std::string filter = first("filter");
  const std::string context = first("filter_context");
  // Any value other than "true" in some letter case, including none at all, selects the search for
  // a part of the name.
  const bool exact = platform::EqualsIgnoreCase(first("exact_match"), "true");
  const std::string lowered = platform::ToLower(filter);

  Json result = Json::array();
  const Element* only = nullptr;
  for (const auto& [kind, store] : state_.kinds()) {
    // Sub-element kinds are skipped even when the context names one, so such a query gives an
    // empty result. Without a context every top-level kind is searched.
    if (kind.find('/') != std::string::npos || (!context.empty() && kind != context)) continue;
    for (const auto& [key, element] : store.elements) {
      const std::string name = NameOf(element.value);
      // With "adm" as the filter, "Admins" matches in the loose mode and not in the exact one. An
      // empty filter is found in every name, so the loose mode then returns all elements searched.
      const bool matches =
          exact ? name == filter : platform::ToLower(name).find(lowered) != std::string::npos;
      if (!matches) continue;
      // Must run before the push: the first match finds the list empty and is remembered, and the
      // second finds one entry and clears the pointer, as does each later one.
      only = result.empty() ? &element : nullptr;
      result.push_back(ResultEntry(name, urls.Element(kind, key), kind));
    }
  }
  WriteJson(response, 200, {{"result", std::move(result)}});
  if (only != nullptr) platform::http::SetHeader(response.headers, "ETag", only->etag);
}

void Simulator::Impl::List(const ApiRoute& route, const Urls& urls, Response& response) {
  if (!ParentExists(state_, route, urls, response)) return;
  Json result = Json::array();
  // A kind that holds no store yet is not an error; the answer is then an empty list with status
  // 200.
  if (const auto store = state_.kinds().find(route.kind); store != state_.kinds().end()) {
    for (const auto& [key, element] : store->second.elements) {
      result.push_back(
          ResultEntry(NameOf(element.value), urls.Element(route.kind, key), LeafKind(route.kind)));
    }
  }
  WriteJson(response, 200, {{"result", std::move(result)}});
}

void Simulator::Impl::Create(const ApiRoute& route, const Request& request, const Urls& urls,
                             Response& response) {
  if (!ParentExists(state_, route, urls, response)) return;
  auto value = IncomingValue(state_, route, request, nullptr, version_, response);
  // Both checks come before Add, so a refused creation stores nothing. IncomingValue gets null as
  // the current value, which makes it start from defaults or an empty object.
  if (!value || !NameFree(state_, route.kind, *value, nullptr, response)) return;
  // The rendered body, the ETag and the Location all come from the element Add returns, because
  // the key and ETag do not exist before it.
  const Element& element = state_.Add(route.kind, std::move(*value));
  WriteElement(response, 201, RenderElement(route.kind, element, urls), element.etag);
  platform::http::SetHeader(response.headers, "Location", urls.Element(route.kind, element.key));
}

void Simulator::Impl::Read(const ApiRoute& route, const Urls& urls, Response& response) {
  const Element* element = FoundElement(state_, route, urls, response);
  if (element == nullptr) return;
  WriteElement(response, 200, RenderElement(route.kind, *element, urls), element->etag);
}

void Simulator::Impl::Update(const ApiRoute& route, const Request& request, const Urls& urls,
                             Response& response) {
  Element* element = FoundElement(state_, route, urls, response);
  // The ETag is compared before the body is parsed, so a client with a stale copy gets 412 even if
  // its body is also invalid.
  if (element == nullptr || !PreconditionHolds(request, "Etag", *element, response)) return;
  auto value = IncomingValue(state_, route, request, &element->value, version_, response);
  // `element` is passed as the one allowed holder of the name; without it, an update that keeps
  // its name would be refused with 422.
  if (!value || !NameFree(state_, route.kind, *value, element, response)) return;
  element->value = std::move(*value);
  // Touch has to come after the new value is in place and before the answer is written, since the
  // answer carries the ETag found on the element at that point.
  state_.Touch(*element);
  WriteElement(response, 200, RenderElement(route.kind, *element, urls), element->etag);
}

void Simulator::Impl::Delete(const ApiRoute& route, const Request& request, Response& response) {
  const Element* element = state_.Find(route.kind, route.key);
  if (element == nullptr) {
    WriteError(response, 404, "no such element");
    return;
  }
  if (!PreconditionHolds(request, "If-Match", *element, response)) return;
  // Frees the element, so `element` must not be used after this line.
  state_.Remove(route.kind, route.key);
  response.status = 204;
}

// The management center flips the state; the body (the element as the client read it) is not
// looked at. The "Etag" header must name the administrator's current ETag.
void Simulator::Impl::EnableDisable(const ApiRoute& route, const Request& request, const Urls& urls,
                                    Response& response) {
  Element* element = FoundElement(state_, route, urls, response);
  if (element == nullptr || !PreconditionHolds(request, "Etag", *element, response)) return;
  // get<bool> throws on a value that is not a boolean; NormalizeAdmin ensures one for this member.
  // Sending the request twice restores the first state, but the second one needs the ETag returned
  // by the first.
  element->value["enabled"] = !element->value["enabled"].get<bool>();
  state_.Touch(*element);
  WriteElement(response, 200, RenderElement(route.kind, *element, urls), element->etag);
}

// Lists only the units, the top level of a directory; clients go deeper through the links of each
// entry, which LdapGroupRead answers.
void Simulator::Impl::DomainBrowse(const ApiRoute& route, const Urls& urls, Response& response) {
  const LdapDirectory* directory = state_.Directory(route.key);
  if (directory == nullptr) {
    WriteError(response, 404, "no such element: " + urls.Element(kDomainKind, route.key));
    return;
  }
  Json result = Json::array();
  for (const auto& unit : directory->units) {
    result.push_back(ResultEntry(unit.name, urls.LdapGroup(route.key, unit.key), kLdapGroupType));
  }
  WriteJson(response, 200, {{"result", std::move(result)}});
}

// A unit lists its groups, then its users; a group lists its members.
void Simulator::Impl::LdapGroupRead(const ApiRoute& route, bool browse, const Urls& urls,
                                    Response& response) {
  // Units and groups share one URL form and one range of keys. The unit is looked up first and the
  // group only if no unit has the key, so at most one of the two pointers is set.
  LdapDirectory* directory = state_.Directory(route.key);
  const LdapUnit* unit = directory != nullptr ? directory->FindUnitByKey(route.ldap_key) : nullptr;
  const LdapGroup* group =
      directory != nullptr && unit == nullptr ? directory->FindGroupByKey(route.ldap_key) : nullptr;
  if (unit == nullptr && group == nullptr) {
    WriteError(response, 404, "no such LDAP group: " + urls.LdapGroup(route.key, route.ldap_key));
    return;
  }
  // A plain read describes the unit or group itself and carries an ETag; a browse lists what it
  // holds and carries none.
  if (!browse) {
    const Json rendered = RenderLdapGroup(route.key, route.ldap_key,
                                          unit != nullptr ? unit->name : group->name, urls);
    const std::string body = platform::json::Encode(rendered);
    WriteElement(response, 200, rendered, ETagOf(body));
    return;
  }
  Json result = Json::array();
  auto add_user = [&](const LdapUser& user) {
    result.push_back(
        ResultEntry(user.name, urls.LdapUser(route.key, user.unique_id), kLdapUserType));
  };
  if (unit != nullptr) {
    for (const auto& member : unit->groups) {
      result.push_back(
          ResultEntry(member.name, urls.LdapGroup(route.key, member.key), kLdapGroupType));
    }
    for (const auto& user : unit->users) add_user(user);
  } else {
    // A group stores its members by name, so each is looked up in the directory; a name that
    // matches no user is left out of the list without an error.
    for (const auto& name : group->members) {
      if (const LdapUser* user = directory->FindUser(name)) add_user(*user);
    }
  }
  WriteJson(response, 200, {{"result", std::move(result)}});
}

void Simulator::Impl::LdapUserRead(const ApiRoute& route, const Urls& urls, Response& response) {
  const LdapDirectory* directory = state_.Directory(route.key);
  // An unknown domain and an unknown id both end as a null user and share one 404 answer.
  const LdapUser* user = directory != nullptr ? directory->FindUserById(route.ldap_id) : nullptr;
  if (user == nullptr) {
    WriteError(response, 404, "no such LDAP user: " + urls.LdapUser(route.key, route.ldap_id));
    return;
  }
  const Json rendered = RenderLdapUser(route.key, *user, urls);
  WriteElement(response, 200, rendered, ETagOf(platform::json::Encode(rendered)));
}

}  // namespace vorn_simulator
