/*
 * Counts and times HTTP requests and serves the figures in Prometheus text form. RouteMetrics
 * registers two metric families, and Measure wraps a service's handler so that each request it
 * answers adds to both. Listener::Start runs a separate small server whose /metrics route collects
 * the registry anew on each call. The wrapped handler keeps a plain pointer to its RouteMetrics,
 * which must therefore outlive the service.
 */
#include "platform/metrics.hpp"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <utility>

#include "platform/config.hpp"
#include "platform/log.hpp"

namespace platform::metrics {

void RegisterMetricsSettingDefaults(ConfigStore& store) {
  kMetricsHostnameSetting.RegisterDefault(store);
  kMetricsPortSetting.RegisterDefault(store);
}

// Upper bounds in seconds, which must stay in ascending order. A request of 0.03 s falls under
// 0.05, and one above 120 is counted only in the implicit +Inf bucket.
const prometheus::Histogram::BucketBoundaries& DurationBuckets() {
  static const prometheus::Histogram::BucketBoundaries kBuckets = {
      0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 25, 50, 120};
  return kBuckets;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string TextFormat(const prometheus::Registry& registry) {
  return prometheus::TextSerializer().Serialize(registry.Collect());
}

// The handler shares ownership of the registry, so the registry lives at least as long as the
// handler does.
http::Handler MetricsHandler(std::shared_ptr<const prometheus::Registry> registry) {
  return [registry = std::move(registry)](http::Response& response, http::Request& /*request*/) {
    response.status = 200;
    http::SetHeader(response.headers, "Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    response.body = TextFormat(*registry);
  };
}

// The families belong to the registry, which must outlive this object. Only the counter is
// labelled by status: each histogram label set already yields 19 series (17 buckets, a sum and a
// count), and a status label would multiply them.
RouteMetrics::RouteMetrics(prometheus::Registry& registry, const std::string& prefix)
    : requests_(prometheus::BuildCounter()
                    .Name(prefix + "_http_requests_total")
                    .Help("HTTP requests answered, by method, route (the route table's row) and "
                          "status")
                    .Register(registry)),
      durations_(prometheus::BuildHistogram()
                     .Name(prefix + "_http_request_duration_seconds")
                     .Help("Time from a request's arrival at its handler to its answer, by method "
                           "and route")
                     .Register(registry)) {}

// Works on its own copy of the router, so later changes to the caller's router do not affect the
// labels. If the inner handler throws, nothing is recorded.
http::Service RouteMetrics::Measure(http::Service service, const http::Router& router) {
  auto table = std::make_shared<const http::Router>(router);
  auto methods = std::make_shared<const std::vector<std::string>>(router.Methods());
  service.handler = [this, table, methods, serve = std::move(service.handler)](
                        http::Response& response, http::Request& request) {
    const auto started = std::chrono::steady_clock::now();
    // Read before the handler runs: a handler may change the request.
    const std::string_view name = table->RouteName(request);
    // Unmatched paths share one label; otherwise each made-up URL would add a series that stays in
    // memory.
    const std::string route = name.empty() ? kUnmatchedRoute : std::string(name);
    // Methods outside the route table share one label for the same reason. The name is copied,
    // since the handler may change the request.
    const std::string method =
        std::find(methods->begin(), methods->end(), request.method) != methods->end()
            ? request.method
            : kOtherMethod;
    serve(response, request);
    requests_
        .Add({{"method", method}, {"route", route}, {"status", std::to_string(response.status)}})
        .Increment();
    // Add returns the existing histogram when the labels are already known, so the bounds matter
    // only the first time.
    durations_.Add({{"method", method}, {"route", route}}, DurationBuckets())
        .Observe(SecondsSince(started));
  };
  return service;
}

// An empty port means no listener: the result is then a success holding a null pointer, so callers
// must test the pointer as well as the error.
Result<std::unique_ptr<Listener>> Listener::Start(
    const ConfigStore& config, std::shared_ptr<const prometheus::Registry> registry,
    log::Logger* logger) {
  const std::string port = config.GetString(kMetricsPortSetting);
  if (port.empty()) return std::unique_ptr<Listener>();
  const std::string host = config.GetString(kMetricsHostnameSetting);
  // A scraper calls now and then: a few connections and handler threads are plenty.
  http::ServerOptions options;
  options.max_connections = 64;
  options.handler_threads = 2;
  options.io_threads = 1;
  options.logger = logger;
  http::Router router;
  router.Add("GET", "/metrics", MetricsHandler(std::move(registry)));
  std::unique_ptr<Listener> listener(new Listener());
  listener->server_ = std::make_unique<http::Server>(router.AsService(), options);
  if (auto started = listener->server_->Start(host, port); !started) {
    return Fail("the metrics listener (METRICS.HOSTNAME, METRICS.PORT): " +
                started.error().message);
  }
  if (logger != nullptr) {
    logger->WithField("address", host + ":" + std::to_string(listener->port()))
        .Info("Metrics are served at /metrics");
  }
  return listener;
}

Listener::~Listener() = default;

// Needs `server_`, which Start sets before it hands out a listener.
std::uint16_t Listener::port() const { return server_->port(); }

}  // namespace platform::metrics
