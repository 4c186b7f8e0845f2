#pragma once
// The gateway's Prometheus metrics (the README lists them): the SCIM requests by method, route
// and status, the token requests by outcome, the calls of the connector by entry point and
// outcome, each with its duration, and the earliest expiry of the bearer tokens in use.
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "connector_client/connector.hpp"
#include "platform/error.hpp"
#include "platform/metrics.hpp"

namespace gateway::metrics {

class GatewayMetrics {
 public:
  GatewayMetrics();

  std::shared_ptr<prometheus::Registry> registry() const { return registry_; }
  // The requests of the route table.
  platform::metrics::RouteMetrics& requests() { return requests_; }

  // A token request was answered with `status`: issued (200), refused (400, 406: what it carried
  // was not accepted), attempt_limit (429: too many failures from its address) or error.
  void TokenAnswered(int status);
  // A call of the connector's `entry_point` that began at `started` ended, with `error` (its kind
  // is the outcome) or without (null: "ok").
  void ConnectorCall(std::string_view entry_point, const platform::Error* error,
                     std::chrono::steady_clock::time_point started);
  // The earliest expiry (seconds since the epoch) of the bearer tokens presented in the last 7
  // days; none: no token was, and the series is left out.
  void TokenExpiry(std::optional<std::int64_t> earliest_expiry);

 private:
  std::shared_ptr<prometheus::Registry> registry_;
  platform::metrics::RouteMetrics requests_;
  prometheus::Family<prometheus::Counter>& tokens_;
  prometheus::Family<prometheus::Counter>& connector_calls_;
  prometheus::Family<prometheus::Histogram>& connector_durations_;
  prometheus::Family<prometheus::Gauge>& token_expiry_;
  std::mutex token_expiry_mutex_;
  prometheus::Gauge* token_expiry_gauge_ = nullptr;  // while a token counts
};

// The connector `inner`, each call of one of its entry points counted in `metrics`. The group
// operations, which the gateway answers itself, pass through uncounted.
class MeasuredConnector final : public connector_client::Connector {
 public:
  MeasuredConnector(connector_client::Connector& inner, GatewayMetrics& metrics)
      : inner_(inner), metrics_(metrics) {}

  platform::Result<scim::Group> CreateGroup(const scim::Group& group) override;
  platform::Result<scim::UserObj> CreateUser(const scim::UserObj& user,
                                             std::string_view subject) override;
  platform::Result<> DeleteGroup(const scim::Group& group) override;
  platform::Result<> DeleteUser(std::string_view id, std::string_view subject) override;
  platform::Result<> GetEntryPoints(connector_client::OnFailure on_failure) override;
  platform::Result<std::vector<scim::Group>> GetGroup(const scim::Group& group) override;
  platform::Result<std::vector<scim::UserObj>> GetUsers(std::string_view login_name) override;
  platform::Result<std::optional<scim::UserObj>> GetUserById(std::string_view id) override;
  platform::Result<connector_client::TokenDecision> TokenPermission(
      const scim::TokenRequest& request) override;
  platform::Result<scim::Group> UpdateGroup(const scim::Group& group,
                                            const scim::UpdateOperation& message) override;
  platform::Result<scim::UserObj> UpdateUser(std::string_view id,
                                             const scim::UpdateOperation& message,
                                             std::string_view subject) override;
  platform::Result<connector_client::ConnectorHealth> Health() override;

 private:
  // Calls `call` and counts it under `entry_point`.
  template <class Call>
  auto Measured(std::string_view entry_point, Call call) -> decltype(call());

  connector_client::Connector& inner_;
  GatewayMetrics& metrics_;
};

}  // namespace gateway::metrics
