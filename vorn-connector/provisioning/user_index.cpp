/*
 * Keeps in-memory maps, all guarded by one mutex, that answer where an administrator's record was
 * last seen. Single reads and deletions adjust the kept links through Keep and Forget, while
 * Refresh replaces them wholesale and TakeListing drops those absent from a new listing. The
 * listing entries by name are a separate map, so forgetting a link leaves its listing entry in
 * place, and the reverse. The deleted user ids outlive both replacements and shrink through
 * ForgetDeleted and StillCarryingDeleted.
 */
#include "provisioning/user_index.hpp"

#include <algorithm>

namespace connector::provisioning {

std::optional<UserIdIndex::Entry> UserIdIndex::Find(std::string_view user_id) const {
  // Administrators made by hand are kept with an empty user id, so an empty argument would
  // otherwise match one of them.
  if (user_id.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const Link* first = nullptr;
  std::string_view href;
  for (const auto& [link_href, link] : links_) {
    // The map iterates by href, so the lowest order has to be searched for: with href "a" at order
    // 2 and "b" at order 0, "b" wins.
    if (link.user_id != user_id || (first != nullptr && first->order <= link.order)) continue;
    first = &link;
    href = link_href;
  }
  if (first == nullptr) return std::nullopt;
  // The view points into a map key, so it is copied while the lock still holds.
  return Entry{std::string(href), first->name};
}

std::set<std::string> UserIdIndex::LinksOf(std::string_view user_id) const {
  std::set<std::string> hrefs;
  if (user_id.empty()) return hrefs;
  std::lock_guard lock(mutex_);
  for (const auto& [href, link] : links_) {
    if (link.user_id == user_id) hrefs.insert(href);
  }
  return hrefs;
}

bool UserIdIndex::Kept(std::string_view href) const {
  std::lock_guard lock(mutex_);
  return links_.find(href) != links_.end();
}

void UserIdIndex::Keep(const std::string& href, const std::string& name,
                       const std::string& user_id) {
  if (href.empty()) return;
  std::lock_guard lock(mutex_);
  // An href already kept retains its order, so a later read updates name and user id without
  // moving the link behind others; one forgotten and kept again goes last.
  const auto [at, added] = links_.try_emplace(href, Link{name, user_id, next_order_});
  if (added) {
    ++next_order_;
    return;
  }
  at->second.name = name;
  at->second.user_id = user_id;
}

void UserIdIndex::Forget(std::string_view href) {
  std::lock_guard lock(mutex_);
  if (const auto found = links_.find(href); found != links_.end()) links_.erase(found);
}

std::vector<std::map<std::string, std::string>> UserIdIndex::ListedUnder(
    std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = listed_.find(name);
  if (found == listed_.end()) return {};
  return found->second;
}

void UserIdIndex::TakeListing(const std::vector<std::map<std::string, std::string>>& listing) {
  // Built apart, so that the lock is held for the swap only.
  decltype(listed_) listed;
  std::set<std::string, std::less<>> hrefs;
  for (const auto& entry : listing) {
    const auto name = entry.find("name");
    const auto href = entry.find("href");
    // Collected even when the entry has no name, so that its kept link survives the erase below.
    if (href != entry.end()) hrefs.insert(href->second);
    if (name == entry.end() || href == entry.end()) continue;
    listed[name->second].push_back(entry);
  }
  std::lock_guard lock(mutex_);
  listed_.swap(listed);
  listing_taken_ = true;
  std::erase_if(links_, [&](const auto& link) { return !hrefs.contains(link.first); });
}

void UserIdIndex::AddListed(const std::string& name, const std::string& href) {
  std::lock_guard lock(mutex_);
  auto& entries = listed_[name];
  // The at() cannot throw, because entries without an href never get into the map.
  const bool known = std::any_of(entries.begin(), entries.end(),
                                 [&](const auto& entry) { return entry.at("href") == href; });
  if (!known) entries.push_back({{"name", name}, {"href", href}});
}

void UserIdIndex::ForgetListed(std::string_view name, std::string_view href) {
  std::lock_guard lock(mutex_);
  const auto found = listed_.find(name);
  if (found == listed_.end()) return;
  std::erase_if(found->second, [&](const auto& entry) {
    const auto at = entry.find("href");
    return at != entry.end() && at->second == href;
  });
  // The iterator is still valid here, as only the vector it points to has changed.
  if (found->second.empty()) listed_.erase(found);
}

void UserIdIndex::Refresh(const Scanned& scanned) {
  // Built apart, so that the lock is held for the swap only.
  decltype(links_) links;
  std::size_t order = 0;
  for (const auto& [user_id, entry] : scanned) {
    // A repeated href keeps its first entry and uses up no order: hrefs a, b, a give orders 0 and
    // 1, and the next new link gets 2.
    if (links.try_emplace(entry.href, Link{entry.name, user_id, order}).second) ++order;
  }
  std::lock_guard lock(mutex_);
  links_.swap(links);
  next_order_ = order;
  complete_ = true;
}

bool UserIdIndex::HasListing() const {
  std::lock_guard lock(mutex_);
  return listing_taken_;
}

bool UserIdIndex::complete() const {
  std::lock_guard lock(mutex_);
  return complete_;
}

std::size_t UserIdIndex::size() const {
  std::lock_guard lock(mutex_);
  return links_.size();
}

void UserIdIndex::NoteDeleted(const std::string& user_id) {
  if (user_id.empty()) return;
  std::lock_guard lock(mutex_);
  deleted_.insert(user_id);
}

void UserIdIndex::ForgetDeleted(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  deleted_.erase(user_id);
}

// Needs a complete read, since an id absent from it is dropped for good. With u1 and u2 deleted
// and two scanned administrators carrying u1, both entries are returned, u1 stays and u2 is
// forgotten.
UserIdIndex::Scanned UserIdIndex::StillCarryingDeleted(const Scanned& scanned) {
  Scanned carrying;
  std::lock_guard lock(mutex_);
  std::set<std::string, std::less<>> carried;
  for (const auto& [user_id, entry] : scanned) {
    if (!deleted_.contains(user_id)) continue;
    carrying.emplace_back(user_id, entry);
    carried.insert(user_id);
  }
  deleted_.swap(carried);
  return carrying;
}

}  // namespace connector::provisioning
