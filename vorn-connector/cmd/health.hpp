#pragma once
// What operators and the gateway learn of the connector's state: GET /api/v1/health.
//
// LoopStatus is written by the background loop (its Azure login, each finished reconciliation
// round) and read by the health route; RunAction owns one and hands it to both. The management
// center and its LDAP domain are checked by the route itself, at most every HEALTH_CHECK_SECONDS
// seconds, in one unit of work that logs in, reads the entry points, the domain and its unit
// "AADDC Users", and logs out: nothing is written.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/router.hpp"

namespace cmd {

using SystemTime = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string Rfc3339(SystemTime time);

// The background loop's own report of itself. Safe to use from any thread.
class LoopStatus {
 public:
  struct Azure {
    bool finished = false;  // the loop's Azure login has run
    bool logged_in = false;
    std::string error;  // why the login failed
  };

  // One reconciliation round: a role pass and a deleted-user pass.
  struct Pass {
    SystemTime started_at;
    std::chrono::milliseconds duration{0};
    bool ok = true;
    int roles_written = 0;           // administrators whose roles were written
    int administrators_deleted = 0;  // administrators the deleted-user pass deleted
    std::string error;               // what ended the round's passes, when not ok
  };

  void AzureLoginDone(const platform::Result<>& outcome);
  void PassFinished(Pass pass);
  Azure azure() const;
  std::optional<Pass> last_pass() const;

 private:
  mutable std::mutex mutex_;
  Azure azure_;
  std::optional<Pass> last_pass_;
};

// How far a login to the management center got.
enum class LoginStage {
  kUnreachable,    // the login request got no answer (or could not be made)
  kRefused,        // answered, but no session was opened
  kNoEntryPoints,  // logged in, the entry points could not be read
  kDone,
};

// The stage that a failed VornInstance().Login() reached, from its error.
LoginStage StageOfLoginFailure(const platform::Error& error);

// One check of the management center and the configured LDAP domain.
struct CenterCheck {
  SystemTime checked_at;
  bool reachable = false;
  bool login_accepted = false;
  bool entry_points_read = false;
  std::string error;  // the management-center part's failure
  bool logged_out = false;
  bool domain_found = false;
  bool users_unit_found = false;
  std::string ldap_error;

  bool center_ok() const { return entry_points_read && logged_out && error.empty(); }
  bool ldap_ok() const { return domain_found && users_unit_found && ldap_error.empty(); }
};

// Runs the check in one unit of work on VornInstance() (it waits for the session lock).
CenterCheck CheckManagementCenter();

// The health route's state: the loop's report and the cached check.
class Health {
 public:
  explicit Health(std::shared_ptr<const LoopStatus> loop) : loop_(std::move(loop)) {}

  // The answer: 200 when the management-center part is healthy, 503 otherwise, and the body.
  // Checks again when the last check is HEALTH_CHECK_SECONDS old or older.
  std::pair<int, platform::json::Json> Report();
  void Serve(platform::http::Response& w, platform::http::Request& r);

 private:
  CenterCheck CurrentCheck();

  std::shared_ptr<const LoopStatus> loop_;
  // Held while a check runs, so that requests arriving meanwhile take its result.
  std::mutex check_mutex_;
  std::optional<CenterCheck> cached_;
  std::chrono::steady_clock::time_point cached_at_;
};

// The route of GET /api/v1/health. Not one of the published entry points.
inline constexpr char kHealthPath[] = "/api/v1/health";
void AddHealthRoute(platform::http::Router& router, std::shared_ptr<Health> health);

}  // namespace cmd
