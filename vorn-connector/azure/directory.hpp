#pragma once
// What the reconciliation reads of Azure AD. AzureCLI reads it through the `az` program; tests may
// give another directory.
//
// A read is complete or it is an error that names the read: a partial answer never stands for the
// whole directory.
#include <set>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace connector::azure {

// A principal assigned to the application: a user, a group, or another service principal.
struct AssignedPrincipal {
  std::string id;
  std::string type;  // Graph's principalType: "User", "Group", "ServicePrincipal"
};

class Directory {
 public:
  virtual ~Directory() = default;

  // Logs in to Azure AD (before the first pass). An error of kind kRefused means Azure AD
  // refused the credential: presenting it again soon risks locking the account.
  virtual platform::Result<> Login() = 0;
  // What the next Login presents, as a digest that changes whenever the credential does; never
  // the secret itself. A refused credential is tried again early only when this has changed.
  virtual std::string LoginCredential() const = 0;
  // The principals assigned to the application whose service principal has the display name
  // `app_name` (exactly one must have it: none or several is an error naming the count).
  virtual platform::Result<std::vector<AssignedPrincipal>> GetAppAssignedUsers(
      const std::string& app_name) = 0;
  // The mail nicknames of the users among `principals`, and of every user that is a member of an
  // assigned group, nested groups included. Other principal types count for nobody.
  virtual platform::Result<std::set<std::string>> GetAssignedUsersNames(
      const std::vector<AssignedPrincipal>& principals) = 0;
  // Those of `candidates` that are the mail nickname of a user of the directory, letter case aside.
  virtual platform::Result<std::set<std::string>> FindDirectoryUsers(
      const std::vector<std::string>& candidates) = 0;
};

}  // namespace connector::azure
