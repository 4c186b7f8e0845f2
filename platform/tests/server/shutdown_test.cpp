// The graceful stop: nothing new is accepted, idle connections close, requests in flight finish,
// and those still running when the grace is over are answered 503.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "platform/http_server.hpp"
#include "platform/router.hpp"
#include "wire_client.hpp"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using wire::Fetch;
using wire::WireConnection;

// A server whose "/slow" handler answers "done" only once released, and whose "/quick" one
// answers at once; served on a thread of the test.
class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Add("GET", "/slow", [this](Response& r, Request&) {
      entered_.set_value();
      released_.wait();
      r.body = "done";
    });
    router_.Add("GET", "/quick", [](Response& r, Request&) { r.body = "quick"; });
    server_.emplace(router_.AsHandler());
    ASSERT_TRUE(server_->Listen("127.0.0.1", "0"));
    port_ = server_->port();
    served_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }

  void TearDown() override {
    Release();  // the server waits for its handlers when it is destroyed
    server_->Stop();
    if (served_.valid()) served_.wait();
    server_.reset();
  }

  // Sends GET /slow on a connection of its own and waits until its handler runs.
  std::future<std::optional<wire::WireResponse>> SlowRequest() {
    auto answer = std::async(std::launch::async, [this] { return Fetch(port_, "GET", "/slow"); });
    EXPECT_EQ(entered_.get_future().wait_for(10s), std::future_status::ready);
    return answer;
  }

  void Release() {
    if (!released_once_) release_.set_value();
    released_once_ = true;
  }

  bool ServeReturnsWithin(std::chrono::milliseconds limit) {
    return served_.wait_for(limit) == std::future_status::ready;
  }

  Router router_;
  std::promise<void> entered_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool released_once_ = false;
  std::optional<Server> server_;
  uint16_t port_ = 0;
  std::future<Result<>> served_;
};

TEST_F(ShutdownTest, RequestsInFlightFinishWhileIdleConnectionsCloseAndNothingNewIsAccepted) {
  WireConnection idle(port_);
  ASSERT_EQ(idle.RoundTrip("GET", "/quick")->body, "quick");  // kept alive, now idle
  auto slow = SlowRequest();

  server_->Shutdown(60s);
  EXPECT_TRUE(idle.ClosedByServer());
  // The listener closes at once; a connection attempt is refused.
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    refused = !WireConnection(port_).connected();
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(ServeReturnsWithin(100ms));  // the slow request still runs

  Release();
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  const auto answer = slow.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "done");
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_TRUE(ServeReturnsWithin(10s));
  EXPECT_TRUE(served_.get().has_value());
}

TEST_F(ShutdownTest, ARequestStillRunningWhenTheGraceIsOverIsAnswered503) {
  auto slow = SlowRequest();
  server_->Shutdown(200ms);
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  const auto answer = slow.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_TRUE(ServeReturnsWithin(10s));
  Release();  // the handler's own answer, later, goes nowhere
}

TEST_F(ShutdownTest, WithNothingInFlightServeReturnsAtOnce) {
  server_->Shutdown(60s);
  EXPECT_TRUE(ServeReturnsWithin(10s));
  Server never_served([](Response&, Request&) {});
  never_served.Shutdown(60s);
  ASSERT_TRUE(never_served.Listen("127.0.0.1", "0"));
  EXPECT_TRUE(never_served.Serve().has_value());  // stopped before serving: returns at once
}

}  // namespace
}  // namespace platform::http
