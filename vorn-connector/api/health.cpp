#include "api/health.hpp"

#include <ctime>

#include "platform/api_signature.hpp"
#include "settings/settings.hpp"

namespace connector::api {
namespace {

using platform::json::Json;

constexpr char kAzureLoginPending[] = "the Azure login has not finished";

}  // namespace

std::string Rfc3339(SystemTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

LoginStage StageOfLoginFailure(const platform::Error& error) {
  // vornlib's login errors: an answer other than 200 or without a session cookie means the
  // management center answered and refused; a failed entry-point read comes after the login.
  // Everything else (no answer, a transport error, an empty host setting) means no answer.
  const std::string& message = error.message;
  if (message.starts_with("Failed in loading EntryPoints")) return LoginStage::kNoEntryPoints;
  if (message.starts_with("unexpected http status ") ||
      message == "login response does not contain any cookies") {
    return LoginStage::kRefused;
  }
  return LoginStage::kUnreachable;
}

CenterCheck CheckManagementCenter(provisioning::Provisioning& provisioning,
                                  const platform::ConfigStore& config) {
  CenterCheck check;
  check.checked_at = std::chrono::system_clock::now();
  const std::string domain = config.GetString(settings::kLdapDomain);
  auto session = provisioning.Open();
  const auto login_failed = [&](const platform::Error& error) {
    const LoginStage stage = StageOfLoginFailure(error);
    check.reachable = stage != LoginStage::kUnreachable;
    check.login_accepted = stage == LoginStage::kNoEntryPoints;
    check.entry_points_read = false;
    check.error = error.message;
    check.ldap_error = "the management center could not be read";
  };
  // A login kept open from an earlier request counts as accepted; the reads below show whether
  // it still is (a refused one is logged into again, and that login's failure is the answer).
  if (auto opened = session.Login(); !opened) {
    login_failed(opened.error());
  } else {
    check.reachable = check.login_accepted = check.entry_points_read = true;
    if (domain.empty()) {
      check.ldap_error = "LDAP_DOMAIN is not set";
    } else if (auto found = session.ExternalLdapDomain(domain); !found) {
      if (found.error().kind == platform::ErrorKind::kSession) {
        login_failed(found.error());
      } else {
        check.ldap_error = found.error().message;
      }
    } else {
      check.domain_found = true;
      auto units = provisioning.UsersUnits(session);
      if (!units) {
        check.ldap_error = units.error().message;
      } else if (units->empty()) {
        check.ldap_error = "the LDAP domain " + domain + " has no unit " + std::string(provisioning::kUsersUnit);
      } else {
        check.users_unit_found = true;
      }
    }
  }
  if (auto ended = session.End(); !ended) {
    if (check.error.empty()) check.error = "logging out: " + ended.error().message;
  } else {
    check.logged_out = true;
  }
  return check;
}

CenterCheck Health::CurrentCheck() {
  std::unique_lock running(check_mutex_, std::try_to_lock);
  if (!running.owns_lock()) {
    // A check runs: its caller waits for it, everyone else takes the last answer. Only before
    // the first answer is there nothing to take: the running check is waited for, and its
    // answer taken.
    {
      const std::lock_guard lock(cached_mutex_);
      if (cached_) return *cached_;
    }
    running.lock();
    const std::lock_guard lock(cached_mutex_);
    if (cached_) return *cached_;
  }
  const long long seconds = config_.GetInt(settings::kHealthCheckSeconds);
  const auto now = std::chrono::steady_clock::now();
  {
    const std::lock_guard lock(cached_mutex_);
    if (cached_ && seconds > 0 && now - cached_at_ < std::chrono::seconds(seconds)) {
      return *cached_;
    }
  }
  CenterCheck check = CheckManagementCenter(provisioning_, config_);
  const std::lock_guard lock(cached_mutex_);
  cached_ = check;
  cached_at_ = now;
  return check;
}

std::pair<int, Json> Health::Report() {
  const CenterCheck check = CurrentCheck();
  const std::string domain = config_.GetString(settings::kLdapDomain);
  const bool healthy = check.center_ok();

  Json center = {{"ok", healthy},
                 {"reachable", check.reachable},
                 {"login_accepted", check.login_accepted},
                 {"checked_at", Rfc3339(check.checked_at)}};
  if (!healthy) center["error"] = check.error;

  Json ldap = {{"ok", check.ldap_ok()},
               {"domain", domain},
               {"domain_found", check.domain_found},
               {"users_unit_found", check.users_unit_found}};
  if (!check.ldap_ok()) ldap["error"] = check.ldap_error;

  const LoopStatus::Azure azure_state = loop_.azure();
  Json azure = {{"ok", azure_state.logged_in}, {"logged_in", azure_state.logged_in}};
  if (!azure_state.finished) {
    azure["error"] = kAzureLoginPending;
  } else if (!azure_state.logged_in) {
    // The loop goes on trying while the API serves: when, depends on how the login failed.
    azure["error"] = azure_state.error;
    azure["refused"] = azure_state.refused;
    azure["attempted_at"] = Rfc3339(azure_state.attempted_at);
    azure["retry"] =
        azure_state.refused
            ? "after a change of the configuration, or from " +
                  Rfc3339(azure_state.attempted_at + reconcile::kRefusedAzureLoginWait) + " on"
            : std::string("at the next interval");
  }

  Json last_pass = nullptr;
  if (const auto pass = loop_.last_pass()) {
    last_pass = {{"started_at", Rfc3339(pass->started_at)},
                 {"duration_ms", pass->duration.count()},
                 {"outcome", pass->ok ? "ok" : "failed"},
                 {"roles_written", pass->roles_written},
                 {"administrators_deleted", pass->administrators_deleted}};
    if (!pass->ok) last_pass["error"] = pass->error;
    if (!pass->warnings.empty()) last_pass["warnings"] = pass->warnings;
  }

  Json body = {{"status", healthy ? "ok" : "failing"},
               {"management_center", std::move(center)},
               {"ldap", std::move(ldap)},
               {"azure", std::move(azure)},
               {"last_pass", std::move(last_pass)}};
  return {healthy ? 200 : 503, std::move(body)};
}

void Health::Serve(platform::http::Response& w, platform::http::Request& r) {
  auto [status, body] = Report();
  // Behind SignedApi a request that carries the signature's headers has passed its check: the
  // gateway's. Anyone else learns the status alone, not what fails or why.
  if (!platform::api_signature::IsSigned(r)) body = Json{{"status", body["status"]}};
  platform::http::WriteJson(w, status, body);
}

}  // namespace connector::api
