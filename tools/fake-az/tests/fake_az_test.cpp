/*
 * Checks the fake az at two levels: its library functions called in this process, and the built
 * program run through a shell. In process, a YAML text becomes a Fixture, Respond turns it and an
 * argument vector into an answer, and the test compares exit status, output and error text. Graph
 * reads of several pages go through ReadAll, which feeds each next link back into Respond. The
 * FakeAzProgram tests keep fixture, log and redirected streams in one temporary folder. Many
 * expected values and page counts derive from kFixture, so a change to its users, groups or
 * maxPageSize must be carried into them.
 */
#include "fake_az.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "testsupport/temp_dir.hpp"

namespace fake_az {
namespace {

using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

// Ends in a slash so that tests can append a path directly. The fixture below writes graphUrl with
// a trailing slash and the 250-user fixture writes it without one; both must lead to this same
// address.
constexpr char kGraph[] = "https://graph.example.test/v1.0/";

// Pages of at most two elements, so that reads of more than two elements take several pages.
constexpr char kFixture[] = R"(
login: {name: admin@example.test, password: "pass word"}
graphUrl: https://graph.example.test/
maxPageSize: 2
users:
  - {objectId: u1, mailNickname: alice, displayName: Alice, userPrincipalName: alice@example.test}
  - {objectId: u2, mailNickname: bob}
  - {objectId: u3, mailNickname: "o'neil"}
  - {objectId: u4}
  - {objectId: u5, mailNickname: Eve}
groups:
  - {objectId: g1, displayName: Outer, members: [u1, g2, sp1, ghost]}
  - {objectId: g2, displayName: Inner, members: [u3, g1, u1, g3]}
  - {objectId: g3, displayName: Deep, members: [u5]}
  - {objectId: g4, displayName: Empty}
servicePrincipals:
  - {displayName: Velmora Vorn, objectId: sp1, appRoleAssignedTo: [u1, g1, sp2, ghost]}
  - {displayName: Empty App, objectId: sp2}
  - {displayName: "It's Twin", objectId: sp3}
  - {displayName: "it's twin", objectId: sp4}
)";

// Reports a fixture that does not parse as a test failure together with the parser's message, then
// goes on with an empty Fixture. The fallback matters because EXPECT_TRUE does not stop the test,
// and an empty optional must not be dereferenced.
Fixture Parsed(const std::string& text) {
  std::string error;
  auto fixture = ParseFixture(text, error);
  EXPECT_TRUE(fixture) << error;
  return fixture.value_or(Fixture{});
}

// Builds the argument vector of one read. The header pair is added only on request, because reads
// of transitiveMembers are refused without it and the tests need both forms.
Args Get(const std::string& uri, bool eventual = false) {
  Args args = {"rest", "--method", "GET", "--uri", uri, "--output", "json"};
  if (eventual) args.insert(args.end(), {"--headers", "ConsistencyLevel=eventual"});
  return args;
}

// Every page of a read, following "@odata.nextLink" as a reader would.
struct Read {
  // Whole page objects in the order read, kept so that tests can look at the links, counts and
  // context beside the values.
  std::vector<Json> pages;
  // Starts as an array and not as null, so that a read without elements dumps as "[]", the text
  // the cases expect.
  Json values = Json::array();
  std::string error;  // standard error of the failing page, if one failed
};

// Passes `eventual` on for every page, since the header is not part of the next link. Besides a
// failing page, which ends the read with its error and leaves the earlier pages in place, the read
// ends at the first page without a link.
Read ReadAll(const Fixture& fixture, const std::string& uri, bool eventual = false) {
  Read read;
  std::string next = uri;
  // Bounds the loop, so that a next link leading back to an earlier page gives a test failure and
  // not an endless run.
  while (read.pages.size() < 100) {
    const auto answer = Respond(fixture, Get(next, eventual));
    if (answer.exit_status != 0) {
      read.error = answer.err;
      return read;
    }
    // A page that succeeds must leave standard error empty; a stray warning there would otherwise
    // go unseen, as only the failing branch keeps that text.
    EXPECT_EQ(answer.err, "");
    read.pages.push_back(Json::parse(answer.out));
    // The reference points into the vector and is used only within this pass, before the next
    // push_back can move the elements.
    const auto& page = read.pages.back();
    for (const auto& value : page.at("value")) read.values.push_back(value);
    if (!page.contains("@odata.nextLink")) return read;
    next = page["@odata.nextLink"].get<std::string>();
  }
  ADD_FAILURE() << "more than 100 pages";
  return read;
}

// Each case is read to its last page and compared as a whole. Page counts follow from maxPageSize
// 2: five users take 3 pages, the four assignments of sp1 take 2, and an empty collection still
// takes 1. For g1 the walk meets u1, then g2 with u3, g1 again (a cycle), u1 again and g3 with u5;
// sp1 and ghost are no users, so u1, u3 and u5 remain, on 2 pages.
TEST(FakeAzGraph, CollectionsWithFilterSelectAndPaging) {
  const auto fixture = Parsed(kFixture);
  struct Case {
    std::string path;  // after the v1.0 address
    // Whether the ConsistencyLevel header is sent; the transitiveMembers cases need it.
    bool eventual;
    std::size_t pages;
    // Compared as text, so the order of elements and the order of properties within each element
    // both count.
    std::string values;  // the elements of every page, as compact JSON
  };
  const Case cases[] = {
      // Without $select, a user has Graph's default properties: no mailNickname.
      {"users?$filter=id%20eq%20%27u1%27", false, 1,
       R"([{"id":"u1","displayName":"Alice","userPrincipalName":"alice@example.test"}])"},
      {"users?$select=id,mailNickname", false, 3,
       R"([{"id":"u1","mailNickname":"alice"},{"id":"u2","mailNickname":"bob"},)"
       R"({"id":"u3","mailNickname":"o'neil"},{"id":"u4","mailNickname":null},)"
       R"({"id":"u5","mailNickname":"Eve"}])"},
      // $top below maxPageSize sets the page size; properties come in Graph's order.
      {"users?$select=mailNickname,id&$top=1", false, 5,
       R"([{"id":"u1","mailNickname":"alice"},{"id":"u2","mailNickname":"bob"},)"
       R"({"id":"u3","mailNickname":"o'neil"},{"id":"u4","mailNickname":null},)"
       R"({"id":"u5","mailNickname":"Eve"}])"},
      // `in` on ids, without regard to case; unknown ids are simply not there.
      {"users?$filter=id%20in%20(%27u1%27,%27U3%27,%27nobody%27)&$select=id", false, 1,
       R"([{"id":"u1"},{"id":"u3"}])"},
      // Quotes doubled inside the literal; texts compare without regard to case.
      {"users?$filter=mailNickname%20eq%20%27O%27%27NEIL%27&$select=id,mailNickname", false, 1,
       R"([{"id":"u3","mailNickname":"o'neil"}])"},
      // '+' is a blank in a query; quotes need no escape.
      {"users?$filter=mailNickname+eq+'bob'&$select=mailNickname", false, 1,
       R"([{"mailNickname":"bob"}])"},
      {"users?$filter=mailNickname%20eq%20%27nobody%27&$select=id", false, 1, "[]"},
      {"servicePrincipals?$filter=displayName%20eq%20%27velmora%20vorn%27&$select=id,displayName"
       "&$top=999",
       false, 1, R"([{"id":"sp1","displayName":"Velmora Vorn"}])"},
      {"servicePrincipals?$filter=displayName%20eq%20%27It%27%27s%20Twin%27&$select=id", false, 1,
       R"([{"id":"sp3"},{"id":"sp4"}])"},
      // principalType from what the id is: a user, a group, or else a service principal.
      {"servicePrincipals/sp1/appRoleAssignedTo?$select=principalId,principalType&$top=999", false,
       2,
       R"([{"principalId":"u1","principalType":"User"},)"
       R"({"principalId":"g1","principalType":"Group"},)"
       R"({"principalId":"sp2","principalType":"ServicePrincipal"},)"
       R"({"principalId":"ghost","principalType":"ServicePrincipal"}])"},
      {"servicePrincipals/sp2/appRoleAssignedTo", false, 1, "[]"},
      // Users through nested groups, each once, cycles ended; other members left out.
      {"groups/g1/transitiveMembers/microsoft.graph.user?$select=id,mailNickname&$top=999"
       "&$count=true",
       true, 2,
       R"([{"@odata.type":"#microsoft.graph.user","id":"u1","mailNickname":"alice"},)"
       R"({"@odata.type":"#microsoft.graph.user","id":"u3","mailNickname":"o'neil"},)"
       R"({"@odata.type":"#microsoft.graph.user","id":"u5","mailNickname":"Eve"}])"},
      {"groups/g3/transitiveMembers/microsoft.graph.user?$count=true", true, 1,
       R"([{"@odata.type":"#microsoft.graph.user","id":"u5","displayName":null,)"
       R"("userPrincipalName":null}])"},
      {"groups/g4/transitiveMembers/microsoft.graph.user?$count=true", true, 1, "[]"},
  };
  // The ASSERT inside ends the whole test at the first read that fails, so later cases do not run;
  // the trace names the path that was being read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto read = ReadAll(fixture, kGraph + c.path, c.eventual);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.pages.size(), c.pages);
    // Json is ordered_json, which keeps properties in the order received. With plain
    // nlohmann::json they would be sorted by name, and the check of the property order would be
    // lost.
    EXPECT_EQ(read.values.dump(), c.values);
    for (const auto& page : read.pages) {
      // Looked for on every page, not just the first, since a reader may get any page by its link.
      EXPECT_TRUE(page.at("@odata.context")
                      .get<std::string>()
                      .starts_with("https://graph.example.test/v1.0/$metadata#"));
      // The count of the whole collection, on every page, when $count=true.
      if (c.path.find("$count=true") != std::string::npos) {
        // Compares with the values of all pages together: for g1 both pages must say 3, although
        // they hold 2 elements and 1.
        EXPECT_EQ(page.at("@odata.count"), read.values.size());
      } else {
        // Without $count=true the member must be absent altogether, not null or zero.
        EXPECT_FALSE(page.contains("@odata.count"));
      }
    }
  }
}

// Follows one read over three pages to see how links are built, then checks how $top and
// maxPageSize together set the page size.
TEST(FakeAzGraph, NextLinkIsTheSameAddressWithOneSkipToken) {
  const auto fixture = Parsed(kFixture);
  const std::string uri = std::string(kGraph) + "users?$select=id&$top=999";
  const auto read = ReadAll(fixture, uri);
  // Asserted and not merely expected, because the code below indexes tokens[0] and tokens[1],
  // which exist only if there are two links.
  ASSERT_EQ(read.pages.size(), 3u);
  std::vector<std::string> tokens;
  // Written as i + 1 < size so that the last page, which has no link, is left out, and so that
  // nothing is subtracted from an unsigned size.
  for (std::size_t i = 0; i + 1 < read.pages.size(); ++i) {
    const auto link = read.pages[i].at("@odata.nextLink").get<std::string>();
    // The original address must stay intact in front, with $select and $top unchanged, or later
    // pages would have other properties or another size.
    ASSERT_TRUE(link.starts_with(uri + "&$skiptoken=")) << link;
    // 12 is the length of "&$skiptoken="; what follows it is the token alone.
    const auto token = link.substr(uri.size() + 12);
    EXPECT_EQ(token.find('&'), std::string::npos) << link;  // the earlier token replaced
    tokens.push_back(token);
  }
  // Equal tokens would send the reader back to the same page.
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_FALSE(read.pages.back().contains("@odata.nextLink"));

  // Pages default to 100 elements when $top is absent; maxPageSize caps any $top.
  std::string users = "graphUrl: https://graph.example.test\nmaxPageSize: 120\nusers:\n";
  // 250 users divide differently under each limit: 100 + 100 + 50 and 120 + 120 + 10 give 3 pages
  // each, while 50 at a time gives 5.
  for (int i = 0; i < 250; ++i) users += "  - {objectId: id" + std::to_string(i) + "}\n";
  const auto big = Parsed(users);
  EXPECT_EQ(ReadAll(big, std::string(kGraph) + "users").pages.size(), 3u);           // 100
  EXPECT_EQ(ReadAll(big, std::string(kGraph) + "users?$top=999").pages.size(), 3u);  // 120
  EXPECT_EQ(ReadAll(big, std::string(kGraph) + "users?$top=50").pages.size(), 5u);   // 50
  // The page count alone would not show elements lost or repeated at a page boundary, so the total
  // is checked too.
  EXPECT_EQ(ReadAll(big, std::string(kGraph) + "users?$top=999").values.size(), 250u);
}

// Each refused read must have exit status 1, nothing on standard output, and one line on standard
// error that wraps a JSON error body. The cases vary one thing at a time: the paging options, the
// filter, the query options, the header, the path and the address.
TEST(FakeAzGraph, ErrorsAreGraphsOnStandardErrorWithExitStatus1) {
  const auto fixture = Parsed(kFixture);
  std::string sixteen = "users?$filter=id%20in%20(";
  // Copied while it holds only the opening of the filter; the loop then fills both texts, ids u0
  // to u15 in one and u0 to u14 in the other.
  std::string fifteen = sixteen;
  for (int i = 0; i < 16; ++i) {
    // The std::string in the middle is needed: the conditional yields a plain character pointer,
    // and two of those cannot be joined with +.
    sixteen += (i ? "," : "") + std::string("%27u") + std::to_string(i) + "%27";
    if (i < 15) fifteen += (i ? "," : "") + std::string("%27u") + std::to_string(i) + "%27";
  }
  sixteen += ")";
  fifteen += ")";
  // The longest list allowed must pass, so that the refusal of the one with sixteen ids can only
  // come from their number. Ids unknown to the fixture, such as u0, are no error.
  ASSERT_EQ(ReadAll(fixture, kGraph + fifteen).error, "");

  struct Case {
    std::string uri;
    bool eventual;
    std::string status;  // "Bad Request", "Not Found"
    std::string code;
    // Searched for within error.message, so the rest of the wording may change without breaking
    // the case.
    std::string message;  // a part of the message
  };
  const std::string g = kGraph;
  const Case cases[] = {
      {g + sixteen, false, "Bad Request", "Request_UnsupportedQuery", "Max allowed: 15"},
      {g + "users?$top=0", false, "Bad Request", "Request_BadRequest", "Invalid page size"},
      {g + "users?$top=1000", false, "Bad Request", "Request_BadRequest", "'1000'"},
      {g + "users?$top=ten", false, "Bad Request", "Request_BadRequest", "'ten'"},
      {g + "users?$select=id,nickname", false, "Bad Request", "BadRequest",
       "Could not find a property named 'nickname' on type 'microsoft.graph.user'"},
      {g + "users?$filter=startswith(mailNickname,%27a%27)", false, "Bad Request", "BadRequest",
       "Invalid filter clause"},
      {g + "users?$filter=mailNickname%20eq%20%27open", false, "Bad Request", "BadRequest",
       "Invalid filter clause"},
      {g + "users?$filter=mailNickname%20eq%20bob", false, "Bad Request", "BadRequest",
       "Invalid filter clause"},
      {g + "users?$filter=surname%20eq%20%27x%27", false, "Bad Request", "Request_UnsupportedQuery",
       "property 'surname'"},
      {g + "users?$count=true", false, "Bad Request", "Request_BadRequest", "$count"},
      {g + "users?$orderby=id", false, "Bad Request", "BadRequest", "'$orderby'"},
      {g + "users?$top=1&$top=2", false, "Bad Request", "BadRequest", "more than once"},
      {g + "users?$skiptoken=made-up", false, "Bad Request", "Request_BadRequest", "skip token"},
      {g + "users?$filter=%zz", false, "Bad Request", "BadRequest", "escape"},
      {g + "groups/g1/transitiveMembers/microsoft.graph.user?$count=true", false, "Bad Request",
       "Request_UnsupportedQuery", "ConsistencyLevel"},
      {g + "groups/g1/transitiveMembers/microsoft.graph.user", true, "Bad Request",
       "Request_UnsupportedQuery", "$count=true"},
      {g + "groups/nope/transitiveMembers/microsoft.graph.user?$count=true", true, "Not Found",
       "Request_ResourceNotFound", "Resource 'nope' does not exist"},
      {g + "servicePrincipals/nope/appRoleAssignedTo", false, "Not Found",
       "Request_ResourceNotFound", "Resource 'nope' does not exist"},
      {g + "servicePrincipals/sp1/appRoleAssignedTo?$filter=principalId%20eq%20%27u1%27", false,
       "Bad Request", "Request_UnsupportedQuery", "Filter"},
      {g + "applications", false, "Not Found", "BadRequest", "segment 'applications'"},
      {g + "servicePrincipals/sp1/owners", false, "Not Found", "BadRequest", "segment 'owners'"},
      {"https://graph.example.test/beta/users", false, "Bad Request", "BadRequest",
       "Invalid request URI"},
      {"https://graph.other.test/v1.0/users", false, "Bad Request", "BadRequest",
       "Invalid request URI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto answer = Respond(fixture, Get(c.uri, c.eventual));
    EXPECT_EQ(answer.exit_status, 1);
    EXPECT_EQ(answer.out, "");
    // The line has the form ERROR: STATUS(BODY) and a line end. The two asserts below must come
    // before the cut that takes BODY out, as its arithmetic relies on both ends being there.
    const std::string prefix = "ERROR: " + c.status + "(";
    ASSERT_TRUE(answer.err.starts_with(prefix)) << answer.err;
    ASSERT_TRUE(answer.err.ends_with(")\n")) << answer.err;
    // For "Bad Request" the prefix is 19 characters long; the cut starts after it and drops 2 more
    // at the end, the closing parenthesis and the line end.
    const auto body =
        Json::parse(answer.err.substr(prefix.size(), answer.err.size() - prefix.size() - 2));
    EXPECT_EQ(body["error"]["code"], c.code);
    EXPECT_NE(body["error"]["message"].get<std::string>().find(c.message), std::string::npos)
        << body.dump();
  }
}

// All forms ask for the same read, which needs the header and finds just u5. A spelling of the
// header that was not understood would therefore show as a refused read. The last form also leaves
// out the method and the output format, and gives two headers after one option.
TEST(FakeAzGraph, RestOptionsInAnyOrderAndSpelling) {
  const auto fixture = Parsed(kFixture);
  const std::string uri =
      std::string(kGraph) + "groups/g3/transitiveMembers/microsoft.graph.user?$count=true";
  const Args forms[] = {
      {"rest", "--output", "json", "--headers", "ConsistencyLevel=eventual", "--uri", uri,
       "--method", "get"},
      {"rest", "-m", "GET", "--url", uri, "-o", "json", "--headers", "consistencylevel=Eventual"},
      {"rest", "-u", uri, "--headers", "Accept=application/json", "ConsistencyLevel=eventual"},
  };
  for (const auto& args : forms) {
    const auto answer = Respond(fixture, args);
    EXPECT_EQ(answer.exit_status, 0) << answer.err;
    EXPECT_EQ(Json::parse(answer.out)["value"].size(), 1u);
  }
}

// Vectors outside the supported set must be refused with status 2, which keeps them apart from the
// status 1 of a refused read or login. Among them are an empty vector, options given twice,
// options without their value, and a service principal login that lacks its tenant.
TEST(FakeAzAnswers, AnyOtherArgumentVectorIsAUsageError) {
  const auto fixture = Parsed(kFixture);
  const std::string uri = std::string(kGraph) + "users";
  const std::vector<Args> unknown = {
      {},
      {"account", "show"},
      {"version", "--verbose"},
      {"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv"},
      {"ad", "sp", "list", "--display-name", "Velmora Vorn", "--query", "[].objectId", "-o", "tsv"},
      {"rest", "--method", "GET", "--uri", uri, "--query", "value[].principalId", "-o", "tsv"},
      {"rest", "--method", "GET", "--uri", uri, "--output", "tsv"},
      {"rest", "--method", "POST", "--uri", uri},
      {"rest", "--method", "GET"},
      {"rest", "--uri", uri, "--uri", uri},
      {"rest", "--uri", uri, "--headers", "ConsistencyLevel"},
      {"rest", "--uri"},
      {"login", "-u", "admin@example.test"},
      {"login", "-u", "admin@example.test", "-p", "pass word", "--allow-no-subscriptions"},
      {"login", "--service-principal", "-u", "admin@example.test", "-p", "pass word"},
      {"login", "-u", "admin@example.test", "-p", "pass word", "-p", "pass word"},
  };
  for (const auto& args : unknown) {
    const auto answer = Respond(fixture, args);
    EXPECT_EQ(answer.exit_status, 2) << answer.err;
    EXPECT_EQ(answer.out, "");
    EXPECT_TRUE(answer.err.starts_with("ERROR: ")) << answer.err;
    // Three of the login vectors carry the right password; the message about the rest of the
    // vector must not repeat it.
    EXPECT_EQ(answer.err.find("pass word"), std::string::npos) << answer.err;
  }
}

// Name and password must both match exactly. The long and short option names, in either order,
// must give the same result.
TEST(FakeAzLogin, UserFormAcceptsOnlyTheFixtureCredentials) {
  const auto fixture = Parsed(kFixture);
  for (const auto& args : std::vector<Args>{
           {"login", "-u", "admin@example.test", "-p", "pass word"},
           {"login", "--password", "pass word", "--username", "admin@example.test"}}) {
    const auto good = Respond(fixture, args);
    EXPECT_EQ(good.exit_status, 0);
    EXPECT_EQ(good.err, "");
    const auto subscriptions = Json::parse(good.out);
    // The answer is a list of subscriptions, and the account that logged in is found in its first
    // element.
    EXPECT_EQ(subscriptions[0]["user"]["name"], "admin@example.test");
    EXPECT_EQ(subscriptions[0]["user"]["type"], "user");
  }

  // The first pair gives only the beginning of the right password, so a comparison by prefix would
  // show here; the second has the right password under another name.
  for (const auto& [name, password] :
       std::vector<std::pair<std::string, std::string>>{{"admin@example.test", "pass"},
                                                        {"other@example.test", "pass word"},
                                                        {"admin@example.test", ""}}) {
    const auto bad = Respond(fixture, {"login", "-u", name, "-p", password});
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_NE(bad.err.find("Error validating credentials due to invalid username or password"),
              std::string::npos);
    EXPECT_EQ(bad.out, "");
  }
  // A fixture without login data must refuse blank credentials as well, and as a failed login (1),
  // not as a usage error (2).
  EXPECT_EQ(Respond(Fixture{}, {"login", "-u", "", "-p", ""}).exit_status, 1);
}

// A service principal's certificate: in --certificate from CLI 2.67 on, in --password before
// (where a --password that names a file is the certificate); `az version` tells which.
TEST(FakeAzLogin, CertificateTakesTheOptionOfTheCliVersion) {
  // The certificates are real files because the option takes a path. The two differ in a single
  // letter, so the differing results show that the contents are compared with the fixture, and not
  // merely that a file is present.
  const testsupport::TempDir dir("fake-az-cert");
  const std::string good = dir.Write("good.pem", "-----BEGIN CERTIFICATE-----\nk\n").string();
  const std::string other = dir.Write("other.pem", "-----BEGIN CERTIFICATE-----\nx\n").string();
  // The doubled backslashes leave \n in the YAML text, which a double-quoted YAML scalar turns
  // into a line end. The value thus equals the contents of good.pem, final line end included.
  const std::string head =
      "login: {name: client-id, tenant: tenant-1, certificate: \"-----BEGIN CERTIFICATE-----\\nk"
      "\\n\"}\n";
  // Varies only the option and the file, which stand at positions 4 and 5 of the vector; the trace
  // below reads them from there.
  const auto login = [](const std::string& option, const std::string& file) {
    return Args{"login", "--service-principal", "-u", "client-id", option, file,
                "--tenant", "tenant-1"};
  };
  struct Case {
    std::string version;
    Args args;
    // 0 when the login is accepted, 1 when the credential is refused, 2 when this version does not
    // know the option at all.
    int exit_status;
  };
  const Case cases[] = {
      {"2.67.0", login("--certificate", good), 0},
      {"2.67.0", login("--certificate", other), 1},
      {"2.67.0", login("--password", good), 1},  // a secret now, not a file
      {"2.45.0", login("--password", good), 0},
      {"2.45.0", login("--password", other), 1},
      {"2.45.0", login("--certificate", good), 2},  // no such option yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.args[4] + " " + c.args[5]);
    const auto fixture = Parsed(head + "cliVersion: \"" + c.version + "\"\n");
    EXPECT_EQ(Respond(fixture, c.args).exit_status, c.exit_status);
    // The version answer must agree with the rule used for the login, as a caller picks its option
    // by it.
    const auto version = Json::parse(Respond(fixture, {"version", "--output", "json"}).out);
    EXPECT_EQ(version["azure-cli"], c.version);
  }
}

// "--password=VALUE" is one argument: a value that begins with "-" is still the password.
TEST(FakeAzLogin, PasswordJoinedToItsOptionMayBeginWithADash) {
  const auto fixture = Parsed("login: {name: admin@example.test, password: \"-dash first\"}\n");
  EXPECT_EQ(Respond(fixture, {"login", "-u", "admin@example.test", "--password=-dash first"})
                .exit_status,
            0);
  // Redaction has to cut inside the argument here: the option and its "=" stay, and everything
  // after them is replaced, including the dash and the blank.
  EXPECT_EQ(Redacted({"login", "--password=-dash first"}),
            (Args{"login", "--password=<redacted>"}));
}

// The fixture's tenant turns its login into a service principal's. The order of the checks shows
// in the messages: a wrong secret and a wrong tenant are told apart, and the user form fails just
// like an unknown user.
TEST(FakeAzLogin, ServicePrincipalFormNeedsTheTenant) {
  const auto fixture =
      Parsed("login: {name: client-id, password: \"s3cr3t-value\", tenant: tenant-1}\n");
  const Args good = {"login", "--service-principal", "-u",       "client-id",
                     "-p",    "s3cr3t-value",        "--tenant", "tenant-1"};
  const auto answer = Respond(fixture, good);
  ASSERT_EQ(answer.exit_status, 0) << answer.err;
  const auto subscriptions = Json::parse(answer.out);
  EXPECT_EQ(subscriptions[0]["tenantId"], "tenant-1");
  EXPECT_EQ(subscriptions[0]["user"]["type"], "servicePrincipal");

  struct Case {
    Args args;
    // A part of the expected message; the tenant case also checks that the tenant asked for is
    // named.
    std::string err;
  };
  const Case cases[] = {
      {{"login", "--service-principal", "-u", "client-id", "-p", "wrong", "--tenant", "tenant-1"},
       "AADSTS7000215: Invalid client secret"},
      {{"login", "--service-principal", "-u", "client-id", "-p", "s3cr3t-value", "--tenant",
        "tenant-2"},
       "AADSTS90002: Tenant 'tenant-2' not found"},
      // The fixture describes a service principal: no user of that name logs in.
      {{"login", "-u", "client-id", "-p", "s3cr3t-value"},
       "Error validating credentials due to invalid username or password"},
  };
  for (const auto& c : cases) {
    const auto bad = Respond(fixture, c.args);
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find(c.err), std::string::npos) << bad.err;
    // The second and third cases send the right secret, so this shows that a refusal does not
    // repeat it.
    EXPECT_EQ(bad.err.find("s3cr3t-value"), std::string::npos);
  }

  // Without a tenant in the fixture, any tenant is taken.
  const auto any_tenant = Parsed("login: {name: client-id, password: \"s3cr3t-value\"}\n");
  // Uses the same vector as the accepted login above, so the tenant's absence from the fixture is
  // the only difference.
  EXPECT_EQ(Respond(any_tenant, good).exit_status, 0);
}

// Entries merge member by member and not as a whole: for each member the most specific entry that
// sets it wins. For users, stdout and the switched-off warning come from "rest users", stderr,
// status 0 and the hold from "rest", which hides the 4 from "*".
TEST(FakeAzFaults, ReadKindOverridesRestWhichOverridesTheCommonOne) {
  const auto fixture = Parsed(std::string(kFixture) + R"(
faults:
  "*": {deprecationWarning: true, exitStatus: 4}
  rest: {exitStatus: 0, stderr: "rest\n", holdWhileExists: /tmp/held}
  rest users: {stdout: "not json", deprecationWarning: false}
  rest transitiveMembers: {exitStatus: 1}
)");
  const auto users = Respond(fixture, Get(std::string(kGraph) + "users"));
  EXPECT_EQ(users.out, "not json");
  EXPECT_EQ(users.err, "rest\n");
  EXPECT_EQ(users.exit_status, 0);
  EXPECT_EQ(users.hold_while_exists, "/tmp/held");

  const auto app = Respond(fixture, Get(std::string(kGraph) + "servicePrincipals"));
  // The fixture has four service principals; 2 is the first page. No fault sets stdout here, so
  // the real answer comes through.
  EXPECT_EQ(Json::parse(app.out)["value"].size(), 2u);
  // Fixes the order on standard error: the warning comes first and the fault's stderr last. Where
  // a read is refused, its own error stands between them, as the checks below show.
  EXPECT_EQ(app.err, std::string(kDeprecationWarning) + "rest\n");
  EXPECT_EQ(app.exit_status, 0);

  // The read kind follows the path, even for a read Graph refuses.
  const auto members = Respond(
      fixture, Get(std::string(kGraph) + "groups/g1/transitiveMembers/microsoft.graph.user"));
  EXPECT_EQ(members.exit_status, 1);
  EXPECT_TRUE(members.err.starts_with(std::string(kDeprecationWarning) + "ERROR: Bad Request("))
      << members.err;

  // An address of no read kind has the "rest" entry.
  const auto other = Respond(fixture, Get(std::string(kGraph) + "applications"));
  // The read itself fails, yet "rest" sets the status to 0: a fault's status replaces that of the
  // answer while the error text stays.
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_TRUE(other.err.ends_with(")\nrest\n")) << other.err;

  const auto login = Respond(fixture, {"login", "-u", "admin@example.test", "-p", "pass word"});
  // Nothing from the "rest" entries may reach a login, so the warning and the 4 from "*" are all
  // that applies.
  EXPECT_EQ(login.err, kDeprecationWarning);
  EXPECT_EQ(login.exit_status, 4);
  EXPECT_EQ(login.hold_while_exists, std::nullopt);

  // Faults never touch argument vectors the fake does not take.
  const auto usage = Respond(fixture, {"account", "show"});
  // 2 and not the 4 from "*", which would otherwise apply to every command.
  EXPECT_EQ(usage.exit_status, 2);
  EXPECT_EQ(usage.hold_while_exists, std::nullopt);
}

// The function returns true once the file is gone and false when the limit runs out first. The
// intervals are passed in so that the test takes milliseconds; the steady clock keeps changes of
// the system time out of the measurement.
TEST(FakeAzFaults, HoldWhileExistsWaitsForTheFileWithinALimit) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  const testsupport::TempDir dir("fake-az-hold");
  const auto file = dir / "hold";

  EXPECT_TRUE(HoldWhileExists(file, milliseconds(5), milliseconds(1000)));  // no file: no wait

  // The temporary stream is closed at the end of the statement, so the file exists before the wait
  // begins.
  std::ofstream(file) << "";
  auto start = Clock::now();
  // Started after the clock is read, so the 150 ms sleep lies wholly inside the measured time and
  // the lower bound holds however slowly the thread starts.
  std::thread remover([&] {
    std::this_thread::sleep_for(milliseconds(150));
    std::filesystem::remove(file);
  });
  EXPECT_TRUE(HoldWhileExists(file, milliseconds(5), milliseconds(10000)));
  // The thread must have ended before the file is created again below, and destroying a thread
  // that was not joined would end the program.
  remover.join();
  EXPECT_GE(Clock::now() - start, milliseconds(150));

  std::ofstream(file) << "";
  start = Clock::now();
  // Nobody removes the file this time, so only the limit of 100 ms can end the wait.
  EXPECT_FALSE(HoldWhileExists(file, milliseconds(5), milliseconds(100)));
  EXPECT_GE(Clock::now() - start, milliseconds(100));
}

// Each case pairs a fixture text with a part of the message it must give. Places are written as a
// path with indexes from 0, as in users[0].objectId. Ids must be unique without regard to case and
// across the lists: "a" clashes with "A", and a group clashes with a user.
TEST(FakeAzFixture, ShapeErrorsNameTheMember) {
  const std::pair<std::string, std::string> cases[] = {
      {"userz: []", "unknown member \"userz\""},
      {"users: {objectId: u1}", "users must be a list"},
      {"users: [{objectId: u1, nickname: x}]", "unknown member \"nickname\" in users[0]"},
      {"users: [{mailNickname: x}]", "users[0].objectId must be a non-empty text"},
      {"users: [{objectId: a}, {objectId: A}]", "duplicate objectId \"A\" in users[1]"},
      {"users: [{objectId: a}]\ngroups: [{objectId: a}]", "duplicate objectId \"a\" in groups[0]"},
      {"groups: [{objectId: g, members: g2}]", "groups[0].members must be a list"},
      {"groups: [{objectId: g, owners: []}]", "unknown member \"owners\" in groups[0]"},
      {"servicePrincipals: [{displayName: A, objectId: s, appRoleAssignedTo: u1}]",
       "servicePrincipals[0].appRoleAssignedTo must be a list"},
      {"maxPageSize: 0", "maxPageSize must be between 1 and 999"},
      {"maxPageSize: 1000", "maxPageSize must be between 1 and 999"},
      {"maxPageSize: many", "maxPageSize must be an integer"},
      {"faults: {ad user list: {}}", "unknown member \"ad user list\" in faults"},
      {"faults: {rest groups: {}}", "unknown member \"rest groups\" in faults"},
      {"faults: {login: {exitStatus: often}}", "faults.login.exitStatus must be an integer"},
      {"faults: {rest: {holdWhileExists: \"\"}}", "faults.rest.holdWhileExists must be a path"},
      {"faults: {rest: {stdout: [a]}}", "faults.rest.stdout must be a text"},
      {"login: [a, b]", "login must be a mapping"},
      {"login: {name: a, secret: b}", "unknown member \"secret\" in login"},
      {"users: [", ""},  // not YAML at all
  };
  for (const auto& [text, message] : cases) {
    std::string error;
    EXPECT_FALSE(ParseFixture(text, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << text << " -> " << error;
    // A case that names no message part passes the search above whatever the text is, so this line
    // is what demands a message from it.
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  // Every section is optional, so an empty text is a valid fixture.
  EXPECT_TRUE(ParseFixture("", error)) << error;
  // A file that cannot be read gives an empty result, as a shape error does, and main prints the
  // error text.
  EXPECT_FALSE(LoadFixture("/nonexistent/fixture.yaml", error));
  // The earlier shape stays valid: users and service principals only.
  EXPECT_TRUE(
      ParseFixture("login: {name: a, password: b}\nusers: []\nservicePrincipals: []\n", error))
      << error;
}

// Covers the password as an argument of its own and joined to its option, long and short. An empty
// password stays visible in the log, so it can be told from one that was given.
TEST(FakeAzRedaction, HidesEveryPasswordFormButKeepsAnEmptyOne) {
  EXPECT_EQ(Redacted({"login", "-u", "a", "-p", "secret"}),
            (Args{"login", "-u", "a", "-p", "<redacted>"}));
  EXPECT_EQ(Redacted({"login", "-u", "a", "-p", ""}), (Args{"login", "-u", "a", "-p", ""}));
  // One vector holds several forms, so redaction must go on after the first hit.
  EXPECT_EQ(Redacted({"login", "--password", "secret", "--password=secret", "-psecret"}),
            (Args{"login", "--password", "<redacted>", "--password=<redacted>", "-p<redacted>"}));
  // A password that looks like a flag is still the password.
  EXPECT_EQ(Redacted({"-p", "-p", "x"}), (Args{"-p", "<redacted>", "x"}));
}

// Works through the demo fixture as a client would: it finds the application by name, reads its
// assignments, and resolves each one to users, directly or through a group.
TEST(FakeAzFixture, DemoFixtureAssignsAliceAndBobOfFour) {
  std::string error;
  const auto fixture = LoadFixture(FAKE_AZ_EXAMPLES_DIR "/demo-fixture.yaml", error);
  ASSERT_TRUE(fixture) << error;
  const std::string graph = "https://graph.microsoft.com/v1.0/";
  std::vector<std::string> everyone;
  // The loop runs over a member of the returned Read, which keeps the whole temporary alive.
  // Calling a function on that member in the loop header would lose this before C++23; store the
  // result in a variable first in that case.
  for (const auto& user : ReadAll(*fixture, graph + "users?$select=mailNickname").values) {
    everyone.push_back(user["mailNickname"]);
  }
  EXPECT_EQ(everyone, (std::vector<std::string>{"alice", "bob", "carol", "dave"}));

  const auto app = ReadAll(*fixture, graph +
                                         "servicePrincipals?$filter=displayName%20eq%20%27Velmora"
                                         "%20Vorn%27&$select=id");
  // Must stop the test when it fails, as the next read takes the id from values[0].
  ASSERT_EQ(app.values.size(), 1u);
  const auto assigned =
      ReadAll(*fixture, graph + "servicePrincipals/" + app.values[0]["id"].get<std::string>() +
                            "/appRoleAssignedTo?$select=principalId,principalType");
  // A set, because a user may be assigned both directly and through a group, or through several
  // groups, and must count once.
  std::set<std::string> names;
  for (const auto& assignment : assigned.values) {
    const auto id = assignment["principalId"].get<std::string>();
    // Assignments to service principals match neither branch and add no names.
    if (assignment["principalType"] == "User") {
      for (const auto& user : ReadAll(*fixture, graph + "users?$filter=id%20in%20(%27" + id +
                                                    "%27)&$select=mailNickname")
                                  .values) {
        names.insert(user["mailNickname"].get<std::string>());
      }
    } else if (assignment["principalType"] == "Group") {
      for (const auto& user : ReadAll(*fixture,
                                      graph + "groups/" + id +
                                          "/transitiveMembers/microsoft.graph.user?$count=true"
                                          "&$select=mailNickname",
                                      true)
                                  .values) {
        names.insert(user["mailNickname"].get<std::string>());
      }
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"alice", "bob"}));
}

// The built program: its log lines, streams and exit status.
class FakeAzProgram : public testing::Test {
 protected:
  // Runs before each test of the class. Tests that need faults write the file again, which
  // replaces this content before the program reads it.
  void SetUp() override { std::ofstream(dir_ / "fixture.yaml") << kFixture; }

  // Quotes a text for the shell. Within single quotes only the quote itself is special, so each
  // one closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Blanks,
  // $ and double quotes reach the program unchanged.
  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  // Runs the program with `args` through a shell that redirects its streams to files.
  int RunAz(const Args& args, const std::string& fixture_variable) {
    // Assignments in front of a command hold for that command only, so the environment of the test
    // process stays as it was. The fixture variable is inserted as it stands; the caller has to
    // quote its value.
    std::string command = fixture_variable + " FAKE_AZ_LOG=" + Quoted(dir_ / "az.log") + " " +
                          Quoted(FAKE_AZ_BIN_DIR "/az");
    for (const auto& arg : args) command += " " + Quoted(arg);
    // Each run truncates both files, so they hold the streams of the latest run only. The log, in
    // contrast, is appended to by the program and grows over a test.
    command += " >" + Quoted(dir_ / "out") + " 2>" + Quoted(dir_ / "err");
    const int status = std::system(command.c_str());
    // The raw status has to be decoded to get the exit status. -1 stands for no normal exit and
    // differs from every status the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Hides the struct of the same name within the class and its tests. A file that cannot be opened
  // reads as an empty text, so a check for emptiness does not prove that the file exists.
  std::string Read(const std::string& name) {
    std::ifstream file(dir_ / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string FixtureVariable() { return "FAKE_AZ_FIXTURE=" + Quoted(dir_ / "fixture.yaml"); }

  // googletest builds a new object of the class for each test, so tests do not share this member.
  const testsupport::TempDir dir_{"fake-az-test"};
};

TEST_F(FakeAzProgram, LogsEveryArgumentVectorWithoutThePassword) {
  EXPECT_EQ(RunAz({"login", "-u", "admin@example.test", "-p", "pass word"}, FixtureVariable()), 0);
  EXPECT_EQ(RunAz({"login", "-u", "admin@example.test", "-p", "wrong one"}, FixtureVariable()), 1);
  EXPECT_EQ(Read("err").find("wrong one"), std::string::npos);
  const std::string uri = std::string(kGraph) + "users?$select=id,mailNickname&$top=1";
  EXPECT_EQ(RunAz(Get(uri), FixtureVariable()), 0);
  const auto page = Json::parse(Read("out"));
  EXPECT_EQ(page["value"].dump(), R"([{"id":"u1","mailNickname":"alice"}])");
  // A usage error on purpose: rest takes no -p here, but redaction goes by the option and not by
  // the command, so "x y" must still be hidden. The quotes and $HOME show that arguments pass the
  // shell unchanged.
  EXPECT_EQ(RunAz({"rest", "--uri", "it's \"odd\" $HOME", "-p", "x y"}, FixtureVariable()), 2);
  EXPECT_EQ(Read("err").find("x y"), std::string::npos);

  // One line per run, in the order of the runs. The failed login and the usage error are there
  // too, since main writes the log before it loads the fixture or works out an answer.
  EXPECT_EQ(Read("az.log"),
            "[\"login\",\"-u\",\"admin@example.test\",\"-p\",\"<redacted>\"]\n"
            "[\"login\",\"-u\",\"admin@example.test\",\"-p\",\"<redacted>\"]\n" +
                Json(Get(uri)).dump() +
                "\n"
                "[\"rest\",\"--uri\",\"it's \\\"odd\\\" $HOME\",\"-p\",\"<redacted>\"]\n");
}

TEST_F(FakeAzProgram, HoldsTheAnswerWhileTheFileExists) {
  const auto hold = dir_ / "hold";
  // Streaming a path writes it in double quotes, which makes it a quoted YAML text as well.
  std::ofstream(dir_ / "fixture.yaml")
      << kFixture << "faults:\n  rest users: {holdWhileExists: " << hold << "}\n";
  // Must exist before the program starts, or there would be nothing to wait for.
  std::ofstream(hold) << "";
  const auto start = std::chrono::steady_clock::now();
  std::thread remover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::remove(hold);
  });
  EXPECT_EQ(RunAz(Get(std::string(kGraph) + "users?$top=1"), FixtureVariable()), 0);
  remover.join();
  // Uses the program's own interval, not one set by the test. Only the lower bound is checked, as
  // starting the shell and the program adds a varying time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(Json::parse(Read("out"))["value"].size(), 1u);

  // Other reads are not held.
  std::ofstream(hold) << "";
  EXPECT_EQ(RunAz(Get(std::string(kGraph) + "servicePrincipals"), FixtureVariable()), 0);
  std::filesystem::remove(hold);
}

TEST_F(FakeAzProgram, StdoutFaultReplacesTheAnswer) {
  std::ofstream(dir_ / "fixture.yaml")
      << kFixture << "faults:\n  rest: {stdout: \"not json\", deprecationWarning: true}\n";
  // The entry sets no exitStatus, so the status of the answered read stays 0 although its output
  // was replaced.
  EXPECT_EQ(RunAz(Get(std::string(kGraph) + "users"), FixtureVariable()), 0);
  EXPECT_EQ(Read("out"), "not json");
  EXPECT_EQ(Read("err"), kDeprecationWarning);
}

TEST_F(FakeAzProgram, WithoutAFixtureItSaysWhatToSet) {
  // Set to empty and not merely left out, so that a value inherited from the environment of the
  // test run cannot take its place. main treats empty and unset alike and stops with status 2.
  EXPECT_EQ(RunAz(Get(std::string(kGraph) + "users"), "FAKE_AZ_FIXTURE="), 2);
  EXPECT_NE(Read("err").find("set FAKE_AZ_FIXTURE"), std::string::npos);
  EXPECT_EQ(Read("out"), "");
}

}  // namespace
}  // namespace fake_az
