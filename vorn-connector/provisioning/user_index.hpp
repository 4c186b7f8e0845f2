#pragma once
// What the connector remembers of the administrators it has read: for the user id (the last
// segment of the LDAP user's URL) of every LDAP-backed administrator, that administrator's href
// and name; and, from the last listing, the listing entry of each name. It only says where to look:
// a lookup confirms every entry it uses with a read of the management center in the same unit of
// work, so an entry that went stale (the administrator deleted, renamed or relinked by hand) costs
// a scan of the listing, never a wrong answer. Kept in memory only: after a restart the first scan
// fills it again.
//
// Safe to use from several threads; its lock is held for the map operation alone, never across a
// request to the management center.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provisioning/names.hpp"

namespace connector::provisioning {

class UserIdIndex {
 public:
  struct Entry {
    std::string href;  // the administrator element
    std::string name;  // its name when it was read
    bool operator==(const Entry&) const = default;
  };
  // User id and entry, in listing order, as a scan found them.
  using Scanned = std::vector<std::pair<std::string, Entry>>;

  std::optional<Entry> Find(std::string_view user_id) const;
  // The entry that the last listing read (or a creation since) showed under `name`, letter case
  // aside; none when none showed it, or a listing showed it more than once, in any letter case
  // (then only the listing's order tells which one a lookup means).
  std::optional<std::map<std::string, std::string>> ListedUnder(std::string_view name) const;
  // Takes in a complete listing (each entry with its "name" and "href"): it replaces the entries
  // by name known before.
  void TakeListing(const std::vector<std::map<std::string, std::string>>& listing);
  // Records the entry of an administrator just created, as a listing would show it.
  void AddListed(const std::string& name, const std::string& href);
  // Records `entry` for `user_id` unless the id has an entry already: of two administrators of
  // one user, the first one found stays.
  void AddIfAbsent(const std::string& user_id, Entry entry);
  void Forget(std::string_view user_id);
  // Forgets the entries of the administrator named `name`, by user id and by name.
  void ForgetName(std::string_view name);
  // Takes in what a scan of the listing read, in listing order (the first administrator of a
  // user id wins). A `complete` scan read every administrator: its findings replace the index,
  // which is then complete. Otherwise they are added over what the index holds.
  void Refresh(const Scanned& scanned, bool complete);
  // Whether a complete scan has filled the index since the start.
  bool complete() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  // Listing entries by name, letter case aside; a name listed twice maps to nothing.
  std::map<std::string, std::optional<std::map<std::string, std::string>>, NameOrder> listed_;
  bool complete_ = false;
};

}  // namespace connector::provisioning
