// Cost of routing one request through a table the size of the gateway's, for each kind of answer.
#include <benchmark/benchmark.h>

#include "platform/router.hpp"

namespace {

using platform::http::Request;
using platform::http::Response;
using platform::http::Router;

Router GatewayTable() {
  const auto noop = [](Response& response, Request&) { response.status = 200; };
  Router router;
  router.Add("GET", "/scim/v2/Users", noop)
      .Add("GET", "/scim/v2/Users/{id}", noop)
      .Add("POST", "/scim/v2/Users", noop)
      .Add("PATCH", "/scim/v2/Users/{id}", noop)
      .Add("GET", "/scim/v2", noop)
      .Add("DELETE", "/scim/v2/Users/{id}", noop)
      .Add("GET", "/scim/v2/Groups/{id}", noop)
      .Add("GET", "/scim/v2/Groups", noop)
      .Add("POST", "/scim/v2/Groups", noop)
      .Add("PATCH", "/scim/v2/Groups/{id}", noop)
      .Add("Delete", "/scim/v2/Groups/{id}", noop)
      .Add("POST", "/scim/v2/token", noop);
  return router;
}

void BM_Route(benchmark::State& state, const char* method, const char* path) {
  const Router router = GatewayTable();
  Request request;
  request.method = method;
  request.path = path;
  for (auto _ : state) {
    Response response;
    router.Serve(response, request);
    benchmark::DoNotOptimize(response);
  }
}

BENCHMARK_CAPTURE(BM_Route, first_row, "GET", "/scim/v2/Users");
BENCHMARK_CAPTURE(BM_Route, variable_row, "PATCH",
                  "/scim/v2/Users/8f3b2c1e-aaaa-4bbb-9ccc-123456789abc");
BENCHMARK_CAPTURE(BM_Route, last_row, "POST", "/scim/v2/token");
BENCHMARK_CAPTURE(BM_Route, method_not_allowed, "PUT", "/scim/v2/Users/abc");
BENCHMARK_CAPTURE(BM_Route, not_found, "GET", "/scim/v2/Unknown/path");
BENCHMARK_CAPTURE(BM_Route, trailing_slash_redirect, "GET", "/scim/v2/Users/");
BENCHMARK_CAPTURE(BM_Route, unclean_redirect, "GET", "/scim/v2//Users/./abc");

void BM_CleanPath(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Router::CleanPath("/scim/v2/Users/8f3b2c1e-aaaa-4bbb-9ccc-123456789abc"));
  }
}
BENCHMARK(BM_CleanPath);

}  // namespace

BENCHMARK_MAIN();
