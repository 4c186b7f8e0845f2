#pragma once
// The fake Azure CLI: a fixture describing a directory, and the answer to one argument vector.
// main.cpp wires it to the environment, the log file and the process's streams.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fake_az {

struct User {
  std::string object_id;
  std::string mail_nickname;
};

struct ServicePrincipal {
  std::string display_name;
  std::string object_id;
  std::vector<std::string> app_role_assigned_to;  // principal ids
};

// What a command does besides its normal answer.
struct Fault {
  std::optional<bool> deprecation_warning;  // a deprecation warning on standard error
  std::optional<int> exit_status;           // the exit status, whatever the answer was
  std::optional<std::string> stderr_text;   // written to standard error after the answer's own
};

struct Fixture {
  std::optional<std::string> login_name;
  std::optional<std::string> login_password;
  std::string graph_url = "https://graph.microsoft.com";
  std::vector<User> users;
  std::vector<ServicePrincipal> service_principals;
  // Keyed by command ("login", "ad user list", "ad user show", "ad sp list", "rest"); "*" applies
  // to every command and is overridden member by member by the command's own entry.
  std::map<std::string, Fault> faults;
};

struct Answer {
  std::string out;
  std::string err;
  int exit_status = 0;
};

// Reads a YAML (or JSON) fixture. On failure `error` says what is wrong and where.
std::optional<Fixture> LoadFixture(const std::string& path, std::string& error);
std::optional<Fixture> ParseFixture(const std::string& text, std::string& error);

// The answer to `args` (the arguments after the program name).
Answer Respond(const Fixture& fixture, const std::vector<std::string>& args);

// `args` with every password value replaced, for logs and messages.
std::vector<std::string> Redacted(const std::vector<std::string>& args);

// The warning a deprecated command of the CLI writes.
inline constexpr char kDeprecationWarning[] =
    "WARNING: This command has been deprecated and will be removed in a future release.\n";

}  // namespace fake_az
