/*
 * Counts and times what the gateway does and keeps the figures in one Prometheus registry.
 * GatewayMetrics registers the metric families once, and its methods then pick a series by label
 * and update it. MeasuredConnector wraps another Connector: its user, token, entry point and
 * health calls run through Measured, which times the inner call, reports it to ConnectorCall and
 * returns the result unchanged. The group calls go straight to the inner connector and leave no
 * trace in the metrics. Token outcomes come from the HTTP status of the finished answer instead,
 * so they also cover requests that never reached the connector.
 */
#include "metrics/gateway_metrics.hpp"

#include <string>

namespace gateway::metrics {
namespace {

using platform::ErrorKind;

// Gives the "outcome" label of a failed connector call. These texts are part of the time series'
// identity: changing one starts a new series and leaves the old one standing still.
std::string_view KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kFailed:
      return "failed";
    case ErrorKind::kInvalid:
      return "invalid";
    case ErrorKind::kUnavailable:
      return "unavailable";
    case ErrorKind::kRefused:
      return "refused";
    case ErrorKind::kSession:
      return "session";
    case ErrorKind::kNotFound:
      return "not_found";
    case ErrorKind::kConflict:
      return "conflict";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks a case.
  return "failed";
}

}  // namespace

// Each Register call returns a reference to a family owned by the registry, so registry_ has to be
// initialised before the families and must outlive their use.
GatewayMetrics::GatewayMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      requests_(*registry_, "scim_gateway"),
      tokens_(prometheus::BuildCounter()
                  .Name("scim_gateway_token_requests_total")
                  .Help("Token requests, by outcome: issued, refused (400, 406), attempt_limit "
                        "(429: too many failed requests from the address), error")
                  .Register(*registry_)),
      connector_calls_(prometheus::BuildCounter()
                           .Name("scim_gateway_connector_calls_total")
                           .Help("Calls of vorn-connector, by entry point and outcome (ok, or "
                                 "the kind of the error)")
                           .Register(*registry_)),
      connector_durations_(prometheus::BuildHistogram()
                               .Name("scim_gateway_connector_call_duration_seconds")
                               .Help("Duration of the calls of vorn-connector, by entry point")
                               .Register(*registry_)),
      token_expiry_(prometheus::BuildGauge()
                        .Name("scim_gateway_token_expiry_timestamp_seconds")
                        .Help("The earliest expiry (Unix time) of the bearer tokens presented in "
                              "the last 7 days; absent while none was")
                        .Register(*registry_)) {}

// Without an expiry the series is taken away rather than set to 0, which would read as a token
// that expired in 1970. The mutex keeps the check of the pointer and the change to the gauge
// together when several threads report.
void GatewayMetrics::TokenExpiry(std::optional<std::int64_t> earliest_expiry) {
  const std::lock_guard lock(token_expiry_mutex_);
  if (!earliest_expiry) {
    if (token_expiry_gauge_ != nullptr) token_expiry_.Remove(token_expiry_gauge_);
    // Remove destroys the gauge, so the pointer must be cleared; the next expiry then adds a fresh
    // one.
    token_expiry_gauge_ = nullptr;
    return;
  }
  if (token_expiry_gauge_ == nullptr) token_expiry_gauge_ = &token_expiry_.Add({});
  token_expiry_gauge_->Set(static_cast<double>(*earliest_expiry));
}

// Any status not named here stays "error": 500 gives "error", while 406 gives "refused".
void GatewayMetrics::TokenAnswered(int status) {
  std::string outcome = "error";
  if (status == 200) outcome = "issued";
  if (status == 400 || status == 406) outcome = "refused";
  if (status == 429) outcome = "attempt_limit";
  // Add returns the existing counter when these labels were used before, so repeated calls add up
  // in one series.
  tokens_.Add({{"outcome", outcome}}).Increment();
}

// A null `error` means the call succeeded. The duration carries no outcome label, so fast failures
// and slow successes share one histogram per entry point.
void GatewayMetrics::ConnectorCall(std::string_view entry_point, const platform::Error* error,
                                   std::chrono::steady_clock::time_point started) {
  const std::string name(entry_point);
  connector_calls_
      .Add({{"entry_point", name},
            {"outcome", error == nullptr ? "ok" : std::string(KindName(error->kind))}})
      .Increment();
  connector_durations_.Add({{"entry_point", name}}, platform::metrics::DurationBuckets())
      .Observe(platform::metrics::SecondsSince(started));
}

// The error pointer refers into `result`, so it is valid only during the ConnectorCall call. If
// `call` throws, the exception passes through and nothing is counted. The steady clock keeps a
// change of the system time out of the duration.
template <class Call>
auto MeasuredConnector::Measured(std::string_view entry_point, Call call) -> decltype(call()) {
  const auto started = std::chrono::steady_clock::now();
  auto result = call();
  metrics_.ConnectorCall(entry_point, result ? nullptr : &result.error(), started);
  return result;
}

platform::Result<scim::Group> MeasuredConnector::CreateGroup(const scim::Group& group) {
  return inner_.CreateGroup(group);
}

platform::Result<scim::UserObj> MeasuredConnector::CreateUser(const scim::UserObj& user,
                                                              std::string_view subject) {
  return Measured("CreateUser", [&] { return inner_.CreateUser(user, subject); });
}

platform::Result<> MeasuredConnector::DeleteGroup(const scim::Group& group) {
  return inner_.DeleteGroup(group);
}

platform::Result<> MeasuredConnector::DeleteUser(std::string_view id, std::string_view subject) {
  // Deleting a user who is already gone counts as "not_found" when the inner connector reports
  // that kind, although DeleteUser in the handlers treats it as nothing wrong.
  return Measured("DeleteUser", [&] { return inner_.DeleteUser(id, subject); });
}

platform::Result<> MeasuredConnector::GetEntryPoints(connector_client::OnFailure on_failure) {
  return Measured("Entypoints", [&] { return inner_.GetEntryPoints(on_failure); });
}

platform::Result<std::vector<scim::Group>> MeasuredConnector::GetGroup(const scim::Group& group) {
  return inner_.GetGroup(group);
}

platform::Result<std::vector<scim::UserObj>> MeasuredConnector::GetUsers(
    std::string_view login_name) {
  return Measured("GetUsers", [&] { return inner_.GetUsers(login_name); });
}

// The same entry point as GetUsers, counted under its name.
platform::Result<std::optional<scim::UserObj>> MeasuredConnector::GetUserById(std::string_view id) {
  // An empty optional is still a successful result, so a user reported that way counts as "ok",
  // not as "not_found".
  return Measured("GetUsers", [&] { return inner_.GetUserById(id); });
}

platform::Result<connector_client::TokenDecision> MeasuredConnector::TokenPermission(
    const scim::TokenRequest& request) {
  // A decision with `allow` false is a successful call too and counts as "ok"; the refusal shows
  // in the token request counter through status 406.
  return Measured("TokenPermission", [&] { return inner_.TokenPermission(request); });
}

platform::Result<scim::Group> MeasuredConnector::UpdateGroup(const scim::Group& group,
                                                             const scim::UpdateOperation& message) {
  return inner_.UpdateGroup(group, message);
}

platform::Result<scim::UserObj> MeasuredConnector::UpdateUser(std::string_view id,
                                                              const scim::UpdateOperation& message,
                                                              std::string_view subject) {
  return Measured("UpdateUser", [&] { return inner_.UpdateUser(id, message, subject); });
}

platform::Result<connector_client::ConnectorHealth> MeasuredConnector::Health() {
  return Measured("health", [&] { return inner_.Health(); });
}

}  // namespace gateway::metrics
