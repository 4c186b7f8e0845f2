/*
 * Runs the simulator inside the test process: a seed text becomes a State, the State goes into a
 * Simulator, and each Call is turned into a request that is handed straight to Serve, with no
 * socket between. Authed logs in on first use and keeps that cookie for the rest of the test, then
 * goes through Send like the plain calls. The static helpers take responses apart and record a
 * test failure when a body cannot be decoded. Waiting is replaced by a sleeper that only notes the
 * durations, so delays can be checked without being sat through.
 */
#pragma once
// Calls the simulator's handler directly, as a client reaching it at http://sim.test:8082 would.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "seed.hpp"
#include "simulator.hpp"

namespace vorn_simulator::testing {

// Send puts this into the Host header, and the simulator builds its hrefs from that header. kBase
// repeats the same host, so the two must be changed together.
inline constexpr char kHost[] = "sim.test:8082";
inline constexpr char kBase[] = "http://sim.test:8082/6.7";

// A small directory: one domain with "AADDC Users" holding two users and two groups.
inline constexpr char kSmallSeed[] = R"(
access_keys: [key-one, key-two]
ldap_domains:
  - name: corp
    units:
      - name: AADDC Users
        users:
          - {name: alice, display_name: Alice A, unique_id: id-alice}
          - {name: bob, unique_id: id-bob}
        groups:
          - {name: Viewer, members: [alice]}
          - {name: Editor, members: [bob, alice]}
      - name: Other Unit
admins:
  - name: api-admin
    superuser: true
    can_use_api: true
)";

class RecordingSleeper : public platform::Sleeper {
 public:
  // Returns at once and keeps the durations in the order they were asked for.
  void Sleep(std::chrono::milliseconds duration) override { waits.push_back(duration); }
  std::vector<std::chrono::milliseconds> waits;
};

// Tests fill this by position, as in {"GET", target, body, headers}, so the order of the members
// is part of its use.
struct Call {
  std::string method = "GET";
  std::string target;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class SimulatorTest : public ::testing::Test {
 protected:
  explicit SimulatorTest(const char* seed = kSmallSeed) {
    auto state = SeedFromText(seed, "6.7");
    // A constructor cannot use the ASSERT macros, which return from the function. The failure is
    // recorded and an empty State is used below, so the test body still has a simulator to call.
    if (!state) ADD_FAILURE() << state.error().message;
    SimulatorOptions options;
    options.sleeper = &sleeper_;
    simulator_ = std::make_unique<Simulator>(state ? std::move(*state) : State(), options);
  }

  platform::http::Response Send(const Call& call) {
    platform::http::Request request;
    request.method = call.method;
    request.target = call.target;
    const auto question = call.target.find('?');
    // Without a question mark find gives npos and the whole target is the path.
    // "/6.7/elements?filter=a" splits into "/6.7/elements" and "filter=a".
    request.path = call.target.substr(0, question);
    if (question != std::string::npos) {
      request.raw_query = call.target.substr(question + 1);
      request.query = platform::http::ParseQuery(request.raw_query);
    }
    request.headers.emplace("Host", kHost);
    for (const auto& [name, value] : call.headers) request.headers.emplace(name, value);
    request.body = call.body;
    request.remote_address = "127.0.0.1:40000";
    platform::http::Response response;
    simulator_->Serve(response, request);
    return response;
  }

  // A call with the session cookie of the fixture's login.
  platform::http::Response Authed(Call call) {
    // The cookie is not renewed once set, so after that session is logged out or dropped, further
    // Authed calls send a stale one. A failed login leaves it empty and the next call tries again.
    if (cookie_.empty()) cookie_ = Login();
    call.headers.emplace_back("Cookie", cookie_);
    return Send(call);
  }

  // Logs in with `key` and returns "SESSIONID=..." (empty on failure).
  std::string Login(const std::string& key = "key-one") {
    auto response = Send({"POST", "/6.7/login",
                          R"({"authenticationkey":")" + key + R"(","domain":"Shared Domain"})"});
    EXPECT_EQ(response.status, 200) << response.body;
    const auto set_cookie = platform::http::FirstHeader(response.headers, "Set-Cookie");
    if (!set_cookie) return {};
    return set_cookie->substr(0, set_cookie->find(';'));
  }

  // An undecodable body fails the test but gives a null value, so the caller can carry on.
  static platform::json::Json Body(const platform::http::Response& response) {
    auto json = platform::json::DecodeFirst(response.body);
    EXPECT_TRUE(json.has_value()) << response.body;
    return json ? *json : platform::json::Json();
  }

  // One member of the body, by value, so that loops over it outlive the decoded body.
  static platform::json::Json Member(const platform::http::Response& response, const char* name) {
    platform::json::Json body = Body(response);
    return body.is_object() && body.contains(name) ? body[name] : platform::json::Json();
  }

  static std::string Header(const platform::http::Response& response, const char* name) {
    return platform::http::FirstHeader(response.headers, name).value_or("");
  }

  // The href of the element named `name` in the "result" list of a GET of `target`.
  std::string HrefOf(const std::string& target, const std::string& name) {
    for (const auto& entry : Member(Authed({"GET", target}), "result")) {
      if (entry["name"] == name) return entry["href"];
    }
    ADD_FAILURE() << name << " not listed by " << target;
    return {};
  }

  // "http://sim.test:8082/6.7/x" -> "/6.7/x"
  static std::string PathOf(const std::string& href) {
    const std::string origin = std::string("http://") + kHost;
    // An href with another origin is returned unchanged, so a wrong host shows up in the test
    // instead of being hidden.
    return href.starts_with(origin) ? href.substr(origin.size()) : href;
  }

  platform::json::Json Control(const std::string& method, const std::string& path,
                               const std::string& body = "", int expected_status = 0) {
    auto response = Send({method, path, body});
    if (expected_status != 0) {
      // Reached only when the caller names a status; the default 0 means that any status is
      // accepted.
      EXPECT_EQ(response.status, expected_status) << response.body;
    }
    return response.body.empty() ? platform::json::Json() : Body(response);
  }

  // Declared before simulator_, which is given a pointer to it. Members are destroyed in reverse
  // order, so the sleeper outlives the simulator.
  RecordingSleeper sleeper_;
  std::unique_ptr<Simulator> simulator_;
  std::string cookie_;
};

}  // namespace vorn_simulator::testing
