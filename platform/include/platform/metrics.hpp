#pragma once
// Prometheus metrics of a program: a registry its parts count into, the request metrics of its
// route table, and a listener of its own that serves the registry in Prometheus's text format at
// GET /metrics, unsigned (a scraper cannot sign) and apart from the program's own API.
//
// Label values come from fixed sets only (the route table's row names, its methods, status codes,
// names from a fixed list), never from a request's path, an id or a user name: each value is a
// series the scraper keeps for good.
//
//   platform::metrics::RouteMetrics requests(registry, "scim_gateway");
//   platform::http::Server server(requests.Measure(router.AsService(), router));
//   auto listener = platform::metrics::Listener::Start(config, registry, &logger);
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/http_server.hpp"
#include "platform/router.hpp"
#include "platform/setting.hpp"

namespace platform::metrics {

// Where the metrics listener listens; read once at start. An empty port: no listener.
inline constexpr Setting kMetricsHostnameSetting{"METRICS.HOSTNAME", "127.0.0.1"};
inline constexpr Setting kMetricsPortSetting{"METRICS.PORT", ""};
// Registers the defaults of the settings above.
void RegisterMetricsSettingDefaults(ConfigStore& store);

// The label value of a request that no row of the table serves (404, 405, a redirect).
inline constexpr char kUnmatchedRoute[] = "unmatched";
// The label value of a method that no row of the table takes.
inline constexpr char kOtherMethod[] = "other";

// Bucket bounds, in seconds, of request durations: from a fast answer out of memory to the
// longest time limits of the system (50 s for a call of the connector, 120 s for an `az` run).
const prometheus::Histogram::BucketBoundaries& DurationBuckets();

// Seconds since `start` on the steady clock.
double SecondsSince(std::chrono::steady_clock::time_point start);

// The registry in Prometheus's text exposition format.
std::string TextFormat(const prometheus::Registry& registry);

// A handler that answers GET with TextFormat of `registry` ("text/plain; version=0.0.4").
http::Handler MetricsHandler(std::shared_ptr<const prometheus::Registry> registry);

// The requests of a route table: <prefix>_http_requests_total by method, route and status, and
// <prefix>_http_request_duration_seconds by method and route.
class RouteMetrics {
 public:
  RouteMetrics(prometheus::Registry& registry, const std::string& prefix);

  // `service` with every request counted under the row of `router` that serves it (its name;
  // kUnmatchedRoute for none), its method (a method of the table, else kOtherMethod) and the
  // status of its answer. The quick test is `service`'s own.
  http::Service Measure(http::Service service, const http::Router& router);

 private:
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& durations_;
};

// The listener of the metrics: a server of its own that answers GET /metrics from the registry
// (404 elsewhere, 405 for another method), on a thread of its own.
class Listener {
 public:
  // Starts serving on METRICS.HOSTNAME:METRICS.PORT; nullptr when METRICS.PORT is empty. An error
  // when the address cannot be bound, or a server setting is malformed. Logs "Metrics are served
  // at /metrics" with the address on `logger`, where the server also logs its own failures (see
  // http::ServerOptions::logger).
  static Result<std::unique_ptr<Listener>> Start(
      const ConfigStore& config, std::shared_ptr<const prometheus::Registry> registry,
      log::Logger* logger);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const;

 private:
  Listener() = default;
  std::unique_ptr<http::Server> server_;
};

}  // namespace platform::metrics
