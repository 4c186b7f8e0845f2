// Administrator and external LDAP operations against the simulator: what they send, what they
// hand back, and which kind of error a failed read is.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simulator_fixture.hpp"
#include "vornlib/client.hpp"

namespace {

using platform::ErrorKind;
using vornlib_test::Json;
namespace control = vorn_simulator::control;

// A session logged in on the simulator.
class AdministratorsTest : public vornlib_test::SimulatorTest {
 protected:
  // A fatal failure here makes gtest skip the test body, so a test can rely on being logged in.
  void SetUp() override {
    session_.emplace(client_.Open());
    ASSERT_TRUE(session_->Login());
  }
  // Destroys the session while the fixture, with its client and the simulator's base class, still
  // exists.
  void TearDown() override { session_.reset(); }

  // Valid only between SetUp and TearDown; outside them the optional is empty and must not be
  // dereferenced.
  vornlib::Session& session() { return *session_; }

  // Looks the administrator up in a new listing. A failed listing or an unknown name fails the
  // test without stopping it and gives an empty string, so a later failure on an empty href
  // usually starts here.
  std::string AdminHref(std::string_view name) {
    auto listing = session().GetAllAdmins();
    EXPECT_TRUE(listing);
    auto admin = Named(listing.value_or(""), name);
    EXPECT_TRUE(admin) << name;
    return admin ? admin->at("href") : "";
  }

  // Fetches and decodes one administrator. It uses EXPECT because gtest's ASSERT macros return
  // without a value and cannot stand in a function that returns one. Each call is one more read at
  // the simulator, which matters to tests that count reads.
  vornlib::UserData ReadAdmin(const std::string& href, std::string* etag = nullptr) {
    vornlib::UserData user;
    auto answer = session().GetHttp(href);
    EXPECT_TRUE(answer && answer->status == 200);
    // Without an answer there is no body to decode: the caller gets a default record, and etag
    // keeps its old value.
    if (!answer) return user;
    EXPECT_TRUE(vornlib::Decode(answer->body, user));
    if (etag) *etag = platform::http::FirstHeader(answer->headers, "ETag").value_or("");
    return user;
  }

  // Declared before session_ so that it is destroyed after it, since members go in reverse order.
  vornlib::Client client_{http(), SimEndpoint()};
  std::optional<vornlib::Session> session_;
};

// Keeps the order of the elements, so comparisons with the result check order as well as content.
// An element without a name throws.
std::vector<std::string> Names(const std::vector<vornlib::Element>& elements) {
  std::vector<std::string> names;
  for (const auto& element : elements) names.push_back(element.at("name"));
  return names;
}

TEST_F(AdministratorsTest, GetAllAdminsListsTheAdministratorsOrFailsWithTheStatus) {
  auto listing = session().GetAllAdmins();
  ASSERT_TRUE(listing);
  auto lists = vornlib::utils::ResponseToMap(*listing);
  ASSERT_TRUE(lists);
  EXPECT_EQ(Names((*lists)["result"]),
            (std::vector<std::string>{"api-admin", "Jane Doe", "carol"}));

  for (int status : {401, 500}) {
    SCOPED_TRACE(status);
    // A 401 is repeated once after a new login: refused twice, it is the answer.
    ArmFault({{"route", control::kRouteAdminList}, {"status", status}, {"count", 2}});
    auto refused = session().GetAllAdmins();
    // Clears whatever is left of the armed count, so that a fault not used up cannot reach the
    // next round or a later call.
    DisarmFaults();
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message,
        "Failed in requesting the admins from Vorn with http status: " + std::to_string(status));
    // A listing refused with 401 counts as unavailable even after the new login. The session kind
    // belongs to a login that is itself refused, as in the test of CreateAdmin below.
    EXPECT_EQ(refused.error().kind, ErrorKind::kUnavailable);
    EXPECT_EQ(refused.error().status, status);
  }
}

TEST_F(AdministratorsTest, CreateAdminSendsEveryMemberAndHandsBackTheAnswer) {
  vornlib::UserCreation user;
  user.Name = "dora";
  user.Enabled = true;
  user.AllowedToLoginInShared = true;
  // Set but empty, so it has to arrive as [], while comment and permissions stay unset and have to
  // arrive as null.
  user.EngineTarget = std::vector<std::string>{};
  auto created = session().CreateAdmin(user);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->status, 201);
  auto sent = Requests(control::kRouteAdminCreate).at(0);
  EXPECT_EQ(HeaderOf(sent, "Content-Type"), "application/json");
  // Compared as text, so this pins the order of the members, the defaults of those not set above
  // and the newline at the end.
  EXPECT_EQ(sent["body"],
            R"({"name":"dora","enabled":true,"allow_sudo":false,"console_superuser":false,)"
            R"("allowed_to_login_in_shared":true,"engine_target":[],"local_admin":false,)"
            R"("superuser":false,"can_use_api":false,"comment":null,"auth_method":"",)"
            R"("ldap_user":"","permissions":null})"
            "\n");

  // The name exists now. The refusal comes back as an answer with its status and body, not as an
  // error, so a caller has to look at the status too.
  auto taken = session().CreateAdmin(user);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 422);
  EXPECT_FALSE(taken->body.empty());

  // A session whose login is refused posts nothing and says why.
  vornlib::Client refused_client(http(), SimEndpoint("wrong-key"));
  vornlib::Session refused = refused_client.Open();
  // A name not used yet, so that the 201 further down also shows that the refused session created
  // nothing.
  user.Name = "erin";
  auto not_sent = refused.CreateAdmin(user);
  ASSERT_FALSE(not_sent);
  // The status is that of the refused login, as no create request went out.
  EXPECT_EQ(not_sent.error().kind, ErrorKind::kSession);
  EXPECT_EQ(not_sent.error().status, 401);
  // The two are the creation of dora and its repetition; the refused session added none.
  EXPECT_EQ(Count(control::kRouteAdminCreate), 2);

  // A session not logged in yet logs in by itself before it posts.
  vornlib::Client other_client(http(), SimEndpoint());
  vornlib::Session fresh = other_client.Open();
  auto posted = fresh.CreateAdmin(user);
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->status, 201);
  EXPECT_TRUE(fresh.LoggedIn());
}

// The write is decided on one read and guarded by that read's ETag: UpdateUser reads nothing of
// its own, so a write decided on an older read is refused (412), never applied over a change.
TEST_F(AdministratorsTest, UpdateUserSendsTheBodyUnderTheETagOfTheReadItWasDecidedOn) {
  const std::string href = AdminHref("carol");
  auto read = session().GetHttp(href);
  ASSERT_TRUE(read && read->status == 200);
  const std::string etag = platform::http::FirstHeader(read->headers, "ETag").value_or("");
  // Derives the new body from the one just read, with no roles and the superuser flag set, so that
  // body and ETag belong to the same read.
  auto body = vornlib::WithRoles(read->body, {}, /*superuser=*/true);
  ASSERT_TRUE(body) << body.error().message;

  auto updated = session().UpdateUser(href, *body, etag);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->status, 200) << updated->body;
  auto put = Requests(control::kRouteAdminUpdate).at(0);
  // The request target is the href from its version path on. An href without "/6.7/" would make
  // substr throw, because find then returns npos.
  EXPECT_EQ(put["target"], href.substr(href.find("/6.7/")));
  // The update carries the ETag in a header named Etag, while the delete further down sends it as
  // If-Match.
  EXPECT_EQ(HeaderOf(put, "Etag"), etag);
  EXPECT_EQ(HeaderOf(put, "Content-Type"), "application/json");
  EXPECT_EQ(put["body"], *body);
  vornlib::UserData stored = ReadAdmin(href);
  EXPECT_TRUE(stored.Superuser);
  EXPECT_EQ(stored.Name, "carol");

  // The element has a new ETag now: the same write under the old one is refused.
  auto stale = session().UpdateUser(href, *body, etag);
  // A 412 is an answer like any other: the result holds a value, and only its status tells that
  // nothing was written.
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 412);
  EXPECT_EQ(Count(control::kRouteAdminRead), 2);  // the two reads above: none of UpdateUser's
}

TEST_F(AdministratorsTest, ToggleEnabledFindsTheNameWithBlanksAsPlusAndFlipsUnderTheReadsETag) {
  const std::string href = AdminHref("Jane Doe");
  std::string etag;
  ReadAdmin(href, &etag);
  // A second read of the same element. Nothing changes it in between, so the ETag taken by
  // ReadAdmin still belongs to this body.
  const std::string body = session().GetHttp(href)->body;
  auto switched = session().ToggleEnabled("Jane Doe", href, body, etag);
  ASSERT_TRUE(switched) << switched.error().message;
  // The result has two layers: the outer one fails on an error, and the inner one is empty when
  // the call chose to send nothing. Both have to be checked before the answer is used.
  ASSERT_TRUE(*switched);
  EXPECT_EQ((*switched)->status, 200);
  EXPECT_FALSE(ReadAdmin(href).Enabled);

  auto find = Requests(control::kRouteFilter).at(0);
  EXPECT_EQ(find["target"],
            "/6.7/elements?filter=Jane+Doe&filter_context=admin_user&exact_match=True");
  auto put = Requests(control::kRouteEnableDisable).at(0);
  EXPECT_EQ(put["target"], href.substr(href.find("/6.7/")) + "/enable_disable");
  EXPECT_EQ(HeaderOf(put, "Content-Type"), "application/json");
  EXPECT_EQ(HeaderOf(put, "Etag"), etag);
  // The body goes out exactly as it was read, still with the old enabled state. The flip comes
  // from the enable_disable target, not from an edited body.
  EXPECT_EQ(put["body"], body);
}

// The flip is decided on a read; when the find shows that read no longer holds, nothing is sent:
// a flip now would turn a state that someone else just set.
TEST_F(AdministratorsTest, ToggleEnabledSendsNothingWhenTheFindDisagreesWithTheRead) {
  // This href and ETag stay valid through all the cases, because none of them changes the
  // administrator.
  const std::string jane = AdminHref("Jane Doe");
  std::string etag;
  ReadAdmin(jane, &etag);
  struct Case {
    const char* label;
    std::string name, href, etag;
  };
  const Case cases[] = {
      {"another ETag: changed since the read", "Jane Doe", jane, "\"stale\""},
      {"no ETag read", "Jane Doe", jane, ""},
      {"the name finds another administrator", "carol", jane, etag},
      {"the name finds nobody", "jane doe", jane, etag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The body is a mere placeholder, since no case may get as far as sending it.
    auto toggled = session().ToggleEnabled(c.name, c.href, "{}", c.etag);
    ASSERT_TRUE(toggled) << toggled.error().message;
    // The call succeeded and the inner value is empty, which is how a caller learns that the read
    // is out of date.
    EXPECT_FALSE(*toggled);
  }
  // One find for each case, so even a call without an ETag asks the server before it gives up.
  EXPECT_EQ(Count(control::kRouteFilter), 4);
  EXPECT_EQ(Count(control::kRouteEnableDisable), 0);
  EXPECT_TRUE(ReadAdmin(jane).Enabled);

  // A find that was not read whole is an error, not "changed".
  const std::vector<Json> unread = {{{"status", 200}, {"body", "<html>"}},
                                    {{"status", 200}, {"body", R"({"other": []})"}},
                                    {{"status", 500}}};
  for (const Json& fault : unread) {
    SCOPED_TRACE(fault.dump());
    // The table is const, so the route is added to a copy.
    Json armed = fault;
    armed["route"] = control::kRouteFilter;
    ArmFault(armed);
    auto failed = session().ToggleEnabled("Jane Doe", jane, "{}", etag);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::kUnavailable);
  }
  // Counted again after the failed finds, since an error must not lead to a flip either.
  EXPECT_EQ(Count(control::kRouteEnableDisable), 0);
}

TEST_F(AdministratorsTest, DeleteAdminAtLogsInByItselfAndSendsTheETagOfTheDecidingRead) {
  const std::string href = AdminHref("Jane Doe");
  std::string etag;
  ReadAdmin(href, &etag);
  // A client of its own, because a second session of client_ would have to wait for the turn that
  // session_ still holds.
  vornlib::Client other_client(http(), SimEndpoint());
  vornlib::Session fresh = other_client.Open();

  // Changed since the read: refused, nothing deleted.
  auto stale = fresh.DeleteAdminAt(href, "\"stale\"");
  ASSERT_TRUE(stale) << stale.error().message;
  EXPECT_EQ(stale->status, 412);
  EXPECT_TRUE(fresh.LoggedIn());
  // Listed through the other session, so the check does not rest on what the deleting session
  // believes.
  EXPECT_TRUE(Named(*session().GetAllAdmins(), "Jane Doe"));

  auto deleted = fresh.DeleteAdminAt(href, etag);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);
  // Index 1 is the second delete; index 0 is the one refused for its stale ETag.
  auto sent = Requests(control::kRouteAdminDelete).at(1);
  EXPECT_EQ(HeaderOf(sent, "If-Match"), etag);
  EXPECT_EQ(sent["body"], "");
  EXPECT_FALSE(Named(*session().GetAllAdmins(), "Jane Doe"));

  auto gone = fresh.DeleteAdminAt(href, etag);
  // Deleting what is already gone gives an answer with 404, not an error, so callers can tell it
  // from a failed connection.
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
}

TEST_F(AdministratorsTest, FindsTheLdapServiceAndDomainsByExactName) {
  auto service = session().FindExternalLdap();
  ASSERT_TRUE(service) << service.error().message;
  EXPECT_EQ(service->at("name"), "LDAP Authentication");
  EXPECT_NE(service->at("href"), "");

  auto domain = session().ExternalLdapDomain("corp");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->at("name"), "corp");

  // "CORP" differs from an existing domain only in case, and "corp" exists as a domain but not as
  // a directory. Both lookups run while the list is built, before the first check, and both give
  // the same message.
  for (auto missing :
       {session().ExternalLdapDomain("CORP"), session().FindExternalActiveDirectory("corp")}) {
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no LDAP Domain found");
    EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);
  }
}

// Only a list that was read whole may say "not found"; a refusal or a page that does not decode
// is an error of its own, with the status answered.
TEST_F(AdministratorsTest, LdapLookupsTellAFailedReadFromNothingFound) {
  using Lookup = std::function<platform::Result<vornlib::Element>(vornlib::Session&)>;
  // The lookups take the session as an argument and capture nothing, so one table can hold calls
  // with different names and arguments.
  const Lookup service = [](vornlib::Session& s) { return s.FindExternalLdap(); };
  const Lookup domain = [](vornlib::Session& s) { return s.ExternalLdapDomain("corp"); };
  const Lookup directory = [](vornlib::Session& s) {
    return s.FindExternalActiveDirectory("corp");
  };
  struct Case {
    const char* label;
    std::string_view route;
    Json fault;
    Lookup lookup;
    std::string want_message;  // the whole message, or its start when the decoder's words follow
    bool decoder_words_follow;
    ErrorKind want_kind;
    // Zero where no http status explains the failure: the page came with 200 but did not decode,
    // or the list was read and held no match.
    int want_status;
  };
  // The first case answers 503 with a well-formed empty list. A lookup that read the body before
  // the status would report "not found" there, and this case catches that.
  const std::vector<Case> cases = {
      {"domains refused",
       control::kRouteLdapDomains,
       {{"status", 503}, {"body", R"({"result":[]})"}},
       domain,
       "the list external_ldap_user_domain answered with http status 503",
       false,
       ErrorKind::kUnavailable,
       503},
      {"domains undecodable",
       control::kRouteLdapDomains,
       {{"status", 200}, {"body", "not json"}},
       domain,
       "the list external_ldap_user_domain: ",
       true,
       ErrorKind::kUnavailable,
       0},
      {"services refused",
       control::kRouteAuthServices,
       {{"status", 500}},
       service,
       "the list authentication_service answered with http status 500",
       false,
       ErrorKind::kUnavailable,
       500},
      {"services of the wrong shape",
       control::kRouteAuthServices,
       {{"status", 200}, {"body", R"({"result":{}})"}},
       service,
       "the list authentication_service: ",
       true,
       ErrorKind::kUnavailable,
       0},
      {"no services",
       control::kRouteAuthServices,
       {{"status", 200}, {"body", R"({"result":[]})"}},
       service,
       "no LDAP service found",
       false,
       ErrorKind::kNotFound,
       0},
      {"directories refused",
       "GET active_directory_server",
       {{"status", 401}, {"count", 2}},  // once more after a new login
       directory,
       "the list active_directory_server answered with http status 401",
       false,
       ErrorKind::kUnavailable,
       401},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    Json armed = test.fault;
    armed["route"] = test.route;
    ArmFault(armed);
    auto found = test.lookup(session());
    ASSERT_FALSE(found);
    // The decoder's own words are not pinned, only that some follow the prefix: the start has to
    // match and the message has to be longer than it.
    if (test.decoder_words_follow) {
      EXPECT_TRUE(found.error().message.starts_with(test.want_message)) << found.error().message;
      EXPECT_GT(found.error().message.size(), test.want_message.size());
    } else {
      EXPECT_EQ(found.error().message, test.want_message);
    }
    EXPECT_EQ(found.error().kind, test.want_kind);
    EXPECT_EQ(found.error().status, test.want_status);
  }
}

TEST_F(AdministratorsTest, BrowseKeepsTheElementsOfTheAskedType) {
  const std::string domain = session().ExternalLdapDomain("corp")->at("href");
  // The same href is browsed for groups and for users, and each call keeps its own type. Right
  // under the domain there are two units and no users, while the first unit holds one group and
  // two users.
  auto units = session().FindAllGroups(domain);
  ASSERT_TRUE(units);
  EXPECT_EQ(Names(*units), (std::vector<std::string>{"AADDC Users", "AADDC Computers"}));
  // No match on a page that was read is an empty list, not an error.
  EXPECT_EQ(session().FindAllUsers(domain)->size(), 0u);

  const std::string unit = units->at(0).at("href");
  auto groups = session().FindAllGroups(unit);
  ASSERT_TRUE(groups);
  EXPECT_EQ(Names(*groups), std::vector<std::string>{"Viewer"});
  auto users = session().FindAllUsers(unit);
  ASSERT_TRUE(users);
  EXPECT_EQ(Names(*users), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(users->at(0).at("type"), "external_ldap_user");
  auto browsed = Requests(control::kRouteLdapGroupBrowse);
  // Checked first because back() on an empty list is undefined. The last request is that of
  // FindAllUsers on the unit.
  ASSERT_FALSE(browsed.empty());
  EXPECT_EQ(browsed.back()["target"], unit.substr(unit.find("/6.7/")) + "/browse");

  // A page that does not decode, or a refusal, lists nothing: an error, never an empty unit.
  struct Case {
    const char* label;
    Json fault;
    int want_status;
  };
  // The count of 2 covers the two browse calls of a round, one for groups and one for users.
  const std::vector<Case> cases = {
      {"does not decode", {{"count", 2}, {"status", 200}, {"body", "<html>"}}, 0},
      {"refused", {{"count", 2}, {"status", 500}}, 500},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    Json armed = test.fault;
    armed["route"] = control::kRouteLdapGroupBrowse;
    ArmFault(armed);
    // Both calls are made while the list is built, so both have met the fault before the first
    // check runs.
    for (auto failed : {session().FindAllGroups(unit), session().FindAllUsers(unit)}) {
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().kind, ErrorKind::kUnavailable);
      EXPECT_EQ(failed.error().status, test.want_status);
    }
  }

  // From here on no http answer arrives at all, so the message has its own prefix and no status is
  // checked.
  DropConnections(control::kRouteLdapGroupBrowse);
  for (auto dropped : {session().FindAllGroups(unit), session().FindAllUsers(unit)}) {
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().message.starts_with("got null point response: "))
        << dropped.error().message;
    EXPECT_GT(dropped.error().message.size(), std::string("got null point response: ").size());
    EXPECT_EQ(dropped.error().kind, ErrorKind::kUnavailable);
  }
}

TEST_F(AdministratorsTest, ExternalAldapUserReadsTheUserWithItsSelfLink) {
  // An LDAP user is reached step by step: the domain, its first unit, then the first user in that
  // unit, each giving the href for the next.
  const std::string domain = session().ExternalLdapDomain("corp")->at("href");
  const std::string unit = session().FindAllGroups(domain)->at(0).at("href");
  const std::string href = session().FindAllUsers(unit)->at(0).at("href");

  vornlib::LDAPUser alice;
  ASSERT_TRUE(session().ExternalAldapUser(href, alice));
  EXPECT_EQ(alice.Name, "alice");
  EXPECT_EQ(alice.DisplayName, "Alice Andersen");
  EXPECT_EQ(alice.UniqueId, "u-alice");
  ASSERT_TRUE(alice.Link);
  // Stays empty when no link is marked self, which then fails the comparison with the href. A link
  // without a rel entry throws.
  std::string self;
  for (const auto& link : *alice.Link) {
    if (link.at("rel") == "self") self = link.at("href");
  }
  EXPECT_EQ(self, href);
  EXPECT_TRUE(href.ends_with("/u-alice"));

  // A body that does not decode leaves what could be read.
  ArmFault({{"route", control::kRouteLdapUserRead},
            {"status", 200},
            {"body", R"({"name":"partial","key":"seven"})"}});
  vornlib::LDAPUser partial;
  auto undecodable = session().ExternalAldapUser(href, partial);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind, ErrorKind::kUnavailable);
  // The bad key is read before name, so this shows that decoding goes on after an error and hands
  // back the rest.
  EXPECT_EQ(partial.Name, "partial");

  ArmFault({{"route", control::kRouteLdapUserRead}, {"status", 404}});
  // Passes the record that still holds alice, so the empty name below shows that a failed read
  // clears old data and a caller cannot take it for the new answer.
  auto missing = session().ExternalAldapUser(href, alice);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::kUnavailable);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(alice.Name, "");

  // Fills the record again; otherwise its name would already be empty and the check after the
  // dropped connection would prove nothing.
  ASSERT_TRUE(session().ExternalAldapUser(href, alice));
  DropConnections(control::kRouteLdapUserRead);
  auto failed = session().ExternalAldapUser(href, alice);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("got null point response: "))
      << failed.error().message;
  EXPECT_EQ(alice.Name, "");
}

TEST_F(AdministratorsTest, LdapCreationsPostTheRecordToTheirEntryPoints) {
  vornlib::ExternalLDAPUser domain;
  domain.Name = "second";
  // The domain refers to its authentication service by href, not by name, so the service has to be
  // looked up first.
  domain.AuthMethod = session().FindExternalLdap()->at("href");
  domain.LdapServer = std::vector<std::string>{};
  auto created = session().CreateLdapExternalUser(domain);
  ASSERT_TRUE(created) << created.error().message;
  auto sent = Requests("POST external_ldap_user_domain").at(0);
  // Compares with the library's own encoding, so this shows that the record is posted unchanged
  // but does not pin the member names. The test of CreateAdmin does that for its record with a
  // literal text.
  EXPECT_EQ(sent["body"], platform::json::Encode(vornlib::ToJson(domain)));
  EXPECT_EQ(HeaderOf(sent, "Content-Type"), "application/json");

  vornlib::ActiveDirectoryLDAPS server;
  server.Name = "dc1";
  server.Address = "10.0.0.1";
  server.Port = 636;
  // Members not set above are posted with their defaults, and the encoded comparison below
  // includes them.
  auto posted = session().CreateActiveDirectoryLdap(server);
  ASSERT_TRUE(posted) << posted.error().message;
  auto sent_server = Requests("POST active_directory_server").at(0);
  EXPECT_EQ(sent_server["body"], platform::json::Encode(vornlib::ToJson(server)));
  EXPECT_EQ(HeaderOf(sent_server, "Content-Type"), "application/json");
}

}  // namespace
