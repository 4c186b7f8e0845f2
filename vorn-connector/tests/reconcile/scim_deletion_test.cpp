// Deletion through the connector's API between deleted-user passes: it reads the records it knows
// to carry the user id and those of administrators not read since the last pass, never every
// record, yet never deletes one of two administrators of a user; an administrator relinked by
// hand in the one window a deletion cannot see is reported by the next pass (see loop_fixture.hpp
// for the directory).
#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "api/health.hpp"
#include "loop_fixture.hpp"
#include "support/by_hand.hpp"
#include "vornlib/records.hpp"

namespace loop_test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

class ScimDeletionTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    api_ = connector().Serve() + "/api/v1/";
  }

  int Delete(const std::string& id) {
    return connector_test::Call("DELETE", api_ + "Users/" + id).status;
  }

  std::string api_;
  // Changes made by hand in the management center, through a client of their own.
  connector_test::ByHand hand_{sim(), sim().port(), kAccessKey};
};

TEST_F(ScimDeletionTest, AfterAPassADeletionReadsTheListingTheUsersRecordAndDeletes) {
  ASSERT_TRUE(DetectDeletedUsers());
  ASSERT_TRUE(sim().ResetCounters());
  EXPECT_EQ(Delete("uid-bob"), 204);
  EXPECT_TRUE(sim().Admin("bob").is_null());
  EXPECT_EQ(sim().Count("GET admin_user"), 1);
  EXPECT_EQ(sim().Count("GET admin_user/{key}"), 1);
  EXPECT_EQ(sim().Count("DELETE admin_user/{key}"), 1);
}

// Two administrators of one LDAP user: the id designates both, and neither is deleted, whether the
// second one was made after the last pass (its record unread) or before it (its link kept).
TEST_F(ScimDeletionTest, TwoAdministratorsOfOneUserAreBothKept) {
  for (const bool made_before_the_pass : {false, true}) {
    SCOPED_TRACE(made_before_the_pass ? "made before the pass" : "made after the pass");
    ASSERT_TRUE(sim().Reset());
    if (made_before_the_pass) hand_.Create("alice-2", "alice");
    ASSERT_TRUE(DetectDeletedUsers());
    if (!made_before_the_pass) hand_.Create("alice-2", "alice");
    ASSERT_TRUE(sim().ResetCounters());

    EXPECT_EQ(Delete("uid-alice"), 400);
    EXPECT_FALSE(sim().Admin("alice").is_null());
    EXPECT_FALSE(sim().Admin("alice-2").is_null());
    EXPECT_EQ(sim().Count("DELETE admin_user/{key}"), 0);
    EXPECT_EQ(sim().Count("GET admin_user/{key}"), 2);  // alice's and alice-2's, no one else's
  }
  int refusals = 0;
  for (const Json& audit : Audits()) {
    refusals +=
        audit.value("outcome", "") == "refused" && audit.value("names", "") == "alice, alice-2";
  }
  EXPECT_EQ(refusals, 2);
}

// An administrator relinked by hand to a user after the pass and before SCIM deletes that user's
// administrator is the one a deletion cannot see: the next pass logs it, audits it as refused and
// reports it in health; it deletes nothing for it.
TEST_F(ScimDeletionTest, TheNextPassReportsAnAdministratorStillCarryingADeletedUserId) {
  ASSERT_TRUE(DetectDeletedUsers());
  hand_.Relink("dave", "bob");
  EXPECT_EQ(Delete("uid-bob"), 204);  // bob only: dave was kept with dave's user id
  EXPECT_TRUE(sim().Admin("bob").is_null());

  reconcile::PassCounts counts;
  ASSERT_TRUE(DetectDeletedUsers(&counts));
  EXPECT_FALSE(sim().Admin("dave").is_null());
  EXPECT_THAT(counts.warnings,
              ElementsAre("an administrator still carries a user id that SCIM deleted: dave"));
  EXPECT_THAT(Log(), Contains(testing::Field(&LogEntry::msg, HasSubstr("User dave carries the "
                                                                       "user id uid-bob"))));
  Json audit;
  for (const Json& entry : Audits()) {
    if (entry.value("msg", "") == "audit: delete dave refused") audit = entry;
  }
  ASSERT_FALSE(audit.is_null());
  EXPECT_EQ(audit.value("reason", ""),
            "an administrator still carries a user id that SCIM deleted");
  EXPECT_EQ(audit.value("user_id", ""), "uid-bob");

  reconcile::LoopStatus status;
  status.PassFinished(reconcile::LoopStatus::Pass{.warnings = counts.warnings});
  connector::api::Health health(status, connector().provisioning(), config());
  EXPECT_EQ(health.Report().second["last_pass"]["warnings"], Json(counts.warnings));

  // Said until the administrator no longer carries it.
  hand_.Relink("dave", "dave");
  counts = {};
  ASSERT_TRUE(DetectDeletedUsers(&counts));
  EXPECT_TRUE(counts.warnings.empty());
}

// Azure AD deletes a user's administrator and creates it again in its normal course: the new
// administrator carries the user id by SCIM's doing, and the next pass has nothing to report.
TEST_F(ScimDeletionTest, AUserCreatedAgainAfterItsDeletionIsNoHandChange) {
  ASSERT_TRUE(DetectDeletedUsers());
  EXPECT_EQ(Delete("uid-bob"), 204);
  const auto created = connector_test::Call("POST", api_ + "CreateUsers",
                                            R"({"login_name": "bob@corp.example", "active": true})");
  ASSERT_EQ(created.status, 201) << created.body;

  reconcile::PassCounts counts;
  ASSERT_TRUE(DetectDeletedUsers(&counts));
  EXPECT_FALSE(sim().Admin("bob").is_null());
  EXPECT_TRUE(counts.warnings.empty()) << counts.warnings.front();
}

}  // namespace
}  // namespace loop_test
