#include "provisioning/user_index.hpp"

namespace connector::provisioning {

std::optional<UserIdIndex::Entry> UserIdIndex::Find(std::string_view user_id) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(user_id);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::map<std::string, std::string>> UserIdIndex::ListedUnder(
    std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = listed_.find(name);
  if (found == listed_.end()) return std::nullopt;
  return found->second;
}

void UserIdIndex::TakeListing(const std::vector<std::map<std::string, std::string>>& listing) {
  // Built apart, so that the lock is held for the swap only.
  decltype(listed_) listed;
  for (const auto& entry : listing) {
    const auto name = entry.find("name");
    const auto href = entry.find("href");
    if (name == entry.end() || href == entry.end()) continue;
    const auto [at, added] = listed.try_emplace(name->second, entry);
    if (!added) at->second.reset();
  }
  std::lock_guard lock(mutex_);
  listed_.swap(listed);
}

void UserIdIndex::AddListed(const std::string& name, const std::string& href) {
  std::lock_guard lock(mutex_);
  listed_.try_emplace(name, std::map<std::string, std::string>{{"name", name}, {"href", href}});
}

void UserIdIndex::AddIfAbsent(const std::string& user_id, Entry entry) {
  if (user_id.empty()) return;
  std::lock_guard lock(mutex_);
  entries_.try_emplace(user_id, std::move(entry));
}

void UserIdIndex::Forget(std::string_view user_id) {
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(user_id); found != entries_.end()) entries_.erase(found);
}

void UserIdIndex::ForgetName(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) { return item.second.name == name; });
  if (const auto found = listed_.find(name); found != listed_.end()) listed_.erase(found);
}

void UserIdIndex::Refresh(const Scanned& scanned, bool complete) {
  // Built apart, so that the lock is held for the swap or the merge only.
  std::map<std::string, Entry, std::less<>> found;
  for (const auto& [user_id, entry] : scanned) {
    if (!user_id.empty()) found.try_emplace(user_id, entry);
  }
  std::lock_guard lock(mutex_);
  if (complete) {
    entries_.swap(found);
    complete_ = true;
    return;
  }
  for (auto& [user_id, entry] : found) entries_.insert_or_assign(user_id, std::move(entry));
}

bool UserIdIndex::complete() const {
  std::lock_guard lock(mutex_);
  return complete_;
}

std::size_t UserIdIndex::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace connector::provisioning
