/*
 * Tracks recently presented tokens by id and derives one health state from their expiry times.
 * Admitted and RefusedExpired both go through Presented, which drops stale entries, updates the
 * token's entry and has Looked evaluate the whole set, tell the observer and decide on logging.
 * Check takes the same evaluation without recording a token or logging. The entries and the
 * logging state are guarded by mutex_, which Presented and Check take; the private helpers that
 * touch them expect it to be held.
 */
#include "auth/token_watch.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <iterator>
#include <utility>

namespace gateway::auth {
namespace {

constexpr std::int64_t kSecondsPerDay = std::int64_t{24} * 60 * 60;

std::int64_t Seconds(TokenWatch::TimePoint time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// RFC 3339 in UTC, as the health answers and the log give times.
std::string UtcText(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  // gmtime_r fills this local value, where gmtime would share a static one between threads.
  std::tm utc{};
  gmtime_r(&time, &utc);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text.data(), length);
}

std::string InDays(std::int64_t seconds) {
  // The division rounds down: 47 hours gives "in 1 day", and anything under 24 hours "within a
  // day".
  const std::int64_t days = seconds / kSecondsPerDay;
  if (days == 0) return "within a day";
  return "in " + std::to_string(days) + (days == 1 ? " day" : " days");
}

constexpr std::string_view kWhatToDo =
    "issue a new token (POST /scim/v2/token) and enter it in the SCIM client; the old one stays "
    "valid until it expires";

}  // namespace

// At least one token is kept: with a limit of 0, Entry would try to erase from an empty map.
TokenWatch::TokenWatch(platform::log::Logger& logger, ExpiryObserver observer,
                       std::size_t max_tokens)
    : logger_(logger),
      observer_(std::move(observer)),
      max_tokens_(std::max<std::size_t>(max_tokens, 1)) {}

std::string_view TokenWatch::StateName(State state) {
  switch (state) {
    case State::kNoToken:
      return "no_token";
    case State::kOk:
      return "ok";
    case State::kWarning:
      return "warning";
    case State::kError:
      return "error";
  }
  // Reached only for a value outside the enumerators, which is reported as the worst state.
  return "error";
}

void TokenWatch::Forget(TimePoint now) {
  // A token presented exactly kWindow ago still counts.
  std::erase_if(seen_,
                [&](const auto& entry) { return entry.second.last_presented < now - kWindow; });
}

TokenWatch::Seen& TokenWatch::Entry(std::string_view jti) {
  if (auto found = seen_.find(jti); found != seen_.end()) return found->second;
  if (seen_.size() >= max_tokens_) {
    // The least recently presented goes, a token in error only when every one is.
    auto oldest = seen_.end();
    // Pairs compare the flag first and false sorts before true, so an admitted token seen a minute
    // ago goes before a refused one seen days ago. The end() test comes first because oldest can't
    // be dereferenced until an entry has been chosen.
    for (auto entry = seen_.begin(); entry != seen_.end(); ++entry) {
      const bool better =
          oldest == seen_.end() ||
          std::pair(entry->second.refused_expired, entry->second.last_presented) <
              std::pair(oldest->second.refused_expired, oldest->second.last_presented);
      if (better) oldest = entry;
    }
    seen_.erase(oldest);
  }
  // Map nodes don't move, so the reference stays valid while other entries are inserted or erased.
  return seen_.emplace(std::string(jti), Seen{}).first->second;
}

void TokenWatch::Admitted(std::string_view jti, std::int64_t expiry, TimePoint now) {
  Presented(jti, expiry, now, /*refused_expired=*/false);
}

void TokenWatch::RefusedExpired(std::string_view jti, std::int64_t expiry, TimePoint now) {
  Presented(jti, expiry, now, /*refused_expired=*/true);
}

void TokenWatch::Presented(std::string_view jti, std::int64_t expiry, TimePoint now,
                           bool refused_expired) {
  // Declared outside the locked block so that the log is written after the lock is released and
  // doesn't hold up other requests.
  std::pair<Report, bool> looked;
  {
    const std::lock_guard lock(mutex_);
    // Stale entries go first, so that they don't make Entry evict a token that still counts.
    Forget(now);
    Seen& seen = Entry(jti);
    seen.expiry = expiry;
    seen.last_presented = now;
    seen.refused_expired = refused_expired;
    if (!refused_expired) {
      // The client now holds a token that lasts longer than the expired ones: they are replaced.
      const std::int64_t current = Seconds(now);
      // At time 1000, admitting a token that expires at 2000 removes one that expired at 900 and
      // keeps one that expires at 1500. The entry just updated survives, since its expiry isn't
      // below itself, so `seen` stays valid.
      std::erase_if(seen_, [&](const auto& entry) {
        return entry.second.expiry < current && entry.second.expiry < expiry;
      });
    }
    looked = Looked(now, true);
  }
  if (looked.second) Log(looked.first);
}

TokenWatch::Report TokenWatch::Check(TimePoint now) {
  const std::lock_guard lock(mutex_);
  // Tokens also age out here, so the state can change between two health checks although no token
  // was presented.
  Forget(now);
  return Looked(now, false).first;
}

std::pair<TokenWatch::Report, bool> TokenWatch::Looked(TimePoint now, bool may_log) {
  Report report = Evaluate(now);
  if (observer_) observer_(report.earliest_expiry);
  const bool worth_logging = report.state == State::kWarning || report.state == State::kError;
  // The comparison relies on the enumerators being declared from best to worst. After a logged
  // warning an error is due at once; after a logged error, a warning waits until kLogEvery has
  // passed.
  const bool due =
      !last_logged_ || report.state > last_logged_state_ || now - *last_logged_ >= kLogEvery;
  if (!may_log || !worth_logging || !due) return {std::move(report), false};
  // Updated only when an entry will be logged, and under the lock: a health check doesn't postpone
  // the next entry, and two simultaneous requests don't both log it.
  last_logged_ = now;
  last_logged_state_ = report.state;
  return {std::move(report), true};
}

TokenWatch::Report TokenWatch::Evaluate(TimePoint now) const {
  Report report;
  if (seen_.empty()) return report;
  const std::int64_t current = Seconds(now);
  std::int64_t earliest = seen_.begin()->second.expiry;
  std::optional<std::int64_t> refused;  // the expiry of a refused token, the latest one
  for (const auto& [jti, seen] : seen_) {
    earliest = std::min(earliest, seen.expiry);
    // value_or supplies the token's own expiry for the first refused one, so max then keeps the
    // latest.
    if (seen.refused_expired) refused = std::max(refused.value_or(seen.expiry), seen.expiry);
  }
  report.earliest_expiry = earliest;
  report.expires_at = UtcText(earliest);
  // A refusal outranks the time comparisons below, because it shows that a client is still using
  // the expired token.
  if (refused) {
    report.state = State::kError;
    report.detail = "a bearer token that expired at " + UtcText(*refused) +
                    " is still presented and refused: " + std::string(kWhatToDo);
  } else if (current > earliest) {
    // Reached when no kept token is marked refused but the earliest expiry has passed, as when a
    // token was admitted an hour before it expired and hasn't been presented since.
    report.state = State::kError;
    report.detail = "a bearer token presented in the last 7 days expired at " + UtcText(earliest) +
                    ": " + std::string(kWhatToDo);
  } else if (earliest - current <=
             std::chrono::duration_cast<std::chrono::seconds>(kWarnBefore).count()) {
    // The difference can't be negative here, since the branch above took expired tokens. Exactly
    // 30 days left already warns; one second more is kOk.
    report.state = State::kWarning;
    report.detail = "a bearer token presented in the last 7 days expires at " + UtcText(earliest) +
                    ", " + InDays(earliest - current) + ": " + std::string(kWhatToDo);
  } else {
    report.state = State::kOk;
  }
  return report;
}

void TokenWatch::Log(const Report& report) const {
  auto entry = logger_.WithFields(
      {{"token_state", std::string(StateName(report.state))}, {"token_expiry", report.expires_at}});
  // Looked lets only kWarning and kError through to the log, so the else branch stands for a
  // warning.
  if (report.state == State::kError) {
    entry.Error("Bearer token expired: " + report.detail);
  } else {
    entry.Warning("Bearer token expires soon: " + report.detail);
  }
}

}  // namespace gateway::auth
