// A session as one unit of work: one login and one logout whatever its operations do, nothing
// carried over to the next session, and sessions served one at a time in the order they were
// asked for.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "simulator_fixture.hpp"
#include "thread_waits.hpp"
#include "vornlib/client.hpp"

namespace {

using platform::ErrorKind;
using vornlib_test::Json;
using vornlib_test::kLimit;
namespace control = vorn_simulator::control;
using namespace std::chrono_literals;

// The names of the sessions in the order they got their turn.
class TurnLog {
 public:
  void Add(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      names_.push_back(name);
    }
    changed_.notify_all();
  }
  // The names once there are `count` of them, or as they are after waiting kLimit.
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kLimit, [&] { return names_.size() >= count; });
    return names_;
  }
  std::vector<std::string> Now() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

// A thread that opens `rounds` sessions of `client` one after the other. In each it notes its
// name in the log, does `work` and holds the session until released; then it ends the session
// (and at once opens the next one). Everything it uses is shared with it, so a thread that never
// got its turn can be left behind when the test has failed.
class Contender {
 public:
  using Work = std::function<void(vornlib::Session&)>;

  Contender(std::shared_ptr<vornlib::Client> client, std::string name, std::shared_ptr<TurnLog> log,
            int rounds = 1, Work work = {})
      : state_(std::make_shared<State>()) {
    thread_ = std::thread([client, name, log, rounds, work, state = state_] {
      {
        std::lock_guard lock(state->mutex);
        state->tid = gettid();
        state->started = true;
      }
      state->changed.notify_all();
      for (int round = 0; round < rounds; ++round) {
        vornlib::Session session = client->Open();
        log->Add(name);
        if (work) work(session);
        std::unique_lock lock(state->mutex);
        state->changed.wait_for(lock, kLimit, [&] { return state->released > round; });
        lock.unlock();
        (void)session.End();  // what the session's destructor would do as well
      }
      {
        std::lock_guard lock(state->mutex);
        state->done = true;
      }
      state->changed.notify_all();
    });
  }

  Contender(const Contender&) = delete;
  Contender& operator=(const Contender&) = delete;
  ~Contender() {
    Release(INT_MAX / 2);
    Join();
  }

  // True once the thread waits for its turn in Open (or got it), waiting at most kLimit.
  bool WaitQueued() {
    pid_t tid = 0;
    {
      std::unique_lock lock(state_->mutex);
      if (!state_->changed.wait_for(lock, kLimit, [&] { return state_->started; })) return false;
      tid = state_->tid;
    }
    // Between "started" and the wait for its turn the thread does not sleep: once asleep, it
    // has its ticket.
    return vornlib_test::WaitAsleep(tid);
  }

  // Lets the thread end `count` more of its sessions.
  void Release(int count = 1) {
    {
      std::lock_guard lock(state_->mutex);
      state_->released += count;
    }
    state_->changed.notify_all();
  }

  // Joins the thread when it has ended all its sessions within kLimit; otherwise leaves it
  // behind and fails the test.
  void Join() {
    if (!thread_.joinable()) return;
    bool done = false;
    {
      std::unique_lock lock(state_->mutex);
      done = state_->changed.wait_for(lock, kLimit, [&] { return state_->done; });
    }
    if (done) {
      thread_.join();
    } else {
      ADD_FAILURE() << "a session thread did not finish in time";
      thread_.detach();
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t tid = 0;
    bool started = false;
    int released = 0;
    bool done = false;
  };

  std::shared_ptr<State> state_;
  std::thread thread_;
};

class SessionLifetimeTest : public vornlib_test::SimulatorTest {
 protected:
  // What a provisioning operation does on its own: log in, work, log out.
  static void SelfContainedOperation(vornlib::Session& session) {
    ASSERT_TRUE(session.Login());
    auto admins = session.GetAllAdmins();
    ASSERT_TRUE(admins) << admins.error().message;
    ASSERT_TRUE(session.Logout());
  }

  // Shared with the threads of the turn tests (see Contender); the process-wide HTTP client
  // outlives any of them.
  std::shared_ptr<vornlib::Client> client_ =
      std::make_shared<vornlib::Client>(platform::http::DefaultClient(), SimEndpoint());
  std::shared_ptr<TurnLog> log_ = std::make_shared<TurnLog>();
};

TEST_F(SessionLifetimeTest, OperationsOfOneSessionShareOneLoginAndOneLogout) {
  {
    vornlib::Session session = client_->Open();
    for (int i = 0; i < 5; ++i) {
      SelfContainedOperation(session);
      EXPECT_TRUE(session.LoggedIn());  // the operation's Logout left the login standing
    }
    ASSERT_TRUE(session.GetAllAdmins());  // an operation without Login reuses it as well
    ASSERT_TRUE(session.End());
    EXPECT_FALSE(session.LoggedIn());
    EXPECT_TRUE(session.EntryPoints().empty());
  }
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteEntryPoints), 1);
  EXPECT_EQ(Count(control::kRouteAdminList), 6);
  EXPECT_EQ(Count(control::kRouteLogout), 1);
  EXPECT_EQ(Control("GET", control::kStatePath)["sessions"], 0);

  {
    vornlib::Session next = client_->Open();  // a session of its own: its own login and logout
    SelfContainedOperation(next);
  }  // the destructor ends it
  EXPECT_EQ(Count(control::kRouteLogin), 2);
  EXPECT_EQ(Count(control::kRouteLogout), 2);
  EXPECT_EQ(Control("GET", control::kStatePath)["sessions"], 0);
}

TEST_F(SessionLifetimeTest, SessionThatNeverLogsInSendsNothing) {
  {
    vornlib::Session session = client_->Open();
    ASSERT_TRUE(session.Logout());
    ASSERT_TRUE(session.End());
  }
  {
    vornlib::Session session = client_->Open();
    ASSERT_TRUE(session.Logout());
  }  // ended by the destructor
  EXPECT_EQ(Count(control::kRouteLogin), 0);
  EXPECT_EQ(Count(control::kRouteLogout), 0);
}

// A session handed to another owner (sessions do not nest: work that needs one is given it) is
// ended once, by its last owner, and hands the turn on once.
TEST_F(SessionLifetimeTest, MovedSessionIsEndedOnceByItsNewOwner) {
  vornlib::Session first = client_->Open();
  SelfContainedOperation(first);
  vornlib::Session owner(std::move(first));
  EXPECT_FALSE(first.LoggedIn());
  EXPECT_TRUE(first.EntryPoints().empty());
  EXPECT_TRUE(owner.LoggedIn());
  ASSERT_TRUE(first.End());  // nothing left to end
  EXPECT_EQ(Count(control::kRouteLogout), 0);

  SelfContainedOperation(owner);
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  ASSERT_TRUE(owner.End());
  EXPECT_EQ(Count(control::kRouteLogout), 1);
  EXPECT_TRUE(owner.End());  // a second End does nothing
  EXPECT_EQ(Count(control::kRouteLogout), 1);

  // The turn went on exactly once: the next two sessions each get theirs.
  Contender next(client_, "next", log_);
  EXPECT_EQ(log_->WaitFor(1), std::vector<std::string>{"next"});
  next.Release();
  next.Join();
  Contender after(client_, "after", log_);
  EXPECT_EQ(log_->WaitFor(2), (std::vector<std::string>{"next", "after"}));
}

// A session whose turn is over, by End or by a move, logs in no more: that login would run beside
// the next session and stay open on the management center.
TEST_F(SessionLifetimeTest, EndedOrMovedFromSessionSendsNothing) {
  vornlib::Session first = client_->Open();
  SelfContainedOperation(first);
  vornlib::Session owner(std::move(first));
  ASSERT_TRUE(owner.End());
  for (vornlib::Session* session : {&first, &owner}) {
    const auto login = session->Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().kind, ErrorKind::kSession);
    const auto admins = session->GetAllAdmins();
    ASSERT_FALSE(admins);
    EXPECT_EQ(admins.error().kind, ErrorKind::kSession);
  }
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteAdminList), 1);
  EXPECT_EQ(Control("GET", control::kStatePath)["sessions"], 0);
}

TEST_F(SessionLifetimeTest, FailedLogoutIsReportedAndTheNextSessionLogsInAfresh) {
  {
    vornlib::Session session = client_->Open();
    SelfContainedOperation(session);
    DropConnections(control::kRouteLogout);
    auto closed = session.End();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, ErrorKind::kSession);
    EXPECT_FALSE(session.LoggedIn());
  }
  DisarmFaults();
  {
    vornlib::Session session = client_->Open();
    SelfContainedOperation(session);
  }
  EXPECT_EQ(Count(control::kRouteLogin), 2);
}

// A session that the management center lost (it restarted, or timed the session out) is logged in
// once more, and the refused request repeated once.
TEST_F(SessionLifetimeTest, SessionLostByTheManagementCenterIsOpenedAgainOnce) {
  {
    vornlib::Session session = client_->Open();
    ASSERT_TRUE(session.Login());
    Control("DELETE", control::kSessionsPath);  // the management center forgets every session
    auto admins = session.GetAllAdmins();
    ASSERT_TRUE(admins) << admins.error().message;
    EXPECT_TRUE(session.End());
  }
  EXPECT_EQ(Count(control::kRouteLogin), 2);
  EXPECT_EQ(Count(control::kRouteAdminList), 2);  // refused once, then served
  // The lost session's logout is sent too (answered 401), in case it was still known.
  EXPECT_EQ(Count(control::kRouteLogout), 2);
  EXPECT_EQ(Control("GET", control::kSessionsPath), Json::parse(R"({"live": 0, "peak": 1})"));
}

// Once per request: a second 401 is the answer, as any refusal is.
TEST_F(SessionLifetimeTest, SecondRefusalOfARequestIsItsAnswer) {
  ArmFault({{"route", control::kRouteAdminList}, {"status", 401}, {"count", 2}});
  {
    vornlib::Session session = client_->Open();
    auto admins = session.GetAllAdmins();
    ASSERT_FALSE(admins);
    EXPECT_EQ(admins.error().message,
              "Failed in requesting the admins from Vorn with http status: 401");
    EXPECT_EQ(admins.error().kind, ErrorKind::kUnavailable);
    EXPECT_EQ(admins.error().status, 401);
    EXPECT_EQ(Count(control::kRouteLogin), 2);
    EXPECT_EQ(Count(control::kRouteAdminList), 2);
    // The next request of the same session gets its own second chance.
    ArmFault({{"route", control::kRouteAdminList}, {"status", 401}});
    EXPECT_TRUE(session.GetAllAdmins());
  }
  EXPECT_EQ(Count(control::kRouteLogin), 3);
  EXPECT_EQ(Count(control::kRouteAdminList), 4);
  EXPECT_EQ(Control("GET", control::kSessionsPath)["live"], 0);
}

TEST_F(SessionLifetimeTest, EntryPointsThatFailedToLoadDoNotOutliveTheSession) {
  ArmFault({{"route", control::kRouteEntryPoints}, {"status", 503}});
  {
    vornlib::Session session = client_->Open();
    auto login = session.Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().kind, ErrorKind::kSession);
    EXPECT_EQ(login.error().status, 503);
    auto closed = session.End();  // no "logout" entry point to send to
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, ErrorKind::kSession);
  }
  vornlib::Session session = client_->Open();
  ASSERT_TRUE(session.Login());
  EXPECT_TRUE(session.GetAllAdmins());
  EXPECT_EQ(Count(control::kRouteLogin), 2);
  EXPECT_EQ(Count(control::kRouteEntryPoints), 2);
}

TEST_F(SessionLifetimeTest, OpenWaitsUntilTheSessionBeforeHasEnded) {
  std::optional<vornlib::Session> held(client_->Open());
  Contender by_end(client_, "by End", log_);
  ASSERT_TRUE(by_end.WaitQueued());
  EXPECT_TRUE(log_->Now().empty());
  ASSERT_TRUE(held->End());
  EXPECT_EQ(log_->WaitFor(1), std::vector<std::string>{"by End"});
  by_end.Release();
  by_end.Join();

  held.emplace(client_->Open());  // free again
  Contender by_destructor(client_, "by the destructor", log_);
  ASSERT_TRUE(by_destructor.WaitQueued());
  EXPECT_EQ(log_->Now().size(), 1u);
  held.reset();
  EXPECT_EQ(log_->WaitFor(2), (std::vector<std::string>{"by End", "by the destructor"}));
}

// First come, first served: a session that ends and opens again at once queues behind the
// sessions that were already waiting.
TEST_F(SessionLifetimeTest, SessionsAreServedInTheOrderTheyWereOpened) {
  Contender again(client_, "again", log_, /*rounds=*/2);
  ASSERT_EQ(log_->WaitFor(1), std::vector<std::string>{"again"});
  Contender a(client_, "a", log_);
  ASSERT_TRUE(a.WaitQueued());
  Contender b(client_, "b", log_);
  ASSERT_TRUE(b.WaitQueued());
  Contender c(client_, "c", log_);
  ASSERT_TRUE(c.WaitQueued());
  EXPECT_EQ(log_->Now().size(), 1u);

  again.Release();  // ends its first session and opens the second at once
  EXPECT_EQ(log_->WaitFor(2), (std::vector<std::string>{"again", "a"}));
  a.Release();
  EXPECT_EQ(log_->WaitFor(3), (std::vector<std::string>{"again", "a", "b"}));
  b.Release();
  EXPECT_EQ(log_->WaitFor(4), (std::vector<std::string>{"again", "a", "b", "c"}));
  c.Release();
  EXPECT_EQ(log_->WaitFor(5), (std::vector<std::string>{"again", "a", "b", "c", "again"}));
}

// Sessions of many threads follow one another on the management center: a login is open for one
// of them at a time, handed from one to the next while they queue, and logged out at the end.
TEST_F(SessionLifetimeTest, SessionsOfManyThreadsNeverOverlap) {
  constexpr int kThreads = 4;
  auto work = [](vornlib::Session& session) { EXPECT_TRUE(session.GetAllAdmins()); };
  {
    std::vector<std::unique_ptr<Contender>> contenders;
    for (int i = 0; i < kThreads; ++i) {
      contenders.push_back(
          std::make_unique<Contender>(client_, "t" + std::to_string(i), log_, 1, work));
      contenders.back()->Release();  // each ends its session as soon as its work is done
    }
    for (auto& contender : contenders) contender->Join();
  }
  EXPECT_EQ(log_->Now().size(), static_cast<std::size_t>(kThreads));

  // Every login is logged out before the next one, and the listings between them carry its
  // cookie: however the threads met, no two logins were open at once.
  std::optional<std::string> open_cookie;
  int listings = 0;
  Json journal = Control("GET", control::kRequestsPath);
  for (const Json& request : journal.value("requests", Json::array())) {
    const std::string route = request.value("route", "");
    if (route == control::kRouteLogin) {
      EXPECT_FALSE(open_cookie) << "a second login while one was open";
      open_cookie = "";
    } else if (route == control::kRouteAdminList) {
      ++listings;
      ASSERT_TRUE(open_cookie);
      if (open_cookie->empty()) open_cookie = HeaderOf(request, "Cookie");
      EXPECT_EQ(HeaderOf(request, "Cookie"), open_cookie);
    } else if (route == control::kRouteLogout) {
      EXPECT_TRUE(open_cookie) << "a logout without a login";
      open_cookie.reset();
    }
  }
  EXPECT_FALSE(open_cookie) << "the last login was not logged out";
  EXPECT_EQ(listings, kThreads);
  EXPECT_EQ(Control("GET", control::kSessionsPath), Json::parse(R"({"live": 0, "peak": 1})"));
}

// Units that queue for the turn share one login: the session that ends hands it to the next one
// in line instead of logging out and in again, and the last of the burst logs out, even when it
// sent nothing itself. The unit that handed the login on cannot use it any more.
TEST_F(SessionLifetimeTest, QueuedSessionsShareOneLoginAndTheLastLogsOut) {
  vornlib::Session first = client_->Open();
  ASSERT_TRUE(first.GetAllAdmins());
  auto work = [](vornlib::Session& session) {
    EXPECT_TRUE(session.LoggedIn());  // handed on, logged in from the start
    EXPECT_TRUE(session.GetAllAdmins());
  };
  Contender second(client_, "second", log_, 1, work);
  ASSERT_TRUE(second.WaitQueued());
  Contender last(client_, "last", log_);  // sends nothing
  ASSERT_TRUE(last.WaitQueued());
  second.Release();
  last.Release();

  ASSERT_TRUE(first.End());
  EXPECT_FALSE(first.LoggedIn());
  const auto after_end = first.GetAllAdmins();
  ASSERT_FALSE(after_end);
  EXPECT_EQ(after_end.error().kind, ErrorKind::kSession);
  second.Join();
  last.Join();
  EXPECT_EQ(log_->Now(), (std::vector<std::string>{"second", "last"}));

  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteEntryPoints), 1);
  EXPECT_EQ(Count(control::kRouteAdminList), 2);
  EXPECT_EQ(Count(control::kRouteLogout), 1);
  const auto listings = Requests(control::kRouteAdminList);
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(HeaderOf(listings[0], "Cookie"), HeaderOf(listings[1], "Cookie"));
  EXPECT_EQ(Control("GET", control::kSessionsPath), Json::parse(R"({"live": 0, "peak": 1})"));
}

// A unit that waits longer than its limit leaves the queue: it fails without sending anything,
// and the turn skips it, so that the sessions behind it are served in order and a session that
// ends while only such a unit "waits" logs out instead of handing its login to nobody.
TEST_F(SessionLifetimeTest, ASessionThatWaitedTooLongFailsAndTheQueueGoesOnWithoutIt) {
  auto open_late = [this] {
    return std::async(std::launch::async, [client = client_] {
      vornlib::Session late = client->Open(50ms);
      return late.GetAllAdmins();
    });
  };
  std::optional<vornlib::Session> held(client_->Open());
  ASSERT_TRUE(held->GetAllAdmins());
  Contender first(client_, "first", log_);
  ASSERT_TRUE(first.WaitQueued());
  auto late = open_late();
  ASSERT_EQ(late.wait_for(kLimit), std::future_status::ready);
  const auto failed = late.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::kUnavailable);
  EXPECT_EQ(failed.error().message,
            "waited 50 ms for the management-center session, which other work still holds");
  Contender second(client_, "second", log_);
  ASSERT_TRUE(second.WaitQueued());
  first.Release();
  second.Release();
  ASSERT_TRUE(held->End());
  EXPECT_EQ(log_->WaitFor(2), (std::vector<std::string>{"first", "second"}));
  first.Join();
  second.Join();

  // Held again, with only a unit that gave up behind it: the end logs out, and the next session
  // is served at once.
  held.emplace(client_->Open());
  ASSERT_TRUE(held->GetAllAdmins());
  auto gave_up = open_late();
  ASSERT_EQ(gave_up.wait_for(kLimit), std::future_status::ready);
  EXPECT_FALSE(gave_up.get());
  ASSERT_TRUE(held->End());
  EXPECT_FALSE(held->LoggedIn());
  vornlib::Session next = client_->Open(1s);
  EXPECT_TRUE(next.GetAllAdmins());
  ASSERT_TRUE(next.End());
  EXPECT_EQ(Count(control::kRouteLogin), 3);  // one per burst (the first handed on); none late
  EXPECT_EQ(Count(control::kRouteLogout), 3);
  EXPECT_EQ(Control("GET", control::kSessionsPath), Json::parse(R"({"live": 0, "peak": 1})"));
}

// A login handed on that the management center has meanwhile lost is opened again once by the
// unit that holds it, whose request then succeeds; the burst still ends with one logout.
TEST_F(SessionLifetimeTest, LoginLostInTheMiddleOfABurstIsOpenedAgainOnce) {
  vornlib::Session first = client_->Open();
  ASSERT_TRUE(first.GetAllAdmins());
  auto work = [this](vornlib::Session& session) {
    Control("DELETE", control::kSessionsPath);
    auto admins = session.GetAllAdmins();
    EXPECT_TRUE(admins) << admins.error().message;
  };
  Contender second(client_, "second", log_, 1, work);
  ASSERT_TRUE(second.WaitQueued());
  second.Release();
  ASSERT_TRUE(first.End());
  second.Join();

  EXPECT_EQ(Count(control::kRouteLogin), 2);
  EXPECT_EQ(Count(control::kRouteAdminList), 3);  // first's, second's refused, second's again
  const auto listings = Requests(control::kRouteAdminList);
  ASSERT_EQ(listings.size(), 3u);
  EXPECT_EQ(HeaderOf(listings[0], "Cookie"), HeaderOf(listings[1], "Cookie"));
  EXPECT_NE(HeaderOf(listings[1], "Cookie"), HeaderOf(listings[2], "Cookie"));
  EXPECT_EQ(Control("GET", control::kSessionsPath), Json::parse(R"({"live": 0, "peak": 1})"));
}

}  // namespace

// With an idle time, the login of a unit that ends with nobody waiting is kept for the next unit
// to come: no login and no entry-point read; it is logged out once it has been idle that long.
class KeptLoginTest : public SessionLifetimeTest {
 protected:
  std::chrono::milliseconds idle_ = std::chrono::hours(1);
  std::shared_ptr<vornlib::Client> keeping_ = std::make_shared<vornlib::Client>(
      platform::http::DefaultClient(), SimEndpoint(), [this] { return idle_; });
};

TEST_F(KeptLoginTest, UnitsThatComeLaterCarryOnWithTheKeptLogin) {
  for (int i = 0; i < 5; ++i) {
    vornlib::Session unit = keeping_->Open();
    ASSERT_TRUE(unit.GetAllAdmins());
    ASSERT_TRUE(unit.End());
  }
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteEntryPoints), 1);
  EXPECT_EQ(Count(control::kRouteAdminList), 5);
  EXPECT_EQ(Count(control::kRouteLogout), 0);
  EXPECT_EQ(Control("GET", control::kSessionsPath), Json::parse(R"({"live": 1, "peak": 1})"));

  // The program stops: the kept login is logged out in a turn of its own, and none is kept after.
  ASSERT_TRUE(keeping_->Close());
  EXPECT_EQ(Count(control::kRouteLogout), 1);
  {
    vornlib::Session after = keeping_->Open();
    ASSERT_TRUE(after.GetAllAdmins());
  }
  EXPECT_EQ(Count(control::kRouteLogout), 2);
  EXPECT_EQ(Control("GET", control::kSessionsPath)["live"], 0);
}

TEST_F(KeptLoginTest, AKeptLoginIsLoggedOutAfterTheIdleTimeInATurnOfItsOwn) {
  idle_ = 200ms;  // read when the login is kept
  {
    vornlib::Session unit = keeping_->Open();
    ASSERT_TRUE(unit.GetAllAdmins());
  }
  const auto logged_out = [&] { return Count(control::kRouteLogout) == 1; };
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!logged_out() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(logged_out());
  EXPECT_EQ(Control("GET", control::kSessionsPath)["live"], 0);

  // A unit holding the turn keeps the idle logout waiting: it logs out only once nobody runs.
  vornlib::Session unit = keeping_->Open();
  ASSERT_TRUE(unit.GetAllAdmins());
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(Count(control::kRouteLogout), 1);
  ASSERT_TRUE(unit.End());
  const auto second = std::chrono::steady_clock::now() + kLimit;
  while (Count(control::kRouteLogout) < 2 && std::chrono::steady_clock::now() < second) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(Count(control::kRouteLogout), 2);
  EXPECT_EQ(Count(control::kRouteLogin), 2);
  EXPECT_EQ(Control("GET", control::kSessionsPath), Json::parse(R"({"live": 0, "peak": 1})"));
}

TEST_F(KeptLoginTest, AKeptLoginTheManagementCenterForgotIsOpenedAgain) {
  {
    vornlib::Session unit = keeping_->Open();
    ASSERT_TRUE(unit.GetAllAdmins());
  }
  ASSERT_EQ(Control("DELETE", control::kSessionsPath), Json());
  vornlib::Session next = keeping_->Open();
  auto admins = next.GetAllAdmins();
  ASSERT_TRUE(admins) << admins.error().message;
  EXPECT_EQ(Count(control::kRouteLogin), 2);
  EXPECT_EQ(Count(control::kRouteAdminList), 3);  // the first unit's, the refused one, its repeat
}
