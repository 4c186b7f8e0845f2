#pragma once
// Changes made by hand in the management center behind the connector's back: sent through a
// client of their own, as an operator's tool sends them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.hpp"
#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "testsupport/simulator_control.hpp"
#include "vornlib/client.hpp"
#include "vornlib/observer.hpp"
#include "vornlib/records.hpp"

namespace connector_test {

// The URL of the LDAP user `name` of the unit "AADDC Users" of the first LDAP domain; "" when
// there is none.
inline std::string LdapUserUrl(const testsupport::SimulatorControl& sim, const std::string& name) {
  const platform::json::Json state = sim.State();
  for (const platform::json::Json& user : state["ldap_domains"][0]["units"][0]["users"]) {
    if (user.value("name", "") == name) return user.value("href", "");
  }
  return "";
}

class ByHand {
 public:
  // `port`: the simulator's; `access_key`: the access key it was seeded with.
  ByHand(const testsupport::SimulatorControl& sim, int port, const std::string& access_key)
      : sim_(sim),
        client_(*http_, vornlib::Endpoint{.APIVersion = "6.7",
                                          .Hostname = "127.0.0.1",
                                          .Port = std::to_string(port),
                                          .AccessKey = access_key}) {}

  vornlib::Session Open() { return client_.Open(); }

  // The link of the administrator `name`.
  std::string AdminUrl(const std::string& name) const {
    const platform::json::Json admin = sim_.Admin(name);
    EXPECT_FALSE(admin.is_null()) << name;
    return sim_.base_url() + "/6.7/elements/admin_user/" + std::to_string(admin.value("key", 0LL));
  }

  std::string LdapUserUrl(const std::string& name) const {
    std::string url = connector_test::LdapUserUrl(sim_, name);
    if (url.empty()) ADD_FAILURE() << "no LDAP user " << name;
    return url;
  }

  // Reads the administrator `name`, lets `edit` change it and writes it back under the read's
  // ETag.
  void Change(const std::string& name, const std::function<void(vornlib::UserData&)>& edit) {
    auto session = Open();
    const std::string url = AdminUrl(name);
    auto read = session.GetHttp(url);
    ASSERT_TRUE(read && read->status == 200);
    vornlib::UserData user;
    ASSERT_TRUE(vornlib::Decode(read->body, user));
    edit(user);
    auto written =
        session.UpdateUser(url, platform::json::Encode(vornlib::ToJson(user)),
                           platform::http::FirstHeader(read->headers, "ETag").value_or(""));
    ASSERT_TRUE(written);
    ASSERT_EQ(written->status, 200) << written->body;
  }

  // Sets the member `member` of the administrator `name`'s record to `value`, as a tool that
  // knows members the connector does not would.
  void SetMember(const std::string& name, const std::string& member,
                 const platform::json::Json& value) {
    auto session = Open();
    const std::string url = AdminUrl(name);
    auto read = session.GetHttp(url);
    ASSERT_TRUE(read && read->status == 200);
    platform::json::Json record = platform::json::Json::parse(read->body);
    record[member] = value;
    auto written = session.UpdateUser(
        url, record.dump(), platform::http::FirstHeader(read->headers, "ETag").value_or(""));
    ASSERT_TRUE(written);
    ASSERT_EQ(written->status, 200) << written->body;
  }

  // Links the administrator `name` to the LDAP user `ldap_user`.
  void Relink(const std::string& name, const std::string& ldap_user) {
    const std::string url = LdapUserUrl(ldap_user);
    Change(name, [&](vornlib::UserData& user) { user.LdapUser = url; });
  }

  // An enabled administrator `name` backed by the LDAP user `ldap_user`.
  void Create(const std::string& name, const std::string& ldap_user) {
    auto session = Open();
    vornlib::UserCreation user;
    user.Name = name;
    user.Enabled = true;
    user.LdapUser = LdapUserUrl(ldap_user);
    auto created = session.CreateAdmin(user);
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
  }

  // Renames the role `name` to `new_name`, and with `replace` makes a new role under the old name,
  // as an operator who retires a role does.
  void RenameRole(const std::string& name, const std::string& new_name, bool replace) {
    auto session = Open();
    const auto [url, etag] = RoleRead(session, name);
    ASSERT_FALSE(url.empty()) << "no role " << name;
    auto renamed =
        session.UpdateUser(url, platform::json::Json::object({{"name", new_name}}).dump(), etag);
    ASSERT_TRUE(renamed);
    ASSERT_EQ(renamed->status, 200) << renamed->body;
    if (!replace) return;
    auto made = session.PostHttp(sim_.base_url() + "/6.7/elements/role",
                                 platform::json::Json::object({{"name", name}}).dump());
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201) << made->body;
  }

  // Deletes the role `name`.
  void DeleteRole(const std::string& name) {
    auto session = Open();
    const auto [url, etag] = RoleRead(session, name);
    ASSERT_FALSE(url.empty()) << "no role " << name;
    auto deleted = session.DeleteAdminAt(url, etag);  // any element: DELETE under If-Match
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->status, 204) << deleted->body;
  }

  // Switches the administrator `name` on or off, as read now (nothing sent when it already is).
  void SetEnabled(const std::string& name, bool enabled) {
    auto session = Open();
    const std::string href = AdminUrl(name);
    auto read = session.GetHttp(href);
    ASSERT_TRUE(read && read->status == 200);
    vornlib::UserData user;
    ASSERT_TRUE(vornlib::Decode(read->body, user));
    if (user.Enabled == enabled) return;
    auto flipped = session.ToggleEnabled(
        name, href, read->body, platform::http::FirstHeader(read->headers, "ETag").value_or(""));
    ASSERT_TRUE(flipped) << flipped.error().message;
    ASSERT_TRUE(*flipped);
    ASSERT_EQ((*flipped)->status, 200) << (*flipped)->body;
  }

  // Deletes the administrator `name`, as read now.
  void Delete(const std::string& name) {
    auto session = Open();
    const std::string href = AdminUrl(name);
    auto read = session.GetHttp(href);
    ASSERT_TRUE(read && read->status == 200);
    auto deleted = session.DeleteAdminAt(
        href, platform::http::FirstHeader(read->headers, "ETag").value_or(""));
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->status, 204);
  }

 private:
  // The link and ETag of the role `name`, read in `session`; an empty link when there is none.
  std::pair<std::string, std::string> RoleRead(vornlib::Session& session, const std::string& name) {
    auto listed = session.GetHttp(sim_.base_url() + "/6.7/elements/role");
    EXPECT_TRUE(listed && listed->status == 200);
    if (!listed || listed->status != 200) return {};
    std::string url;
    const platform::json::Json roles = platform::json::Json::parse(listed->body);
    for (const platform::json::Json& role : roles["result"]) {
      if (role.value("name", "") == name) url = role.value("href", "");
    }
    if (url.empty()) return {};
    auto read = session.GetHttp(url);
    EXPECT_TRUE(read && read->status == 200);
    if (!read) return {};
    return {url, platform::http::FirstHeader(read->headers, "ETag").value_or("")};
  }

  const testsupport::SimulatorControl& sim_;
  std::unique_ptr<platform::http::Client> http_ = platform::http::NewCurlClient();
  vornlib::Client client_;
};

// Changes by hand in the middle of the connector's work: each runs right after the connector's
// request it waits for was answered, before the connector sends its next one. Set it on the
// connector's vornlib client (SetObserver) before the client's first session opens.
class BetweenRequests final : public vornlib::Observer {
 public:
  // Runs `change` after the `nth` (from 1) request of `operation`, as vornlib::OperationOf names
  // it ("read_admin", "list_role", "update_admin", ...), counted from now on.
  void After(const std::string& operation, int nth, std::function<void()> change) {
    std::lock_guard lock(mutex_);
    steps_.push_back(Step{operation, counts_[operation] + nth, std::move(change)});
  }
  // The changes that have not run yet.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return steps_.size();
  }

  void RequestDone(std::string_view operation, int /*status*/,
                   std::chrono::duration<double> /*took*/) override {
    std::function<void()> due;
    {
      std::lock_guard lock(mutex_);
      const int count = ++counts_[std::string(operation)];
      for (auto step = steps_.begin(); step != steps_.end(); ++step) {
        if (step->operation != operation || step->at != count) continue;
        due = std::move(step->change);
        steps_.erase(step);
        break;
      }
    }
    if (due) due();  // on the connector's thread, which waits for it
  }
  void TurnWaited(std::chrono::duration<double> /*waited*/, bool /*served*/) override {}

 private:
  struct Step {
    std::string operation;
    int at = 0;
    std::function<void()> change;
  };
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::vector<Step> steps_;
};

}  // namespace connector_test
