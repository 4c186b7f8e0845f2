#pragma once
// The background loop's own report of itself: its Azure login and each finished reconciliation
// round. The loop writes it, the health route reads it; safe to use from any thread.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace connector::reconcile {

using SystemTime = std::chrono::system_clock::time_point;

// How long the loop waits before it presents a credential that Azure AD refused once more, unless
// the configuration changes: repeated wrong passwords can lock the account.
inline constexpr std::chrono::hours kRefusedAzureLoginWait{1};

class LoopStatus {
 public:
  // `on_azure_login`, when given, is told of every Azure login's outcome (true: logged in), on the
  // loop's thread; the metrics follow the login's state through it.
  explicit LoopStatus(std::function<void(bool logged_in)> on_azure_login = {})
      : on_azure_login_(std::move(on_azure_login)) {}

  struct Azure {
    bool finished = false;  // the loop's Azure login has run
    bool logged_in = false;
    std::string error;        // why the last login failed
    bool refused = false;     // Azure AD refused the credential: see kRefusedAzureLoginWait
    SystemTime attempted_at;  // when the last login ended
  };

  // One reconciliation round: a role pass and a deleted-user pass.
  struct Pass {
    SystemTime started_at;
    std::chrono::milliseconds duration{0};
    bool ok = true;
    int roles_written = 0;           // administrators whose roles were written
    int administrators_deleted = 0;  // administrators the deleted-user pass deleted
    std::string error;               // what ended the round's passes, when not ok
    std::vector<std::string> warnings;  // what an operator should look at, though nothing failed
  };

  void AzureLoginDone(const platform::Result<>& outcome);
  void PassFinished(Pass pass);
  Azure azure() const;
  std::optional<Pass> last_pass() const;

 private:
  const std::function<void(bool)> on_azure_login_;
  mutable std::mutex mutex_;
  Azure azure_;
  std::optional<Pass> last_pass_;
};

}  // namespace connector::reconcile
