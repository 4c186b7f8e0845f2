// The simulator over real HTTP: served in-process by the platform server, as the program serves
// it (answers on the I/O thread), and called with the platform client.
#include <atomic>
#include <thread>

#include "platform/http_client.hpp"
#include "platform/http_server.hpp"
#include "sim_fixture.hpp"

namespace vorn_simulator::testing {
namespace {

using platform::http::ClientRequest;
using platform::json::Json;

// Puts a real HTTP server in front of the fixture's simulator for each test, so that sessions,
// dropped connections and parallel writes go through sockets. SetUp starts the server first and
// builds base_ from its port afterwards, and the tests' URLs are made from base_. HttpLogin yields
// the cookie that the tests pass by hand with later requests. Control reaches the same simulator,
// to set faults and read counters.
class HttpTest : public SimulatorTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<platform::http::Server>(simulator_->AsService());
    // Port 0 lets the system pick a free port, so the real number is known only after Start.
    auto started = server_->Start("127.0.0.1", "0");
    ASSERT_TRUE(started.has_value()) << started.error().message;
    base_ = "http://127.0.0.1:" + std::to_string(server_->port()) + "/6.7";
  }
  void TearDown() override { server_->Stop(); }

  platform::http::ClientResult Do(ClientRequest request) { return client_->Do(request); }

  // Returns the part of Set-Cookie before the first semicolon, so "a=b; Path=/" gives "a=b". Any
  // failure gives an empty string, which callers must check for.
  std::string HttpLogin() {
    auto result = Do({"POST",
                      base_ + "/login",
                      {{"Content-Type", "application/json"}},
                      R"({"authenticationkey":"key-one","domain":"Shared Domain"})"});
    EXPECT_TRUE(result.has_value());
    if (!result.has_value() || result->status != 200) return {};
    const auto cookie = platform::http::FirstHeader(result->headers, "Set-Cookie");
    return cookie ? cookie->substr(0, cookie->find(';')) : std::string();
  }

  std::unique_ptr<platform::http::Client> client_ = platform::http::NewCurlClient();
  std::unique_ptr<platform::http::Server> server_;
  std::string base_;
};

TEST_F(HttpTest, ASessionWorksOverTheWire) {
  auto api = Do({"GET", base_ + "/api"});
  ASSERT_TRUE(api.has_value());
  const Json entry_points = Json::parse(api->body);
  // Links carry the address the client called, including the port picked at start.
  EXPECT_EQ(entry_points["entry_point"][0]["href"], base_ + "/elements/admin_user");

  const std::string cookie = HttpLogin();
  ASSERT_FALSE(cookie.empty());
  auto admins = Do({"GET", base_ + "/elements/admin_user", {{"Cookie", cookie}}});
  ASSERT_TRUE(admins.has_value());
  EXPECT_EQ(admins->status, 200);
  EXPECT_EQ(Json::parse(admins->body)["result"][0]["href"], base_ + "/elements/admin_user/1");

  auto read = Do({"GET", base_ + "/elements/admin_user/1", {{"Cookie", cookie}}});
  const std::string etag = platform::http::FirstHeader(read->headers, "ETag").value_or("");
  ASSERT_FALSE(etag.empty());
  // A DELETE with a wrong ETag answers 412 and leaves the element in place, so the next one, with
  // the right ETag, can succeed.
  auto stale =
      Do({"DELETE", base_ + "/elements/admin_user/1", {{"Cookie", cookie}, {"if-match", "x"}}});
  EXPECT_EQ(stale->status, 412);
  auto deleted =
      Do({"DELETE", base_ + "/elements/admin_user/1", {{"Cookie", cookie}, {"if-match", etag}}});
  EXPECT_EQ(deleted->status, 204);

  auto logout = Do({"PUT", base_ + "/logout", {{"Cookie", cookie}}});
  EXPECT_EQ(logout->status, 204);
  // The same cookie as before: logging out ended the session on the server.
  auto after = Do({"GET", base_ + "/elements/admin_user", {{"Cookie", cookie}}});
  EXPECT_EQ(after->status, 401);
}

TEST_F(HttpTest, ADroppedConnectionReachesTheClientAsAnError) {
  Control("POST", "/_sim/faults", R"({"route":"POST login","drop":true})", 201);
  auto dropped = Do({"POST", base_ + "/login", {}, R"({"authenticationkey":"key-one"})"});
  // A drop gives no response at all, so the result holds an error instead of a status.
  EXPECT_FALSE(dropped.has_value());
  // The fault is used up by one login, so the next one succeeds.
  EXPECT_FALSE(HttpLogin().empty());
}

TEST_F(HttpTest, ConcurrentWritesAreAllKept) {
  const std::string cookie = HttpLogin();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10;
  std::atomic<int> created = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the cookie and
    // base_ are shared but only read.
    threads.emplace_back([&, t] {
      // Each thread has its own client, so the requests really overlap.
      auto client = platform::http::NewCurlClient();
      for (int i = 0; i < kPerThread; ++i) {
        // Thread and index make each name unique, from admin-0-0 to admin-3-9.
        const std::string name = "admin-" + std::to_string(t) + "-" + std::to_string(i);
        auto result = client->Do({"POST",
                                  base_ + "/elements/admin_user",
                                  {{"Cookie", cookie}, {"Content-Type", "application/json"}},
                                  R"({"name":")" + name + R"("})"});
        if (result.has_value() && result->status == 201) ++created;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(created, kThreads * kPerThread);
  auto admins = Do({"GET", base_ + "/elements/admin_user", {{"Cookie", cookie}}});
  // One seeded administrator plus 4 * 10 created ones makes 41; a lost write would lower the
  // count.
  EXPECT_EQ(Json::parse(admins->body)["result"].size(), 1u + kThreads * kPerThread);
  EXPECT_EQ(Control("GET", "/_sim/counters").value("POST admin_user", 0), kThreads * kPerThread);
}

}  // namespace
}  // namespace vorn_simulator::testing
