// What the client tells its observer: every request of a unit, under a name from the fixed list
// (never a URL, an id or a name), with the status answered, and each wait for a turn.
#include <gmock/gmock.h>

#include <mutex>

#include "platform/http.hpp"
#include "simulator_fixture.hpp"
#include "vornlib/observer.hpp"

namespace vornlib_test {
namespace {

using testing::ElementsAre;
using testing::Pair;

// Stores what it is told in order of arrival. The callbacks take the lock, but the vectors are
// public and read without it, so a test should read them only when no request is running.
class RecordingObserver : public vornlib::Observer {
 public:
  void RequestDone(std::string_view operation, int status,
                   std::chrono::duration<double> took) override {
    std::lock_guard lock(mutex_);
    // The name arrives as a view and is copied, so the record does not depend on how long the
    // caller keeps the text.
    requests.emplace_back(std::string(operation), status);
    EXPECT_GE(took.count(), 0);
  }
  void TurnWaited(std::chrono::duration<double> /*waited*/, bool served) override {
    std::lock_guard lock(mutex_);
    turns.push_back(served);
  }
  std::vector<std::pair<std::string, int>> requests;
  std::vector<bool> turns;

 private:
  std::mutex mutex_;
};

using ObserverTest = SimulatorTest;

TEST_F(ObserverTest, HearsEveryRequestOfAUnitUnderItsOperation) {
  // Declared before the client, which is given only a pointer to it, so the observer is destroyed
  // last.
  RecordingObserver observer;
  vornlib::Client client(http(), SimEndpoint());
  client.SetObserver(&observer);
  {
    // The inner scope ends the session before the records are read.
    vornlib::Session session = client.Open();
    // No explicit login: this first operation causes the "login" and "entry_points" records ahead
    // of its own "list_admin".
    ASSERT_TRUE(session.GetAllAdmins());
    const auto domain = session.ExternalLdapDomain("corp");
    ASSERT_TRUE(domain);
    const auto units = session.FindAllGroups(domain->at("href"));
    ASSERT_TRUE(units);
    auto listing = session.GetAllAdmins();
    ASSERT_TRUE(listing);
    const std::string href = Named(*listing, "Jane Doe").value().at("href");
    auto read = session.GetHttp(href);
    ASSERT_TRUE(read);
    // Uses the ETag of the read just made, so the delete adds one record and no further listing or
    // read.
    ASSERT_TRUE(
        session.DeleteAdminAt(href, platform::http::FirstHeader(read->headers, "ETag").value()));
    ASSERT_TRUE(session.End());
  }
  // Nine requests in exactly this order. The names carry neither "corp" nor "Jane Doe", though
  // both were used in the calls.
  EXPECT_THAT(observer.requests,
              ElementsAre(Pair("login", 200), Pair("entry_points", 200), Pair("list_admin", 200),
                          Pair("list_ldap_domain", 200), Pair("browse", 200),
                          Pair("list_admin", 200), Pair("read_admin", 200),
                          Pair("delete_admin", 204), Pair("logout", 204)));
  // The turn is taken once for the unit, not once for each request, and it was served.
  EXPECT_THAT(observer.turns, ElementsAre(true));
}

// The name depends on the method as well as the URL: the same administrator URL gives read, update
// or delete.
TEST(OperationOfTest, NamesComeFromTheFixedListWhateverTheUrl) {
  const std::string base = "http://mc:8082/6.7/";
  const std::map<std::string, std::string> entry_points = {
      {"admin_user", base + "elements/admin_user"},
      {"role", base + "elements/role"},
      {"logout", base + "logout"},
      {"external_ldap_user_domain", base + "elements/external_ldap_user_domain"}};
  const std::string domain = base + "elements/external_ldap_user_domain/1";
  struct Case {
    std::string method, url, operation;
  };
  // The rows with "alice" in a query or path must yield a fixed name without it. An unknown host
  // and an unlisted method both fall back to "other".
  const Case cases[] = {
      {"POST", base + "login", "login"},
      {"GET", base + "api", "entry_points"},
      {"PUT", base + "logout", "logout"},
      {"GET", base + "elements/admin_user", "list_admin"},
      {"POST", base + "elements/admin_user", "create_admin"},
      {"GET", base + "elements/admin_user/17", "read_admin"},
      {"PUT", base + "elements/admin_user/17", "update_admin"},
      {"DELETE", base + "elements/admin_user/17", "delete_admin"},
      {"PUT", base + "elements/admin_user/17/enable_disable", "enable_disable"},
      {"GET", base + "elements?filter=alice&filter_context=admin_user", "find_element"},
      {"GET", base + "elements/role", "list_role"},
      {"GET", domain + "/browse", "browse"},
      {"GET", domain + "/external_ldap_user/u-alice", "read_ldap_user"},
      {"GET", domain + "/external_ldap_user_group/3", "read_ldap_group"},
      {"GET", "http://elsewhere/alice/bob", "other"},
      {"PATCH", base + "elements/admin_user", "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vornlib::OperationOf(c.method, c.url, base, entry_points), c.operation) << c.url;
  }
}

}  // namespace
}  // namespace vornlib_test
