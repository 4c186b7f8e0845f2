#include "fake_az.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fake_az {
namespace {

// Exit statuses of the real CLI: 1 for a failed request, 2 for a usage error, 3 for a missing
// resource.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotFound = 3;

constexpr char kRedacted[] = "<redacted>";
constexpr char kInvalidCredentials[] =
    "ERROR: AADSTS50126: Error validating credentials due to invalid username or password.\n";

const std::vector<std::string>& CommandNames() {
  static const std::vector<std::string> names = {"login",      "ad user list", "ad user show",
                                                 "ad sp list", "rest",         "*"};
  return names;
}

// Fixture reading: every member is checked for its shape so that a typo in a test's fixture
// shows up as a clear error instead of an empty directory.
class FixtureError {
 public:
  explicit FixtureError(std::string message) : message(std::move(message)) {}
  std::string message;
};

std::string Text(const YAML::Node& node, const std::string& where) {
  if (!node || node.IsNull()) return "";
  if (!node.IsScalar()) throw FixtureError(where + " must be a text");
  return node.as<std::string>();
}

std::optional<std::string> OptionalText(const YAML::Node& node, const std::string& where) {
  if (!node || node.IsNull()) return std::nullopt;
  return Text(node, where);
}

std::vector<std::string> TextList(const YAML::Node& node, const std::string& where) {
  std::vector<std::string> result;
  if (!node || node.IsNull()) return result;
  if (!node.IsSequence()) throw FixtureError(where + " must be a list");
  for (std::size_t i = 0; i < node.size(); ++i) {
    result.push_back(Text(node[i], where + "[" + std::to_string(i) + "]"));
  }
  return result;
}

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

Fault ReadFault(const YAML::Node& node, const std::string& where) {
  CheckMembers(node, where, {"deprecationWarning", "exitStatus", "stderr"});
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
  return fault;
}

Fixture ReadFixture(const YAML::Node& root) {
  Fixture fixture;
  if (!root || root.IsNull()) return fixture;
  CheckMembers(root, "the fixture", {"login", "graphUrl", "users", "servicePrincipals", "faults"});
  if (const auto login = root["login"]) {
    CheckMembers(login, "login", {"name", "password"});
    fixture.login_name = OptionalText(login["name"], "login.name");
    fixture.login_password = OptionalText(login["password"], "login.password");
  }
  if (const auto url = OptionalText(root["graphUrl"], "graphUrl")) fixture.graph_url = *url;
  if (const auto users = root["users"]) {
    if (!users.IsSequence()) throw FixtureError("users must be a list");
    for (std::size_t i = 0; i < users.size(); ++i) {
      const auto where = "users[" + std::to_string(i) + "]";
      CheckMembers(users[i], where, {"objectId", "mailNickname"});
      fixture.users.push_back({Text(users[i]["objectId"], where + ".objectId"),
                               Text(users[i]["mailNickname"], where + ".mailNickname")});
    }
  }
  if (const auto principals = root["servicePrincipals"]) {
    if (!principals.IsSequence()) throw FixtureError("servicePrincipals must be a list");
    for (std::size_t i = 0; i < principals.size(); ++i) {
      const auto where = "servicePrincipals[" + std::to_string(i) + "]";
      const auto& node = principals[i];
      CheckMembers(node, where, {"displayName", "objectId", "appRoleAssignedTo"});
      fixture.service_principals.push_back(
          {Text(node["displayName"], where + ".displayName"),
           Text(node["objectId"], where + ".objectId"),
           TextList(node["appRoleAssignedTo"], where + ".appRoleAssignedTo")});
    }
  }
  if (const auto faults = root["faults"]) {
    CheckMembers(faults, "faults", CommandNames());
    for (const auto& entry : faults) {
      const auto command = entry.first.as<std::string>();
      fixture.faults[command] = ReadFault(entry.second, "faults." + command);
    }
  }
  return fixture;
}

// Matches `args` against `pattern`, where an empty pattern element takes any one argument; the
// taken arguments are returned in order.
constexpr char kAny[] = "";

std::optional<std::vector<std::string>> Match(const std::vector<std::string>& args,
                                              const std::vector<std::string>& pattern) {
  if (args.size() != pattern.size()) return std::nullopt;
  std::vector<std::string> taken;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (pattern[i].empty()) {
      taken.push_back(args[i]);
    } else if (args[i] != pattern[i]) {
      return std::nullopt;
    }
  }
  return taken;
}

std::string Lines(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& value : values) out += value + "\n";
  return out;
}

std::string GraphError(const std::string& status, const std::string& code,
                       const std::string& message) {
  const nlohmann::json body = {{"error", {{"code", code}, {"message", message}}}};
  return "ERROR: " + status + "(" + body.dump() + ")\n";
}

std::string ResourceMissing(const std::string& id) {
  return "Resource '" + id +
         "' does not exist or one of its queried reference-property objects are not present.";
}

Answer LoginAnswer(const Fixture& fixture, const std::string& name, const std::string& password) {
  if (!fixture.login_name || !fixture.login_password || name != *fixture.login_name ||
      password != *fixture.login_password) {
    return {"", kInvalidCredentials, kFailed};
  }
  const nlohmann::ordered_json subscriptions =
      nlohmann::ordered_json::array({{{"cloudName", "AzureCloud"},
                                      {"isDefault", true},
                                      {"name", "Fake subscription"},
                                      {"state", "Enabled"},
                                      {"user", {{"name", name}, {"type", "user"}}}}});
  return {subscriptions.dump(2) + "\n", "", 0};
}

Answer AssignmentsAnswer(const Fixture& fixture, const std::string& uri) {
  std::string base = fixture.graph_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string prefix = base + "/beta/servicePrincipals/";
  const std::string suffix = "/appRoleAssignedTo";
  if (uri.size() < prefix.size() + suffix.size() || !uri.starts_with(prefix) ||
      !uri.ends_with(suffix)) {
    return {"", GraphError("Bad Request", "BadRequest", "Invalid request URI: " + uri), kFailed};
  }
  const auto id = uri.substr(prefix.size(), uri.size() - prefix.size() - suffix.size());
  for (const auto& principal : fixture.service_principals) {
    if (principal.object_id == id) return {Lines(principal.app_role_assigned_to), "", 0};
  }
  return {"", GraphError("Not Found", "Request_ResourceNotFound", ResourceMissing(id)), kFailed};
}

// The normal answer and the name under which the fixture's faults for it are kept; nullopt for
// an argument vector the fake does not know.
std::optional<std::pair<std::string, Answer>> NormalAnswer(const Fixture& fixture,
                                                           const std::vector<std::string>& args) {
  if (auto v = Match(args, {"login", "-u", kAny, "-p", kAny})) {
    return std::pair{"login", LoginAnswer(fixture, (*v)[0], (*v)[1])};
  }
  if (Match(args, {"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv"})) {
    std::vector<std::string> names;
    for (const auto& user : fixture.users) names.push_back(user.mail_nickname);
    return std::pair{"ad user list", Answer{Lines(names), "", 0}};
  }
  if (auto v = Match(
          args, {"ad", "user", "show", "--id", kAny, "--query", "mailNickname", "-o", "tsv"})) {
    for (const auto& user : fixture.users) {
      if (user.object_id == (*v)[0]) {
        return std::pair{"ad user show", Answer{user.mail_nickname + "\n", "", 0}};
      }
    }
    return std::pair{"ad user show",
                     Answer{"", "ERROR: " + ResourceMissing((*v)[0]) + "\n", kNotFound}};
  }
  if (auto v = Match(args, {"ad", "sp", "list", "--display-name", kAny, "--query", "[].objectId",
                            "-o", "tsv"})) {
    std::vector<std::string> ids;
    for (const auto& principal : fixture.service_principals) {
      if (principal.display_name == (*v)[0]) ids.push_back(principal.object_id);
    }
    return std::pair{"ad sp list", Answer{Lines(ids), "", 0}};
  }
  if (auto v = Match(args, {"rest", "--method", "GET", "--uri", kAny, "--query",
                            "value[].principalId", "-o", "tsv"})) {
    return std::pair{"rest", AssignmentsAnswer(fixture, (*v)[0])};
  }
  return std::nullopt;
}

const Fault* FindFault(const Fixture& fixture, const std::string& command) {
  const auto found = fixture.faults.find(command);
  return found == fixture.faults.end() ? nullptr : &found->second;
}

std::string Quoted(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty()) text += ' ';
    text += nlohmann::json(arg).dump();
  }
  return text;
}

}  // namespace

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
  if (!fixture) error = path + ": " + error;
  return fixture;
}

Answer Respond(const Fixture& fixture, const std::vector<std::string>& args) {
  auto found = NormalAnswer(fixture, args);
  if (!found) {
    return {"", "ERROR: the fake az does not know the command: " + Quoted(Redacted(args)) + "\n",
            kUsage};
  }
  auto& [command, answer] = *found;
  // The command's own entry overrides the "*" entry member by member.
  Fault fault;
  for (const auto* entry : {FindFault(fixture, "*"), FindFault(fixture, command)}) {
    if (entry == nullptr) continue;
    if (entry->deprecation_warning) fault.deprecation_warning = entry->deprecation_warning;
    if (entry->exit_status) fault.exit_status = entry->exit_status;
    if (entry->stderr_text) fault.stderr_text = entry->stderr_text;
  }
  if (fault.deprecation_warning.value_or(false)) answer.err = kDeprecationWarning + answer.err;
  if (fault.stderr_text) answer.err += *fault.stderr_text;
  if (fault.exit_status) answer.exit_status = *fault.exit_status;
  return answer;
}

std::vector<std::string> Redacted(const std::vector<std::string>& args) {
  std::vector<std::string> result = args;
  for (std::size_t i = 0; i < result.size(); ++i) {
    auto& arg = result[i];
    if ((arg == "-p" || arg == "--password") && i + 1 < result.size()) {
      auto& value = result[++i];
      if (!value.empty()) value = kRedacted;
    } else if (arg.starts_with("--password=") && arg.size() > 11) {
      arg = std::string("--password=") + kRedacted;
    } else if (arg.starts_with("-p") && arg.size() > 2) {
      arg = std::string("-p") + kRedacted;  // the joined short form, -pSECRET
    }
  }
  return result;
}

}  // namespace fake_az
