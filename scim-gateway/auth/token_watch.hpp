#pragma once
// What the gateway knows of the bearer tokens its clients present, so that operators learn of an
// expiry before the SCIM client does: an expired token fails every call, and Azure AD then puts
// the provisioning job in quarantine. Every token's subject is the product name, so tokens are told
// apart by their id ("jti").
//
// Only tokens presented within kWindow count, and at most `max_tokens` are kept (the least
// recently presented go first), so memory stays bounded whatever clients send; only tokens whose
// signature held are ever told to the watch.
//
// A token refused because it expired keeps the state in error until a token that expires later
// has been admitted since: then the SCIM client has the new one. An expired token that a later
// one has replaced no longer counts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log.hpp"

namespace gateway::auth {

class TokenWatch {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // The tokens that count: those presented within this long.
  static constexpr std::chrono::hours kWindow{24 * 7};
  // A warning this long before the earliest expiry of the tokens that count.
  static constexpr std::chrono::hours kWarnBefore{24 * 30};
  // The warning (or error) in the log at most once within this long, and at once when the state
  // becomes worse.
  static constexpr std::chrono::hours kLogEvery{24};

  enum class State { kNoToken, kOk, kWarning, kError };
  struct Report {
    State state = State::kNoToken;
    std::optional<std::int64_t> earliest_expiry;  // seconds since the epoch; none without tokens
    std::string expires_at;                       // the same in RFC 3339, UTC; "" without tokens
    // What an operator should know and do, for the health answers and the log; "" unless the
    // state is kWarning or kError. It names no token id and no administrator.
    std::string detail;
  };
  // Told the earliest expiry (none when no token counts) whenever the watch looks at its tokens,
  // under the watch's lock: it must be quick and must not call the watch.
  using ExpiryObserver = std::function<void(std::optional<std::int64_t> earliest_expiry)>;

  explicit TokenWatch(platform::log::Logger& logger, ExpiryObserver observer = {},
                      std::size_t max_tokens = 1000);

  // The token `jti`, which expires at `expiry` (seconds since the epoch), was admitted at `now`.
  // Logs the warning or error when one is due.
  void Admitted(std::string_view jti, std::int64_t expiry, TimePoint now);
  // The token `jti`, signed by this gateway, was refused at `now` because it expired at `expiry`.
  // Logs the error when one is due.
  void RefusedExpired(std::string_view jti, std::int64_t expiry, TimePoint now);
  // What the tokens that count at `now` say. Logs nothing (the health routes call it).
  Report Check(TimePoint now);

  static std::string_view StateName(State state);

 private:
  struct Seen {
    std::int64_t expiry = 0;
    TimePoint last_presented;
    bool refused_expired = false;  // refused for its expiry, and not replaced since
  };

  // Forgets the tokens not presented within kWindow of `now`.
  void Forget(TimePoint now);
  // The entry of `jti`, made when new (room made first).
  Seen& Entry(std::string_view jti);
  // Admitted or RefusedExpired.
  void Presented(std::string_view jti, std::int64_t expiry, TimePoint now, bool refused_expired);
  Report Evaluate(TimePoint now) const;
  // Evaluates, tells the observer and gives the report with whether it is to be logged.
  std::pair<Report, bool> Looked(TimePoint now, bool may_log);
  void Log(const Report& report) const;

  platform::log::Logger& logger_;
  const ExpiryObserver observer_;
  const std::size_t max_tokens_;
  std::mutex mutex_;
  std::map<std::string, Seen, std::less<>> seen_;
  std::optional<TimePoint> last_logged_;
  State last_logged_state_ = State::kNoToken;
};

}  // namespace gateway::auth
