// What SCIM tools and operators get from scim-gateway beside the user operations: discovery,
// the Location of a created user, health and readiness, and `scim-gateway check`.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <filesystem>
#include <future>
#include <set>
#include <sstream>

#include "platform/http_client.hpp"
#include "stack.hpp"

namespace system_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;

// Exercises scim-gateway over HTTP and as a command, with the stack's connector and management
// center behind it. Tests that merely ask questions use the stack's own gateway. Those that move
// its connector or stop it start a gateway of their own, from a configuration file and a fresh
// signing key, so the shared one stays as it was. That file is rewritten in place to reconfigure a
// running gateway. Answers are compared with what the gateway logs, often from a remembered output
// length, so that earlier lines do not count.
constexpr char kUserUrn[] = "urn:ietf:params:scim:schemas:core:2.0:User";
constexpr char kGroupUrn[] = "urn:ietf:params:scim:schemas:core:2.0:Group";

// Joins the parts as they are, so the path has to begin with a slash.
std::string GatewayUrl(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// One exchange with its answer's headers, which Call does not keep.
platform::http::ClientResult Exchange(const std::string& method, const std::string& url,
                                      const std::string& body,
                                      std::vector<std::pair<std::string, std::string>> headers) {
  platform::http::ClientRequest request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  // An empty string means no body at all, so the GET requests go out without one.
  if (!body.empty()) request.body = body;
  // The result holds either an answer or a transport error, so callers test has_value() before
  // they read the status or the headers.
  return platform::http::DefaultClient().Do(request);
}

// Every member named in `members` is present in `object`.
void ExpectMembers(const Json& object, std::initializer_list<const char*> members) {
  // Uses EXPECT inside the loop, so one run names each missing member and not just the first.
  for (const char* member : members) {
    EXPECT_TRUE(object.is_object() && object.contains(member)) << member << " in " << object.dump();
  }
}

// A signing key as an operator makes one.
std::string FreshSigningKey() {
  testsupport::ChildProcess keygen;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string. If keygen fails, the caller still gets whatever was printed.
  EXPECT_TRUE(keygen.Start({testsupport::BuiltProgram("scim-gateway/scim-gateway"), "keygen"}));
  EXPECT_EQ(keygen.Wait(), 0);
  // The printed line ends with a newline that is not part of the key, so it is cut off before the
  // key goes into an environment variable.
  std::string key = keygen.stdout_text();
  while (!key.empty() && key.back() == '\n') key.pop_back();
  return key;
}

// A loopback port that accepts connections and never answers.
class SilentListener {
 public:
  // Nothing here calls accept(). The kernel completes the connections of a listening socket by
  // itself and queues them, so a client sees its connection succeed and then waits for an answer
  // that does not come.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback alone, in network byte order. The port stays 0 from the initialisation above, which
    // asks the kernel for a free one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The calls run in this order and stop at the first that fails. getsockname comes last,
    // because it overwrites the address with the one really bound, including the chosen port.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      // A constructor cannot use ASSERT, so the failure is recorded by hand and port_ stays 0. The
      // destructor still closes the descriptor if the socket was opened.
      ADD_FAILURE() << "no silent listener";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  // -1 means that no socket was opened, and the destructor then closes nothing.
  int fd_ = -1;
  int port_ = 0;
};

class GatewayOperatorTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    // The test's name is part of the path, so the tests do not share a configuration file. The
    // programs started from here also get this directory as HOME and as their working directory.
    dir_ = stack().dir() /
           ("operator-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
  }

  // A gateway configuration file: this test's own listener, the connector at `connector_port`.
  std::filesystem::path WriteConfig(int gateway_port, int connector_port) {
    std::ostringstream text;
    // Both ports are written as quoted strings. A gateway port of 0 lets the gateway choose a free
    // one, which the test then reads from its output.
    text << "scim:\n  hostname: 127.0.0.1\n  port: \"" << gateway_port << "\"\n"
         << "  start_delay_seconds: 0\n"
         << "connector:\n  hostname: 127.0.0.1\n  port: \"" << connector_port << "\"\n";
    const auto file = dir_ / "gateway.yaml";
    // A running gateway watches this file, so it must not see a half-written one. The path is the
    // same on each call within a test: writing again reconfigures whatever was started with it.
    WriteFileAtomically(file, text.str());
    return file;
  }

  // Runs the command to its end, for at most 60 seconds. The exit status is left to the caller,
  // since some runs are expected to fail with 1. The key is a parameter so that a broken one can
  // be tried with the same configuration.
  testsupport::ProgramRun RunCheck(const std::filesystem::path& config, const std::string& key) {
    auto run = testsupport::RunToEnd(
        {testsupport::BuiltProgram("scim-gateway/scim-gateway"), "check", "--config",
         config.string()},
        {{"HOME", dir_.string()},
         {"TOKEN_SIGNING_KEY", key},
         {"CONNECTOR_API_KEY", Stack::ApiKey()}},
        dir_.string(), std::chrono::seconds(60));
    EXPECT_TRUE(run.started) << "scim-gateway check cannot be started";
    return run;
  }

  Answer Ready(int port) { return Call("GET", GatewayUrl(port, "/readyz")); }

  std::filesystem::path dir_;
};

TEST_F(GatewayOperatorTest, DiscoveryDocumentsHaveTheShapesOfRfc7643WithoutAToken) {
  const int port = stack().gateway_port();
  const Answer config = Call("GET", GatewayUrl(port, "/scim/v2/ServiceProviderConfig"));
  ASSERT_EQ(config.status, 200) << config.body << config.error;
  const Json spc = config.json();
  ExpectMembers(spc, {"schemas", "patch", "bulk", "filter", "changePassword", "sort", "etag",
                      "authenticationSchemes", "meta"});
  ExpectMembers(spc["bulk"], {"supported", "maxOperations", "maxPayloadSize"});
  ExpectMembers(spc["filter"], {"supported", "maxResults"});
  EXPECT_EQ(spc["patch"]["supported"], true);
  EXPECT_EQ(spc["filter"]["supported"], true);
  // ASSERT, because element 0 is read next.
  ASSERT_EQ(spc["authenticationSchemes"].size(), 1u);
  ExpectMembers(spc["authenticationSchemes"][0], {"type", "name", "description"});
  EXPECT_EQ(spc["authenticationSchemes"][0]["type"], "oauthbearertoken");
  EXPECT_EQ(spc["meta"]["location"], GatewayUrl(port, "/scim/v2/ServiceProviderConfig"));

  const Answer types = Call("GET", GatewayUrl(port, "/scim/v2/ResourceTypes"));
  ASSERT_EQ(types.status, 200) << types.body;
  std::set<std::string> names;
  const Json type_list = types.json();
  for (const Json& type : type_list["Resources"]) {
    ExpectMembers(type, {"schemas", "name", "endpoint", "schema", "meta"});
    names.insert(type.value("name", ""));
    // Follows the link that the list itself gives. The document found there must equal the list
    // entry member for member, so the two cannot drift apart unnoticed.
    const Answer one = Call("GET", type["meta"].value("location", ""));
    EXPECT_EQ(one.status, 200) << type.dump();
    EXPECT_EQ(one.json(), type);
  }
  EXPECT_EQ(names, (std::set<std::string>{"User", "Group"}));

  const Answer schemas = Call("GET", GatewayUrl(port, "/scim/v2/Schemas"));
  ASSERT_EQ(schemas.status, 200) << schemas.body;
  std::map<std::string, std::vector<std::string>> attributes;
  const Json schema_list = schemas.json();
  for (const Json& schema : schema_list["Resources"]) {
    ExpectMembers(schema, {"schemas", "id", "attributes", "meta"});
    for (const Json& attribute : schema["attributes"]) {
      ExpectMembers(attribute, {"name", "type", "multiValued", "description", "required",
                                "mutability", "returned", "uniqueness"});
      // Collects the attribute names under their schema's id, so both schemas can be checked after
      // the loop whatever their order in the list.
      attributes[schema.value("id", "")].push_back(attribute.value("name", ""));
    }
    const Answer one = Call("GET", schema["meta"].value("location", ""));
    EXPECT_EQ(one.status, 200) << schema["meta"].dump();
    EXPECT_EQ(one.json(), schema);
  }
  // Exactly these four names in any order: an attribute added to the schema fails here until it is
  // added to this list as well.
  EXPECT_THAT(attributes[kUserUrn],
              UnorderedElementsAre("userName", "active", "displayName", "externalId"));
  EXPECT_THAT(attributes[kGroupUrn], UnorderedElementsAre("displayName"));

  const Answer unknown = Call("GET", GatewayUrl(port, "/scim/v2/Schemas/urn:x"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["schemas"][0], "urn:ietf:params:scim:api:messages:2.0:Error");
}

TEST_F(GatewayOperatorTest, LocationOfACreatedUserIsItsMetaLocationAndResolves) {
  // The reads further down use bearer[0] alone, because the content type describes a body and they
  // have none.
  const std::vector<std::pair<std::string, std::string>> bearer{
      {"Authorization", "Bearer " + stack().token()}, {"Content-Type", "application/scim+json"}};
  const auto created =
      Exchange("POST", stack().ScimUrl("/Users"), Stack::NewUser(kAlice).dump(), bearer);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  ASSERT_EQ(created->status, 201) << created->body;
  // A missing header turns into an empty string, which fails the comparison below with a readable
  // message.
  const std::string location =
      platform::http::FirstHeader(created->headers, "Location").value_or("");
  const Json user = Json::parse(created->body);
  const std::string id = user.value("id", "");
  EXPECT_EQ(location, stack().ScimUrl("/Users/" + id));
  EXPECT_EQ(user["meta"]["location"], location);

  const Answer read = Call("GET", location, "", {bearer[0]});
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["id"], id);
  EXPECT_EQ(read.json()["meta"]["location"], location);
  // The third way to the same user, after the creation and the direct read: a search by user name
  // must give the same location.
  const Answer found = stack().Scim("GET", Stack::FilterPath(kAlice.login));
  EXPECT_EQ(found.json()["Resources"][0]["meta"]["location"], location) << found.body;

  // Behind the TLS proxy (on loopback), the proxy's scheme is the one clients use.
  const auto proxied =
      Exchange("GET", location, "",
               {bearer[0], {"X-Forwarded-Proto", "https"}, {"Host", "scim.example.com"}});
  ASSERT_TRUE(proxied.has_value());
  // The scheme comes from X-Forwarded-Proto and the host from the Host header. The gateway's own
  // address and port must not show, although the request was sent to them.
  EXPECT_EQ(Json::parse(proxied->body)["meta"]["location"],
            "https://scim.example.com/scim/v2/Users/" + id);
}

// Readiness without the word on the bearer tokens, which the tests before may have presented: the
// stack's own token, valid for a year, is "ok" there.
Json WithoutToken(Json readiness) {
  if (readiness.is_object() && readiness.contains("token")) {
    // Checked before it is dropped, so a token in any other state still fails the test that calls
    // this.
    EXPECT_EQ(readiness["token"]["state"], "ok") << readiness;
    readiness.erase("token");
  }
  return readiness;
}

TEST_F(GatewayOperatorTest, HealthAndReadinessOfAHealthyStackNeedNoToken) {
  const Answer healthz = Call("GET", GatewayUrl(stack().gateway_port(), "/healthz"));
  EXPECT_EQ(healthz.status, 200);
  EXPECT_EQ(healthz.body, "ok\n");
  const Answer readyz = Ready(stack().gateway_port());
  EXPECT_EQ(readyz.status, 200) << readyz.body << readyz.error;
  // Compares the whole object: a ready gateway says so and adds no not_ready list.
  EXPECT_EQ(WithoutToken(readyz.json()), (Json{{"ready", true}}));
  // Once the stack's token has been presented, readiness says when it expires.
  ASSERT_EQ(stack().Scim("GET", "/Groups").status, 200);
  const Json token = Ready(stack().gateway_port()).json()["token"];
  EXPECT_EQ(token["state"], "ok") << token;
  EXPECT_THAT(token.value("expires_at", ""), EndsWith("Z")) << token;
}

// What a SCIM client reads on the wire: SCIM's media type, a bearer challenge on a 401, booleans
// for "active", and why a creation was refused; what the operator reads in the gateway's log.
TEST_F(GatewayOperatorTest, AnswersAreTypedAsScimSaysAndTheLogSaysWhatHappened) {
  const std::vector<std::pair<std::string, std::string>> bearer{
      {"Authorization", "Bearer " + stack().token()}, {"Content-Type", "application/json"}};
  Json alice = Stack::NewUser(kAlice);
  alice["active"] = "True";  // as Azure AD may send it
  const auto created = Exchange("POST", stack().ScimUrl("/Users"), alice.dump(), bearer);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  ASSERT_EQ(created->status, 201) << created->body;
  // The request was sent as application/json, so the type of the answer is the gateway's own
  // choice and not an echo.
  EXPECT_EQ(platform::http::FirstHeader(created->headers, "Content-Type"), "application/scim+json");
  // A JSON boolean does not equal the string "True", so this fails if the value is passed back as
  // it came. The next line checks that the management center got the same meaning.
  EXPECT_EQ(Json::parse(created->body)["active"], true);
  EXPECT_EQ(stack().Admin(kAlice.name)["enabled"], true);

  // An empty header list means no Authorization at all, which is the case that must bring the
  // challenge.
  const auto unauthorized = Exchange("GET", stack().ScimUrl("/Users"), "", {});
  ASSERT_TRUE(unauthorized.has_value());
  EXPECT_EQ(unauthorized->status, 401);
  EXPECT_EQ(platform::http::FirstHeader(unauthorized->headers, "WWW-Authenticate"), "Bearer");

  // "yes" is no state: refused before the connector hears of it.
  Json bob = Stack::NewUser(kBob);
  bob["active"] = "yes";
  const Answer invalid = stack().Scim("POST", "/Users", bob);
  EXPECT_EQ(invalid.status, 400) << invalid.body;
  EXPECT_EQ(invalid.json()["scimType"], "invalidValue");
  // The 400 alone would not prove that nothing was done, so the management center is asked as
  // well.
  EXPECT_TRUE(stack().Admin(kBob.name).is_null());

  // No LDAP user zed: the gateway's log and the answer say the connector refused it, never that
  // its answer could not be parsed.
  const std::size_t logged = stack().gateway.stdout_text().size();
  const Answer refused =
      stack().Scim("POST", "/Users", Json{{"userName", "zed@corp.example"}, {"active", true}});
  // The detail joins two sources: the gateway's own sentence at the start and, somewhere after it,
  // the connector's reason.
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_THAT(refused.json().value("detail", ""),
              AllOf(StartsWith("The connector refused to create user zed@corp.example"),
                    HasSubstr("no LDAP user zed found")));
  // An id nobody has: Azure AD takes the 404 as "already gone", and so does the log.
  EXPECT_EQ(stack().Scim("DELETE", "/Users/no-such-id").status, 404);
  // Only the lines since the two refused requests, so messages from earlier tests on this shared
  // gateway can neither satisfy nor break the checks.
  const auto lines = LinesFrom(stack().gateway.stdout_text(), logged);
  // The level is part of the expectation: a refused creation is an error, while deleting an absent
  // user below is merely information, because the wanted state is already reached.
  EXPECT_THAT(lines, Contains(AllOf(HasSubstr("level=error"),
                                    HasSubstr("the connector refused to create user "
                                              "zed@corp.example (status 400)"),
                                    HasSubstr("no LDAP user zed found"))));
  EXPECT_THAT(lines, Contains(AllOf(HasSubstr("level=info"),
                                    HasSubstr("Delete user: no-such-id: no such user"))));
  for (const std::string& line : lines) {
    EXPECT_THAT(
        line, AllOf(Not(HasSubstr("parse error")), Not(HasSubstr("unexpected http status code"))));
  }
}

TEST_F(GatewayOperatorTest, ReadinessNamesTheManagementCenterWhileItRefusesLogins) {
  // The count is far higher than the number of logins this test can cause, so the refusals last
  // until ClearFaults.
  ASSERT_TRUE(stack().ArmFault({{"route", "POST login"}, {"count", 100000}, {"status", 401}}));
  const Answer refused = Ready(stack().gateway_port());
  EXPECT_EQ(refused.status, 503) << refused.body << refused.error;
  EXPECT_EQ(refused.json()["ready"], false);
  EXPECT_THAT(refused.json()["not_ready"], Contains("management center")) << refused.body;
  // The connector does answer here and only its login is refused. Naming it too would send the
  // operator to the wrong service.
  EXPECT_THAT(refused.json()["not_ready"], Not(Contains("connector")));
  // No error text for strangers; the log tells the operator why.
  EXPECT_EQ(WithoutToken(refused.json()),
            (Json{{"ready", false}, {"not_ready", refused.json()["not_ready"]}}));
  EXPECT_THAT(stack().gateway.stdout_text(), HasSubstr("Not ready: "));

  ASSERT_TRUE(stack().ClearFaults());
  // Readiness is found out anew once logins work again, without a restart of the gateway.
  EXPECT_EQ(Ready(stack().gateway_port()).status, 200);
}

TEST_F(GatewayOperatorTest, ReadinessNamesTheConnectorWhenItIsGoneOrSilent) {
  // A gateway of this test's own: it starts against the stack's connector (it must load the entry
  // points to start), then its watched configuration moves it elsewhere.
  const auto config = WriteConfig(0, stack().connector_settings().port);  // a free port
  // Not the stack's gateway, since the changes of configuration below would cut that one off from
  // its connector for later tests.
  testsupport::ChildProcess gateway;
  ASSERT_TRUE(gateway.Start(
      {testsupport::BuiltProgram("scim-gateway/scim-gateway"), "run", "--config", config.string()},
      {{"HOME", dir_.string()},
       {"TOKEN_SIGNING_KEY", FreshSigningKey()},
       {"CONNECTOR_API_KEY", Stack::ApiKey()}},
      dir_.string()));
  // The port is printed with the start-up output, so it can be read only after this line has
  // appeared.
  ASSERT_TRUE(gateway.WaitForOutput("SCIM service is listening"))
      << gateway.stdout_text() << gateway.stderr_text();
  // If no port is found, 0 makes the first readiness check below fail, and its message shows why
  // the rest fails too.
  const int port = testsupport::ReportedPort(gateway.stdout_text()).value_or(0);
  EXPECT_EQ(Ready(port).status, 200);

  // Not ready because of the connector, for the reason `why` gives.
  auto names_connector = [&](const std::string& why) {
    // One request first, then the log, so the reason logged for this answer is already there. The
    // search starts at the last "Not ready: ", because an older entry, such as the dead port's,
    // would otherwise pass for the current reason.
    const Answer answer = Ready(port);
    const std::string log = gateway.stdout_text();
    const std::size_t last_reason = log.rfind("Not ready: ");
    // The status is tested first, so the members are looked up only in an answer of the expected
    // kind. The array must hold the connector and nothing else.
    return answer.status == 503 && answer.json()["not_ready"] == Json::array({"connector"}) &&
           !answer.json().contains("detail") && last_reason != std::string::npos &&
           log.find(why, last_reason) != std::string::npos;
  };
  const int dead_port = testsupport::FreePort();  // nobody listens there
  // Writes the port that the gateway really bound instead of the 0 it was started with, so its
  // listener keeps its address and only the connector's moves.
  WriteConfig(port, dead_port);
  // The port number in the logged reason proves that the gateway has read the new configuration
  // and tried the new address.
  EXPECT_TRUE(Eventually([&] { return names_connector(std::to_string(dead_port)); }))
      << Ready(port).body;

  // A connector that takes the connection and never answers: the gateway's time limit answers.
  SilentListener silent;
  WriteConfig(port, silent.port());
  // Each attempt may last as long as the gateway's own time limit, so the wait is longer than in
  // the other polls.
  EXPECT_TRUE(Eventually([&] { return names_connector("timed out"); }, std::chrono::seconds(40)))
      << Ready(port).body;

  // Health does not depend on the connector: a gateway that is alive but not ready still answers
  // 200 here.
  EXPECT_EQ(Call("GET", GatewayUrl(port, "/healthz")).status, 200);
  EXPECT_TRUE(gateway.running()) << gateway.stdout_text();
  gateway.Kill();
}

TEST_F(GatewayOperatorTest, CheckPassesAgainstTheStackAndNamesWhatFails) {
  const std::string key = FreshSigningKey();
  // A free port, as the stack's gateway is running on its own.
  const auto config = WriteConfig(testsupport::FreePort(), stack().connector_settings().port);

  testsupport::ProgramRun run = RunCheck(config, key);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::vector<std::string> lines = LinesFrom(run.out, 0);
  std::vector<std::string> steps;
  for (const std::string& line : lines) {
    EXPECT_THAT(line, StartsWith("ok   "));
    // Takes the step's name between the mark and the colon. In "ok   signing key: ..." the colon
    // is at 16, and 16 - 5 = 11 characters from position 5 give "signing key".
    steps.push_back(line.substr(5, line.find(':') - 5));
  }
  // Compares names and order at once, so a step that is added, dropped or moved has to be changed
  // here too.
  EXPECT_EQ(steps, (std::vector<std::string>{"configuration", "signing key", "connector key",
                                             "public URL", "connector", "management center",
                                             "LDAP", "Azure"}))
      << run.out;
  // Looks for the first 32 characters and not the whole key, so a shortened print of it is noticed
  // as well.
  EXPECT_THAT(run.out, Not(HasSubstr(key.substr(0, 32))));

  std::string malformed = key;
  // Changes one character in the middle and keeps the length, so the check has to look at the
  // content of the key. The index requires a key of more than 100 characters.
  malformed[100] = 'a';
  run = RunCheck(config, malformed);
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_THAT(run.out, HasSubstr("FAIL signing key: TOKEN_SIGNING_KEY is malformed"));
  // A bad key does not end the check: the steps after it still run and report.
  EXPECT_THAT(run.out, HasSubstr("ok   connector:"));
  // Characters 64 to 127 include the changed one at 100, so this looks for the very part that an
  // error message might quote.
  EXPECT_THAT(run.out, Not(HasSubstr(malformed.substr(64, 64))));

  // Replaces the file that config already names, now with a connector port where nobody listens.
  // The good key is used again, so the connector is what fails.
  WriteConfig(testsupport::FreePort(), testsupport::FreePort());
  run = RunCheck(config, key);
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_THAT(run.out, AllOf(HasSubstr("ok   signing key:"),
                             HasSubstr("FAIL connector: the entry points at 127.0.0.1:"),
                             HasSubstr("— start vorn-connector")));
}

// SIGTERM during a token request that waits for a slow management center: the request is
// answered, then the gateway exits with status 0; nothing new is accepted meanwhile.
TEST_F(GatewayOperatorTest, SigtermLetsARequestInFlightFinishAndExits0) {
  // Chosen beforehand, so the test can wait for the port itself and needs no line of the log.
  const int port = testsupport::FreePort();
  testsupport::ChildProcess gateway;
  ASSERT_TRUE(gateway.Start({testsupport::BuiltProgram("scim-gateway/scim-gateway"), "run",
                             "--config", WriteConfig(port, stack().connector_settings().port).string()},
                            {{"HOME", dir_.string()},
                             {"TOKEN_SIGNING_KEY", FreshSigningKey()},
                             {"CONNECTOR_API_KEY", Stack::ApiKey()}},
                            dir_.string()));
  ASSERT_TRUE(testsupport::WaitForPort(port)) << gateway.stdout_text() << gateway.stderr_text();

  // Delays one login by 1.5 seconds. With a count of 1, the delay is used up by the token request
  // and does not touch later logins.
  ASSERT_TRUE(stack().ArmFault({{"route", "POST login"}, {"count", 1}, {"delay_ms", 1500}}));
  // Runs in a thread of its own, because the call blocks until the answer comes and the signal has
  // to be sent meanwhile.
  auto token = std::async(std::launch::async, [port] {
    return Call("POST", GatewayUrl(port, "/scim/v2/token"), Stack::TokenRequestBody(),
                {{"Content-Type", "application/x-www-form-urlencoded"}});
  });
  // Half a second lets the request reach the delayed login and leaves about one of the 1.5 seconds
  // for the signal to arrive while it is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the request waits in the connector
  gateway.Signal(SIGTERM);
  // The refusal checked next holds once the gateway has begun to stop. Asking straight after the
  // signal could still find it listening.
  ASSERT_TRUE(gateway.WaitForOutput("Stopping"));
  EXPECT_FALSE(Call("GET", GatewayUrl(port, "/healthz")).ok());  // no longer accepted

  // Blocks until the request begun before the signal has its answer. A 200 means that it was
  // finished and not cut off.
  const Answer answer = token.get();
  EXPECT_EQ(answer.status, 200) << answer.body << answer.error;
  // The request has been answered, so the gateway has no more work to wait for. Status 0 shows
  // that it left by itself, since a process killed by the signal would not report it.
  EXPECT_EQ(gateway.Wait(std::chrono::seconds(30)), 0) << gateway.stdout_text();
  EXPECT_THAT(gateway.stdout_text(), HasSubstr("Stopped"));
}

}  // namespace
}  // namespace system_test
