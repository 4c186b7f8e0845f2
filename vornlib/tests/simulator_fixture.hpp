#pragma once
// The management-center simulator served in-process on a free loopback port, with helpers for its
// control surface (counters, faults, request journal) and the endpoint of a client pointed at it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/http_server.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "seed.hpp"
#include "sim_control.hpp"
#include "simulator.hpp"
#include "vornlib/client.hpp"
#include "vornlib/list_answer.hpp"

namespace vornlib_test {

using platform::json::Json;

inline constexpr std::string_view kAccessKey = "test-access-key";

// Administrators: "api-admin", "Jane Doe" (enabled) and "carol" (backed by the LDAP user alice).
inline constexpr std::string_view kSeed = R"(
access_keys: [test-access-key]
ldap_domains:
  - name: corp
    units:
      - name: AADDC Users
        users:
          - {name: alice, display_name: Alice Andersen, unique_id: u-alice}
          - {name: bob, display_name: Bob Brennan, unique_id: u-bob}
        groups:
          - {name: Viewer, members: [alice]}
      - name: AADDC Computers
admins:
  - {name: api-admin, enabled: true, superuser: true}
  - {name: Jane Doe, enabled: true}
  - name: carol
    enabled: true
    ldap_user: {domain: corp, name: alice}
    roles: [Viewer]
)";

class SimulatorTest : public ::testing::Test {
 protected:
  SimulatorTest() : simulator_(MakeSimulator()), server_(simulator_->AsHandler()) {
    auto started = server_.Start("127.0.0.1", "0");
    EXPECT_TRUE(started) << started.error().message;
    simulator_->SetDefaultHost("127.0.0.1:" + port());
  }

  std::string port() const { return std::to_string(server_.port()); }

  // Where the simulator is, with the access key to log in with.
  vornlib::Endpoint SimEndpoint(std::string_view access_key = kAccessKey) const {
    return vornlib::Endpoint{.APIVersion = "6.7",
                             .Hostname = "127.0.0.1",
                             .Port = port(),
                             .AccessKey = std::string(access_key)};
  }

  // The HTTP client that the tests' vornlib clients send through; it outlives them.
  platform::http::Client& http() const { return *http_; }

  // Calls the control surface; the answer's JSON body (null when it has none).
  Json Control(std::string method, std::string_view path, const Json& body = nullptr) const {
    platform::http::ClientRequest request;
    request.method = std::move(method);
    request.url = "http://127.0.0.1:" + port() + std::string(path);
    if (!body.is_null()) {
      request.body = platform::json::Encode(body);
      request.headers.emplace_back("Content-Type", "application/json");
    }
    auto result = platform::http::DefaultClient().Do(request);
    EXPECT_TRUE(result.has_value()) << path;
    if (!result.has_value()) return nullptr;
    EXPECT_LT(result->status, 300) << path << ": " << result->body;
    if (result->body.empty()) return nullptr;
    return platform::json::DecodeFirst(result->body).value_or(nullptr);
  }

  // API requests received under `route` since the start or the last reset.
  long long Count(std::string_view route) const {
    Json counters = Control("GET", vorn_simulator::control::kCountersPath);
    auto found = counters.find(std::string(route));
    return found == counters.end() ? 0 : found->get<long long>();
  }

  void ArmFault(Json fault) const { Control("POST", vorn_simulator::control::kFaultsPath, fault); }
  void DisarmFaults() const { Control("DELETE", vorn_simulator::control::kFaultsPath); }
  // Every request under `route` has its connection closed unanswered until DisarmFaults. (A
  // client may resend a request whose reused connection closed, so one dropped request is not
  // enough to make a call fail.)
  void DropConnections(std::string_view route) const {
    ArmFault({{"route", route}, {"count", 1000}, {"drop", true}});
  }

  // The journalled API requests under `route`, oldest first.
  std::vector<Json> Requests(std::string_view route) const {
    std::vector<Json> found;
    Json journal = Control("GET", vorn_simulator::control::kRequestsPath);
    for (const Json& request : journal.value("requests", Json::array())) {
      if (request.value("route", "") == route) found.push_back(request);
    }
    return found;
  }

  void ClearRequests() const { Control("DELETE", vorn_simulator::control::kRequestsPath); }

  // The first value of a header of a journalled request, names compared without regard to case.
  static std::optional<std::string> HeaderOf(const Json& request, std::string_view name) {
    for (const Json& header : request.value("headers", Json::array())) {
      if (platform::EqualsIgnoreCase(header.at(0).get<std::string>(), name)) {
        return header.at(1).get<std::string>();
      }
    }
    return std::nullopt;
  }

  // The first "result" element named `name` in a list answer of the API.
  static std::optional<vornlib::Element> Named(std::string_view body, std::string_view name) {
    auto lists = vornlib::utils::ResponseToMap(body);
    if (!lists) return std::nullopt;
    for (const auto& element : (*lists)["result"]) {
      if (element.contains("name") && element.at("name") == name) return element;
    }
    return std::nullopt;
  }

 private:
  static std::unique_ptr<vorn_simulator::Simulator> MakeSimulator() {
    auto state = vorn_simulator::SeedFromText(kSeed, "6.7");
    if (!state) {
      ADD_FAILURE() << "seed: " << state.error().message;
      state = vorn_simulator::State();
    }
    return std::make_unique<vorn_simulator::Simulator>(std::move(*state),
                                                       vorn_simulator::SimulatorOptions{});
  }

  std::unique_ptr<platform::http::Client> http_ = platform::http::NewCurlClient();
  std::unique_ptr<vorn_simulator::Simulator> simulator_;
  platform::http::Server server_;  // after the simulator it serves: stopped first
};

}  // namespace vornlib_test
