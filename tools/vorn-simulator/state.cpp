/*
 * Keeps elements in one ordered map per kind, and gives each domain element an LDAP directory
 * under the same key. Add creates the two together and Remove erases them together, which keeps
 * both maps in step. Add and Touch draw ETags from one rising serial, so every write can be told
 * from the one before. The directory lookups scan unit by unit and return the first match or null;
 * their pointers lead into vectors, so they must not be kept across an insertion or removal there.
 */
#include "state.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

namespace vorn_simulator {

bool IsValidLdapId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '~' || c == '-';
  });
}

// A '/' is not accepted, because it separates the parts of a sub-element kind's name and Remove
// relies on that when it matches by prefix.
bool IsValidKindName(std::string_view kind) {
  if (kind.empty() || kind.size() > 64) return false;
  return std::all_of(kind.begin(), kind.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

LdapUnit* LdapDirectory::FindUnit(std::string_view name) {
  for (auto& unit : units) {
    if (unit.name == name) return &unit;
  }
  return nullptr;
}

LdapUnit* LdapDirectory::FindUnitByKey(long long key) {
  for (auto& unit : units) {
    if (unit.key == key) return &unit;
  }
  return nullptr;
}

LdapGroup* LdapDirectory::FindGroup(std::string_view name) {
  for (auto& unit : units) {
    for (auto& group : unit.groups) {
      if (group.name == name) return &group;
    }
  }
  return nullptr;
}

LdapGroup* LdapDirectory::FindGroupByKey(long long key) {
  for (auto& unit : units) {
    for (auto& group : unit.groups) {
      if (group.key == key) return &group;
    }
  }
  return nullptr;
}

const LdapUser* LdapDirectory::FindUser(std::string_view name) const {
  for (const auto& unit : units) {
    for (const auto& user : unit.users) {
      if (user.name == name) return &user;
    }
  }
  return nullptr;
}

const LdapUser* LdapDirectory::FindUserById(std::string_view unique_id) const {
  for (const auto& unit : units) {
    for (const auto& user : unit.users) {
      if (user.unique_id == unique_id) return &user;
    }
  }
  return nullptr;
}

bool LdapDirectory::RemoveUser(std::string_view name) {
  bool removed = false;
  for (auto& unit : units) {
    removed |=
        std::erase_if(unit.users, [&](const LdapUser& user) { return user.name == name; }) > 0;
    // Runs for every unit, not just the one that held the user, since a group may list members by
    // name from any unit of the domain.
    for (auto& group : unit.groups) std::erase(group.members, std::string(name));
  }
  return removed;
}

bool LdapDirectory::RemoveGroup(std::string_view name) {
  for (auto& unit : units) {
    if (std::erase_if(unit.groups, [&](const LdapGroup& group) { return group.name == name; }) >
        0) {
      return true;
    }
  }
  return false;
}

State::State() {
  std::random_device random;
  etag_salt_ = random();
}

Element* State::Find(std::string_view kind, long long key) {
  auto found = kinds_.find(kind);
  if (found == kinds_.end()) return nullptr;
  auto element = found->second.elements.find(key);
  return element == found->second.elements.end() ? nullptr : &element->second;
}

const Element* State::Find(std::string_view kind, long long key) const {
  return const_cast<State*>(this)->Find(kind, key);
}

const Element* State::FindByName(std::string_view kind, std::string_view name) const {
  auto found = kinds_.find(kind);
  if (found == kinds_.end()) return nullptr;
  for (const auto& [key, element] : found->second.elements) {
    const auto member = element.value.find("name");
    if (member != element.value.end() && member->is_string() &&
        member->get_ref<const std::string&>() == name) {
      return &element;
    }
  }
  return nullptr;
}

Element& State::Add(std::string_view kind, Json value, std::optional<long long> key) {
  auto& store = kinds_[std::string(kind)];
  const long long chosen = key.value_or(store.next_key);
  // The counter moves past an explicit key and is never lowered: adding key 7 to a new kind sets
  // it to 8, so the next element without a key gets 8, and a removed key is not handed out again.
  store.next_key = std::max(store.next_key, chosen + 1);
  Element& element = store.elements[chosen];
  element.key = chosen;
  element.value = std::move(value);
  element.etag = NextEtag();
  // Indexing creates an empty directory, so Directory() finds one for a domain that has no units
  // yet.
  if (kind == kDomainKind) directories_[chosen];
  return element;
}

void State::Touch(Element& element) { element.etag = NextEtag(); }

bool State::Remove(std::string_view kind, long long key) {
  auto found = kinds_.find(kind);
  if (found == kinds_.end() || found->second.elements.erase(key) == 0) return false;
  // Sub-element kinds of this element go with it; their own sub-kinds share the prefix.
  const std::string prefix = std::string(kind) + "/" + std::to_string(key) + "/";
  // The closing slash of the prefix keeps key 1 apart from key 12: "host/1/" does not match
  // "host/12/interface".
  std::erase_if(kinds_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  if (kind == kDomainKind) directories_.erase(key);
  return true;
}

void State::DeclareKind(std::string_view kind) { kinds_[std::string(kind)]; }

LdapDirectory* State::Directory(long long domain_key) {
  auto found = directories_.find(domain_key);
  return found == directories_.end() ? nullptr : &found->second;
}

void State::RaiseEtagSerial(std::uint64_t at_least) {
  etag_serial_ = std::max(etag_serial_, at_least);
}

std::string State::NextEtag() {
  char text[40];
  // The quotes are part of the ETag. Salt 0x1a2b and serial 1 give "00001a2b000000000001"; the
  // zero padding keeps the length fixed until the serial outgrows twelve hex digits, and the
  // buffer has room even for all sixteen.
  std::snprintf(text, sizeof text, "\"%08x%012llx\"", etag_salt_,
                static_cast<unsigned long long>(++etag_serial_));
  return text;
}

}  // namespace vorn_simulator
