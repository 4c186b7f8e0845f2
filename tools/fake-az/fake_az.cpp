/*
 * Answers `az login`, `az version` and `az rest` command lines from a YAML fixture, without
 * contacting a service. ParseFixture or LoadFixture builds the Fixture; Respond picks the command,
 * gets its Answer and then lays the fixture's faults over it. A Graph read passes through
 * ParseOptions, ParseUri and GraphPage, which resolves the collection, filters it, selects
 * properties and cuts out one page. Errors travel as exceptions that ParseFixture, RestAnswer and
 * Respond turn into texts and exit statuses. Nothing carries over between calls, so a skip token
 * holds the page position itself.
 */
#include "fake_az.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "platform/http.hpp"

namespace fake_az {
namespace {

using Json = nlohmann::ordered_json;

// Exit statuses of the real CLI: 1 for a failed request, 2 for a usage error.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr char kRedacted[] = "<redacted>";
constexpr char kInvalidCredentials[] =
    "ERROR: AADSTS50126: Error validating credentials due to invalid username or password.\n";
constexpr char kInvalidSecret[] =
    "ERROR: AADSTS7000215: Invalid client secret provided. Ensure the secret being sent in the "
    "request is the client secret value, not the client secret ID.\n";

// The fault names of the Graph reads, by the resource they read.
constexpr char kRest[] = "rest";
// The names of the specific reads start with "rest". Respond relies on that start to apply the
// "rest" faults to them as well.
constexpr char kRestServicePrincipals[] = "rest servicePrincipals";
constexpr char kRestAssignments[] = "rest appRoleAssignedTo";
constexpr char kRestUsers[] = "rest users";
constexpr char kRestTransitiveMembers[] = "rest transitiveMembers";

// Works byte by byte. The cast is needed because tolower is undefined for negative values, which
// the bytes of UTF-8 text can be where char is signed.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SameText(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// ---------------------------------------------------------------------------------------------
// Fixture reading: every member is checked for its shape so that a typo in a test's fixture
// shows up as a clear error instead of an empty directory.
class FixtureError {
 public:
  explicit FixtureError(std::string message) : message(std::move(message)) {}
  std::string message;
};

// Absent and null both give "", so a caller that has to tell absence from an empty text uses
// OptionalText, and one that needs a value uses Id. Numbers are scalars too: `123` is read as the
// text "123". `where` only serves the error message.
std::string Text(const YAML::Node& node, const std::string& where) {
  if (!node || node.IsNull()) return "";
  if (!node.IsScalar()) throw FixtureError(where + " must be a text");
  return node.as<std::string>();
}

// Keeps "not given" apart from "given as empty". Faults depend on it: `stdout: ""` blanks the
// output, while leaving `stdout` out keeps the normal answer.
std::optional<std::string> OptionalText(const YAML::Node& node, const std::string& where) {
  if (!node || node.IsNull()) return std::nullopt;
  return Text(node, where);
}

std::string Id(const YAML::Node& node, const std::string& where) {
  auto id = Text(node, where);
  if (id.empty()) throw FixtureError(where + " must be a non-empty text");
  return id;
}

// The position goes into the error, as in `groups[0].members[2] must be a text`. A null entry
// stays in the list as an empty text, so positions match the fixture.
std::vector<std::string> TextList(const YAML::Node& node, const std::string& where) {
  std::vector<std::string> result;
  if (!node || node.IsNull()) return result;
  if (!node.IsSequence()) throw FixtureError(where + " must be a list");
  for (std::size_t i = 0; i < node.size(); ++i) {
    result.push_back(Text(node[i], where + "[" + std::to_string(i) + "]"));
  }
  return result;
}

// Callers run this before they read members by name, so `node` is known to be a mapping. A
// misspelt member such as `member` for `members` is rejected here; otherwise it would read as
// absent and quietly give an empty list.
void CheckMembers(const YAML::Node& node, const std::string& where,
                  const std::vector<std::string>& allowed) {
  if (!node.IsMap()) throw FixtureError(where + " must be a mapping");
  for (const auto& member : node) {
    const auto name = member.first.as<std::string>();
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      throw FixtureError("unknown member \"" + name + "\" in " + where);
    }
  }
}

// Reads each entry of the list `name`, a mapping with only the `allowed` members; `read` gets the
// entry and where it stands ("users[2]").
void ForEachEntry(const YAML::Node& root, const std::string& name,
                  const std::vector<std::string>& allowed,
                  const std::function<void(const YAML::Node&, const std::string&)>& read) {
  const auto list = root[name];
  if (list && !list.IsNull() && !list.IsSequence()) throw FixtureError(name + " must be a list");
  // A missing list yields an undefined node, which must not be asked for its size; hence the test
  // of `list` in the loop condition. A null list has size zero, so both cases read no entries.
  for (std::size_t i = 0; list && i < list.size(); ++i) {
    const auto where = name + "[" + std::to_string(i) + "]";
    const auto& node = list[i];
    CheckMembers(node, where, allowed);
    read(node, where);
  }
}

// Members that are not given stay unset, which Respond takes as "leave this part of the answer
// alone". The conversions are caught here so that the error names the member, such as
// `faults.login.exitStatus`, instead of giving only the YAML library's text.
Fault ReadFault(const YAML::Node& node, const std::string& where) {
  CheckMembers(node, where,
               {"deprecationWarning", "exitStatus", "stderr", "stdout", "holdWhileExists"});
  Fault fault;
  try {
    if (node["deprecationWarning"])
      fault.deprecation_warning = node["deprecationWarning"].as<bool>();
  } catch (const YAML::Exception&) {
    throw FixtureError(where + ".deprecationWarning must be true or false");
  }
  try {
    if (node["exitStatus"]) fault.exit_status = node["exitStatus"].as<int>();
  } catch (const YAML::Exception&) {
    throw FixtureError(where + ".exitStatus must be an integer");
  }
  fault.stderr_text = OptionalText(node["stderr"], where + ".stderr");
  fault.stdout_text = OptionalText(node["stdout"], where + ".stdout");
  fault.hold_while_exists = OptionalText(node["holdWhileExists"], where + ".holdWhileExists");
  // An empty path never exists, so HoldWhileExists would return at once and the fixture would
  // silently hold nothing.
  if (fault.hold_while_exists && fault.hold_while_exists->empty()) {
    throw FixtureError(where + ".holdWhileExists must be a path");
  }
  return fault;
}

// An empty document is a valid fixture and gives the default values. Otherwise the first wrong
// member ends the reading with a FixtureError, or with a YAML exception where a name does not
// convert; ParseFixture catches both.
Fixture ReadFixture(const YAML::Node& root) {
  Fixture fixture;
  if (!root || root.IsNull()) return fixture;
  CheckMembers(
      root, "the fixture",
      {"login", "cliVersion", "graphUrl", "maxPageSize", "users", "groups", "servicePrincipals",
       "faults"});
  if (const auto login = root["login"]) {
    CheckMembers(login, "login", {"name", "password", "tenant", "certificate"});
    fixture.login_name = OptionalText(login["name"], "login.name");
    fixture.login_password = OptionalText(login["password"], "login.password");
    fixture.login_tenant = OptionalText(login["tenant"], "login.tenant");
    fixture.login_certificate = OptionalText(login["certificate"], "login.certificate");
  }
  if (const auto version = OptionalText(root["cliVersion"], "cliVersion")) {
    fixture.cli_version = *version;
  }
  if (const auto url = OptionalText(root["graphUrl"], "graphUrl")) fixture.graph_url = *url;
  // ParseUri and GraphPage append "/v1.0/" themselves. With a slash kept here the prefix would
  // contain "//v1.0/", and ordinary addresses would not match it.
  while (!fixture.graph_url.empty() && fixture.graph_url.back() == '/') {
    fixture.graph_url.pop_back();
  }
  if (const auto size = root["maxPageSize"]) {
    try {
      fixture.max_page_size = size.as<int>();
    } catch (const YAML::Exception&) {
      throw FixtureError("maxPageSize must be an integer");
    }
    // PageSize takes the smaller of this and `$top`. A size of zero would never move the offset
    // forward, so each page would link to itself without end.
    if (fixture.max_page_size < 1 || fixture.max_page_size > kGraphMaxTop) {
      throw FixtureError("maxPageSize must be between 1 and 999");
    }
  }

  // Object ids are unique across users, groups and service principals, as in a directory.
  std::set<std::string> ids;
  // Ids are compared in lower case but returned as written: "A1" after "a1" is a duplicate,
  // whichever list it stands in. Since the three lists share one set, an id leads to at most one
  // object in Directory. Returning the id lets the check stand inside the initializers below.
  const auto unique = [&ids](const std::string& id, const std::string& where) {
    if (!ids.insert(Lower(id)).second) {
      throw FixtureError("duplicate objectId \"" + id + "\" in " + where);
    }
    return id;
  };
  ForEachEntry(root, "users", {"objectId", "mailNickname", "displayName", "userPrincipalName"},
               [&](const YAML::Node& node, const std::string& where) {
                 fixture.users.push_back(
                     {unique(Id(node["objectId"], where + ".objectId"), where),
                      OptionalText(node["mailNickname"], where + ".mailNickname"),
                      OptionalText(node["displayName"], where + ".displayName"),
                      OptionalText(node["userPrincipalName"], where + ".userPrincipalName")});
               });
  ForEachEntry(
      root, "groups", {"objectId", "displayName", "members"},
      [&](const YAML::Node& node, const std::string& where) {
        fixture.groups.push_back({unique(Id(node["objectId"], where + ".objectId"), where),
                                  OptionalText(node["displayName"], where + ".displayName"),
                                  TextList(node["members"], where + ".members")});
      });
  ForEachEntry(
      root, "servicePrincipals", {"displayName", "objectId", "appRoleAssignedTo"},
      [&](const YAML::Node& node, const std::string& where) {
        // Unlike users and groups, a service principal without a displayName gets an empty text
        // here, not an absent one, so its answers show "" instead of null.
        auto display_name = Text(node["displayName"], where + ".displayName");
        auto assigned = TextList(node["appRoleAssignedTo"], where + ".appRoleAssignedTo");
        fixture.service_principals.push_back(
            {std::move(display_name), unique(Id(node["objectId"], where + ".objectId"), where),
             std::move(assigned)});
      });
  if (const auto faults = root["faults"]) {
    // Only names from FaultNames are accepted. A misspelt command is therefore an error in the
    // fixture instead of a fault that never takes effect.
    CheckMembers(faults, "faults", FaultNames());
    for (const auto& entry : faults) {
      const auto command = entry.first.as<std::string>();
      fixture.faults[command] = ReadFault(entry.second, "faults." + command);
    }
  }
  return fixture;
}

// ---------------------------------------------------------------------------------------------
// Command lines.

std::string Quoted(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty()) text += ' ';
    // JSON quoting keeps the borders between arguments visible: `a b` followed by `c` is written
    // as `"a b" "c"`.
    text += nlohmann::json(arg).dump();
  }
  return text;
}

// A usage error of the CLI: exit status 2, and nothing the caller typed as a password shown.
class UsageError {
 public:
  explicit UsageError(std::string message) : message(std::move(message)) {}
  std::string message;
};

// The options of a command: `--name value` pairs and flags, each at most once.
struct Options {
  std::map<std::string, std::vector<std::string>> values;  // by canonical name
  std::set<std::string> flags;
};

// A spec written as spellings alone takes one value, because `kind` defaults to kValue. kValues
// takes one or more, kFlag none. The spellings must not be empty, as ParseOptions reads the first
// one.
struct OptionSpec {
  std::vector<std::string> spellings;  // the first is the canonical name
  enum Kind { kValue, kValues, kFlag } kind = kValue;
};

// Reads the arguments from index `first`, which callers set to 1 to pass over the command word.
// There are no positional arguments: whatever is neither a known option nor the value of one
// throws UsageError. So does a repeated option or a missing value.
Options ParseOptions(const std::vector<std::string>& args, std::size_t first,
                     const std::vector<OptionSpec>& specs) {
  Options options;
  for (std::size_t i = first; i < args.size();) {
    // "--name=value" is "--name" "value" in one argument.
    std::string arg = args[i];
    std::optional<std::string> joined_value;
    // Only the first '=' splits, so `--headers=A=B` gives the value `A=B`, and a query inside
    // `--uri=...` keeps its own equals signs. Short options are not split: `-u=x` stays whole and
    // matches no spelling.
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
      joined_value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const OptionSpec* spec = nullptr;
    for (const auto& candidate : specs) {
      if (std::find(candidate.spellings.begin(), candidate.spellings.end(), arg) !=
          candidate.spellings.end()) {
        spec = &candidate;
      }
    }
    // Redacted runs over the remaining arguments before they are quoted, because a password option
    // may follow the unknown one. The joined form `-pX` also ends here, since only `-p` is a
    // spelling.
    if (spec == nullptr) {
      throw UsageError("unrecognized arguments: " +
                       Quoted(Redacted({args.begin() + static_cast<long>(i), args.end()})));
    }
    // The canonical name is the key for all spellings, so `-u a --username b` counts as the same
    // option given twice.
    const auto& name = spec->spellings.front();
    if (options.values.contains(name) || options.flags.contains(name)) {
      throw UsageError("argument " + name + " given more than once");
    }
    ++i;
    if (spec->kind == OptionSpec::kFlag) {
      if (joined_value) throw UsageError("argument " + name + ": ignored explicit argument");
      options.flags.insert(name);
      continue;
    }
    auto& values = options.values[name];
    // A joined value is complete, even for an option that takes a list: `--headers=A=1 B=2` stores
    // A=1 only, and B=2 is then treated as an argument of its own and rejected.
    if (joined_value) {
      values.push_back(*joined_value);
      continue;
    }
    // A value is taken whatever it looks like (a password may start with '-'); a list of values
    // ends at the next argument starting with "--".
    if (i >= args.size()) throw UsageError("argument " + name + ": expected one argument");
    values.push_back(args[i++]);
    // For example, `--headers A=1 B=2 --uri x` collects A=1 and B=2 and stops at `--uri`. An
    // option of kind kValue leaves after its one value.
    while (spec->kind == OptionSpec::kValues && i < args.size() && !args[i].starts_with("--")) {
      values.push_back(args[i++]);
    }
  }
  return options;
}

// The front element exists whenever the name is found, because ParseOptions either stores a value
// under the name or throws. For a list option this gives only the first value.
std::optional<std::string> Value(const Options& options, const std::string& name) {
  const auto found = options.values.find(name);
  if (found == options.values.end()) return std::nullopt;
  return found->second.front();
}

// ---------------------------------------------------------------------------------------------
// Login.

// Whether the CLI of `version` ("2.45.0") takes certificates in --certificate (2.67 and later).
bool HasCertificateOption(const std::string& version) {
  int major = 0;
  int minor = 0;
  // A version that does not start with two numbers is treated as a recent one.
  if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) != 2) return true;
  // The parts are compared as numbers, not as text: "2.9.1" gives minor 9, which is below 67, so
  // the option is absent, while "3.0" has it because of its major number.
  return major > 2 || (major == 2 && minor >= 67);
}

// The whole file at `path`; nullopt when it cannot be read.
std::optional<std::string> FileText(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Wrong usage throws UsageError and ends with status 2. Credentials that do not match the fixture,
// or a certificate file that cannot be read, are returned as ordinary answers with status 1. The
// difference matters to Respond: faults are laid over returned answers, not over usage errors.
Answer LoginAnswer(const Fixture& fixture, const std::vector<std::string>& args) {
  std::vector<OptionSpec> specs = {{{"--username", "-u"}},
                                   {{"--password", "-p"}},
                                   {{"--tenant", "-t"}},
                                   {{"--service-principal"}, OptionSpec::kFlag}};
  const bool certificate_option = HasCertificateOption(fixture.cli_version);
  // For an older version the option is not in the specs at all. ParseOptions then rejects it as
  // unrecognized, and the lookup of "--certificate" below finds nothing.
  if (certificate_option) specs.push_back({{"--certificate"}});
  const auto options = ParseOptions(args, 1, specs);
  const auto name = Value(options, "--username");
  const auto password = Value(options, "--password");
  const auto certificate_path = Value(options, "--certificate");
  const auto tenant = Value(options, "--tenant");
  const bool service_principal = options.flags.contains("--service-principal");
  // Exactly one of password and certificate must be given. The code below relies on it when it
  // dereferences `password` wherever there is no certificate.
  if (!name || (!password && !certificate_path) || (password && certificate_path)) {
    throw UsageError(
        "the fake az logs in only with a user name (-u) and a password (-p) or a certificate");
  }
  if (service_principal && !tenant) {
    throw UsageError("the following arguments are required for a service principal: --tenant");
  }
  // Before 2.67 a service principal's --password that names a file is its certificate.
  std::optional<std::string> certificate;
  if (certificate_path) {
    certificate = FileText(*certificate_path);
    if (!certificate) {
      return {"", "ERROR: No such file or directory: '" + *certificate_path + "'\n", kFailed};
    }
  } else if (service_principal && !certificate_option) {
    // When the text names no readable file, `certificate` stays empty and the text is compared as
    // a client secret instead.
    certificate = FileText(*password);
  }
  if (certificate_path && !service_principal) {
    throw UsageError("--certificate is valid only with --service-principal");
  }
  // A fixture without a login name or without the matching credential accepts nobody. The
  // certificate is compared by its whole file content, so even a different line end at the end of
  // the file makes it unknown.
  const bool known =
      fixture.login_name && *name == *fixture.login_name &&
      (certificate ? fixture.login_certificate && *certificate == *fixture.login_certificate
                   : fixture.login_password && *password == *fixture.login_password);
  if (service_principal) {
    // The tenant is checked before the secret, so a wrong tenant is reported even when the secret
    // is right. Without a tenant in the fixture, any tenant is accepted.
    if (fixture.login_tenant && *tenant != *fixture.login_tenant) {
      return {"", "ERROR: AADSTS90002: Tenant '" + *tenant + "' not found.\n", kFailed};
    }
    if (!known) return {"", kInvalidSecret, kFailed};
  } else {
    // A fixture with a tenant describes a service principal: no user has its name.
    if (!known || fixture.login_tenant) return {"", kInvalidCredentials, kFailed};
  }
  Json subscription = {
      {"cloudName", "AzureCloud"},
      {"homeTenantId", fixture.login_tenant.value_or("fake-tenant")},
      {"isDefault", true},
      {"name", "Fake subscription"},
      {"state", "Enabled"},
      {"tenantId", fixture.login_tenant.value_or("fake-tenant")},
      {"user", {{"name", *name}, {"type", service_principal ? "servicePrincipal" : "user"}}}};
  // The answer is a list, even for the single subscription; Json::array spells that out instead of
  // leaving the braces to be interpreted.
  return {Json::array({subscription}).dump(2) + "\n", "", 0};
}

// ---------------------------------------------------------------------------------------------
// Microsoft Graph.

// A Graph error answer: what `az rest` writes for an HTTP error status, with exit status 1.
struct GraphFailure {
  std::string status;  // "Bad Request", "Not Found"
  std::string code;
  std::string message;
};

// The date and the request id are fixed, so the same failure gives the same text on every run. The
// result has the form `ERROR: Not Found({...})`, with the JSON body on one line.
std::string GraphErrorText(const GraphFailure& failure) {
  const Json body = {
      {"error",
       {{"code", failure.code},
        {"message", failure.message},
        {"innerError", {{"date", "2026-01-01T00:00:00"}, {"request-id", "fake-az"}}}}}};
  return "ERROR: " + failure.status + "(" + body.dump() + ")\n";
}

GraphFailure BadRequest(std::string code, std::string message) {
  return {"Bad Request", std::move(code), std::move(message)};
}
GraphFailure NotFound(std::string code, std::string message) {
  return {"Not Found", std::move(code), std::move(message)};
}
GraphFailure ResourceMissing(const std::string& id) {
  return NotFound("Request_ResourceNotFound",
                  "Resource '" + id +
                      "' does not exist or one of its queried reference-property objects are not "
                      "present.");
}

// The result has at least one part: "" gives one empty part, and "a//b" gives "a", "" and "b".
// Callers count on the first part being there. The parts are views into `text`, whose characters
// must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// One `az rest` read.
struct Request {
  std::string uri;                           // as given
  std::vector<std::string> path;             // decoded segments after "/v1.0/"
  std::map<std::string, std::string> query;  // decoded, keys as written
  // ParseUri leaves this false; RestAnswer fills it in from the headers before GraphPage reads it.
  bool eventual = false;                     // the header ConsistencyLevel: eventual
  std::optional<GraphFailure> query_error;
};

// The fault name of a read, from the shape of its path alone.
std::string ReadKind(const std::vector<std::string>& path) {
  if (path.size() == 1 && path[0] == "servicePrincipals") return kRestServicePrincipals;
  if (path.size() == 3 && path[0] == "servicePrincipals" && path[2] == "appRoleAssignedTo") {
    return kRestAssignments;
  }
  if (path.size() == 1 && path[0] == "users") return kRestUsers;
  // Matches `groups/<id>/transitiveMembers/microsoft.graph.user`. Without the cast to users at the
  // end, the path has only three segments and counts as plain "rest", which Resolve does not
  // serve.
  if (path.size() == 4 && path[0] == "groups" && path[2] == "transitiveMembers" &&
      path[3] == "microsoft.graph.user") {
    return kRestTransitiveMembers;
  }
  return kRest;
}

// Splits the address; nullopt when it is not under the fixture's Graph v1.0 address or its path
// does not decode. A faulty query is kept in `query_error`, so that the read kind is known first.
std::optional<Request> ParseUri(const Fixture& fixture, const std::string& uri) {
  // The closing slash is part of the comparison, so `/v1.0x` does not pass. The comparison is
  // exact, with regard to case, and comes before any decoding.
  const std::string prefix = fixture.graph_url + "/v1.0/";
  if (!uri.starts_with(prefix)) return std::nullopt;
  Request request;
  request.uri = uri;
  std::string_view rest = std::string_view(uri).substr(prefix.size());
  const auto mark = rest.find('?');
  // The path is cut at '/' before it is decoded, so an encoded slash stays inside its segment and
  // cannot change the shape that ReadKind looks at.
  for (const auto segment : Split(rest.substr(0, mark), '/')) {
    auto decoded = platform::http::StrictPercentDecode(segment, false);
    if (!decoded) return std::nullopt;
    request.path.push_back(std::move(*decoded));
  }
  if (mark == std::string_view::npos) return request;
  // Cut at '&' before decoding, so an encoded '&' stays inside its value. Empty pairs, as in
  // `a=1&&b=2`, are skipped, and a key without '=' gets an empty value.
  for (const auto pair : Split(rest.substr(mark + 1), '&')) {
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto key = platform::http::StrictPercentDecode(pair.substr(0, eq), true);
    auto value = platform::http::StrictPercentDecode(
        eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!key || !value) {
      request.query_error =
          BadRequest("BadRequest", "Invalid escape in the query: '" + std::string(pair) + "'.");
      // Only the first error is kept. The query map is then incomplete, which does no harm because
      // GraphPage throws `query_error` before it reads the map.
      break;
    }
    // Keys are compared after decoding, so `$top=1&%24top=2` counts as the same option given
    // twice.
    if (request.query.contains(*key)) {
      request.query_error =
          BadRequest("BadRequest", "Query option '" + *key +
                                       "' was specified more than once, but it must be "
                                       "specified at most once.");
      break;
    }
    request.query[*key] = std::move(*value);
  }
  return request;
}

// $filter: `property eq 'text'` or `property in ('a', 'b', ...)`, texts with quotes doubled.
struct Filter {
  std::string property;
  std::vector<std::string> values;  // one for eq
  bool in = false;
};

class FilterParser {
 public:
  explicit FilterParser(std::string_view text) : text_(text) {}

  // Reads from left to right and moves `at_` forward. For `id in ('a', 'b')`, Word gives "id" and
  // "in", Expect takes the bracket, Literal gives "a", the comma leads to a second Literal, and
  // the closing bracket must follow. Only blanks may remain after that, so clauses joined with
  // `and` or `or` are rejected. Operators must be in lower case.
  Filter Parse() {
    Filter filter;
    filter.property = Word();
    if (filter.property.empty()) Invalid("a property name must come first");
    const auto op = Word();
    if (op == "eq") {
      filter.values.push_back(Literal());
    } else if (op == "in") {
      filter.in = true;
      Expect('(');
      filter.values.push_back(Literal());
      while (Peek() == ',') {
        ++at_;
        filter.values.push_back(Literal());
      }
      Expect(')');
    } else {
      Invalid("the fake knows only the operators eq and in, not '" + op + "'");
    }
    SkipBlanks();
    if (at_ != text_.size()) Invalid("unexpected text after the clause");
    return filter;
  }

 private:
  // Throws a GraphFailure, so a malformed filter ends up as an HTTP error with status 1, not as a
  // usage error. As it never returns, the callers need no code for what would follow.
  [[noreturn]] void Invalid(const std::string& why) {
    throw BadRequest("BadRequest", "Invalid filter clause: " + why + ".");
  }
  void SkipBlanks() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // Skips blanks first. At the end of the text it gives '\0', which matches none of the characters
  // the callers look for, so a text that stops early is reported as invalid.
  char Peek() {
    SkipBlanks();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  void Expect(char c) {
    if (Peek() != c) Invalid(std::string("'") + c + "' expected");
    ++at_;
  }
  // Stops at the first character that is neither a letter nor a digit, so `in('a')` parses without
  // a blank before the bracket. At such a character it returns an empty word, which Parse then
  // rejects.
  std::string Word() {
    SkipBlanks();
    const auto start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) != 0)) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }
  std::string Literal() {
    if (Peek() != '\'') Invalid("a quoted text expected");
    // Steps over the opening quote. Blanks inside the quotes belong to the value, so the loop
    // reads characters directly instead of using Peek.
    ++at_;
    std::string value;
    while (true) {
      if (at_ >= text_.size()) Invalid("unterminated quoted text");
      const char c = text_[at_++];
      if (c != '\'') {
        value += c;
      } else if (at_ < text_.size() && text_[at_] == '\'') {
        // Two quotes in a row stand for one: `'O''Neil'` gives O'Neil. A quote followed by
        // anything else ends the text, with `at_` already behind it.
        value += '\'';
        ++at_;
      } else {
        return value;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A collection Graph serves: its elements with every property, the properties $select may name
// (in output order), those shown without $select, and those $filter may test.
struct Collection {
  std::string type;     // "microsoft.graph.user"
  std::string context;  // after "$metadata#"
  // Each element should hold all of `properties`, whether or not they are shown by default:
  // ApplyFilter and GraphPage look the names up in it directly.
  std::vector<Json> elements;
  std::vector<std::string> properties;
  std::vector<std::string> defaults;
  std::vector<std::string> filterable;
  bool typed_elements = false;  // elements carry "@odata.type" (a cast of a mixed collection)
  bool advanced_query = false;  // needs ConsistencyLevel: eventual and $count=true
};

// An absent text becomes JSON null instead of a missing member, so it is still shown in a page,
// and ApplyFilter can recognise that there is nothing to compare.
Json Nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json UserObject(const User& user) {
  return {{"id", user.object_id},
          {"displayName", Nullable(user.display_name)},
          {"mailNickname", Nullable(user.mail_nickname)},
          {"userPrincipalName", Nullable(user.user_principal_name)}};
}

// Leaves the elements empty for the caller to fill. A read without `$select` therefore does not
// show mailNickname, although it can be selected and, in the plain users collection, filtered on.
Collection UserCollection(std::string context) {
  return {"microsoft.graph.user",
          std::move(context),
          {},
          {"id", "displayName", "mailNickname", "userPrincipalName"},
          // Graph's default set of a user leaves mailNickname out.
          {"id", "displayName", "userPrincipalName"},
          {"id", "mailNickname", "displayName", "userPrincipalName"}};
}

// The fixture's objects by object id, compared without regard to case as the directory does.
class Directory {
 public:
  // The maps hold pointers into the fixture's lists, so the fixture must outlive the Directory and
  // its lists must not change meanwhile. The keys are in lower case; Find lowers the id it is
  // given in the same way.
  explicit Directory(const Fixture& fixture) {
    for (const auto& user : fixture.users) users_.emplace(Lower(user.object_id), &user);
    for (const auto& group : fixture.groups) groups_.emplace(Lower(group.object_id), &group);
    for (const auto& principal : fixture.service_principals) {
      principals_.emplace(Lower(principal.object_id), &principal);
    }
  }
  const User* FindUser(const std::string& id) const { return Find(users_, id); }
  const Group* FindGroup(const std::string& id) const { return Find(groups_, id); }
  const ServicePrincipal* FindServicePrincipal(const std::string& id) const {
    return Find(principals_, id);
  }

 private:
  template <class T>
  static const T* Find(const std::map<std::string, const T*>& objects, const std::string& id) {
    const auto found = objects.find(Lower(id));
    return found == objects.end() ? nullptr : found->second;
  }
  std::map<std::string, const User*> users_;
  std::map<std::string, const Group*> groups_;
  std::map<std::string, const ServicePrincipal*> principals_;
};

Collection ServicePrincipals(const Fixture& fixture) {
  Collection collection{"microsoft.graph.servicePrincipal",
                        "servicePrincipals",
                        {},
                        {"id", "displayName", "servicePrincipalType", "accountEnabled"},
                        {"id", "displayName", "servicePrincipalType", "accountEnabled"},
                        {"id", "displayName"}};
  for (const auto& principal : fixture.service_principals) {
    collection.elements.push_back({{"id", principal.object_id},
                                   {"displayName", principal.display_name},
                                   {"servicePrincipalType", "Application"},
                                   {"accountEnabled", true}});
  }
  return collection;
}

// Gives one element per entry of `app_role_assigned_to`, in fixture order. The id may be written
// in any case in the request, while the answer shows it as the fixture does. The list of
// filterable properties is empty, so GraphPage refuses `$filter` here.
Collection Assignments(const Fixture& fixture, const std::string& id) {
  const Directory directory(fixture);
  const auto* resource = directory.FindServicePrincipal(id);
  if (resource == nullptr) throw ResourceMissing(id);
  const std::vector<std::string> properties = {
      "id",          "appRoleId",     "createdDateTime",     "principalDisplayName",
      "principalId", "principalType", "resourceDisplayName", "resourceId"};
  Collection collection{"microsoft.graph.appRoleAssignment",
                        "servicePrincipals('" + resource->object_id + "')/appRoleAssignedTo",
                        {},
                        properties,
                        properties,
                        {}};
  for (std::size_t i = 0; i < resource->app_role_assigned_to.size(); ++i) {
    const auto& principal = resource->app_role_assigned_to[i];
    // These defaults remain for an id that the fixture does not define: it is listed as a
    // ServicePrincipal with a null name instead of being dropped or reported.
    Json name = nullptr;
    std::string type = "ServicePrincipal";
    if (const auto* user = directory.FindUser(principal)) {
      type = "User";
      name = Nullable(user->display_name);
    } else if (const auto* group = directory.FindGroup(principal)) {
      type = "Group";
      name = Nullable(group->display_name);
    } else if (const auto* other = directory.FindServicePrincipal(principal)) {
      name = other->display_name;
    }
    collection.elements.push_back(
        {{"id", "assignment-" + resource->object_id + "-" + std::to_string(i)},
         {"appRoleId", "00000000-0000-0000-0000-000000000000"},
         {"createdDateTime", "2026-01-01T00:00:00Z"},
         {"principalDisplayName", name},
         {"principalId", principal},
         {"principalType", type},
         {"resourceDisplayName", resource->display_name},
         {"resourceId", resource->object_id}});
  }
  return collection;
}

// Every user reachable from the group through its members and nested groups, each once, in the
// order first met (breadth first); cycles end.
Collection TransitiveUsers(const Fixture& fixture, const std::string& id) {
  const Directory directory(fixture);
  const auto* group = directory.FindGroup(id);
  if (group == nullptr) throw ResourceMissing(id);
  auto collection = UserCollection("users");
  collection.typed_elements = true;
  collection.advanced_query = true;
  // UserCollection allows filtering; emptying the list makes GraphPage refuse `$filter` for this
  // read.
  collection.filterable.clear();
  // The starting group counts as seen, so a cycle back to it is not followed. Suppose it holds u1
  // and group B, and B holds the starting group, U1 and u2. Then u1 is added and B queued; in B
  // the first two are already seen and only u2 is added.
  std::set<std::string> seen = {Lower(group->object_id)};
  std::vector<const Group*> queue = {group};
  // Goes by index because the loop body appends to `queue`, which can move its storage and would
  // invalidate iterators. The inner loop is unaffected: it walks the group's own member list.
  for (std::size_t next = 0; next < queue.size(); ++next) {
    for (const auto& member : queue[next]->members) {
      if (!seen.insert(Lower(member)).second) continue;
      if (const auto* user = directory.FindUser(member)) {
        collection.elements.push_back(UserObject(*user));
      } else if (const auto* nested = directory.FindGroup(member)) {
        queue.push_back(nested);
      }
    }
  }
  return collection;
}

Collection Users(const Fixture& fixture) {
  auto collection = UserCollection("users");
  for (const auto& user : fixture.users) collection.elements.push_back(UserObject(user));
  return collection;
}

Collection Resolve(const Fixture& fixture, const Request& request) {
  const auto& path = request.path;
  const auto kind = ReadKind(path);
  if (kind == kRestServicePrincipals) return ServicePrincipals(fixture);
  // `path[1]` is present here and below because ReadKind gives these kinds only for paths of three
  // and four segments.
  if (kind == kRestAssignments) return Assignments(fixture, path[1]);
  if (kind == kRestUsers) return Users(fixture);
  if (kind == kRestTransitiveMembers) return TransitiveUsers(fixture, path[1]);
  // Name a segment the fake cannot serve, as Graph does.
  static const std::set<std::string> kServed = {"servicePrincipals", "users", "groups"};
  // A first segment outside the served set is named itself: `me/messages` names "me". Otherwise
  // the last one is to blame: `users/x/photo` names "photo". The path has at least one segment,
  // because Split returns at least one part.
  const std::string segment = !kServed.contains(path.front()) ? path.front() : path.back();
  throw NotFound("BadRequest", "Resource not found for the segment '" + segment + "'.");
}

// Narrows the collection in place and keeps its order. The property is checked before the number
// of values, so a filter that is wrong in both ways is reported for its property.
void ApplyFilter(Collection& collection, const std::string& text) {
  auto filter = FilterParser(text).Parse();
  if (std::find(collection.filterable.begin(), collection.filterable.end(), filter.property) ==
      collection.filterable.end()) {
    throw BadRequest("Request_UnsupportedQuery",
                     "Unsupported or invalid query filter clause specified for property '" +
                         filter.property + "' of resource '" + collection.type + "'.");
  }
  if (filter.values.size() > static_cast<std::size_t>(kGraphMaxInValues)) {
    throw BadRequest("Request_UnsupportedQuery",
                     "Too many child clauses specified in search filter expression containing "
                     "'OR' operators: " +
                         std::to_string(filter.values.size()) +
                         ". Max allowed: " + std::to_string(kGraphMaxInValues) + ".");
  }
  // The directory compares texts without regard to case.
  std::vector<Json> kept;
  for (auto& element : collection.elements) {
    const auto& value = element[filter.property];
    // A null property matches nothing, not even an empty text in the filter.
    if (!value.is_string()) continue;
    const auto text_value = value.get<std::string>();
    if (std::any_of(filter.values.begin(), filter.values.end(),
                    [&](const std::string& wanted) { return SameText(wanted, text_value); })) {
      // Moving out of the old list is fine because it is replaced as a whole right after the loop.
      kept.push_back(std::move(element));
    }
  }
  collection.elements = std::move(kept);
}

// The result follows the order of the collection, not of the request: `$select=displayName,id`
// gives id and then displayName. Names given twice count once. An empty `$select` yields one empty
// name, which is rejected as unknown.
std::vector<std::string> Selected(const Collection& collection, const Request& request) {
  const auto found = request.query.find("$select");
  if (found == request.query.end()) return collection.defaults;
  std::set<std::string> named;
  for (const auto part : Split(found->second, ',')) {
    const std::string name(part);
    if (std::find(collection.properties.begin(), collection.properties.end(), name) ==
        collection.properties.end()) {
      throw BadRequest("BadRequest", "Could not find a property named '" + name + "' on type '" +
                                         collection.type + "'.");
    }
    named.insert(name);
  }
  std::vector<std::string> selected;
  for (const auto& property : collection.properties) {
    if (named.contains(property)) selected.push_back(property);
  }
  return selected;
}

int PageSize(const Fixture& fixture, const Request& request) {
  int top = kGraphDefaultPageSize;
  if (const auto found = request.query.find("$top"); found != request.query.end()) {
    const auto& text = found->second;
    // At most six digits keep stoi within range. Anything else, including a sign or an empty text,
    // becomes 0 and fails the range check below.
    const bool digits =
        !text.empty() && text.size() <= 6 && std::all_of(text.begin(), text.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        });
    top = digits ? std::stoi(text) : 0;
    if (top < 1 || top > kGraphMaxTop) {
      throw BadRequest("Request_BadRequest", "Invalid page size specified: '" + text +
                                                 "'. Must be between 1 and 999 inclusive.");
    }
  }
  // The fixture's limit also applies to the default size. With maxPageSize 2, a request for
  // `$top=50` gets two elements and a link, so paging can be tried with a handful of objects.
  return std::min(top, fixture.max_page_size);
}

// The skip token: opaque to the reader, the offset of the page for the fake.
constexpr char kSkipTokenPrefix[] = "RmFrZVNraXA";

std::string SkipToken(std::size_t offset) {
  std::ostringstream token;
  // Offset 2 becomes 2 * 7919 + 104729 = 120567, written as 1d6f7 in hexadecimal. SkipOffset
  // reverses this, so the two must change together.
  token << kSkipTokenPrefix << std::hex << (offset * 7919 + 104729);
  return token.str();
}

std::size_t SkipOffset(const std::string& token) {
  const auto invalid = BadRequest("Request_BadRequest", "Invalid skip token.");
  if (!token.starts_with(kSkipTokenPrefix)) throw invalid;
  const auto digits = token.substr(std::char_traits<char>::length(kSkipTokenPrefix));
  // Twelve hexadecimal digits fit into 48 bits, so stoull cannot overflow, and the check for
  // digits keeps it from throwing on other text.
  if (digits.empty() || digits.size() > 12 ||
      !std::all_of(digits.begin(), digits.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    throw invalid;
  }
  const auto value = std::stoull(digits, nullptr, 16);
  // The comparison comes first because the unsigned subtraction would wrap around for smaller
  // values. The remainder rejects changed tokens: 120568 leaves 1 and is invalid, while 120567
  // gives 15838 / 7919 = 2.
  if (value < 104729 || (value - 104729) % 7919 != 0) throw invalid;
  return (value - 104729) / 7919;
}

// The same address with the skip token of the next page in place of any earlier one.
std::string NextLink(const std::string& uri, std::size_t offset) {
  const auto mark = uri.find('?');
  std::string link = uri.substr(0, mark);
  std::string separator = "?";
  if (mark != std::string::npos) {
    for (const auto pair : Split(std::string_view(uri).substr(mark + 1), '&')) {
      if (pair.empty()) continue;
      // The key is decoded only for the comparison, so `%24skiptoken` is recognised too. The pairs
      // that stay are copied as they were written, still encoded, so the next request carries the
      // same filter and selection.
      const auto key = platform::http::StrictPercentDecode(pair.substr(0, pair.find('=')), true);
      if (key && *key == "$skiptoken") continue;
      link += separator;
      link += pair;
      // The first pair kept follows '?', later ones '&'. If none was kept, the separator is still
      // "?", which is then right for the skip token.
      separator = "&";
    }
  }
  return link + separator + "$skiptoken=" + SkipToken(offset);
}

std::string GraphPage(const Fixture& fixture, const Request& request) {
  // A query error found by ParseUri is thrown only now, after RestAnswer has recorded the read
  // kind, so that the faults of that kind still apply.
  if (request.query_error) throw *request.query_error;
  for (const auto& [key, value] : request.query) {
    static const std::set<std::string> kKnown = {"$filter", "$select", "$top", "$count",
                                                 "$skiptoken"};
    if (!kKnown.contains(key)) {
      throw BadRequest("BadRequest", "Unrecognized query argument specified: '" + key + "'.");
    }
  }
  // Options are checked before the resource, so an unknown option on an unknown path is reported
  // as the option. From here on the collection is a copy that the steps below may change.
  auto collection = Resolve(fixture, request);

  bool count = false;
  if (const auto found = request.query.find("$count"); found != request.query.end()) {
    if (found->second != "true" && found->second != "false") {
      throw BadRequest("BadRequest", "Invalid value '" + found->second + "' for $count.");
    }
    count = found->second == "true";
  }
  // Stands before the general check of `$count`, so a read of transitive members without the
  // header gets the message that names both requirements.
  if (collection.advanced_query && (!count || !request.eventual)) {
    throw BadRequest("Request_UnsupportedQuery",
                     "Unsupported Query. This query needs the header ConsistencyLevel: eventual "
                     "and $count=true.");
  }
  if (count && !request.eventual) {
    throw BadRequest("Request_BadRequest", "$count is not currently supported.");
  }
  // Filtering comes before the total and the page are worked out, so count, offsets and links
  // refer to the matching elements only.
  if (const auto found = request.query.find("$filter"); found != request.query.end()) {
    if (collection.filterable.empty()) {
      throw BadRequest("Request_UnsupportedQuery", "Filter is not supported on this resource.");
    }
    ApplyFilter(collection, found->second);
  }
  const auto selected = Selected(collection, request);
  const auto page_size = static_cast<std::size_t>(PageSize(fixture, request));
  std::size_t offset = 0;
  if (const auto found = request.query.find("$skiptoken"); found != request.query.end()) {
    offset = SkipOffset(found->second);
  }

  const auto total = collection.elements.size();
  Json value = Json::array();
  // With five elements, a page size of two and offset 4, only the element at index 4 is written,
  // and 4 + 2 < 5 is false, so no link follows. An offset behind the end gives an empty page
  // instead of an error.
  for (std::size_t i = offset; i < total && i < offset + page_size; ++i) {
    Json element = Json::object();
    if (collection.typed_elements) element["@odata.type"] = "#" + collection.type;
    for (const auto& property : selected) element[property] = collection.elements[i][property];
    value.push_back(std::move(element));
  }
  std::string context = fixture.graph_url + "/v1.0/$metadata#" + collection.context;
  // The names are added only when the request selected some, as in `users(id,displayName)`; the
  // default set is not listed.
  if (request.query.contains("$select")) {
    std::string names;
    for (const auto& property : selected) names += (names.empty() ? "" : ",") + property;
    context += "(" + names + ")";
  }
  Json page = {{"@odata.context", context}};
  // The total of all matches, the same on each page, not the number of elements on this one.
  if (count) page["@odata.count"] = total;
  if (offset + page_size < total)
    page["@odata.nextLink"] = NextLink(request.uri, offset + page_size);
  page["value"] = std::move(value);
  return page.dump(2) + "\n";
}

// `az rest`: the fault name of the read and its answer.
std::pair<std::string, Answer> RestAnswer(const Fixture& fixture,
                                          const std::vector<std::string>& args) {
  // Anything not listed here is a usage error. UsageError is thrown outside the try block below
  // and would not be caught there anyway, so it reaches Respond and no fault is applied to it.
  const auto options = ParseOptions(args, 1,
                                    {{{"--method", "-m"}},
                                     {{"--uri", "--url", "-u"}},
                                     {{"--output", "-o"}},
                                     {{"--headers"}, OptionSpec::kValues}});
  const auto method = Value(options, "--method").value_or("get");
  if (Lower(method) != "get") throw UsageError("the fake az only reads: --method must be GET");
  const auto output = Value(options, "--output").value_or("json");
  if (output != "json") throw UsageError("the fake az writes only --output json");
  const auto uri = Value(options, "--uri");
  if (!uri) throw UsageError("the following arguments are required: --uri/--url/-u");
  bool eventual = false;
  if (const auto headers = options.values.find("--headers"); headers != options.values.end()) {
    for (const auto& header : headers->second) {
      // The first '=' parts name from value. A header without a name or without '=' is a usage
      // error; headers other than ConsistencyLevel are accepted and ignored. If it is given more
      // than once, the last one counts.
      const auto eq = header.find('=');
      if (eq == std::string::npos || eq == 0) {
        throw UsageError("argument --headers: expected KEY=VALUE, not " + Quoted({header}));
      }
      if (SameText(header.substr(0, eq), "ConsistencyLevel")) {
        eventual = SameText(header.substr(eq + 1), "eventual");
      }
    }
  }

  // Starts with the general name, so that a request that fails before its path is known can still
  // receive the "rest" faults.
  std::string kind = kRest;
  try {
    auto request = ParseUri(fixture, *uri);
    if (!request) {
      throw BadRequest("BadRequest", "Invalid request URI: the fake Graph serves " +
                                         fixture.graph_url + "/v1.0/ only, not " + *uri);
    }
    request->eventual = eventual;
    // Must be set before GraphPage is called: if that throws, the handler below still returns the
    // specific kind along with the error text.
    kind = ReadKind(request->path);
    return {kind, Answer{GraphPage(fixture, *request), "", 0}};
  } catch (const GraphFailure& failure) {
    return {kind, Answer{"", GraphErrorText(failure), kFailed}};
  }
}

const Fault* FindFault(const Fixture& fixture, const std::string& command) {
  const auto found = fixture.faults.find(command);
  return found == fixture.faults.end() ? nullptr : &found->second;
}

}  // namespace

// ReadFixture accepts exactly these names, so a new kind of read has to be added here before a
// fixture can set a fault for it. "version" is not among them; in a parsed fixture only "*"
// reaches that command.
const std::vector<std::string>& FaultNames() {
  static const std::vector<std::string> kNames = {
      "login", kRest, kRestServicePrincipals, kRestAssignments, kRestUsers, kRestTransitiveMembers,
      "*"};
  return kNames;
}

// `error` is written only on failure. Both kinds of exception end here: wrong shapes found by the
// reader and errors of the YAML library itself.
std::optional<Fixture> ParseFixture(const std::string& text, std::string& error) {
  try {
    return ReadFixture(YAML::Load(text));
  } catch (const FixtureError& e) {
    error = e.message;
  } catch (const YAML::Exception& e) {
    error = e.what();
  }
  return std::nullopt;
}

std::optional<Fixture> LoadFixture(const std::string& path, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read the fixture file " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  auto fixture = ParseFixture(text.str(), error);
  // ParseFixture does not know the path, so it is put in front of the message here.
  if (!fixture) error = path + ": " + error;
  return fixture;
}

// Failed logins and failed reads come back from their functions as normal answers and go on to the
// fault part below. Usage errors and unknown commands return early, before any fault is looked up.
Answer Respond(const Fixture& fixture, const std::vector<std::string>& args) {
  std::string command;
  Answer answer;
  try {
    if (!args.empty() && args[0] == "login") {
      command = "login";
      answer = LoginAnswer(fixture, args);
    } else if (!args.empty() && args[0] == "version") {
      (void)ParseOptions(args, 1, {{{"--output", "-o"}}});
      command = "version";
      answer = {Json{{"azure-cli", fixture.cli_version},
                     {"azure-cli-core", fixture.cli_version},
                     {"extensions", Json::object()}}
                        .dump(2) +
                    "\n",
                "", 0};
    } else if (!args.empty() && args[0] == "rest") {
      // RestAnswer also returns the read kind, such as "rest users", which becomes the command
      // name for the fault lookup.
      std::tie(command, answer) = RestAnswer(fixture, args);
    } else {
      return {"", "ERROR: the fake az does not know the command: " + Quoted(Redacted(args)) + "\n",
              kUsage};
    }
  } catch (const UsageError& e) {
    // Faults never touch argument vectors the fake does not take.
    return {"", "ERROR: " + e.message + "\n", kUsage};
  }

  // Member by member: a read kind's entry overrides "rest", which overrides "*".
  std::vector<std::string> layers = {"*"};
  // The layers run from general to specific, and later ones overwrite earlier ones. A read of
  // users gets "*", "rest" and "rest users"; a plain "rest" is not added twice. If "*" sets
  // exitStatus 1 and stderr, and "rest users" sets only exitStatus 3, the result is status 3 with
  // the stderr of "*".
  if (command.starts_with(kRest) && command != kRest) layers.push_back(kRest);
  layers.push_back(command);
  Fault fault;
  for (const auto& layer : layers) {
    const auto* entry = FindFault(fixture, layer);
    if (entry == nullptr) continue;
    // Tests whether the member was given, not its value, so `deprecationWarning: false` in a
    // specific entry switches off a true from "*".
    if (entry->deprecation_warning) fault.deprecation_warning = entry->deprecation_warning;
    if (entry->exit_status) fault.exit_status = entry->exit_status;
    if (entry->stderr_text) fault.stderr_text = entry->stderr_text;
    if (entry->stdout_text) fault.stdout_text = entry->stdout_text;
    if (entry->hold_while_exists) fault.hold_while_exists = entry->hold_while_exists;
  }
  // The warning goes in front of the command's own error text and the fault's stderr behind it, so
  // both stay visible. stdout is replaced as a whole, also by an empty text. A fault that sets
  // only the exit status leaves the normal output in place.
  if (fault.deprecation_warning.value_or(false)) answer.err = kDeprecationWarning + answer.err;
  if (fault.stderr_text) answer.err += *fault.stderr_text;
  if (fault.stdout_text) answer.out = *fault.stdout_text;
  if (fault.exit_status) answer.exit_status = *fault.exit_status;
  // Only handed on: this function does not wait itself. The waiting is in HoldWhileExists, which
  // takes such a path.
  answer.hold_while_exists = fault.hold_while_exists;
  return answer;
}

bool HoldWhileExists(const std::string& path, std::chrono::milliseconds poll,
                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code error;
  // The path is tested before the deadline, so a missing file gives true even with a limit of
  // zero. With the error code overload nothing is thrown; a path whose state cannot be determined
  // counts as missing and ends the hold.
  while (std::filesystem::exists(path, error)) {
    // False means that the file was still there when the limit had passed. The time is checked
    // once per round, so the wait can exceed `limit` by about one `poll`.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

// Works on a copy and keeps the number and order of the arguments, so a message still shows the
// shape of the command line. Empty passwords stay as they are, which lets a reader see that
// nothing was passed.
std::vector<std::string> Redacted(const std::vector<std::string>& args) {
  std::vector<std::string> result = args;
  for (std::size_t i = 0; i < result.size(); ++i) {
    auto& arg = result[i];
    if ((arg == "-p" || arg == "--password") && i + 1 < result.size()) {
      // Moving `i` forward skips the value, so a password that itself reads "-p" is not taken for
      // another option. A `-p` at the very end has no value and stays unchanged.
      auto& value = result[++i];
      if (!value.empty()) value = kRedacted;
    } else if (arg.starts_with("--password=") && arg.size() > 11) {
      // The prefix `--password=` has 11 characters, so the length test above lets only a non-empty
      // value be replaced.
      arg = std::string("--password=") + kRedacted;
    } else if (arg.starts_with("-p") && arg.size() > 2) {
      arg = std::string("-p") + kRedacted;  // the joined short form, -pSECRET
    }
  }
  return result;
}

}  // namespace fake_az
