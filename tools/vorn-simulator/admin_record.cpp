/*
 * Turns the JSON body of an administrator request into a stored record, and a stored record back
 * into the JSON a client reads. One table of fields drives the way in: NormalizeAdmin walks it in
 * order, picks the client's value, the current value or a default for each entry, and sends client
 * values through Checked, which hands lists, references and permissions to their own helpers. The
 * first failed check ends the walk with its error, so no half-checked record comes back. On the
 * way out RenderAdmin passes stored references through Urls::RenderRef. Nothing is kept between
 * calls.
 */
#include "admin_record.hpp"

#include <algorithm>
#include <map>
#include <string>

namespace vorn_simulator {
namespace {

using platform::Fail;
using platform::Result;

// kRef is text that also goes through Urls::StoreRef; kServerFlag and kServerInt mark members that
// NormalizeAdmin does not read from a body.
enum class Type { kText, kRef, kFlag, kTextList, kAny, kPermissions, kServerFlag, kServerInt };

struct Field {
  std::string_view name;
  Type type;
  // Read by DefaultValue for the two flag types only; it has no effect on other types.
  bool default_flag = false;
};

// The members of an administrator element in the order the management center writes them;
// "key" is rendered after "is_user_locked".
constexpr Field kFields[] = {
    {"name", Type::kText},
    {"enabled", Type::kFlag, true},
    {"allow_sudo", Type::kFlag},
    {"console_superuser", Type::kFlag},
    {"allowed_to_login_in_shared", Type::kFlag, true},
    {"engine_target", Type::kTextList},
    {"local_admin", Type::kFlag},
    {"superuser", Type::kFlag},
    {"can_use_api", Type::kFlag},
    {"comment", Type::kAny},
    {"auth_method", Type::kRef},
    {"ldap_user", Type::kRef},
    {"is_user_locked", Type::kFlag},
    // Kept and written back by clients that edit the record as read; the connector names no
    // field for it.
    {"must_change_password", Type::kFlag},
    {"permissions", Type::kPermissions},
    {"read_only", Type::kServerFlag},
    {"system", Type::kServerFlag},
    {"system_key", Type::kServerInt},
};

Json EmptyPermissions() { return Json::object({{"permission", Json::array()}}); }

// Serves both a member missing on creation and one sent as null, so the two end up with the same
// stored value.
Json DefaultValue(const Field& field) {
  switch (field.type) {
    case Type::kText:
    case Type::kRef:
      return "";
    case Type::kFlag:
    case Type::kServerFlag:
      return field.default_flag;
    case Type::kTextList:
      return Json::array();
    case Type::kAny:
      return nullptr;
    case Type::kPermissions:
      return EmptyPermissions();
    case Type::kServerInt:
      return 0;
  }
  return nullptr;
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// One item that is not text refuses the whole list. `refs` is true for "granted_elements", whose
// items are rewritten as references, and false for "engine_target", whose items are kept as sent.
Result<Json> TextList(const Json& value, std::string_view name, std::string_view version,
                      bool refs) {
  if (!value.is_array()) return Fail(Quoted(name) + " must be a list of texts");
  Json list = Json::array();
  for (const auto& item : value) {
    if (!item.is_string()) return Fail(Quoted(name) + " must be a list of texts");
    list.push_back(refs ? Urls::StoreRef(item.get_ref<const std::string&>(), version)
                        : item.get<std::string>());
  }
  return list;
}

// A reference member of a permission: text (null or missing reads as "").
Result<Json> RefMember(const Json& permission, std::string_view name, std::string_view version) {
  const auto member = permission.find(name);
  if (member == permission.end() || member->is_null()) return Json("");
  if (!member->is_string()) return Fail(Quoted(name) + " must be text");
  return Json(Urls::StoreRef(member->get_ref<const std::string&>(), version));
}

// Builds a new object from three known members, so anything else the client put in a permission is
// dropped. The members are checked in turn and the first bad one decides the error.
Result<Json> Permission(const Json& value, std::string_view version) {
  if (!value.is_object()) return Fail("\"permissions\" must hold lists of permission objects");
  auto domain = RefMember(value, "granted_domain_ref", version);
  if (!domain) return std::unexpected(domain.error());
  Json elements = nullptr;  // a missing list stays null, as the client wrote it
  if (const auto member = value.find("granted_elements");
      member != value.end() && !member->is_null()) {
    auto list = TextList(*member, "granted_elements", version, true);
    if (!list) return std::unexpected(list.error());
    elements = std::move(*list);
  }
  auto role = RefMember(value, "role_ref", version);
  if (!role) return std::unexpected(role.error());
  return Json::object({{"granted_domain_ref", std::move(*domain)},
                       {"granted_elements", std::move(elements)},
                       {"role_ref", std::move(*role)}});
}

// A map from text to lists of permissions, stored with its keys in sorted order and always with
// the list "permission".
Result<Json> Permissions(const Json& value, std::string_view version) {
  if (!value.is_object()) return Fail("\"permissions\" must be an object of permission lists");
  // Seeding the map guarantees the "permission" list even when the client sends none; a list the
  // client does send under that name replaces the seed below.
  std::map<std::string, Json> sorted{{"permission", Json::array()}};
  for (const auto& [name, list] : value.items()) {
    Json stored = Json::array();
    if (!list.is_null()) {
      if (!list.is_array()) return Fail("\"permissions\" must hold lists of permission objects");
      for (const auto& item : list) {
        auto permission = Permission(item, version);
        if (!permission) return std::unexpected(permission.error());
        stored.push_back(std::move(*permission));
      }
    }
    // A null list is stored as an empty one: {"b": [], "a": null} becomes "a", "b" and
    // "permission", each with an empty list.
    sorted[name] = std::move(stored);
  }
  Json permissions = Json::object();
  for (auto& [name, list] : sorted) permissions[name] = std::move(list);
  return permissions;
}

// Null must be handled before this call, since a null value fails the text, flag and list checks.
Result<Json> Checked(const Field& field, const Json& value, std::string_view version) {
  switch (field.type) {
    case Type::kText:
    case Type::kRef:
      if (!value.is_string()) return Fail(Quoted(field.name) + " must be text");
      return field.type == Type::kRef
                 ? Json(Urls::StoreRef(value.get_ref<const std::string&>(), version))
                 : value;
    case Type::kFlag:
      if (!value.is_boolean()) return Fail(Quoted(field.name) + " must be true or false");
      return value;
    case Type::kTextList:
      return TextList(value, field.name, version, false);
    case Type::kAny:
      return value;
    case Type::kPermissions:
      return Permissions(value, version);
    case Type::kServerFlag:
    case Type::kServerInt:
      break;
  }
  // NormalizeAdmin treats server-owned members as absent, so it does not get here; a new caller
  // that passes one gets an error instead of a stored value.
  return Fail("internal: " + Quoted(field.name) + " is not writable");
}

// Needs a text value, because get_ref throws on another type; NormalizeAdmin calls it after
// Checked.
Result<> CheckName(const Json& name) {
  const auto& text = name.get_ref<const std::string&>();
  if (text.empty()) return Fail("\"name\" must not be empty");
  if (text.size() > 255) return Fail("\"name\" must not be longer than 255 characters");
  // Without the cast, a signed char would make UTF-8 bytes negative (0xC3 is -61), and names with
  // accented letters would be refused as control characters.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Fail("\"name\" must not hold control characters");
  }
  return {};
}

Json RenderPermissions(const Json& stored, const Urls& urls) {
  // Works on a copy, so the stored references keep their form.
  Json permissions = stored;
  for (auto& entry : permissions.items()) {
    for (auto& permission : entry.value()) {
      // Both members are text in the stored form, because RefMember turns null or missing into "".
      for (const char* ref : {"granted_domain_ref", "role_ref"}) {
        permission[ref] = urls.RenderRef(permission[ref].get<std::string>());
      }
      if (permission["granted_elements"].is_array()) {
        for (auto& item : permission["granted_elements"]) {
          item = urls.RenderRef(item.get<std::string>());
        }
      }
    }
  }
  return permissions;
}

}  // namespace

Result<Json> NormalizeAdmin(const Json& body, const Json* current, std::string_view version) {
  if (!body.is_object()) return Fail("the body must be a JSON object");
  Json stored = Json::object();
  for (const Field& field : kFields) {
    const bool server_owned = field.type == Type::kServerFlag || field.type == Type::kServerInt;
    // Pointing at end() sends server-owned members down the same path as missing ones, whatever
    // the body holds for them.
    const auto member = server_owned ? body.end() : body.find(field.name);
    // A null name counts as missing instead of being reset: an update keeps the old name, and a
    // creation fails.
    if (member == body.end() || (member->is_null() && field.name == "name")) {
      if (current != nullptr) {
        // `current` must hold every member of the table, since operator[] on a const Json cannot
        // add one.
        stored[field.name] = (*current)[field.name];
      } else if (field.name == "name") {
        return Fail("\"name\" is required");
      } else {
        stored[field.name] = DefaultValue(field);
      }
      continue;
    }
    if (member->is_null()) {
      stored[field.name] = DefaultValue(field);
      continue;
    }
    auto value = Checked(field, *member, version);
    if (!value) return std::unexpected(value.error());
    if (field.name == "name") {
      if (auto named = CheckName(*value); !named) return std::unexpected(named.error());
    }
    stored[field.name] = std::move(*value);
  }
  return stored;
}

Json RenderAdmin(const Element& element, const Urls& urls) {
  Json rendered = Json::object();
  const std::string self = urls.Element(kAdminKind, element.key);
  for (const auto& [name, value] : element.value.items()) {
    if (name == "auth_method" || name == "ldap_user") {
      rendered[name] = urls.RenderRef(value.get<std::string>());
    } else if (name == "permissions") {
      rendered[name] = RenderPermissions(value, urls);
    } else {
      rendered[name] = value;
    }
    // The key is not part of the stored value, so it is slotted in while the members are copied,
    // right after the one that precedes it.
    if (name == "is_user_locked") rendered["key"] = element.key;
  }
  rendered["link"] = Json::array({
      {{"rel", "self"}, {"href", self}, {"type", kAdminKind}},
      {{"rel", "enable_disable"}, {"href", self + "/enable_disable"}},
  });
  return rendered;
}

}  // namespace vorn_simulator
