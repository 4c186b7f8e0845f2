// Azure AD's provisioning of a user, end to end: the real scim-gateway in front of the real
// vorn-connector in front of vorn-simulator (seeded with the demo directory), with the fake Azure
// CLI first on PATH for the connector's background work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/http.hpp"
#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "support/gateway_harness.hpp"
#include "testsupport/child.hpp"

namespace {

using platform::json::Json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kAccessKey[] = "demo-access-key";  // the demo seed's test key
constexpr char kUserName[] = "bob@velmora-demo.onmicrosoft.com";
constexpr char kBobId[] = "0a1f7c52-6d1e-4b8e-9c31-5e2a7d4b1002";  // bob's LDAP user id
constexpr char kCoreUrn[] = "urn:ietf:params:scim:schemas:core:2.0:User";
constexpr char kEnterpriseUrn[] = "urn:ietf:params:scim:schemas:extension:enterprise:2.0:User";

// What came back from one HTTP call. A status of 0 means that no response arrived at all, so a
// status check also catches a process that is down.
struct Answer {
  int status = 0;
  std::string body;
  // Throws on a body that is not JSON, the empty one of a failed call included. That is why the
  // tests below mostly check the status first and print the body.
  Json json() const { return Json::parse(body); }
};

// Sends one request and waits for its answer. Transport failures are not reported separately: they
// come back as the default Answer, status 0 with an empty body.
Answer Call(const std::string& method, const std::string& url, std::string body = "",
            std::vector<std::pair<std::string, std::string>> headers = {}) {
  platform::http::ClientRequest request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  if (!body.empty()) request.body = std::move(body);
  const auto result = platform::http::DefaultClient().Do(request);
  if (!result.response) return Answer{};
  return Answer{result.response->status, result.response->body};
}

// Writes beside the target and then renames, so a reader of the path sees either no file or the
// whole text. The stream is a temporary that dies at the end of its statement, which flushes and
// closes it before the rename.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path.string() + ".partial") << text;
  std::filesystem::rename(path.string() + ".partial", path);
}

std::string SourceFile(const std::string& relative) {
  return std::string(VVB_SOURCE_DIR) + "/" + relative;
}

// Owns the three processes for the whole test run. They start from the back to the front,
// simulator, connector, gateway, because each configuration names the port of the process behind
// it. An ASSERT that fails in SetUp leaves it at once, and GoogleTest then runs no tests but still
// calls TearDown.
class Stack : public ::testing::Environment {
 public:
  void SetUp() override {
    // The process id keeps two runs on the same machine out of each other's directory.
    dir_ =
        std::filesystem::temp_directory_path() / ("scim-gateway-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);

    // The port is chosen here rather than by the simulator, since the connector's configuration
    // below has to name it as well.
    simulator_port_ = testsupport::FreePort();
    ASSERT_TRUE(
        simulator.Start({testsupport::BuiltProgram("tools/vorn-simulator/vorn-simulator"), "--seed",
                         SourceFile("tools/vorn-simulator/examples/demo-seed.yaml"), "--host",
                         "127.0.0.1", "--port", std::to_string(simulator_port_), "--quiet"}));
    // Started does not yet mean listening. Waiting here keeps the connector from meeting a closed
    // port, and the simulator's error output explains a failure.
    ASSERT_TRUE(testsupport::WaitForPort(simulator_port_)) << simulator.stderr_text();

    const int connector_port = testsupport::FreePort();
    WriteFile(dir_ / "connector.yaml",
              "connector:\n  hostname: 127.0.0.1\n  port: " + std::to_string(connector_port) +
                  "\nvorn:\n  ip_address: 127.0.0.1\n  port: \"" + std::to_string(simulator_port_) +
                  "\"\n  key: " + kAccessKey +
                  "\n  name: vorn\nldap_domain: velmora-ad\napp_name: Velmora Vorn\n"
                  "azure_admin_login_name: vorn-admin@velmora-demo.onmicrosoft.com\n"
                  "azure_admin_login_password: demo-azure-password\n"
                  "roles_update_time_in_minutes: 600\n");
    // PATH takes directories, so the program's own name is cut off. With this directory in front,
    // a lookup of "az" finds the fake before any installed one.
    const std::string az_dir =
        std::filesystem::path(testsupport::BuiltProgram("tools/fake-az/bin/az")).parent_path();
    // getenv returns null when PATH is unset, and appending a null pointer to a string is
    // undefined, hence the fallback where it is used.
    const char* path = std::getenv("PATH");
    ASSERT_TRUE(connector.Start(
        {testsupport::BuiltProgram("vorn-connector/vorn-connector"), "run", "--config",
         (dir_ / "connector.yaml").string()},
        {{"HOME", dir_.string()},
         {"PATH", az_dir + ":" + (path ? path : "/usr/bin:/bin")},
         {"FAKE_AZ_FIXTURE", SourceFile("tools/fake-az/examples/demo-fixture.yaml")}},
        dir_.string()));
    ASSERT_TRUE(testsupport::WaitForPort(connector_port)) << connector.stdout_text();

    gateway_port_ = testsupport::FreePort();
    WriteFile(dir_ / "gateway.yaml",
              "scim:\n  hostname: 127.0.0.1\n  port: " + std::to_string(gateway_port_) +
                  "\n  start_delay_seconds: 0\nconnector:\n  hostname: 127.0.0.1\n  port: " +
                  std::to_string(connector_port) + "\n");
    // The signing key goes in through the environment, not through gateway.yaml. HOME points into
    // the temporary directory, as it does for the connector.
    ASSERT_TRUE(gateway.Start(
        {testsupport::BuiltProgram("scim-gateway/scim-gateway"), "run", "--config",
         (dir_ / "gateway.yaml").string()},
        {{"HOME", dir_.string()}, {"TOKEN_SIGNING_KEY", gateway_test::TestKey()}}, dir_.string()));
    ASSERT_TRUE(testsupport::WaitForPort(gateway_port_))
        << gateway.stdout_text() << gateway.stderr_text();
  }

  // Stops the processes from front to back, the reverse of the start, and removes the directory
  // last, when none of them can still be using it as home or working directory.
  void TearDown() override {
    gateway.Kill();
    connector.Kill();
    simulator.Kill();
    std::filesystem::remove_all(dir_);
  }

  std::string Scim(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(gateway_port_) + "/scim/v2" + path;
  }
  // The administrator named `name` in the simulator; null when there is none.
  Json Admin(const std::string& name) const {
    // Asks the simulator directly, past gateway and connector, so a test can compare what the
    // gateway claims with what was really stored. Each call fetches the state anew.
    const Json state =
        Call("GET", "http://127.0.0.1:" + std::to_string(simulator_port_) + "/_sim/state").json();
    for (const Json& admin : state["elements"]["admin_user"]) {
      // Returns a copy, as the parsed state ends with this call.
      if (admin.value("name", "") == name) return admin;
    }
    return nullptr;
  }

  testsupport::ChildProcess simulator;
  testsupport::ChildProcess connector;
  testsupport::ChildProcess gateway;

 private:
  std::filesystem::path dir_;
  int simulator_port_ = 0;
  int gateway_port_ = 0;
};

// Set in main before the tests run. GoogleTest owns the object once it is registered and deletes
// it, so nothing here may.
Stack* stack = nullptr;

class LifecycleTest : public ::testing::Test {
 protected:
  // Runs after each test, so a crash of the gateway or connector is reported with the test during
  // which it happened.
  void TearDown() override {
    EXPECT_TRUE(stack->gateway.running()) << stack->gateway.stderr_text();
    EXPECT_TRUE(stack->connector.running()) << stack->connector.stdout_text();
  }

  // The answer's body is the bare token, not JSON. The status check is an EXPECT because ASSERT
  // cannot be used in a function that returns a value; after a failure the caller gets the error
  // text as its token.
  static std::string FormToken(const std::string& body, const std::string& query = "") {
    const Answer answer = Call("POST", stack->Scim("/token") + (query.empty() ? "" : "?" + query),
                               body, {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  }

  // Sends a request with a bearer token, which the first call obtains and later calls reuse.
  // GoogleTest builds a new fixture for each test, so tests do not share a token. A null body
  // sends neither a body nor a Content-Type.
  Answer Scim(const std::string& method, const std::string& path, const Json& body = nullptr) {
    if (token_.empty()) {
      token_ = FormToken(std::string("productName=vorn&userName=api-admin&password=") + kAccessKey);
    }
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + token_}};
    if (!body.is_null()) headers.emplace_back("Content-Type", "application/scim+json");
    return Call(method, stack->Scim(path), body.is_null() ? "" : body.dump(), headers);
  }

  // The filter holds spaces and double quotes, as in userName eq "bob@...", which may not stand
  // raw in a URL.
  static std::string FilterFor(const std::string& user_name) {
    return "/Users?filter=" + platform::http::QueryEscape("userName eq \"" + user_name + "\"");
  }

  std::string token_;
};

TEST_F(LifecycleTest, TokensComeFromFormFieldsInTheBodyOrTheQuery) {
  const std::string credentials =
      std::string("productName=vorn&userName=api-admin&password=") + kAccessKey;
  // The same three fields travel in the body, in the query, and split between the two. Each token
  // is then used on /Groups, which shows that it is accepted and not merely issued.
  for (const std::string& token :
       {FormToken(credentials), FormToken("", credentials),
        FormToken("productName=vorn", std::string("userName=api-admin&password=") + kAccessKey)}) {
    const Answer answer =
        Call("GET", stack->Scim("/Groups"), "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  const Answer refused =
      Call("POST", stack->Scim("/token"), "productName=vorn&userName=api-admin&password=wrong",
           {{"Content-Type", "application/x-www-form-urlencoded"}});
  // Wrong credentials at the token route give 406, while a SCIM route called without a token gives
  // 401, as checked below.
  EXPECT_EQ(refused.status, 406);
  EXPECT_EQ(refused.json(), Json::parse(R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],
                                           "status":406,
                                           "detail":"The given password is not valid"})"));
  EXPECT_EQ(Call("GET", stack->Scim("/Users")).status, 401);
  // The password stays out of the log, also when sent in the query.
  EXPECT_THAT(stack->gateway.stdout_text(), Not(HasSubstr(kAccessKey)));
}

// One story told in order: each step relies on the state the step before it left in the simulator,
// so steps cannot be moved or dropped singly.
TEST_F(LifecycleTest, AzureAdProvisionsDisablesEnablesAndRemovesAUser) {
  // Were bob already an administrator, the search below would find him and the POST would answer
  // 409.
  ASSERT_TRUE(stack->Admin("bob").is_null());

  Answer answer = Scim("GET", FilterFor(kUserName));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["totalResults"], 0);
  // No match is still a 200, with an empty array rather than a missing member.
  EXPECT_EQ(answer.json()["Resources"], Json::array());

  const Json user = {{"schemas", {kCoreUrn, kEnterpriseUrn}},
                     {"userName", kUserName},
                     {"active", true},
                     {"displayName", "Bob Brennan"},
                     {"externalId", "bob"},
                     {"name", {{"givenName", "Bob"}, {"familyName", "Brennan"}}}};
  answer = Scim("POST", "/Users", user);
  ASSERT_EQ(answer.status, 201) << answer.body;
  // The request carries no id. The answer's id is the one the directory holds for bob, and the
  // later paths are built from it.
  EXPECT_EQ(answer.json()["id"], kBobId);
  // The answer names just the enterprise schema although the request listed both.
  EXPECT_EQ(answer.json()["schemas"], Json::array({kEnterpriseUrn}));
  ASSERT_FALSE(stack->Admin("bob").is_null());
  EXPECT_EQ(stack->Admin("bob")["enabled"], true);

  answer = Scim("GET", std::string("/Users/") + kBobId);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["id"], kBobId);
  EXPECT_EQ(answer.json()["active"], true);

  answer = Scim("GET", FilterFor(kUserName));
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json()["totalResults"], 1);
  EXPECT_EQ(answer.json()["Resources"][0]["id"], kBobId);

  // The value is the text "False" here and a JSON boolean in the enabling request below. The
  // gateway has to take both forms, and "Replace" with a capital letter.
  const Json disable = {
      {"schemas", {"urn:ietf:params:scim:api:messages:2.0:PatchOp"}},
      {"Operations", {{{"op", "Replace"}, {"path", "active"}, {"value", "False"}}}}};
  answer = Scim("PATCH", std::string("/Users/") + kBobId, disable);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["active"], false);
  EXPECT_EQ(stack->Admin("bob")["enabled"], false);

  const Json enable = {{"schemas", {"urn:ietf:params:scim:api:messages:2.0:PatchOp"}},
                       {"Operations", {{{"op", "Replace"}, {"path", "active"}, {"value", true}}}}};
  answer = Scim("PATCH", std::string("/Users/") + kBobId, enable);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["active"], true);
  EXPECT_EQ(stack->Admin("bob")["enabled"], true);

  // Bob exists again in full, so posting the same document a second time must hit the uniqueness
  // check.
  answer = Scim("POST", "/Users", user);
  EXPECT_EQ(answer.status, 409) << answer.body;
  EXPECT_EQ(answer.json()["scimType"], "uniqueness");

  answer = Scim("DELETE", std::string("/Users/") + kBobId);
  EXPECT_EQ(answer.status, 204) << answer.body;
  EXPECT_TRUE(stack->Admin("bob").is_null());

  answer = Scim("GET", std::string("/Users/") + kBobId);
  EXPECT_EQ(answer.status, 404) << answer.body;
  EXPECT_EQ(answer.json()["detail"], std::string("User ") + kBobId + " not found");

  // Deleting is not silently repeatable: the second DELETE answers 404, not 204.
  answer = Scim("DELETE", std::string("/Users/") + kBobId);
  EXPECT_EQ(answer.status, 404) << answer.body;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The pointer must be set before RUN_ALL_TESTS, since fixtures and tests reach the processes
  // through it.
  stack = new Stack;
  ::testing::AddGlobalTestEnvironment(stack);
  return RUN_ALL_TESTS();
}
