// A stopping program: sessions still waiting for their turn, and sessions opened afterwards, fail
// at once without sending anything; the session that holds the turn carries on, and the last call
// logs out whatever login is still open.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "simulator_fixture.hpp"
#include "thread_waits.hpp"
#include "vornlib/client.hpp"

namespace {

using platform::ErrorKind;
using vornlib_test::kLimit;
namespace control = vorn_simulator::control;
using namespace std::chrono_literals;

// Runs `call` on a thread of its own, and tells once that thread waits (asleep) inside it.
template <class T>
class Waiting {
 public:
  template <class Call>
  explicit Waiting(Call call) {
    result_ = std::async(std::launch::async, [this, call] {
      tid_ = gettid();
      return call();
    });
  }
  bool Asleep() const { return vornlib_test::WaitAsleep(tid_); }
  std::future<T>& result() { return result_; }

 private:
  std::atomic<pid_t> tid_{0};
  std::future<T> result_;
};

class ClientStopTest : public vornlib_test::SimulatorTest {
 protected:
  long long Sessions() const { return Control("GET", control::kStatePath)["sessions"]; }

  vornlib::Client client_{platform::http::DefaultClient(), SimEndpoint()};
};

TEST_F(ClientStopTest, QueuedAndLaterSessionsFailAtOnceWhileTheHolderCarriesOn) {
  vornlib::Session holder = client_.Open();
  ASSERT_TRUE(holder.Login());

  Waiting<platform::Result<std::string>> queued([this] {
    vornlib::Session session = client_.Open(kLimit);
    return session.GetAllAdmins();
  });
  ASSERT_TRUE(queued.Asleep());
  client_.Stop();
  ASSERT_EQ(queued.result().wait_for(kLimit), std::future_status::ready);
  const auto refused = queued.result().get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kUnavailable);  // answered 502 by the connector
  EXPECT_NE(refused.error().message.find("stopping"), std::string::npos) << refused.error().message;

  vornlib::Session later = client_.Open(kLimit);  // does not wait behind the holder
  const auto also_refused = later.GetAllAdmins();
  ASSERT_FALSE(also_refused);
  EXPECT_EQ(also_refused.error().kind, ErrorKind::kUnavailable);
  EXPECT_EQ(Count(control::kRouteAdminList), 0);  // neither sent anything

  ASSERT_TRUE(holder.GetAllAdmins());  // the holder's unit finishes its work
  ASSERT_TRUE(holder.End());           // and, with nobody left in line, logs out
  EXPECT_TRUE(client_.Close(kLimit));
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteLogout), 1);
  EXPECT_EQ(Sessions(), 0);
}

TEST_F(ClientStopTest, CloseWaitsForTheHolderAndLogsOutTheLoginItHandsOn) {
  vornlib::Session holder = client_.Open();
  ASSERT_TRUE(holder.GetAllAdmins());
  client_.Stop();

  // The holder is still at work: the turn does not come within the limit.
  const auto too_early = client_.Close(50ms);
  ASSERT_FALSE(too_early);
  EXPECT_EQ(too_early.error().kind, ErrorKind::kUnavailable);

  Waiting<platform::Result<>> last([this] { return client_.Close(kLimit); });
  ASSERT_TRUE(last.Asleep());
  ASSERT_TRUE(holder.End());  // hands its login to the one waiting, which logs it out
  ASSERT_EQ(last.result().wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(last.result().get());
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteLogout), 1);
  EXPECT_EQ(Sessions(), 0);
}

}  // namespace
