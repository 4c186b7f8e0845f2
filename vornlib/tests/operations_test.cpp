/*
 * Runs the administrator and LDAP operations of a Vorn against a simulator and checks both ends:
 * the result handed to the caller and the request the simulator recorded. Each test starts with a
 * session already open. Faults armed on a route replace its answer for the calls that follow, so
 * the order of arming and calling matters. The LDAP tests walk down by links: a domain's href
 * leads to its units, and a unit's href to its groups and users.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator_fixture.hpp"
#include "vornlib/vorn/vorn.hpp"

namespace {

using vornlib_test::Json;
namespace control = vorn_simulator::control;

// A session open on the simulator.
class OperationsTest : public vornlib_test::SimulatorTest {
 protected:
  // A fatal failure here keeps the test body from running without a session.
  void SetUp() override { ASSERT_TRUE(vorn_.Login()); }

  // Looks the href up in a fresh listing, which adds one request to the administrator-list route;
  // a test that counts those has to count before calling this. A failed lookup is reported and
  // yields an empty string.
  std::string AdminHref(std::string_view name) const {
    auto listing = vorn_.GetAllAdmins();
    EXPECT_TRUE(listing);
    auto admin = Named(listing.value_or(""), name);
    EXPECT_TRUE(admin) << name;
    return admin ? admin->at("href") : "";
  }

  // Reads the record and, if asked, its ETag. Without an answer it returns an empty record and
  // leaves etag untouched; an answer without the header sets it to an empty string.
  vorn::UserData ReadAdmin(const std::string& href, std::string* etag = nullptr) const {
    vorn::UserData user;
    auto answer = vorn_.GetHttp(href);
    EXPECT_TRUE(answer && answer->status == 200);
    if (!answer) return user;
    EXPECT_TRUE(vorn::Decode(answer->body, user));
    if (etag) *etag = platform::http::FirstHeader(answer->headers, "ETag").value_or("");
    return user;
  }

  vorn::Vorn vorn_ = NewVorn();
};

// Keeps the order of the list, so comparisons also check the order; at() throws if an element has
// no name.
std::vector<std::string> Names(const std::vector<vorn::Element>& elements) {
  std::vector<std::string> names;
  for (const auto& element : elements) names.push_back(element.at("name"));
  return names;
}

TEST_F(OperationsTest, GetAllAdminsListsTheAdministratorsOrFailsWithTheStatus) {
  auto listing = vorn_.GetAllAdmins();
  ASSERT_TRUE(listing);
  auto lists = utils::ResponseToMap(*listing);
  ASSERT_TRUE(lists);
  EXPECT_EQ(Names((*lists)["result"]),
            (std::vector<std::string>{"api-admin", "Jane Doe", "carol"}));

  // The fault replaces the next listing's answer. A status other than success becomes an error
  // that carries the number, not a result for the caller to inspect.
  ArmFault({{"route", control::kRouteAdminList}, {"status", 401}});
  auto refused = vorn_.GetAllAdmins();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed in requesting the admins from Vorn with http status: 401");
}

// Members left unset are sent too, as false, null or an empty string, so the body is compared as
// exact text, including the order of members and the final newline.
TEST_F(OperationsTest, CreateAdminSendsEveryMemberAndHandsBackTheAnswer) {
  vorn::UserCreation user;
  user.Name = "dora";
  user.Enabled = true;
  user.AllowedToLoginInShared = true;
  // An empty list is not the same as an unset one: this is sent as [], while the untouched
  // permissions go out as null.
  user.EngineTarget = std::vector<std::string>{};
  auto created = vorn_.CreateAdmin(user);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->status, 201);
  auto sent = Requests(control::kRouteAdminCreate).at(0);
  EXPECT_EQ(HeaderOf(sent, "Content-Type"), "application/json");
  EXPECT_EQ(sent["body"],
            R"({"name":"dora","enabled":true,"allow_sudo":false,"console_superuser":false,)"
            R"("allowed_to_login_in_shared":true,"engine_target":[],"local_admin":false,)"
            R"("superuser":false,"can_use_api":false,"comment":null,"auth_method":"",)"
            R"("ldap_user":"","permissions":null})"
            "\n");

  // The name is taken now. Unlike GetAllAdmins, CreateAdmin hands a refusal back as a result, so a
  // caller has to look at the status, here 422.
  auto taken = vorn_.CreateAdmin(user);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 422);
  EXPECT_FALSE(taken->body.empty());

  vorn::Vorn closed = NewVorn();  // no entry points: nothing can be sent
  EXPECT_FALSE(closed.CreateAdmin(user));
}

// UpdateUser is given no ETag; it reads the element itself and sends the one it finds.
TEST_F(OperationsTest, UpdateUserSendsTheETagOfItsOwnRead) {
  const std::string href = AdminHref("carol");
  std::string etag;
  // Nothing changes the element between this read and the one inside UpdateUser, so both see the
  // same ETag and the test can compare them.
  vorn::UserData carol = ReadAdmin(href, &etag);
  ASSERT_EQ(carol.Name, "carol");
  carol.Comment = platform::json::Any::From("updated");
  carol.CanUseApi = true;

  auto updated = vorn_.UpdateUser(carol);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->status, 200);
  auto put = Requests(control::kRouteAdminUpdate).at(0);
  // The target is built from the Key in the record, not from the href used to read it.
  EXPECT_EQ(put["target"], "/6.7/elements/admin_user/" + std::to_string(carol.Key));
  EXPECT_EQ(HeaderOf(put, "Etag"), etag);
  EXPECT_EQ(HeaderOf(put, "Content-Type"), "application/json");

  vorn::UserData stored = ReadAdmin(href);
  EXPECT_TRUE(stored.CanUseApi);
  EXPECT_EQ(stored.Comment.AsString(), "updated");

  // The element has a new ETag now; the next update reads it afresh and is accepted again.
  auto again = vorn_.UpdateUser(stored);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

// The operation first searches for the name, then sends a PUT to the href with "/enable_disable"
// added. It takes no wanted state: each call reverses the present one.
TEST_F(OperationsTest, DisableEnableUserFindsTheNameWithBlanksAsPlusAndFlips) {
  const std::string href = AdminHref("Jane Doe");
  auto switched = vorn_.DisableEnableUser("Jane Doe", href);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->status, 200);
  EXPECT_FALSE(ReadAdmin(href).Enabled);

  auto find = Requests(control::kRouteFilter).at(0);
  EXPECT_EQ(find["target"],
            "/6.7/elements?filter=Jane+Doe&filter_context=admin_user&exact_match=True");
  auto put = Requests(control::kRouteEnableDisable).at(0);
  EXPECT_EQ(put["target"], href.substr(href.find("/6.7/")) + "/enable_disable");
  EXPECT_EQ(HeaderOf(put, "Content-Type"), "application/json");

  // The second call undoes the first, which shows a switch and not a plain disable.
  ASSERT_EQ(vorn_.DisableEnableUser("Jane Doe", href)->status, 200);
  EXPECT_TRUE(ReadAdmin(href).Enabled);
}

TEST_F(OperationsTest, DeleteAdminNeedsASessionAndTheExactName) {
  vorn::Vorn closed = NewVorn();
  auto no_session = closed.DeleteAdmin("Jane Doe");
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error().message,
            "no active session exists with VORN instance, please login to VORN instance first");
  // Checked before the calls below, which do read the listing; zero here means the closed client
  // failed without asking for it.
  EXPECT_EQ(Count(control::kRouteAdminList), 0);

  // Only the case differs from "Jane Doe", and that is enough for no match.
  auto other_case = vorn_.DeleteAdmin("jane doe");
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error().message, "the given adminName is not exist");

  // A listing that does not decode names nobody as absent: nothing is deleted.
  ArmFault({{"route", control::kRouteAdminList}, {"status", 200}, {"body", "<html>"}});
  auto unreadable = vorn_.DeleteAdmin("Jane Doe");
  ASSERT_FALSE(unreadable);
  // An unreadable listing has to give another message than a missing name, because it says nothing
  // about who exists.
  EXPECT_NE(unreadable.error().message, "the given adminName is not exist");
  EXPECT_EQ(Count(control::kRouteAdminDelete), 0);

  const std::string href = AdminHref("Jane Doe");
  std::string etag;
  // Fetched for comparison only: DeleteAdmin gets its own ETag and must send the same one in
  // If-Match.
  ReadAdmin(href, &etag);
  auto deleted = vorn_.DeleteAdmin("Jane Doe");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);
  auto sent = Requests(control::kRouteAdminDelete).at(0);
  EXPECT_EQ(HeaderOf(sent, "If-Match"), etag);
  EXPECT_EQ(sent["body"], "");
  EXPECT_FALSE(Named(*vorn_.GetAllAdmins(), "Jane Doe"));
  // Still one request in all, so neither the failed attempts above nor the successful call sent
  // another delete.
  EXPECT_EQ(Requests(control::kRouteAdminDelete).size(), 1u);
}

TEST_F(OperationsTest, FindsTheLdapServiceAndDomainsByExactName) {
  auto service = vorn_.FindExternalLdap();
  ASSERT_TRUE(service) << service.error().message;
  EXPECT_EQ(service->at("name"), "LDAP Authentication");
  EXPECT_NE(service->at("href"), "");

  auto domain = vorn_.ExternalLdapDomain("corp");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->at("name"), "corp");

  // "CORP" differs in case, and "corp", though it was found as an LDAP domain, is no match for the
  // Active Directory lookup. Both misses give the same message.
  for (auto missing :
       {vorn_.ExternalLdapDomain("CORP"), vorn_.FindExternalActiveDirectory("corp")}) {
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no LDAP Domain found");
  }

  // A list that cannot be decoded must not be reported as a domain that does not exist.
  ArmFault({{"route", control::kRouteLdapDomains}, {"status", 200}, {"body", "not json"}});
  auto undecodable = vorn_.ExternalLdapDomain("corp");
  ASSERT_FALSE(undecodable);
  EXPECT_NE(undecodable.error().message, "no LDAP Domain found");

  // The body alone would decode to an empty list, so this shows that the status is checked and not
  // hidden behind "no LDAP Domain found".
  ArmFault({{"route", control::kRouteLdapDomains}, {"status", 503}, {"body", R"({"result":[]})"}});
  auto refused = vorn_.ExternalLdapDomain("corp");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "the list external_ldap_user_domain answered with http status 503");

  // Here the answer is good and the list really is empty, so absence is the right message.
  ArmFault({{"route", control::kRouteAuthServices}, {"status", 200}, {"body", R"({"result":[]})"}});
  auto no_service = vorn_.FindExternalLdap();
  ASSERT_FALSE(no_service);
  EXPECT_EQ(no_service.error().message, "no LDAP service found");
}

// One browse of a unit holds groups and users together; each finder keeps its own type. A domain's
// direct children count as groups, so FindAllUsers succeeds there with an empty list.
TEST_F(OperationsTest, BrowseKeepsTheElementsOfTheAskedType) {
  const std::string domain = vorn_.ExternalLdapDomain("corp")->at("href");
  auto units = vorn_.FindAllGroups(domain);
  ASSERT_TRUE(units);
  EXPECT_EQ(Names(*units), (std::vector<std::string>{"AADDC Users", "AADDC Computers"}));
  EXPECT_EQ(vorn_.FindAllUsers(domain)->size(), 0u);

  const std::string unit = units->at(0).at("href");
  auto groups = vorn_.FindAllGroups(unit);
  ASSERT_TRUE(groups);
  EXPECT_EQ(Names(*groups), std::vector<std::string>{"Viewer"});
  auto users = vorn_.FindAllUsers(unit);
  ASSERT_TRUE(users);
  EXPECT_EQ(Names(*users), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(users->at(0).at("type"), "external_ldap_user");

  // The count is 2 because two lookups follow, one for each finder, and both have to meet the
  // fault.
  ArmFault({{"route", control::kRouteLdapGroupBrowse},
            {"count", 2},
            {"status", 200},
            {"body", "<html>"}});
  // A page that does not decode, or a refusal, lists nothing: an error, never an empty unit.
  EXPECT_FALSE(vorn_.FindAllGroups(unit));
  EXPECT_FALSE(vorn_.FindAllUsers(unit));
  ArmFault({{"route", control::kRouteLdapGroupBrowse}, {"count", 2}, {"status", 500}});
  EXPECT_FALSE(vorn_.FindAllGroups(unit));
  EXPECT_FALSE(vorn_.FindAllUsers(unit));

  // With no answer at all there is no status to report, so both finders return one fixed message.
  DropConnections(control::kRouteLdapGroupBrowse);
  for (auto dropped : {vorn_.FindAllGroups(unit), vorn_.FindAllUsers(unit)}) {
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().message, "got null point response");
  }
}

// Follows the hrefs from domain to unit to user, then checks that the record's own "self" link
// leads back to the same href.
TEST_F(OperationsTest, ExternalAldapUserReadsTheUserWithItsSelfLink) {
  const std::string domain = vorn_.ExternalLdapDomain("corp")->at("href");
  const std::string unit = vorn_.FindAllGroups(domain)->at(0).at("href");
  const std::string href = vorn_.FindAllUsers(unit)->at(0).at("href");

  vorn::LDAPUser alice;
  ASSERT_TRUE(vorn_.ExternalAldapUser(href, alice));
  EXPECT_EQ(alice.Name, "alice");
  EXPECT_EQ(alice.DisplayName, "Alice Andersen");
  EXPECT_EQ(alice.UniqueId, "u-alice");
  ASSERT_TRUE(alice.Link);
  std::string self;
  for (const auto& link : *alice.Link) {
    if (link.at("rel") == "self") self = link.at("href");
  }
  EXPECT_EQ(self, href);
  EXPECT_TRUE(href.ends_with("/u-alice"));

  DropConnections(control::kRouteLdapUserRead);
  auto failed = vorn_.ExternalAldapUser(href, alice);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "got null point response");
  // The record still held alice from the first read; a failed read clears it, so a caller cannot
  // take old data for new.
  EXPECT_EQ(alice.Name, "");
}

// Compares each recorded body with the encoding of the same record, so the test checks that the
// record arrives unchanged at its own entry point rather than spelling out the JSON.
TEST_F(OperationsTest, LdapCreationsPostTheRecordToTheirEntryPoints) {
  vorn::ExternalLDAPUser domain;
  domain.Name = "second";
  // The authentication method is given as the href of the service found by lookup, not as its
  // name.
  domain.AuthMethod = vorn_.FindExternalLdap()->at("href");
  domain.LdapServer = std::vector<std::string>{};
  auto created = vorn_.CreateLdapExternalUser(domain);
  ASSERT_TRUE(created) << created.error().message;
  auto sent = Requests("POST external_ldap_user_domain").at(0);
  EXPECT_EQ(sent["body"], platform::json::Encode(vorn::ToJson(domain)));
  EXPECT_EQ(HeaderOf(sent, "Content-Type"), "application/json");

  vorn::ActiveDirectoryLDAPS server;
  server.Name = "dc1";
  server.Address = "10.0.0.1";
  server.Port = 636;
  auto posted = vorn_.CreateActiveDirectoryLdap(server);
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(Requests("POST active_directory_server").at(0)["body"],
            platform::json::Encode(vorn::ToJson(server)));
}

}  // namespace
