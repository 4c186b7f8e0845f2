/*
 * Builds a set of handler dependencies whose outside effects are captured or scripted, so a
 * handler runs without a real connector, environment, clock or process exit. Harness wires its own
 * members into a Services record by pointer and by callback; a test sets expectations on the mock,
 * passes a request from MakeRequest to the handler, then inspects the response with
 * ExpectScimError and the captured lines. The callbacks read the harness's fields when they are
 * called, so a test can change the time or make random bytes fail halfway through. One mutex
 * guards both captured lists.
 */
#pragma once
// What handler tests share: a mock Connector, a private configuration store and logger, a fixed
// clock, and requests built as the server would hand them over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/jwt.hpp"
#include "connector_client/connector.hpp"
#include "handlers/services.hpp"
#include "platform/config.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "testsupport/signed_call.hpp"

namespace gateway_test {

// Each method carries `override`, so a changed signature in the Connector interface breaks the
// build here instead of leaving a mock that is never called. Harness wraps this class in
// StrictMock, which makes a call without an expectation fail the test.
class MockConnector : public gateway::connector_client::Connector {
 public:
  // MOCK_METHOD is a macro: a return or argument type with a comma outside parentheses, such as a
  // map, would need parentheses of its own.
  MOCK_METHOD(platform::Result<gateway::scim::Group>, CreateGroup, (const gateway::scim::Group&),
              (override));
  MOCK_METHOD(platform::Result<gateway::scim::UserObj>, CreateUser,
              (const gateway::scim::UserObj&, std::string_view), (override));
  MOCK_METHOD(platform::Result<>, DeleteGroup, (const gateway::scim::Group&), (override));
  MOCK_METHOD(platform::Result<>, DeleteUser, (std::string_view, std::string_view), (override));
  MOCK_METHOD(platform::Result<>, GetEntryPoints, (gateway::connector_client::OnFailure),
              (override));
  MOCK_METHOD(platform::Result<std::vector<gateway::scim::Group>>, GetGroup,
              (const gateway::scim::Group&), (override));
  MOCK_METHOD(platform::Result<std::vector<gateway::scim::UserObj>>, GetUsers, (std::string_view),
              (override));
  MOCK_METHOD(platform::Result<std::optional<gateway::scim::UserObj>>, GetUserById,
              (std::string_view), (override));
  MOCK_METHOD(platform::Result<gateway::connector_client::TokenDecision>, TokenPermission,
              (const gateway::scim::TokenRequest&), (override));
  MOCK_METHOD(platform::Result<gateway::scim::Group>, UpdateGroup,
              (const gateway::scim::Group&, const gateway::scim::UpdateOperation&), (override));
  MOCK_METHOD(platform::Result<gateway::scim::UserObj>, UpdateUser,
              (std::string_view, const gateway::scim::UpdateOperation&, std::string_view),
              (override));
  MOCK_METHOD(platform::Result<gateway::connector_client::ConnectorHealth>, Health, (), (override));
};

// A well-formed signing key: 512 characters of A-Z and 0-9.
inline std::string TestKey(char salt = 'K') {
  std::string key;
  for (int i = 0; key.size() < 512; ++i) {
    // 7 and 36 share no factor, so the index visits all 36 characters before repeating. The
    // default salt 'K' is 75, which gives indexes 3, 10, 17 and so the key starts "DKR". Salts
    // that differ by 36, such as '0' and 'T', give the same key.
    key += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(i * 7 + salt) % 36];
  }
  return key;
}

// A logger's exit, turned into an exception the test can catch.
struct ExitCalled {
  int status;
};

// The callbacks capture `this` and `services` holds addresses of members, so the harness must stay
// in place and outlive whatever uses its services. The mutex member already rules out copying.
class Harness {
 public:
  Harness() {
    // Answers every lookup with nothing, so variables set on the machine running the tests cannot
    // change a result.
    config.SetEnvironment([](const std::string&) { return std::nullopt; });
    config.Set("TOKEN_SIGNING_KEY", platform::json::Json(TestKey()));
    // FakeClient makes its proofs under this same constant, so the two have to stay on one key.
    config.Set("CONNECTOR_API_KEY", platform::json::Json(testsupport::kTestApiKey));
    // Log lines take this fixed text as their time; changing `now` does not move it.
    logger.SetClock([] { return std::string("2026-12-15T10:00:00Z"); });
    logger.SetWriter([this](std::string_view line) {
      // The lock lets threads log while a test reads, and the view is copied into a string because
      // it need not outlive the call.
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
    // Throwing unwinds out of the code that wanted to exit, so nothing after that point runs and
    // the test process survives to check the status.
    logger.SetExit([](int status) { throw ExitCalled{status}; });
    services.connector = &connector;
    services.config = &config;
    services.logger = &logger;
    // Reads the field at each call, so assigning `now` moves the clock for later calls.
    services.now = [this] { return now; };
    services.random_bytes = [this](std::size_t count) -> platform::Result<std::string> {
      // While `random_failure` is set, each request for bytes fails with its text; otherwise the
      // bytes are truly random, so tests cannot expect fixed values.
      if (random_failure) return platform::Fail(*random_failure);
      return gateway::auth::jwt::SecureRandomBytes(count);
    };
    services.print_line = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      printed_.emplace_back(line);
    };
  }

  std::vector<std::string> lines() {
    // Returns a copy made under the lock, so the caller can walk it while logging goes on.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The last log line, "" when nothing was logged.
  std::string last_line() {
    std::lock_guard lock(mutex_);
    return lines_.empty() ? std::string() : lines_.back();
  }
  std::vector<std::string> printed() {
    std::lock_guard lock(mutex_);
    return printed_;
  }

  ::testing::StrictMock<MockConnector> connector;
  platform::ConfigStore config;
  platform::log::Logger logger;
  gateway::handlers::Services services;
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::from_time_t(1796983200);  // 2026-12-11T10:00:00Z
  std::optional<std::string> random_failure;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> printed_;
};

// Checks that `response` is a SCIM error body of `status` with `scim_type` ("" for none), as JSON
// with its content type, and gives back its detail ("" when the body is not one).
inline std::string ExpectScimError(const platform::http::Response& response, int status,
                                   std::string_view scim_type = "") {
  EXPECT_EQ(response.status, status) << response.body;
  EXPECT_EQ(platform::http::FirstHeader(response.headers, "Content-Type"), "application/scim+json");
  // With exceptions off, malformed text yields a discarded value, which is not an object and is
  // reported just below instead of throwing.
  const auto body = platform::json::Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << response.body;
    return "";
  }
  // A missing member reads as null and so fails the comparison without throwing. The array must
  // match exactly: an additional schema fails too.
  EXPECT_EQ(body.value("schemas", platform::json::Json()),
            platform::json::Json::array({"urn:ietf:params:scim:api:messages:2.0:Error"}))
      << response.body;
  // Compares with a JSON number, so a body carrying "404" as text fails for 404.
  EXPECT_EQ(body.value("status", platform::json::Json()), status) << response.body;
  if (scim_type.empty()) {
    // With no type expected the member must be absent; null or "" would not do.
    EXPECT_FALSE(body.contains("scimType")) << response.body;
  } else {
    EXPECT_EQ(body.value("scimType", platform::json::Json()), std::string(scim_type))
        << response.body;
  }
  const auto detail = body.value("detail", platform::json::Json());
  EXPECT_TRUE(detail.is_string() && !detail.get<std::string>().empty()) << response.body;
  return detail.is_string() ? detail.get<std::string>() : "";
}

// A request as the server and router hand it to a handler.
inline platform::http::Request MakeRequest(std::string method, std::string target,
                                           std::string body = "",
                                           platform::http::Headers headers = {},
                                           std::map<std::string, std::string> vars = {}) {
  platform::http::Request request;
  request.method = std::move(method);
  request.target = target;
  // Only the first '?' splits: "/Users?count=2" gives path "/Users" and query "count=2". Without
  // one, `question` is npos, so the path is the whole target and the raw query stays empty.
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.raw_query = target.substr(question + 1);
  request.query = platform::http::ParseQuery(request.raw_query);
  request.headers = std::move(headers);
  request.body = std::move(body);
  // No router runs here, so the caller supplies the path variables that a route would have
  // matched.
  request.vars = std::move(vars);
  request.remote_address = "127.0.0.1:50000";
  return request;
}

}  // namespace gateway_test
