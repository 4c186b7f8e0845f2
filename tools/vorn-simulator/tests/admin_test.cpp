// Administrators: listing, reading with ETags, creation, updates, the filter query,
// enable_disable and deletion.
#include "sim_fixture.hpp"

namespace vorn_simulator::testing {
namespace {

using platform::json::Json;

// Every reference here points at something the simulator is expected to know, above all role 1,
// because a write that names an unknown role is refused. Members such as must_change_password are
// left out on purpose of the tests that look at defaults.
constexpr char kNewAdmin[] = R"({"name":"alice","enabled":true,"allow_sudo":false,
  "console_superuser":false,"allowed_to_login_in_shared":true,"engine_target":[],
  "local_admin":false,"superuser":false,"can_use_api":false,"comment":null,
  "auth_method":"http://sim.test:8082/6.7/elements/authentication_service/1",
  "ldap_user":"http://sim.test:8082/6.7/elements/external_ldap_user_domain/1/external_ldap_user/id-alice",
  "permissions":{"permission":[{"granted_domain_ref":"http://sim.test:8082/6.7/elements/admin_domain/1",
  "granted_elements":["http://sim.test:8082/6.7/elements/access_control_list/7"],
  "role_ref":"http://sim.test:8082/6.7/elements/role/1"}]}})";

class AdminTest : public SimulatorTest {
 protected:
  // Creates kNewAdmin and returns its path.
  std::string CreateAlice() {
    auto response = Authed({"POST", "/6.7/elements/admin_user", kNewAdmin});
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a helper that
    // returns a string cannot do.
    EXPECT_EQ(response.status, 201) << response.body;
    return PathOf(Header(response, "Location"));
  }
  // Reads the element anew on each call, so the tag is the one current at that moment. Callers
  // that write several times must call it again before each write.
  std::string ETagOf(const std::string& path) { return Header(Authed({"GET", path}), "ETag"); }
};

TEST_F(AdminTest, ListingGivesNameHrefAndType) {
  auto response = Authed({"GET", "/6.7/elements/admin_user"});
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(Header(response, "Content-Type"), "application/json");
  // The whole body is compared, so an extra member in a listing entry would fail the test as
  // surely as a missing one.
  EXPECT_EQ(Body(response), Json::parse(R"({"result":[{"name":"api-admin",
      "href":"http://sim.test:8082/6.7/elements/admin_user/1","type":"admin_user"}]})"));
}

TEST_F(AdminTest, CreationStoresEveryMemberAndReadsBackWithAnETag) {
  auto created = Authed({"POST", "/6.7/elements/admin_user", kNewAdmin});
  ASSERT_EQ(created.status, 201) << created.body;
  // The one administrator of the seed has key 1, so the first one created gets key 2.
  EXPECT_EQ(Header(created, "Location"), std::string(kBase) + "/elements/admin_user/2");
  auto read = Authed({"GET", "/6.7/elements/admin_user/2"});
  ASSERT_EQ(read.status, 200);
  EXPECT_FALSE(Header(read, "ETag").empty());
  // The tag given at creation is already the current one; a client can update straight away
  // without reading first.
  EXPECT_EQ(Header(read, "ETag"), Header(created, "ETag"));
  Json element = Body(read);
  Json sent = Json::parse(kNewAdmin);
  // Walks the members that were sent, not those that came back, so what the simulator adds by
  // itself (key, link, the lock and read-only flags) is left to the checks below.
  for (const auto& [name, value] : sent.items()) EXPECT_EQ(element[name], value) << name;
  EXPECT_EQ(element["key"], 2);
  EXPECT_EQ(element["is_user_locked"], false);
  EXPECT_EQ(element["read_only"], false);
  EXPECT_EQ(element["link"][0]["rel"], "self");
  EXPECT_EQ(element["link"][0]["href"], std::string(kBase) + "/elements/admin_user/2");
}

// The element is created through sim.test:8082 and read through another host. Both the plain
// reference and the one nested in the permission list must carry the reader's host, so the
// rewriting has to reach into nested members.
TEST_F(AdminTest, ReferencesFollowTheHostOfWhoeverReadsThem) {
  const std::string path = CreateAlice();
  platform::http::Request request;
  request.method = "GET";
  request.target = path;
  // The request is built by hand because the Host header is what this test varies.
  request.headers.emplace("Host", "127.0.0.1:5555");
  request.headers.emplace("Cookie", cookie_);
  platform::http::Response response;
  simulator_->Serve(response, request);
  const Json element = Body(response);
  EXPECT_EQ(element["ldap_user"],
            "http://127.0.0.1:5555/6.7/elements/external_ldap_user_domain/1/external_ldap_user/"
            "id-alice");
  EXPECT_EQ(element["permissions"]["permission"][0]["role_ref"],
            "http://127.0.0.1:5555/6.7/elements/role/1");
}

TEST_F(AdminTest, ATakenNameIsRefusedWith422AndNamesAreCaseSensitive) {
  CreateAlice();
  auto again = Authed({"POST", "/6.7/elements/admin_user", kNewAdmin});
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(Authed({"POST", "/6.7/elements/admin_user", R"({"name":"api-admin"})"}).status, 422);
  EXPECT_EQ(Authed({"POST", "/6.7/elements/admin_user", R"({"name":"Alice"})"}).status, 201);
  // Three remain: api-admin from the seed, alice and Alice. The two refused requests left nothing
  // behind.
  EXPECT_EQ(Body(Authed({"GET", "/6.7/elements/admin_user"}))["result"].size(), 3u);
}

// The bodies go from the outside in: text that is no JSON object, then a name that is absent,
// empty, null, a number or holds a control character, then members of the wrong type, and last
// wrong types inside the permission list.
TEST_F(AdminTest, BodiesThatAreNoAdministratorAreRefusedWith400) {
  const char* bodies[] = {
      "",
      "not json",
      "[]",
      R"({})",
      R"({"name":""})",
      R"({"name":null})",
      R"({"name":7})",
      R"({"name":"x\u0001y"})",
      R"({"name":"x","enabled":"true"})",
      R"({"name":"x","superuser":1})",
      R"({"name":"x","engine_target":"all"})",
      R"({"name":"x","engine_target":[1]})",
      R"({"name":"x","ldap_user":5})",
      R"({"name":"x","permissions":[]})",
      R"({"name":"x","permissions":{"permission":[{"role_ref":3}]}})",
      R"({"name":"x","permissions":{"permission":{"role_ref":"r"}}})",
      R"({"name":"x","permissions":{"permission":[{"granted_elements":"e"}]}})",
  };
  for (const char* body : bodies) {
    auto response = Authed({"POST", "/6.7/elements/admin_user", body});
    EXPECT_EQ(response.status, 400) << body;
    EXPECT_NE(Body(response)["message"].get<std::string>().find("not a valid administrator"),
              std::string::npos);
  }
  // Still just the administrator of the seed, so no refused body was stored in part.
  EXPECT_EQ(Body(Authed({"GET", "/6.7/elements/admin_user"}))["result"].size(), 1u);
}

// Sends a name and one role reference, the rest being left to the simulator. Empty values come in
// three forms that a client must tell apart: a list with no entries for engine_target, null for
// comment and granted_elements, and empty text for the unset references.
TEST_F(AdminTest, CreationFillsDefaultsAndKeepsNullsAndEmptyListsApart) {
  auto response = Authed({"POST", "/6.7/elements/admin_user",
                          R"({"name":"min","permissions":{"permission":[{"role_ref":")" +
                              std::string(kBase) + R"(/elements/role/1"}]}})"});
  ASSERT_EQ(response.status, 201);
  const Json element = Body(Authed({"GET", PathOf(Header(response, "Location"))}));
  EXPECT_EQ(element["enabled"], true);
  EXPECT_EQ(element["allowed_to_login_in_shared"], true);
  EXPECT_EQ(element["superuser"], false);
  EXPECT_EQ(element["engine_target"], Json::array());
  EXPECT_TRUE(element["comment"].is_null());
  EXPECT_EQ(element["ldap_user"], "");
  const Json& permission = element["permissions"]["permission"][0];
  EXPECT_TRUE(permission["granted_elements"].is_null());
  EXPECT_EQ(permission["granted_domain_ref"], "");
}

TEST_F(AdminTest, UpdateNeedsTheCurrentETagInTheEtagHeader) {
  const std::string path = CreateAlice();
  const std::string etag = ETagOf(path);
  // The "key" in the body equals alice's own key, 2; a client that sends back what it has read
  // includes it, and the update must accept it.
  const std::string body = R"({"name":"alice","superuser":true,"key":2})";

  auto missing = Authed({"PUT", path, body});
  EXPECT_EQ(missing.status, 412);
  auto wrong = Authed({"PUT", path, body, {{"Etag", "\"not-it\""}}});
  EXPECT_EQ(wrong.status, 412);
  // Here the tag is the right one but stands in If-Match, the header that deletion uses. An update
  // looks at Etag, so this counts as no tag at all.
  auto other_header = Authed({"PUT", path, body, {{"If-Match", etag}}});
  EXPECT_EQ(other_header.status, 412);
  // Checked before the good update, so that a change made by one of the three refused ones would
  // show.
  EXPECT_EQ(Body(Authed({"GET", path}))["superuser"], false);

  auto updated = Authed({"PUT", path, body, {{"Etag", etag}}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Body(updated)["superuser"], true);
  const std::string new_etag = Header(updated, "ETag");
  EXPECT_NE(new_etag, etag);
  // The tag in the answer to an update is the one a later read gives, so updates can be chained
  // without a read in between.
  EXPECT_EQ(ETagOf(path), new_etag);
  // Members left out keep their values.
  EXPECT_EQ(
      Body(Authed({"GET", path}))["ldap_user"],
      std::string(kBase) + "/elements/external_ldap_user_domain/1/external_ldap_user/id-alice");
  // The ETag of the first read is stale now.
  EXPECT_EQ(Authed({"PUT", path, body, {{"Etag", etag}}}).status, 412);
}

TEST_F(AdminTest, UpdateChecksTheBodyAndTheName) {
  const std::string path = CreateAlice();
  // Each request carries a current tag, so the status can only come from the body: 400 for a wrong
  // type, 422 for a name another administrator has.
  EXPECT_EQ(Authed({"PUT", path, R"({"enabled":"no"})", {{"Etag", ETagOf(path)}}}).status, 400);
  EXPECT_EQ(Authed({"PUT", path, R"({"name":"api-admin"})", {{"Etag", ETagOf(path)}}}).status, 422);
  EXPECT_EQ(Authed({"PUT", path, R"({"name":"alice2"})", {{"Etag", ETagOf(path)}}}).status, 200);
  // The tag "x" matches nothing, yet the answer is 404 and not 412: whether the element exists is
  // settled before the tag is compared.
  EXPECT_EQ(Authed({"PUT", "/6.7/elements/admin_user/99", "{}", {{"Etag", "x"}}}).status, 404);
}

// A permission must name a role that exists, on creation and on update; a refused write changes
// nothing and says which reference it refused.
TEST_F(AdminTest, WritesWhoseRoleReferenceNamesNoRoleAreRefusedWith400) {
  const std::string path = CreateAlice();
  const std::string role = std::string(kBase) + "/elements/role/";
  // In turn: empty text, text that is no path, a key no role has, a key with a trailing letter, no
  // key at all, a negative key, and an element that exists but is of another kind. The "1x" case
  // matters because a lenient number parser would read it as role 1.
  const std::string refs[] = {"",
                              "r",
                              role + "999",
                              role + "1x",
                              role,
                              role + "-1",
                              std::string(kBase) + "/elements/admin_user/1"};
  for (const std::string& ref : refs) {
    SCOPED_TRACE(ref);
    const std::string body =
        R"({"name":"x","permissions":{"permission":[{"role_ref":")" + ref + R"("}]}})";
    auto created = Authed({"POST", "/6.7/elements/admin_user", body});
    EXPECT_EQ(created.status, 400);
    EXPECT_EQ(Body(created)["message"],
              "not a valid administrator: \"role_ref\" names no role: \"" +
                  (ref.starts_with("http") ? ref.substr(std::string("http://sim.test:8082").size())
                                           : ref) +
                  "\"");
    const std::string etag = ETagOf(path);
    // The body also holds a valid change, enabled to false. It must not be applied when the
    // permissions are refused, which the unchanged tag shows here and the read after the loop
    // confirms.
    auto updated =
        Authed({"PUT",
                path,
                R"({"enabled":false,"permissions":{"permission":[{"role_ref":")" + ref + R"("}]}})",
                {{"Etag", etag}}});
    EXPECT_EQ(updated.status, 400);
    EXPECT_EQ(ETagOf(path), etag);
  }
  // Two administrators: the one from the seed and alice. None named "x" was created on the way.
  EXPECT_EQ(Body(Authed({"GET", "/6.7/elements/admin_user"}))["result"].size(), 2u);
  EXPECT_EQ(Body(Authed({"GET", path}))["enabled"], true);
  // An existing role, named from any origin, is taken.
  auto taken = Authed(
      {"PUT",
       path,
       R"({"permissions":{"permission":[{"role_ref":"http://elsewhere:1/6.7/elements/role/2"}]}})",
       {{"Etag", ETagOf(path)}}});
  EXPECT_EQ(taken.status, 200) << taken.body;
  // The origin "elsewhere:1" is gone: the reference comes back with the host of the reader, not
  // that of the writer.
  EXPECT_EQ(Body(taken)["permissions"]["permission"][0]["role_ref"], role + "2");
}

// A member the element has and a client may not know of is stored and written back like any.
TEST_F(AdminTest, MembersBeyondTheCoreAreKept) {
  const std::string path = CreateAlice();
  EXPECT_EQ(Body(Authed({"GET", path}))["must_change_password"], false);
  auto changed =
      Authed({"PUT", path, R"({"must_change_password":true})", {{"Etag", ETagOf(path)}}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  // This second update does not mention must_change_password. The value set by the first has to
  // survive it, just as the core members do when left out.
  auto other = Authed({"PUT", path, R"({"superuser":true})", {{"Etag", ETagOf(path)}}});
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(Body(other)["must_change_password"], true);
}

// The body of a read holds members the client never sent, such as key, link and read_only. An
// update must take them back without complaint, since reading, editing and writing the whole
// element is how a client may work.
TEST_F(AdminTest, AWrittenBackReadIsAcceptedUnchanged) {
  const std::string path = CreateAlice();
  auto read = Authed({"GET", path});
  auto written = Authed({"PUT", path, read.body, {{"Etag", Header(read, "ETag")}}});
  ASSERT_EQ(written.status, 200) << written.body;
  Json before = Body(read);
  Json after = Body(written);
  // The bodies can be equal although the write succeeded, because the ETag travels in a header and
  // is no part of the element.
  EXPECT_EQ(before, after);
}

TEST_F(AdminTest, FilterFindsTheExactNameWithItsETag) {
  const std::string path = CreateAlice();
  // A second name that contains "alice" makes the exact match meaningful: a search for a part of
  // the name would return two entries below.
  Authed({"POST", "/6.7/elements/admin_user", R"({"name":"alice smith"})"});
  auto found =
      Authed({"GET", "/6.7/elements?filter=alice&filter_context=admin_user&exact_match=True"});
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(Body(found)["result"],
            Json::parse(R"([{"name":"alice","href":"http://sim.test:8082/6.7/elements/admin_user/2",
                            "type":"admin_user"}])"));
  // With a single exact match, the answer carries the tag of the element itself and not one for
  // the list, so it can be used for a write.
  EXPECT_EQ(Header(found, "ETag"), ETagOf(path));

  // A blank travels as "+" or %20.
  for (const char* query : {"alice+smith", "alice%20smith"}) {
    auto blank = Authed({"GET", std::string("/6.7/elements?filter=") + query +
                                    "&filter_context=admin_user&exact_match=True"});
    ASSERT_EQ(Body(blank)["result"].size(), 1u) << query;
    EXPECT_EQ(Body(blank)["result"][0]["name"], "alice smith");
  }
  // Exact means letter case too; no match gives no ETag.
  auto upper =
      Authed({"GET", "/6.7/elements?filter=ALICE&filter_context=admin_user&exact_match=True"});
  EXPECT_TRUE(Body(upper)["result"].empty());
  EXPECT_FALSE(upper.headers.contains("ETag"));
  // Without exact_match the name is searched for, ignoring case.
  auto loose = Authed({"GET", "/6.7/elements?filter=ALICE&filter_context=admin_user"});
  // Both "alice" and "alice smith" contain the text once case is ignored; api-admin does not.
  EXPECT_EQ(Body(loose)["result"].size(), 2u);
  // The context limits the kinds searched.
  auto roles = Authed({"GET", "/6.7/elements?filter=Viewer&filter_context=role&exact_match=True"});
  EXPECT_EQ(Body(roles)["result"][0]["type"], "role");
  EXPECT_TRUE(
      Body(Authed({"GET", "/6.7/elements?filter=Viewer&filter_context=admin_user"}))["result"]
          .empty());
}

// The request body is the element as read at the start, with enabled true, and it is the same in
// both toggles. The first one still ends in false, so the new state comes from flipping the stored
// one and not from the body.
TEST_F(AdminTest, EnableDisableFlipsTheStateWhenTheEtagMatches) {
  const std::string path = CreateAlice();
  const std::string toggle = path + "/enable_disable";
  // Fetches the tag through the filter query, as a client would that knows just the name. It is a
  // function because each toggle changes the tag, and one stored value would be stale by the
  // second.
  auto filter_etag = [&] {
    return Header(
        Authed({"GET", "/6.7/elements?filter=alice&filter_context=admin_user&exact_match=True"}),
        "ETag");
  };
  const std::string element = Authed({"GET", path}).body;

  EXPECT_EQ(Authed({"PUT", toggle, element}).status, 412);
  EXPECT_EQ(Authed({"PUT", toggle, element, {{"Etag", "\"stale\""}}}).status, 412);
  EXPECT_EQ(Body(Authed({"GET", path}))["enabled"], true);

  auto disabled = Authed({"PUT", toggle, element, {{"Etag", filter_etag()}}});
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_EQ(Body(Authed({"GET", path}))["enabled"], false);
  auto enabled = Authed({"PUT", toggle, element, {{"Etag", filter_etag()}}});
  ASSERT_EQ(enabled.status, 200);
  EXPECT_EQ(Body(Authed({"GET", path}))["enabled"], true);
  EXPECT_NE(Header(disabled, "ETag"), Header(enabled, "ETag"));

  // As with a plain update, an unknown key is reported before the tag is looked at.
  EXPECT_EQ(
      Authed({"PUT", "/6.7/elements/admin_user/99/enable_disable", "{}", {{"Etag", "x"}}}).status,
      404);
  EXPECT_EQ(Authed({"GET", toggle}).status, 405);
}

// The mirror image of an update: deletion reads If-Match and pays no heed to Etag, even when that
// holds the current tag. The lower-case spelling works because header names ignore case.
TEST_F(AdminTest, DeletionNeedsTheCurrentETagInIfMatch) {
  const std::string path = CreateAlice();
  EXPECT_EQ(Authed({"DELETE", path}).status, 412);
  EXPECT_EQ(Authed({"DELETE", path, "", {{"if-match", "\"stale\""}}}).status, 412);
  EXPECT_EQ(Authed({"DELETE", path, "", {{"Etag", ETagOf(path)}}}).status, 412);
  EXPECT_EQ(Authed({"GET", path}).status, 200);

  auto deleted = Authed({"DELETE", path, "", {{"if-match", ETagOf(path)}}});
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(Authed({"GET", path}).status, 404);
  // Deleting again gives 404 rather than 412, since there is no element left to compare a tag
  // with.
  EXPECT_EQ(Authed({"DELETE", path, "", {{"if-match", "x"}}}).status, 404);
  EXPECT_EQ(Body(Authed({"GET", "/6.7/elements/admin_user"}))["result"].size(), 1u);
  // A new administrator does not reuse the key of the deleted one.
  auto again = Authed({"POST", "/6.7/elements/admin_user", kNewAdmin});
  // Alice had key 2 and the counter stays at 3 after her removal. Reusing 2 would make an old link
  // lead to a different administrator.
  EXPECT_EQ(PathOf(Header(again, "Location")), "/6.7/elements/admin_user/3");
}

}  // namespace
}  // namespace vorn_simulator::testing
