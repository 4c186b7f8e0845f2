#pragma once
// What operators and the gateway learn of the connector's state: GET /api/v1/health.
//
// The background loop's report (LoopStatus) is read as it stands: a failed Azure login shows in
// the "azure" part (why, whether Azure AD refused the credential, when it is tried again) and
// leaves the status as it is, since the API serves without Azure. The management center and its
// LDAP domain are checked by the route itself, at most every HEALTH_CHECK_SECONDS seconds and
// one check at a time, in one session that logs in, reads the entry points, the domain and its
// unit "AADDC Users", and logs out: nothing is written. The full report goes only to signed
// requests (the gateway's); an unsigned one learns {"status": ...} alone.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/config.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "provisioning/provisioning.hpp"
#include "reconcile/loop_status.hpp"

namespace connector::api {

using reconcile::LoopStatus;
using reconcile::SystemTime;

// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string Rfc3339(SystemTime time);

// How far a login to the management center got.
enum class LoginStage {
  kUnreachable,    // the login request got no answer (or could not be made)
  kRefused,        // answered, but no session was opened
  kNoEntryPoints,  // logged in, the entry points could not be read
  kDone,
};

// The stage that a failed vornlib login reached, from its error.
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

// Runs the check in one session (it waits for its turn like any request).
CenterCheck CheckManagementCenter(provisioning::Provisioning& provisioning,
                                  const platform::ConfigStore& config);

// The health route's state: the loop's report and the cached check.
class Health {
 public:
  // All must outlive the health route.
  Health(const LoopStatus& loop, provisioning::Provisioning& provisioning,
         const platform::ConfigStore& config)
      : loop_(loop), provisioning_(provisioning), config_(config) {}

  // The answer: 200 when the management-center part is healthy, 503 otherwise (whatever the
  // Azure login's state), and the body.
  // Checks again when the last check is HEALTH_CHECK_SECONDS old or older; while a check runs,
  // other callers get the last answer at once.
  std::pair<int, platform::json::Json> Report();
  // The full report to a signed request, the status alone to any other.
  void Serve(platform::http::Response& w, platform::http::Request& r);

 private:
  CenterCheck CurrentCheck();

  const LoopStatus& loop_;
  provisioning::Provisioning& provisioning_;
  const platform::ConfigStore& config_;
  // Held while a check runs: one at a time.
  std::mutex check_mutex_;
  // Guards the last answer, which callers read while a check runs.
  std::mutex cached_mutex_;
  std::optional<CenterCheck> cached_;
  std::chrono::steady_clock::time_point cached_at_;
};

// The route of GET /api/v1/health. Not one of the published entry points.
inline constexpr char kHealthPath[] = "/api/v1/health";

}  // namespace connector::api
