/*
 * Describes edits to the state as an operator might make them by hand, and applies them when their
 * turn comes. ParseHandChange turns JSON into a change whose required texts are all present,
 * HandChangeScript counts the armed changes down, and ApplyHandChange carries one out. Names are
 * looked up when a change is applied, not when it is parsed, so a change may name something that
 * does not exist yet. An edit that fails leaves the state as it was.
 */
#include "hand_changes.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "urls.hpp"

namespace vorn_simulator {
namespace {

using platform::Fail;
using platform::Result;

struct KindName {
  HandChangeKind kind;
  std::string_view name;
};

// Read in both directions: ParseHandChange finds the kind by name, NameOf the name by kind. A new
// kind needs a row here, a larger array size and a mention in the error text of ParseHandChange.
constexpr std::array<KindName, 8> kKindNames = {{
    {HandChangeKind::kDisable, "disable"},
    {HandChangeKind::kEnable, "enable"},
    {HandChangeKind::kRename, "rename"},
    {HandChangeKind::kRelink, "relink"},
    {HandChangeKind::kDelete, "delete"},
    {HandChangeKind::kRecreate, "recreate"},
    {HandChangeKind::kTouch, "touch"},
    {HandChangeKind::kRenameRole, "rename_role"},
}};

std::string_view NameOf(HandChangeKind kind) {
  for (const auto& [known, name] : kKindNames) {
    if (known == kind) return name;
  }
  return "?";
}

// Absent, null, empty and non-text values all get the same message, since each text a change takes
// is required.
Result<std::string> Text(const Json& body, std::string_view member) {
  const auto found = body.find(member);
  if (found == body.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return Fail("\"" + std::string(member) + "\" must be non-empty text");
  }
  return found->get<std::string>();
}

// The members each kind takes besides "at" and "change".
std::vector<std::string_view> MembersOf(HandChangeKind kind) {
  switch (kind) {
    case HandChangeKind::kRename:
      return {"admin", "name"};
    case HandChangeKind::kRelink:
      return {"admin", "ldap_user"};
    case HandChangeKind::kRenameRole:
      return {"role", "name"};
    // Disable, enable, delete, recreate and touch need just the administrator. A new kind with
    // other members needs its own case, or its members are refused as unknown.
    default:
      return {"admin"};
  }
}

// The administrator named `name`, which a change is to edit.
Result<Element*> NamedElement(State& state, std::string_view kind, std::string_view name) {
  // Serves roles as well. FindByName yields a const element, so the key is used for a second
  // lookup that allows editing.
  const Element* found = state.FindByName(kind, name);
  if (found == nullptr) {
    return Fail("no " + std::string(kind == kAdminKind ? "administrator" : "role") + " named \"" +
                std::string(name) + "\"");
  }
  return state.Find(kind, found->key);
}

// The element being renamed counts too, so renaming something to its present name fails.
Result<> NameFree(const State& state, std::string_view kind, std::string_view name) {
  if (state.FindByName(kind, name) == nullptr) return {};
  return Fail("the name is already in use: " + std::string(name));
}

}  // namespace

// Empty texts are left out, which leaves just the members that belong to the kind. The countdown
// is added by HandChangeScript::ToJson.
Json HandChange::ToJson() const {
  Json json = {{"at", at}, {"change", NameOf(kind)}};
  if (!admin.empty()) json["admin"] = admin;
  if (!role.empty()) json["role"] = role;
  if (!name.empty()) json["name"] = name;
  if (kind == HandChangeKind::kRelink) {
    json["ldap_user"] = {{"domain", ldap_domain}, {"name", ldap_user}};
  }
  return json;
}

Result<HandChange> ParseHandChange(const Json& body) {
  if (!body.is_object()) return Fail("a hand change is a JSON object");
  HandChange change;
  auto kind_name = Text(body, "change");
  if (!kind_name) return Fail(kind_name.error());
  const auto known = std::ranges::find(kKindNames, *kind_name, &KindName::name);
  if (known == kKindNames.end()) {
    return Fail(
        "\"change\" must be one of disable, enable, rename, relink, delete, recreate, "
        "touch, rename_role");
  }
  change.kind = known->kind;
  // The kind decides which members are allowed, so it has to be read first: "name" is fine for a
  // rename but refused for a disable.
  const std::vector<std::string_view> members = MembersOf(change.kind);
  for (const auto& [member, value] : body.items()) {
    if (member != "at" && member != "change" &&
        std::ranges::find(members, member) == members.end()) {
      return Fail("unknown member \"" + member + "\" for the change " + *kind_name);
    }
  }
  if (const auto at = body.find("at"); at != body.end()) {
    if (!at->is_number_integer() || at->get<long long>() < 1) {
      return Fail("\"at\" must be a positive integer");
    }
    change.at = at->get<long long>();
  }
  // `at` stays as given for reports, while `remaining` is counted down.
  change.remaining = change.at;
  for (std::string_view member : members) {
    if (member == "ldap_user") {
      const auto ldap_user = body.find("ldap_user");
      // Testing for an object here also guards the read of "name" below, which is reached only if
      // "domain" was found.
      auto domain = ldap_user == body.end() || !ldap_user->is_object()
                        ? Result<std::string>(Fail("\"ldap_user\" must be {\"domain\", \"name\"}"))
                        : Text(*ldap_user, "domain");
      if (!domain) return Fail(domain.error());
      auto user = Text(*ldap_user, "name");
      if (!user) return Fail(user.error());
      change.ldap_domain = std::move(*domain);
      change.ldap_user = std::move(*user);
      continue;
    }
    // The conditional below picks the field itself and assigns to it; with "ldap_user" handled
    // above, the last arm can only mean "name".
    auto text = Text(body, member);
    if (!text) return Fail(text.error());
    (member == "admin"  ? change.admin
     : member == "role" ? change.role
                        : change.name) = std::move(*text);
  }
  return change;
}

// Each case makes its checks before its first edit. Changes that keep the element end in Touch;
// deleting and recreating return earlier, because `element` no longer exists then.
Result<> ApplyHandChange(State& state, const HandChange& change, std::string_view version) {
  if (change.kind == HandChangeKind::kRenameRole) {
    auto role = NamedElement(state, kRoleKind, change.role);
    if (!role) return Fail(role.error());
    if (auto free = NameFree(state, kRoleKind, change.name); !free) return free;
    // Copied before the rename, so it keeps the old name. Renaming "ops" to "ops-old" leaves the
    // existing element as "ops-old" and adds a second one called "ops" with the same values.
    Json successor = (*role)->value;  // the new role under the old name, as an operator makes it
    (*role)->value["name"] = change.name;
    state.Touch(**role);
    state.Add(kRoleKind, std::move(successor));
    return {};
  }
  auto admin = NamedElement(state, kAdminKind, change.admin);
  if (!admin) return Fail(admin.error());
  Element& element = **admin;
  switch (change.kind) {
    case HandChangeKind::kDisable:
    case HandChangeKind::kEnable:
      // Written and touched even if the administrator already has this setting.
      element.value["enabled"] = change.kind == HandChangeKind::kEnable;
      break;
    case HandChangeKind::kRename:
      if (auto free = NameFree(state, kAdminKind, change.name); !free) return free;
      element.value["name"] = change.name;
      break;
    case HandChangeKind::kRelink: {
      const Element* domain = state.FindByName(kDomainKind, change.ldap_domain);
      const LdapDirectory* directory = domain != nullptr ? state.Directory(domain->key) : nullptr;
      // An unknown domain passes null down the chain, so it and an unknown user end in the same
      // message. A user that was found also proves that `domain` is not null.
      const LdapUser* user = directory != nullptr ? directory->FindUser(change.ldap_user) : nullptr;
      if (user == nullptr) {
        return Fail("no LDAP user \"" + change.ldap_user + "\" in the domain \"" +
                    change.ldap_domain + "\"");
      }
      element.value["ldap_user"] = Urls::StoredLdapUserRef(version, domain->key, user->unique_id);
      break;
    }
    case HandChangeKind::kDelete:
      state.Remove(kAdminKind, element.key);
      return {};
    case HandChangeKind::kRecreate: {
      // The value must be copied out before Remove, which ends the element it belongs to.
      Json value = element.value;
      state.Remove(kAdminKind, element.key);
      state.Add(kAdminKind, std::move(value));
      return {};
    }
    // A touch has no edit of its own; the call after the switch is its whole effect. A role rename
    // has already returned above.
    case HandChangeKind::kTouch:
    case HandChangeKind::kRenameRole:
      break;
  }
  state.Touch(element);
  return {};
}

// Each call counts as one request for all armed changes. One armed with "at" 3 goes from 3 to 2, 1
// and 0 and is returned by the third call; changes due together come back in the order they were
// armed.
std::vector<HandChange> HandChangeScript::TakeDue() {
  std::vector<HandChange> due;
  for (HandChange& change : armed_) {
    if (--change.remaining == 0) due.push_back(change);
  }
  // Done after the loop, since erasing inside it would invalidate the iteration. It also keeps a
  // fired change from being counted below zero.
  std::erase_if(armed_, [](const HandChange& change) { return change.remaining == 0; });
  return due;
}

Json HandChangeScript::ToJson() const {
  Json armed = Json::array();
  for (const HandChange& change : armed_) {
    Json json = change.ToJson();
    // Shown beside "at", so a reader can tell how far the countdown has come: "at" 3 with
    // "remaining" 1 means the next request triggers it.
    json["remaining"] = change.remaining;
    armed.push_back(std::move(json));
  }
  return {{"armed", std::move(armed)}, {"fired", fired_}};
}

}  // namespace vorn_simulator
