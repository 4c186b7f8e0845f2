#pragma once
// Hand changes scripted through the control surface: the edits an operator (or another tool) makes
// in the management center between two requests of a client. Each fires just before the k-th API
// request counted from the moment it was armed, changes the state as the management center's own
// edit would (the element gets a fresh ETag; a deleted one is gone; a re-created one has a new key
// and ETag), and then that request is served. A test runs a unit of work once undisturbed, counts
// its requests in the journal, and arms a change before each of them in turn. The JSON form is
// described in sim_control.hpp.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "state.hpp"

namespace vorn_simulator {

enum class HandChangeKind {
  kDisable,     // the administrator's "enabled" set to false
  kEnable,      // ... to true
  kRename,      // the administrator takes the name `name`
  kRelink,      // the administrator is pointed at another LDAP user
  kDelete,      // the administrator is deleted
  kRecreate,    // deleted and made again under the same name, with the same members
  kTouch,       // saved unchanged: only its ETag changes
  kRenameRole,  // the role takes the name `name`, and a new role takes its old name
};

struct HandChange {
  HandChangeKind kind = HandChangeKind::kTouch;
  long long at = 1;         // fires before the at-th API request after it was armed
  long long remaining = 1;  // requests still to come before it fires, this one included
  std::string admin;        // the administrator's name (every kind but kRenameRole)
  std::string role;         // kRenameRole: the role's name
  std::string name;         // kRename, kRenameRole: the new name
  std::string ldap_domain;  // kRelink: the LDAP user, by domain and name
  std::string ldap_user;

  Json ToJson() const;
};

platform::Result<HandChange> ParseHandChange(const Json& body);

// Makes the change in `state`. An error says why it could not be made (an administrator or role
// that is not there, a name that is taken); the state is then as it was.
platform::Result<> ApplyHandChange(State& state, const HandChange& change,
                                   std::string_view version);

// The armed changes, and a record of each one that fired.
class HandChangeScript {
 public:
  void Arm(HandChange change) { armed_.push_back(std::move(change)); }
  // Counts one API request: the changes due before it, in the order they were armed, taken out
  // of the script.
  std::vector<HandChange> TakeDue();
  void Fired(Json record) { fired_.push_back(std::move(record)); }
  void Clear() {
    armed_.clear();
    fired_.clear();
  }
  Json ToJson() const;  // {"armed": [...], "fired": [...]}

 private:
  std::vector<HandChange> armed_;
  std::vector<Json> fired_;
};

}  // namespace vorn_simulator
