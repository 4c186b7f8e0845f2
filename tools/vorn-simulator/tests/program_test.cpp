// The vorn-simulator program: its help, its start-up errors, serving and stopping on a signal.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "testsupport/child.hpp"

namespace {

using ::testing::HasSubstr;
using testsupport::ChildProcess;

// Both paths start from macros the build has to define, so the tests run the real executable as a
// child process instead of calling its code.
const std::string kProgram = VORN_SIMULATOR_BIN;
const std::string kDemoSeed = std::string(VORN_SIMULATOR_DIR) + "/examples/demo-seed.yaml";

TEST(ProgramTest, HelpExplainsOptionsSeedFormatAndControlSurface) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({kProgram, "--help"}));
  EXPECT_EQ(child.Wait(), 0);
  const std::string help = child.stdout_text();
  // Only fragments are looked for, so the wording and layout of the help may change freely, but a
  // renamed option, seed section or control path must be renamed here too.
  for (const char* text : {"--host", "--port", "--seed", "--api-version", "access_keys:",
                           "ldap_domains:", "unique_id", "/_sim/state", "/_sim/counters",
                           "/_sim/faults", "/_sim/ldap/members", "POST login", "If-Match"}) {
    EXPECT_THAT(help, HasSubstr(text));
  }
}

TEST(ProgramTest, StartUpErrorsExitWithStatusOneAndSayWhatToFix) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The cases that test --port, --api-version and --bogus also give the demo seed, so that a
  // missing seed cannot be the error that is reported first. The first case adds nothing, which
  // leaves the program path as the whole command line.
  const Case cases[] = {
      {{}, "--seed is required"},
      {{"--seed", "/nonexistent/seed.yaml"}, "cannot read seed file /nonexistent/seed.yaml"},
      {{"--seed", kDemoSeed, "--port", "70000"}, "--port"},
      {{"--seed", kDemoSeed, "--api-version", "6/7"}, "--api-version"},
      {{"--seed", kDemoSeed, "--bogus"}, "--bogus"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child;
    ASSERT_TRUE(child.Start(argv));
    EXPECT_EQ(child.Wait(), 1) << c.message;
    EXPECT_THAT(child.stderr_text(), HasSubstr(c.message));
  }
}

TEST(ProgramTest, APortInUseIsAStartUpError) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so the test never depends on a fixed one. getsockname
  // below reads back which port it was.
  address.sin_port = 0;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The kernel stores the port in network byte order. Without ntohs the child would be given a
  // different number on a little-endian machine.
  const std::string port = std::to_string(ntohs(address.sin_port));

  ChildProcess child;
  ASSERT_TRUE(child.Start({kProgram, "--seed", kDemoSeed, "--port", port}));
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_THAT(child.stderr_text(), HasSubstr("cannot listen on 127.0.0.1:" + port));
  // The listener is closed only after the child has exited. Closed earlier, the port would be free
  // and the child could start normally.
  close(listener);
}

TEST(ProgramTest, ServesTheDemoSeedAndStopsOnSigterm) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({kProgram, "--seed", kDemoSeed, "--port", "0", "--quiet"}));
  // With --port 0 the address is known only from the child's output. Waiting for the end of the
  // address, newline included, means the search below sees the whole line and not the first half
  // of it.
  ASSERT_TRUE(child.WaitForOutput("/6.7/\n")) << child.stderr_text();
  std::smatch match;
  const std::string out = child.stdout_text();
  ASSERT_TRUE(std::regex_search(
      out, match, std::regex("vorn-simulator listening on (http://127\\.0\\.0\\.1:[0-9]+/6\\.7/)")))
      << out;
  // The captured address ends in a slash, so the paths below are appended without one.
  const std::string base = match[1];

  auto client = platform::http::NewCurlClient();
  auto login = client->Do({"POST",
                           base + "login",
                           {{"Content-Type", "application/json"}},
                           R"({"authenticationkey":"demo-access-key","domain":"Shared Domain"})"});
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->status, 200);
  const std::string cookie = platform::http::FirstHeader(login->headers, "Set-Cookie").value_or("");
  // A client sends back just the name and value of a cookie, so the attributes from the first
  // semicolon on are cut off.
  auto admins = client->Do(
      {"GET", base + "elements/admin_user", {{"Cookie", cookie.substr(0, cookie.find(';'))}}});
  ASSERT_TRUE(admins.has_value());
  EXPECT_THAT(admins->body, HasSubstr("\"api-admin\""));

  // The signal must lead to an orderly exit with status 0, unlike the start-up errors, which give
  // 1.
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.stderr_text();
}

}  // namespace
