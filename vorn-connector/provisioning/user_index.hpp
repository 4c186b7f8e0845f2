#pragma once
// What the connector remembers of the administrators it has read: for every administrator record
// read (by its link, the element's href), its name and user id (the last segment of its LDAP
// user's URL; empty for an administrator made by hand); and, from the last listing, the listing
// entry of each name. Several administrators may carry one user id: all of them are kept.
//
// It only says where to look: a lookup confirms every entry it uses with a read of the management
// center in the same unit of work, so an entry that went stale (the administrator deleted or
// renamed) costs a longer read, never a wrong answer. The one change it cannot see by itself is an
// administrator relinked by hand to another user: a deletion reads the records of the links kept
// for its user id, and of every administrator not read since the last complete read, so the next
// complete read (a deleted-user pass) tells whether an administrator carries a user id that SCIM
// deleted meanwhile. Kept in memory only: after a restart the first complete read fills it again.
//
// Safe to use from several threads; its lock is held for the map operation alone, never across a
// request to the management center.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
  // User id and entry, in listing order, as a complete read found them; an empty user id for an
  // administrator made by hand.
  using Scanned = std::vector<std::pair<std::string, Entry>>;

  // A kept link whose record carried `user_id` when it was read (the first in listing order of a
  // complete read); none when no kept link carries it.
  std::optional<Entry> Find(std::string_view user_id) const;
  // Every kept link whose record carried `user_id`.
  std::set<std::string> LinksOf(std::string_view user_id) const;
  // Whether the record at `href` was read since the last complete read (or by it).
  bool Kept(std::string_view href) const;
  // Records what a read of the record at `href` found.
  void Keep(const std::string& href, const std::string& name, const std::string& user_id);
  // Forgets the record at `href`: deleted, or not there when read.
  void Forget(std::string_view href);

  // The entries that the last listing read (or a creation since) showed under `name`, letter case
  // aside, in listing order: none when none showed it; several when it showed the name more than
  // once, in several letter cases (then only the listing's order tells which one a lookup means).
  std::vector<std::map<std::string, std::string>> ListedUnder(std::string_view name) const;
  // Takes in a complete listing (each entry with its "name" and "href"): it replaces the entries
  // by name known before, and kept links it no longer holds are forgotten.
  void TakeListing(const std::vector<std::map<std::string, std::string>>& listing);
  // Records the entry of an administrator just created, as a listing would show it.
  void AddListed(const std::string& name, const std::string& href);
  // Forgets the listing entry at `href` of `name` (deleted); its name's other entries stay.
  void ForgetListed(std::string_view name, std::string_view href);

  // Takes in what a read of every administrator's record found, in listing order: it replaces
  // the kept links, and the index is complete from then on.
  void Refresh(const Scanned& scanned);
  // Whether a complete read has filled the index since the start.
  bool complete() const;
  // Whether a listing has been taken in since the start.
  bool HasListing() const;
  // How many links are kept.
  std::size_t size() const;

  // A user id whose administrator SCIM deleted.
  void NoteDeleted(const std::string& user_id);
  // A user id that SCIM gave an administrator again: carrying it is no hand change.
  void ForgetDeleted(const std::string& user_id);
  // Of a complete read (`scanned`), the entries that carry a user id SCIM deleted, in order; the
  // deleted user ids that none carries are forgotten.
  Scanned StillCarryingDeleted(const Scanned& scanned);

 private:
  struct Link {
    std::string name;
    std::string user_id;
    std::size_t order = 0;  // place in the complete read that kept it; later reads come after
  };

  mutable std::mutex mutex_;
  std::map<std::string, Link, std::less<>> links_;  // by href
  std::size_t next_order_ = 0;
  // Listing entries by name, letter case aside, in listing order.
  std::map<std::string, std::vector<std::map<std::string, std::string>>, NameOrder> listed_;
  std::set<std::string, std::less<>> deleted_;
  bool complete_ = false;
  bool listing_taken_ = false;
};

}  // namespace connector::provisioning
