// The metrics of a route table and the listener that serves them: what each request counts under
// (the row's name, the table's methods, the status), that a path or method outside the table
// never becomes a label value, and GET /metrics in the text format on a listener of its own.
#include "platform/metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/log.hpp"

namespace platform::metrics {
namespace {

using testing::HasSubstr;
using testing::Not;

// Two rows share one path and differ in method, so the counts below must tell rows apart by more
// than the path. Each row answers a fixed status.
http::Router Table() {
  http::Router router;
  // The status is captured by value because the inner handler outlives this call and is kept in
  // the router.
  auto answer = [](int status) {
    return [status](http::Response& response, http::Request&) { response.status = status; };
  };
  const auto added = router.AddTable({
      {"getUser", "GET", "/Users/{id}", answer(200)},
      {"deleteUser", "DELETE", "/Users/{id}", answer(204)},
      {"token", "POST", "/token", answer(406)},
  });
  EXPECT_TRUE(added.has_value());
  return router;
}

// What a request answers through the measured router.
int Serve(const http::Service& service, std::string method, std::string path) {
  http::Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.target = request.path;
  http::Response response;
  service.handler(response, request);
  return response.status;
}

TEST(RouteMetricsTest, CountsEachRequestUnderItsRowMethodAndStatusAndNothingElse) {
  prometheus::Registry registry;
  RouteMetrics metrics(registry, "test");
  const http::Router router = Table();
  // The test sends its requests to the measured service and not to the router, so what the
  // registry holds came through Measure.
  const http::Service service = metrics.Measure(router.AsService(), router);

  EXPECT_EQ(Serve(service, "GET", "/Users/alice@example.com"), 200);
  EXPECT_EQ(Serve(service, "GET", "/Users/bob"), 200);
  EXPECT_EQ(Serve(service, "DELETE", "/Users/carol"), 204);
  EXPECT_EQ(Serve(service, "POST", "/token"), 406);
  // These three match no row, each in its own way: an unknown path (404), a known path with a
  // method it lacks (405), and a trailing slash that is redirected (301). They share the route
  // "unmatched" and differ by status.
  EXPECT_EQ(Serve(service, "GET", "/secret/path/of/dave"), 404);
  EXPECT_EQ(Serve(service, "BREW", "/Users/erin"), 405);
  EXPECT_EQ(Serve(service, "GET", "/Users/frank/"), 301);

  const std::string text = TextFormat(registry);
  // The line feed after the count makes the match exact: without it, an expected 2 would also be
  // found in 20.
  const auto line = [](const std::string& labels, int count) {
    return "test_http_requests_total{" + labels + "} " + std::to_string(count) + "\n";
  };
  // Two different users add up to one series with the count 2, because the label is the row's name
  // and not the path.
  EXPECT_THAT(text, HasSubstr(line(R"(method="GET",route="getUser",status="200")", 2)));
  EXPECT_THAT(text, HasSubstr(line(R"(method="DELETE",route="deleteUser",status="204")", 1)));
  EXPECT_THAT(text, HasSubstr(line(R"(method="POST",route="token",status="406")", 1)));
  EXPECT_THAT(text, HasSubstr(line(R"(method="GET",route="unmatched",status="404")", 1)));
  // BREW is a method of no row and is counted as "other", so callers cannot create new series by
  // inventing methods.
  EXPECT_THAT(text, HasSubstr(line(R"(method="other",route="unmatched",status="405")", 1)));
  EXPECT_THAT(text, HasSubstr(line(R"(method="GET",route="unmatched",status="301")", 1)));
  // The duration series carries method and route but no status.
  EXPECT_THAT(
      text,
      HasSubstr(R"(test_http_request_duration_seconds_count{method="GET",route="getUser"} 2)"));
  // Paths, ids and methods from outside the table are no label values.
  for (const char* name : {"alice", "bob", "carol", "dave", "erin", "frank", "BREW", "secret"}) {
    EXPECT_THAT(text, Not(HasSubstr(name)));
  }
}

TEST(MetricsListenerTest, ServesTheRegistryAtGetMetricsOnItsOwnPort) {
  // The registry is shared with the listener, which reads it at each scrape, hence the shared_ptr.
  auto registry = std::make_shared<prometheus::Registry>();
  prometheus::BuildCounter()
      .Name("test_events_total")
      .Help("events")
      .Register(*registry)
      .Add({})
      .Increment(3);
  ConfigStore config;
  RegisterMetricsSettingDefaults(config);
  // Port 0 lets the system pick a free port, so the test cannot collide with another program. The
  // real number is known only after the start and is read from port().
  config.Set(kMetricsPortSetting, "0");
  // The writer below keeps a reference to this string, so it is declared before the logger and
  // outlives it.
  std::string logged;
  log::Logger logger;
  logger.SetWriter([&logged](std::string_view line) { logged += line; });
  auto listener = Listener::Start(config, registry, &logger);
  ASSERT_TRUE(listener.has_value()) << listener.error().message;
  // Success alone does not mean that something listens: the result can hold a null pointer, so
  // both are checked before the listener is used.
  ASSERT_NE(*listener, nullptr);
  const std::string address = "127.0.0.1:" + std::to_string((*listener)->port());
  const std::string base = "http://" + address;
  // Where it listens is said on the logger it was given.
  EXPECT_THAT(logged, HasSubstr("msg=\"Metrics are served at /metrics\" address=" + address));

  const auto scrape = http::DefaultClient().Do({.method = "GET", .url = base + "/metrics"});
  ASSERT_TRUE(scrape.has_value()) << scrape.error().message;
  EXPECT_EQ(scrape->status, 200);
  EXPECT_THAT(http::FirstHeader(scrape->headers, "Content-Type").value_or(""),
              HasSubstr("text/plain; version=0.0.4"));
  EXPECT_THAT(scrape->body, HasSubstr("# TYPE test_events_total counter\ntest_events_total 3\n"));

  // A wrong path gives 404, while the right path with a wrong method gives 405.
  const auto elsewhere = http::DefaultClient().Do({.method = "GET", .url = base + "/api"});
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(elsewhere->status, 404);
  const auto post =
      http::DefaultClient().Do({.method = "POST", .url = base + "/metrics", .body = "x"});
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->status, 405);
}

TEST(MetricsListenerTest, NoPortNoListenerAndATakenAddressIsAnError) {
  auto registry = std::make_shared<prometheus::Registry>();
  ConfigStore config;
  RegisterMetricsSettingDefaults(config);
  // With the defaults alone no port is set. That is a valid choice and not an error: the result is
  // a success holding a null pointer. The calls here also show that a null logger is accepted.
  auto none = Listener::Start(config, registry, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);

  config.Set(kMetricsPortSetting, "0");
  auto first = Listener::Start(config, registry, nullptr);
  ASSERT_TRUE(first.has_value() && *first != nullptr);
  // The first listener is still alive and holds its port, so a second one on the same number
  // cannot bind. The error has to name the settings, which tell an operator what to change.
  config.Set(kMetricsPortSetting, std::to_string((*first)->port()));
  auto second = Listener::Start(config, registry, nullptr);
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().message,
              HasSubstr("the metrics listener (METRICS.HOSTNAME, METRICS.PORT)"));
}

}  // namespace
}  // namespace platform::metrics
