#pragma once
// The connector's Prometheus metrics (the README lists them): its API requests, the management
// center's requests, logins and session turns (reported by vornlib through its observer), the
// administrators changed and the refusals (counted from the audit trail, so that every audited
// change is counted once), the background passes, the `az` runs and the Azure login's state.
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <memory>
#include <string_view>

#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/process.hpp"
#include "reconcile/reconciler.hpp"
#include "vornlib/observer.hpp"

namespace connector::metrics {

class ConnectorMetrics final : public vornlib::Observer, public reconcile::PassObserver {
 public:
  ConnectorMetrics();

  std::shared_ptr<prometheus::Registry> registry() const { return registry_; }
  // The internal API's requests by method, route and status.
  platform::metrics::RouteMetrics& api_requests() { return api_requests_; }

  void RequestDone(std::string_view operation, int status,
                   std::chrono::duration<double> took) override;
  void TurnWaited(std::chrono::duration<double> waited, bool served) override;
  void PassEnded(std::string_view kind, bool ok, std::chrono::duration<double> took) override;
  void LoopStarted() override;
  void Waiting(std::chrono::milliseconds interval) override;

  // A log entry: the audit entries count as changes (done or failed) and refusals.
  void EntryWritten(platform::log::Level level, std::string_view msg,
                    const platform::log::Fields& fields);
  // One run of `az <command>` ended: "ok" (exit status 0), "failed" (another status) or
  // "error" (not started, or stopped at its time limit).
  void AzRun(std::string_view command, std::string_view outcome,
             std::chrono::duration<double> took);
  // The background loop's Azure login ended: logged in, or failed or refused.
  void AzureLoginEnded(bool logged_in);

 private:
  std::shared_ptr<prometheus::Registry> registry_;
  platform::metrics::RouteMetrics api_requests_;
  prometheus::Family<prometheus::Counter>& vorn_requests_;
  prometheus::Family<prometheus::Histogram>& vorn_durations_;
  prometheus::Family<prometheus::Counter>& logins_;
  prometheus::Histogram& turn_waits_;
  prometheus::Counter& turn_refusals_;
  prometheus::Family<prometheus::Counter>& changes_;
  prometheus::Family<prometheus::Counter>& refusals_;
  prometheus::Family<prometheus::Counter>& passes_;
  prometheus::Family<prometheus::Histogram>& pass_durations_;
  prometheus::Family<prometheus::Gauge>& last_pass_end_;
  // No series until the loop sets them: a 0 would read as a loop that started in 1970.
  prometheus::Family<prometheus::Gauge>& loop_start_;
  prometheus::Family<prometheus::Gauge>& pass_interval_;
  prometheus::Family<prometheus::Counter>& az_runs_;
  prometheus::Family<prometheus::Histogram>& az_durations_;
  prometheus::Family<prometheus::Gauge>& azure_login_ok_;
};

// Runs the commands of `runner`, each counted by `metrics` as an `az` run.
class MeasuredCommands final : public platform::CommandRunner {
 public:
  MeasuredCommands(platform::CommandRunner& runner, ConnectorMetrics& metrics)
      : runner_(runner), metrics_(metrics) {}
  platform::Result<platform::ProcessResult> Run(
      const std::vector<std::string>& argv,
      std::optional<std::chrono::milliseconds> time_limit) override;

 private:
  platform::CommandRunner& runner_;
  ConnectorMetrics& metrics_;
};

}  // namespace connector::metrics
