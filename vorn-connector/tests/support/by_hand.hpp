#pragma once
// Changes made by hand in the management center behind the connector's back: sent through a
// client of their own, as an operator's tool sends them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/http.hpp"
#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "testsupport/simulator_control.hpp"
#include "vornlib/client.hpp"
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

  // Reads the administrator `name`, lets `edit` change it and writes it back.
  void Change(const std::string& name, const std::function<void(vornlib::UserData&)>& edit) {
    auto session = Open();
    auto read = session.GetHttp(AdminUrl(name));
    ASSERT_TRUE(read && read->status == 200);
    vornlib::UserData user;
    ASSERT_TRUE(vornlib::Decode(read->body, user));
    edit(user);
    auto written = session.UpdateUser(user);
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
  const testsupport::SimulatorControl& sim_;
  std::unique_ptr<platform::http::Client> http_ = platform::http::NewCurlClient();
  vornlib::Client client_;
};

}  // namespace connector_test
