// What each route answers for each way its provisioning operation can fail, served through the
// route table without a socket, on operations faked to fail as the real ones do. The tests over
// the wire (api_test) show which failure the management center's answers become.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/handlers.hpp"
#include "api/routes.hpp"
#include "platform/api_signature.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "platform/router.hpp"
#include "provisioning/operations.hpp"
#include "settings/settings.hpp"
#include "support/serve.hpp"
#include "support/settings.hpp"
#include "testsupport/signed_call.hpp"

namespace {

namespace api = connector::api;
namespace provisioning = connector::provisioning;
namespace settings = connector::settings;

using platform::ErrorKind;
using platform::json::Json;
using provisioning::AuditCause;
using provisioning::Result;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kAccessKey[] = "management-center-access-key";

// Operations that fail with `failure` when one is set, and otherwise answer alice; each call is
// recorded with the cause it was given.
class FakeOperations final : public provisioning::Operations {
 public:
  std::optional<platform::Error> failure;
  std::vector<std::string> calls;
  std::vector<AuditCause> causes;

  Result<std::vector<vornlib::UserData>> FindUsers(const provisioning::UserQuery& query,
                                                   const AuditCause& cause) override {
    Called("FindUsers " + query.login_name.value_or("") + "/" + query.id, cause);
    return Outcome(std::vector<vornlib::UserData>{Alice()});
  }
  Result<provisioning::Creation> CreateUser(const std::string& name, bool active,
                                            const AuditCause& cause) override {
    Called("CreateUser " + name + (active ? " active" : " inactive"), cause);
    return Outcome(provisioning::Creation{.url = "http://mc/ldap_user/uid-alice", .name = name});
  }
  Result<vornlib::UserData> SwitchUser(const std::string& user_id, std::optional<bool> enabled,
                                       const AuditCause& cause) override {
    Called("SwitchUser " + user_id + (enabled ? (*enabled ? " on" : " off") : ""), cause);
    return Outcome(Alice());
  }
  Result<> DeleteUser(const std::string& user_id, const AuditCause& cause) override {
    Called("DeleteUser " + user_id, cause);
    return Outcome(Result<>());
  }
  Result<> CheckTokenUser(const std::string& user_name, const AuditCause& cause) override {
    Called("CheckTokenUser " + user_name, cause);
    return Outcome(Result<>());
  }

 private:
  static vornlib::UserData Alice() {
    vornlib::UserData alice;
    alice.Name = "alice";
    alice.Enabled = true;
    alice.LdapUser = "http://mc/ldap_user/uid-alice";
    return alice;
  }
  void Called(std::string call, const AuditCause& cause) {
    calls.push_back(std::move(call));
    causes.push_back(cause);
  }
  template <class T>
  Result<T> Outcome(T value) {
    if (failure) return std::unexpected(*failure);
    return value;
  }
  Result<> Outcome(Result<> value) {
    if (failure) return std::unexpected(*failure);
    return value;
  }
};

class HandlerFailuresTest : public ::testing::Test {
 protected:
  HandlerFailuresTest() {
    connector_test::UseDefaultsOnly(config_);
    config_.Set(settings::kVornKey, Json(kAccessKey));
    log_.SetWriter([](std::string_view) {});
    log_.SetObserver(
        [this](platform::log::Level level, std::string_view msg, const platform::log::Fields&) {
          if (level == platform::log::Level::kError) errors_.emplace_back(msg);
        });
    auto added = api::AddRoutes(router_, handlers_);
    EXPECT_TRUE(added) << added.error().message;
  }

  // A request to one of the routes, by the name of its entry point.
  platform::http::Response Call(const std::string& route, platform::http::Headers headers = {}) {
    if (route == "GetUsers") return Serve("GET", "/api/v1/Users?id=uid-alice", "", headers);
    if (route == "CreateUser") {
      return Serve("POST", "/api/v1/CreateUsers",
                   R"({"login_name": "alice@corp.example", "active": true})", headers);
    }
    if (route == "UpdateUser") {
      return Serve("POST", "/api/v1/UpdateUsers",
                   R"({"user_id": "uid-alice", "operations": )"
                   R"([{"op": "replace", "path": "active", "value": false}]})",
                   headers);
    }
    if (route == "DeleteUser") return Serve("DELETE", "/api/v1/Users/uid-alice", "", headers);
    // The proof of the access key for this request's nonce, as the gateway sends it.
    const std::string nonce = "nonce-1";
    const auto proof =
        platform::api_signature::PasswordProof(testsupport::kTestApiKey, nonce, kAccessKey);
    EXPECT_TRUE(proof.has_value());
    platform::http::SetHeader(headers, platform::api_signature::kNonceHeader, nonce);
    return Serve("POST", "/api/v1/TokenPermission",
                 Json::object({{"productName", "vorn"},
                               {"username", "alice"},
                               {"password_proof", proof.value_or("")}})
                     .dump(),
                 headers);
  }
  platform::http::Response Serve(std::string method, std::string target, std::string body,
                                 platform::http::Headers headers = {}) {
    return connector_test::Serve(router_, std::move(method), std::move(target), std::move(body),
                                 std::move(headers));
  }

  platform::ConfigStore config_;
  platform::log::Logger log_;
  std::vector<std::string> errors_;
  FakeOperations operations_;
  api::Handlers handlers_{operations_, config_, log_, testsupport::kTestApiKey};
  platform::http::Router router_;
};

// The status of every route for every kind of failure: what the gateway turns into its own
// answer (a 502 into a 500 that Azure AD retries; the deletion's 400 into 409).
TEST_F(HandlerFailuresTest, EachFailureHasTheStatusOfItsRoute) {
  struct Case {
    const char* route;
    ErrorKind kind;
    int remote_status;  // the management center's, when it answered
    int status;
  };
  const Case cases[] = {
      // A lookup that cannot answer must never read as "nobody".
      {"GetUsers", ErrorKind::kNotFound, 0, 502},
      {"GetUsers", ErrorKind::kRefused, 409, 502},
      {"GetUsers", ErrorKind::kConflict, 0, 502},
      {"GetUsers", ErrorKind::kUnavailable, 500, 502},
      {"GetUsers", ErrorKind::kSession, 401, 502},
      // No LDAP user is a bad request; a taken name keeps the remote's status.
      {"CreateUser", ErrorKind::kNotFound, 0, 400},
      // The management center's refusal is no bad request of the caller's: Azure AD retries.
      {"CreateUser", ErrorKind::kRefused, 503, 502},
      {"CreateUser", ErrorKind::kRefused, 400, 502},
      {"CreateUser", ErrorKind::kRefused, 0, 502},
      {"CreateUser", ErrorKind::kConflict, 422, 422},
      {"CreateUser", ErrorKind::kUnavailable, 500, 502},
      {"CreateUser", ErrorKind::kSession, 0, 502},
      {"UpdateUser", ErrorKind::kNotFound, 0, 404},
      {"UpdateUser", ErrorKind::kRefused, 409, 422},
      {"UpdateUser", ErrorKind::kConflict, 0, 409},
      {"UpdateUser", ErrorKind::kUnavailable, 0, 502},
      {"UpdateUser", ErrorKind::kSession, 0, 502},
      // Nobody, several administrators, a refused deletion.
      {"DeleteUser", ErrorKind::kNotFound, 0, 404},
      {"DeleteUser", ErrorKind::kConflict, 0, 400},
      {"DeleteUser", ErrorKind::kRefused, 412, 500},
      {"DeleteUser", ErrorKind::kUnavailable, 0, 502},
      {"DeleteUser", ErrorKind::kSession, 0, 502},
      // A refusal of the token, unless the management center could not be asked.
      {"TokenPermission", ErrorKind::kNotFound, 0, 400},
      {"TokenPermission", ErrorKind::kConflict, 0, 400},
      {"TokenPermission", ErrorKind::kRefused, 403, 400},
      {"TokenPermission", ErrorKind::kUnavailable, 0, 502},
      {"TokenPermission", ErrorKind::kSession, 0, 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + std::to_string(static_cast<int>(c.kind)));
    operations_.failure = platform::Error{"the failure", c.kind, c.remote_status};
    operations_.calls.clear();
    errors_.clear();
    const auto response = Call(c.route);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(operations_.calls.size(), 1u);
    // Logged once, by the handler; a token refusal also says why.
    EXPECT_THAT(errors_, ElementsAre("the failure"));
    if (std::string(c.route) == "TokenPermission") {
      EXPECT_EQ(Json::parse(response.body),
                Json::parse(R"({"allow": "false", "reason": "the failure"})"));
    } else if (std::string(c.route) == "CreateUser") {
      // The reason travels back, for the gateway's log entry and the SCIM detail.
      EXPECT_EQ(Json::parse(response.body), Json::parse(R"({"error": "the failure"})"));
    } else {
      EXPECT_THAT(response.body, IsEmpty());
    }
  }
}

TEST_F(HandlerFailuresTest, SuccessesAnswerWhatTheOperationGave) {
  struct Case {
    const char* route;
    int status;
    const char* body;
    const char* call;
  };
  const Case cases[] = {
      {"GetUsers", 200, R"([{"active": true, "id": "uid-alice", "name": "alice"}])",
       "FindUsers /uid-alice"},
      {"CreateUser", 201, R"({"userUrl": "http://mc/ldap_user/uid-alice"})",
       "CreateUser alice active"},
      {"UpdateUser", 200, R"({"active": true, "id": "uid-alice", "name": "alice"})",
       "SwitchUser uid-alice off"},
      {"DeleteUser", 204, nullptr, "DeleteUser uid-alice"},
      {"TokenPermission", 200, R"({"allow": "true"})", "CheckTokenUser alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    operations_.calls.clear();
    const auto response = Call(c.route);
    EXPECT_EQ(response.status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(Json::parse(response.body), Json::parse(c.body));
    } else {
      EXPECT_THAT(response.body, IsEmpty());
    }
    EXPECT_THAT(operations_.calls, ElementsAre(c.call));
  }
  EXPECT_THAT(errors_, IsEmpty());
}

// A request that does not say what it asks is refused before any operation runs.
TEST_F(HandlerFailuresTest, RequestsThatDoNotDecodeReachNoOperation) {
  struct Case {
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"/api/v1/CreateUsers", R"({"login_name": "bob", "active": true})"},
      {"/api/v1/CreateUsers", "not json"},
      {"/api/v1/UpdateUsers", "not json"},
      {"/api/v1/UpdateUsers", R"({"user_id": "uid-alice", "operations": )"
                              R"([{"op": "replace", "path": "active", "value": "yes"}]})"},
      {"/api/v1/TokenPermission",
       R"({"productName": "another", "username": "alice", "password_proof": "p"})"},
      {"/api/v1/TokenPermission",
       R"({"productName": "vorn", "username": "alice", "password_proof": "p"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.body);
    EXPECT_EQ(Serve("POST", c.target, c.body).status, 400);
  }
  EXPECT_THAT(operations_.calls, IsEmpty());
}

// The operation is told who asked (the subject the gateway forwards) and the request's own log
// fields, for the audit entries it writes.
TEST_F(HandlerFailuresTest, OperationsAreToldWhoAsked) {
  platform::http::Headers subject;
  platform::http::SetHeader(subject, provisioning::kSubjectHeader, "app-42\x01");
  EXPECT_EQ(Call("DeleteUser", subject).status, 204);
  EXPECT_EQ(Call("CreateUser").status, 201);
  ASSERT_EQ(operations_.causes.size(), 2u);
  const AuditCause& deletion = operations_.causes[0];
  EXPECT_EQ(deletion.cause, "scim");
  EXPECT_EQ(deletion.subject, "app-42?");
  EXPECT_EQ(deletion.request, (platform::log::Fields{{"RequestMethod", "DELETE"},
                                                     {"RequestURL", "/api/v1/Users/uid-alice"},
                                                     {"RemoteAddress", "127.0.0.1:40000"}}));
  EXPECT_EQ(operations_.causes[1].subject, "");
  EXPECT_EQ(operations_.causes[1].request.at("RequestMethod"), "POST");
}

}  // namespace
