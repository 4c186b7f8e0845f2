#pragma once
// The fake Azure CLI: a fixture describing a directory, and the answer to one argument vector.
// main.cpp wires it to the environment, the log file and the process's streams.
//
// It emulates Microsoft Graph (v1.0) as `az rest --method GET --uri URL --output json` sees it:
// JSON pages of at most min($top or 100, maxPageSize) elements linked by "@odata.nextLink",
// $filter, $select, $top, $count, and Graph's errors, plus `az login` in its user and service
// principal forms. See main.cpp for the list of answered argument vectors.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fake_az {

struct User {
  std::string object_id;
  std::optional<std::string> mail_nickname;  // absent: Graph gives null
  std::optional<std::string> display_name;
  std::optional<std::string> user_principal_name;
};

struct Group {
  std::string object_id;
  std::optional<std::string> display_name;
  std::vector<std::string> members;  // object ids of users, groups (nested) or anything else
};

struct ServicePrincipal {
  std::string display_name;
  std::string object_id;
  // Principal ids: principalType "User" for a user of the fixture, "Group" for a group of it,
  // "ServicePrincipal" for anything else.
  std::vector<std::string> app_role_assigned_to;
};

// What a command does besides its normal answer.
struct Fault {
  std::optional<bool> deprecation_warning;       // a deprecation warning on standard error
  std::optional<int> exit_status;                // the exit status, whatever the answer was
  std::optional<std::string> stderr_text;        // written to standard error after the answer's own
  std::optional<std::string> stdout_text;        // replaces the answer's standard output
  std::optional<std::string> hold_while_exists;  // a path: answer only once it is gone
};

struct Fixture {
  std::optional<std::string> login_name;
  std::optional<std::string> login_password;
  // When set, the login is this tenant's service principal (`az login --service-principal`).
  std::optional<std::string> login_tenant;
  // When set, that service principal also logs in with a certificate file holding exactly this
  // text: `--certificate FILE` from CLI 2.67 on, `--password FILE` before.
  std::optional<std::string> login_certificate;
  // What `az version` names as azure-cli's version; it decides how a certificate is given.
  std::string cli_version = "2.67.0";
  std::string graph_url = "https://graph.microsoft.com";
  // The most elements the fake serves on one page, whatever $top asks (1..999).
  int max_page_size = 999;
  std::vector<User> users;
  std::vector<Group> groups;
  std::vector<ServicePrincipal> service_principals;
  // Keyed by command: "login"; "rest" for every Graph read; "rest servicePrincipals",
  // "rest appRoleAssignedTo", "rest users", "rest transitiveMembers" for one kind of read; "*" for
  // every command. Member by member, a read kind's entry overrides "rest", which overrides "*".
  std::map<std::string, Fault> faults;
};

struct Answer {
  std::string out;
  std::string err;
  int exit_status = 0;
  // From the faults: the program waits while this file exists before answering.
  std::optional<std::string> hold_while_exists;
};

// The fault names a fixture may use.
const std::vector<std::string>& FaultNames();

// Reads a YAML (or JSON) fixture. On failure `error` says what is wrong and where.
std::optional<Fixture> LoadFixture(const std::string& path, std::string& error);
std::optional<Fixture> ParseFixture(const std::string& text, std::string& error);

// The answer to `args` (the arguments after the program name). It never waits: the caller honours
// Answer::hold_while_exists.
Answer Respond(const Fixture& fixture, const std::vector<std::string>& args);

// Waits while `path` exists, looking every `poll`, for at most `limit`. True when the file is gone,
// false when the limit ran out first.
bool HoldWhileExists(const std::string& path,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(20),
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// `args` with every password value replaced, for logs and messages.
std::vector<std::string> Redacted(const std::vector<std::string>& args);

// The warning a deprecated command of the CLI writes.
inline constexpr char kDeprecationWarning[] =
    "WARNING: This command has been deprecated and will be removed in a future release.\n";

// Graph's largest page and its page size when $top is absent.
inline constexpr int kGraphMaxTop = 999;
inline constexpr int kGraphDefaultPageSize = 100;
// Graph's limit on the values of one `in` clause (and on "or" clauses) for directory objects.
inline constexpr int kGraphMaxInValues = 15;

}  // namespace fake_az
