// The LDAP side (authentication services, domains, browsing the directory, LDAP users), the roles
// and the generic element forms.
#include "sim_fixture.hpp"

namespace vorn_simulator::testing {
namespace {

using platform::json::Json;

using LdapTest = SimulatorTest;

// Exercises LDAP domains, roles and freely named element kinds, mostly by following links from one
// answer to the next. HrefOf finds an entry's link by its name in a listing, and PathOf turns that
// link into the path for the next request. Creations answer with Location and ETag headers, which
// the tests carry into later reads, updates and deletions. NamesAndTypes reduces a listing to name
// and type pairs in the order received, so comparing them checks the order too.
std::vector<std::pair<std::string, std::string>> NamesAndTypes(const Json& body) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : body["result"]) entries.emplace_back(entry["name"], entry["type"]);
  return entries;
}

TEST_F(LdapTest, AuthenticationServicesAndDomainsAreListed) {
  EXPECT_FALSE(HrefOf("/6.7/elements/authentication_service", "LDAP Authentication").empty());
  const std::string domain = HrefOf("/6.7/elements/external_ldap_user_domain", "corp");
  EXPECT_EQ(domain, std::string(kBase) + "/elements/external_ldap_user_domain/1");
  const Json element = Body(Authed({"GET", PathOf(domain)}));
  EXPECT_EQ(element["name"], "corp");
  // The domain refers to its service by the same link that the service listing gives.
  EXPECT_EQ(element["auth_method"],
            HrefOf("/6.7/elements/authentication_service", "LDAP Authentication"));
}

TEST_F(LdapTest, BrowsingWalksDomainUnitAndGroup) {
  const std::string domain = HrefOf("/6.7/elements/external_ldap_user_domain", "corp");
  auto units = Authed({"GET", PathOf(domain) + "/browse"});
  ASSERT_EQ(units.status, 200);
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Units have the same type as groups, so both are browsed in the same way.
  EXPECT_EQ(NamesAndTypes(Body(units)), (Entries{{"AADDC Users", "external_ldap_user_group"},
                                                 {"Other Unit", "external_ldap_user_group"}}));

  const std::string unit = HrefOf(PathOf(domain) + "/browse", "AADDC Users");
  auto members = Authed({"GET", PathOf(unit) + "/browse"});
  ASSERT_EQ(members.status, 200);
  // A unit lists its groups before its users.
  EXPECT_EQ(NamesAndTypes(Body(members)), (Entries{{"Viewer", "external_ldap_user_group"},
                                                   {"Editor", "external_ldap_user_group"},
                                                   {"alice", "external_ldap_user"},
                                                   {"bob", "external_ldap_user"}}));

  const std::string editor = HrefOf(PathOf(unit) + "/browse", "Editor");
  // A group keeps its own member order: bob comes first here, while the unit lists alice first.
  EXPECT_EQ(NamesAndTypes(Body(Authed({"GET", PathOf(editor) + "/browse"}))),
            (Entries{{"bob", "external_ldap_user"}, {"alice", "external_ldap_user"}}));
  const Json group = Body(Authed({"GET", PathOf(editor)}));
  EXPECT_EQ(group["name"], "Editor");
  // Read directly, a group links to itself with the same address that browsing gave.
  EXPECT_EQ(group["link"][0]["href"], editor);

  const std::string other = HrefOf(PathOf(domain) + "/browse", "Other Unit");
  // An existing unit with nothing in it gives an empty list, unlike an unknown one, which gives
  // 404.
  EXPECT_TRUE(Body(Authed({"GET", PathOf(other) + "/browse"}))["result"].empty());
}

TEST_F(LdapTest, AnLdapUserCarriesItsSelfLinkAndFields) {
  const std::string unit = HrefOf(
      PathOf(HrefOf("/6.7/elements/external_ldap_user_domain", "corp")) + "/browse", "AADDC Users");
  const std::string alice = HrefOf(PathOf(unit) + "/browse", "alice");
  // The last part of the link is the user's unique_id, not its name or key, and the link hangs off
  // the domain without mentioning the unit.
  EXPECT_EQ(alice, std::string(kBase) +
                       "/elements/external_ldap_user_domain/1/external_ldap_user/id-alice");
  auto response = Authed({"GET", PathOf(alice)});
  ASSERT_EQ(response.status, 200);
  EXPECT_FALSE(Header(response, "ETag").empty());
  const Json user = Body(response);
  EXPECT_EQ(user["name"], "alice");
  EXPECT_EQ(user["display_name"], "Alice A");
  EXPECT_EQ(user["unique_id"], "id-alice");
  // Only the types of these three members are fixed by the test; their values are left open.
  EXPECT_TRUE(user["key"].is_number_integer());
  EXPECT_TRUE(user["days_left"].is_number_integer());
  EXPECT_TRUE(user["ready_only"].is_boolean());
  // The whole array is compared, so the self link must be the only one.
  EXPECT_EQ(user["link"], Json::parse(R"([{"rel":"self","href":")" + alice +
                                      R"(","type":"external_ldap_user"}])"));
  // A user without a display name shows its name.
  EXPECT_EQ(
      Body(Authed(
          {"GET",
           "/6.7/elements/external_ldap_user_domain/1/external_ldap_user/id-bob"}))["display_name"],
      "bob");
}

TEST_F(LdapTest, UnknownDirectoryEntriesAre404) {
  // The last path names a user that exists in domain 1, so its 404 shows that the domain in the
  // path is checked as well.
  const char* paths[] = {
      "/6.7/elements/external_ldap_user_domain/9/browse",
      "/6.7/elements/external_ldap_user_domain/1/external_ldap_user/nobody",
      "/6.7/elements/external_ldap_user_domain/1/external_ldap_user_group/999",
      "/6.7/elements/external_ldap_user_domain/1/external_ldap_user_group/999/browse",
      "/6.7/elements/external_ldap_user_domain/9/external_ldap_user/id-alice",
  };
  for (const char* path : paths) EXPECT_EQ(Authed({"GET", path}).status, 404) << path;
  // The user exists, so a method it does not take gives 405, not 404.
  EXPECT_EQ(Authed({"POST", "/6.7/elements/external_ldap_user_domain/1/external_ldap_user/id-alice",
                    "{}"})
                .status,
            405);
}

TEST_F(LdapTest, RolesAreTheNineOfTheManagementCenter) {
  auto response = Authed({"GET", "/6.7/elements/role"});
  ASSERT_EQ(response.status, 200);
  std::vector<std::string> names;
  for (const auto& role : Member(response, "result")) {
    names.push_back(role["name"]);
    // Each link in the listing must lead to an element that can be read.
    EXPECT_EQ(Authed({"GET", PathOf(role["href"])}).status, 200);
  }
  // The order matters as well: keys follow it, so Superuser is role 1 and Viewer role 2.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Superuser", "Viewer", "Editor", "Operator", "Owner",
                                      "Monitor", "Logs Viewer", "Reports Manager", "NSX Role"}));
  EXPECT_EQ(Member(response, "result")[0]["href"], std::string(kBase) + "/elements/role/1");
}

TEST_F(LdapTest, ADomainCreatedThroughItsEntryPointIsBrowsable) {
  auto created =
      Authed({"POST", "/6.7/elements/external_ldap_user_domain",
              R"({"auth_method":"http://sim.test:8082/6.7/elements/authentication_service/1",
                             "isdefault":false,"ldap_server":[],"name":"second","read_only":false,
                             "system":false})"});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(Header(created, "Location"));
  // A new domain has no units yet, and browsing it gives an empty list, not an error.
  EXPECT_TRUE(Body(Authed({"GET", path + "/browse"}))["result"].empty());
  // Domain names are unique, so a second "second" is refused with 422.
  EXPECT_EQ(
      Authed({"POST", "/6.7/elements/external_ldap_user_domain", R"({"name":"second"})"}).status,
      422);
  // The ETag from the creation still matches, because the refused duplicate in between did not
  // touch the domain.
  auto removed = Authed({"DELETE", path, "", {{"If-Match", Header(created, "ETag")}}});
  EXPECT_EQ(removed.status, 204);
  EXPECT_EQ(Authed({"GET", path + "/browse"}).status, 404);
}

TEST_F(LdapTest, ArbitraryKindsSupportCreateReadUpdateDelete) {
  // Nothing declares the kind "host" beforehand; the first POST brings it into being, and its
  // first element gets key 1.
  auto created = Authed({"POST", "/6.7/elements/host", R"({"name":"fw-1","address":"10.0.0.1"})"});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(Header(created, "Location"));
  EXPECT_EQ(path, "/6.7/elements/host/1");

  // The kind now has an entry point and a listing.
  bool listed = false;
  for (const auto& entry : Member(Send({"GET", "/6.7/api"}), "entry_point")) {
    // Collects over all entries, so the new kind may stand anywhere in the list; both its name and
    // its link must match.
    listed |= entry["rel"] == "host" && entry["href"] == std::string(kBase) + "/elements/host";
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(HrefOf("/6.7/elements/host", "fw-1"), std::string("http://") + kHost + path);

  auto read = Authed({"GET", path});
  EXPECT_EQ(Body(read)["address"], "10.0.0.1");
  // The key was not in the posted body; the simulator adds it.
  EXPECT_EQ(Body(read)["key"], 1);
  // An update without an ETag is refused with 412, and the address stays 10.0.0.1.
  EXPECT_EQ(Authed({"PUT", path, R"({"address":"10.0.0.2"})"}).status, 412);
  // PUT carries the ETag in a header named Etag, while DELETE carries it in If-Match.
  auto updated =
      Authed({"PUT", path, R"({"address":"10.0.0.2"})", {{"Etag", Header(read, "ETag")}}});
  ASSERT_EQ(updated.status, 200);
  EXPECT_EQ(Body(Authed({"GET", path}))["address"], "10.0.0.2");
  // The update sent only an address, so the name surviving shows that PUT merges members into the
  // element and does not replace it.
  EXPECT_EQ(Body(Authed({"GET", path}))["name"], "fw-1");
  // A taken name gives 422, while a name that is not a string gives 400.
  EXPECT_EQ(Authed({"POST", "/6.7/elements/host", R"({"name":"fw-1"})"}).status, 422);
  EXPECT_EQ(Authed({"POST", "/6.7/elements/host", R"({"name":5})"}).status, 400);
  // Needs the ETag from the update's answer, since the one read before the PUT is out of date by
  // now.
  EXPECT_EQ(Authed({"DELETE", path, "", {{"if-match", Header(updated, "ETag")}}}).status, 204);
  EXPECT_EQ(Authed({"GET", path}).status, 404);
  // A kind without elements lists nothing.
  EXPECT_TRUE(Body(Authed({"GET", "/6.7/elements/no_such_kind"}))["result"].empty());
}

TEST_F(LdapTest, SubElementsLiveUnderTheirParent) {
  auto parent = Authed({"POST", "/6.7/elements/host", R"({"name":"fw-1"})"});
  const std::string parent_path = PathOf(Header(parent, "Location"));
  const std::string collection = parent_path + "/interface";

  auto created = Authed({"POST", collection, R"({"name":"eth0"})"});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(Header(created, "Location"));
  // Sub-elements are numbered from 1 within their collection, so this one has key 1 just like its
  // parent.
  EXPECT_EQ(path, collection + "/1");
  // The type of an entry is the last part of the collection's path.
  EXPECT_EQ(Body(Authed({"GET", collection}))["result"][0]["type"], "interface");
  auto read = Authed({"GET", path});
  EXPECT_EQ(Body(read)["name"], "eth0");
  // Updates of sub-elements follow the same ETag rule and merge as those of top-level elements.
  EXPECT_EQ(Authed({"PUT", path, R"({"mtu":9000})", {{"Etag", Header(read, "ETag")}}}).status, 200);
  EXPECT_EQ(Body(Authed({"GET", path}))["mtu"], 9000);

  // Reading or creating under a missing parent gives 404, whereas an unknown top-level kind just
  // lists nothing.
  EXPECT_EQ(Authed({"GET", "/6.7/elements/host/99/interface"}).status, 404);
  EXPECT_EQ(Authed({"POST", "/6.7/elements/host/99/interface", "{}"}).status, 404);
  // Deleting the parent takes its sub-elements along.
  ASSERT_EQ(Authed({"DELETE", parent_path, "", {{"If-Match", Header(parent, "ETag")}}}).status,
            204);
  // The deletion used the ETag from the parent's creation, so adding and editing a sub-element had
  // left the parent's ETag as it was.
  EXPECT_EQ(Authed({"GET", path}).status, 404);
}

}  // namespace
}  // namespace vorn_simulator::testing
