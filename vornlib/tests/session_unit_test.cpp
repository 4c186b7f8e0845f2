/*
 * Checks how a session unit makes several operations on one client share a login and a logout. The
 * tests run calls inside nested or consecutive units, then look at the client's session fields and
 * at the request counters of an in-process simulator. gtest builds a new fixture for each test, so
 * counters and armed faults start afresh with the simulator.
 */
#include <gtest/gtest.h>

#include <thread>

#include "simulator_fixture.hpp"
#include "vornlib/vorn/vorn.hpp"

namespace {

namespace control = vorn_simulator::control;

class SessionUnitTest : public vornlib_test::SimulatorTest {
 protected:
  // What a provisioning operation does on its own: log in, work, log out.
  static void SelfContainedOperation(vorn::Vorn& vorn) {
    // A failed ASSERT returns from this helper only, so the calling test carries on and may report
    // further failures.
    ASSERT_TRUE(vorn.Login());
    ASSERT_TRUE(vorn.GetAllAdmins());
    ASSERT_TRUE(vorn.Logout());
  }
};

TEST_F(SessionUnitTest, NestedOperationsShareOneLoginAndOneLogout) {
  vorn::Vorn vorn = NewVorn();
  {
    vorn::SessionUnit unit(vorn);
    for (int i = 0; i < 5; ++i) {
      SelfContainedOperation(vorn);
      EXPECT_TRUE(vorn.SetCookie);  // the nested Logout left the session open
    }
  }
  EXPECT_FALSE(vorn.SetCookie);
  EXPECT_FALSE(vorn.EntryPoints);
  // Five passes give five admin lists, but one login, one entry point request and one logout,
  // which is sent when the unit's scope closes.
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteEntryPoints), 1);
  EXPECT_EQ(Count(control::kRouteAdminList), 5);
  EXPECT_EQ(Count(control::kRouteLogout), 1);
  EXPECT_EQ(Control("GET", control::kStatePath)["sessions"], 0);

  SelfContainedOperation(vorn);  // outside a unit Logout closes at once
  EXPECT_FALSE(vorn.SetCookie);
  EXPECT_EQ(Count(control::kRouteLogout), 2);
}

TEST_F(SessionUnitTest, UnitThatNeverLogsInSendsNothing) {
  vorn::Vorn vorn = NewVorn();
  {
    vorn::SessionUnit unit(vorn);
    ASSERT_TRUE(vorn.Logout());
  }
  EXPECT_EQ(Count(control::kRouteLogin), 0);
  EXPECT_EQ(Count(control::kRouteLogout), 0);
}

TEST_F(SessionUnitTest, InnerUnitJoinsTheOuterOne) {
  vorn::Vorn vorn = NewVorn();
  vorn::SessionUnit outer(vorn);
  {
    vorn::SessionUnit inner(vorn);
    SelfContainedOperation(vorn);
  }
  EXPECT_TRUE(vorn.SetCookie);
  EXPECT_EQ(Count(control::kRouteLogout), 0);
  // The session outlived the inner unit, so this operation reuses it and the login count stays at
  // 1.
  SelfContainedOperation(vorn);
  ASSERT_TRUE(outer.End());
  EXPECT_FALSE(vorn.SetCookie);
  EXPECT_EQ(Count(control::kRouteLogin), 1);
  EXPECT_EQ(Count(control::kRouteLogout), 1);
  EXPECT_TRUE(outer.End());  // a second End does nothing
  EXPECT_EQ(Count(control::kRouteLogout), 1);
}

TEST_F(SessionUnitTest, FailedLogoutIsReportedAndTheNextUnitLogsInAfresh) {
  vorn::Vorn vorn = NewVorn();
  {
    vorn::SessionUnit unit(vorn);
    SelfContainedOperation(vorn);
    // Armed only after the operation has logged in, so that the logout sent by End is the request
    // that fails.
    DropConnections(control::kRouteLogout);
    EXPECT_FALSE(unit.End());
  }
  DisarmFaults();
  EXPECT_FALSE(vorn.SetCookie);
  {
    vorn::SessionUnit unit(vorn);
    SelfContainedOperation(vorn);
  }
  EXPECT_EQ(Count(control::kRouteLogin), 2);
}

TEST_F(SessionUnitTest, SessionLostByTheManagementCenterDoesNotOutliveTheUnit) {
  vorn::Vorn vorn = NewVorn();
  {
    vorn::SessionUnit unit(vorn);
    ASSERT_TRUE(vorn.Login());
    // The client is not told of the reset and still holds its cookie, so the next request is
    // answered with 401. The reset also clears the counters, which is why the second unit's login
    // counts as 1.
    Control("POST", control::kResetPath);  // ends every session
    auto admins = vorn.GetAllAdmins();
    ASSERT_FALSE(admins);
    EXPECT_EQ(admins.error().message,
              "Failed in requesting the admins from Vorn with http status: 401");
  }
  {
    vorn::SessionUnit unit(vorn);
    ASSERT_TRUE(vorn.Login());
    EXPECT_TRUE(vorn.GetAllAdmins());
  }
  EXPECT_EQ(Count(control::kRouteLogin), 1);  // counted since the reset
}

TEST_F(SessionUnitTest, EntryPointsThatFailedToLoadDoNotOutliveTheUnit) {
  vorn::Vorn vorn = NewVorn();
  // The fault gives no count and is not disarmed here, so the second unit can log in only if the
  // first login has used it up.
  ArmFault({{"route", control::kRouteEntryPoints}, {"status", 503}});
  {
    vorn::SessionUnit unit(vorn);
    EXPECT_FALSE(vorn.Login());
    EXPECT_FALSE(unit.End());  // no "logout" entry point to send to
  }
  vorn::SessionUnit unit(vorn);
  ASSERT_TRUE(vorn.Login());
  EXPECT_TRUE(vorn.GetAllAdmins());
}

TEST_F(SessionUnitTest, UnitHoldsTheSessionLockUntilItEnds) {
  vorn::Vorn vorn = NewVorn();
  // The attempt has to come from another thread, because a try by the thread that holds the lock
  // would not show whether others are kept out. A lock that was taken is released on the same
  // thread, and the join makes the result ready to read.
  auto lock_free_elsewhere = [] {
    bool free = false;
    std::thread other([&] {
      free = vorn::SessionLock().try_lock();
      if (free) vorn::SessionLock().unlock();
    });
    other.join();
    return free;
  };
  vorn::SessionUnit unit(vorn);
  EXPECT_FALSE(lock_free_elsewhere());
  ASSERT_TRUE(unit.End());
  EXPECT_TRUE(lock_free_elsewhere());
}

}  // namespace
