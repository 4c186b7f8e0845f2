// stack: starts the whole system on loopback as the end-to-end tests do (testsupport/stack.hpp),
// prints where everything is and the environment that names it, and keeps it up with --serve.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/stack.hpp"

namespace {

constexpr char kProgram[] = "stack";
// The serving loop looks for an ended program about once per interval. It has to stay below one
// second, since NextSignal puts it into the nanoseconds alone.
constexpr auto kSignalPoll = std::chrono::milliseconds(200);

constexpr char kDescription[] =
    "stack: starts the whole system on 127.0.0.1 as the end-to-end tests start it: vorn-simulator "
    "(the management center, from a seed), the fake Azure CLI as `az` (first on the connector's "
    "PATH, from a fixture), vorn-connector and scim-gateway, each on a free port, with their "
    "configuration files, the fixture and their logs (<program>.log, <program>.err) in one "
    "folder. It prints one line per program, the access key and the bearer token, then shell "
    "`export` lines naming the stack (eval them, or source the --env-file).";

// The defaults and exported names in this text are typed by hand. They repeat what Stack's
// ConnectorSettings, GatewaySettings and Exports produce, so a change there has to be made here
// too.
constexpr char kFooter[] = R"(
Without --serve the stack is started, printed and stopped again at once: a check that it comes
up (exit status 0), or why not (exit status 1, the failing program's last output on standard
error). With --serve it stays up until SIGINT (Ctrl-C) or SIGTERM, then stops every program and
exits 0; if a program ends on its own, it stops the rest and exits 1. SIGHUP restarts
vorn-connector with its configuration file as it is then (for settings read only at start, such
as ROLES_UPDATE_TIME_IN_MINUTES during a wait), and prints "vorn-connector restarted". The
--env-file appears once everything serves and is removed when the stack stops.

The launcher's settings, which --connector-setting and --gateway-setting override (KEY=VALUE,
keys as in the README, e.g. ROLES_UPDATE_TIME_IN_MINUTES=1 or scim.start_delay_seconds=5):
  vorn-connector  connector.hostname 127.0.0.1, connector.port (free), vorn.ip_address/vorn.port
                  (the simulator), vorn.api_version 6.7, vorn.name vorn, LDAP_DOMAIN (the seed's
                  first domain), APP_NAME (the fixture's first service principal),
                  AZURE_ADMIN_LOGIN_NAME (the fixture's login), ROLES_UPDATE_TIME_IN_MINUTES 600,
                  LOG_FORMAT_JSON false, HEALTH_CHECK_SECONDS 0; in its environment VORN.KEY (the
                  seed's first access key) and AZURE_ADMIN_LOGIN_PASSWORD (the fixture's)
  scim-gateway    scim.hostname 127.0.0.1, scim.port (free), scim.start_delay_seconds 0,
                  connector.hostname/connector.port (the connector), LOGGER_JSON_FORMAT false;
                  TOKEN_SIGNING_KEY from `scim-gateway keygen` in its environment

Exported names (only for what runs): VVB_STACK_DIR, VVB_SIMULATOR_URL, VVB_SIMULATOR_LOG,
VVB_AZ_DIR, FAKE_AZ_FIXTURE, FAKE_AZ_LOG, VVB_AZURE_LOGIN, AZURE_ADMIN_LOGIN_PASSWORD,
VVB_CONNECTOR_URL, VVB_CONNECTOR_CONFIG, VVB_CONNECTOR_LOG, VVB_ACCESS_KEY, VVB_GATEWAY_URL,
VVB_SCIM_URL, VVB_GATEWAY_CONFIG, VVB_GATEWAY_LOG, VVB_API_ADMIN, VVB_TOKEN.
The access key, password and token are test data of the seed and fixture, and of this stack.

Example:
  stack --serve --env-file /tmp/stack.env &
  # once /tmp/stack.env exists:
  . /tmp/stack.env
  curl -sS -H "Authorization: Bearer $VVB_TOKEN" "$VVB_SCIM_URL/Users"
)";

int Fail(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return 1;
}

// "KEY=VALUE" options as settings.
bool ParseSettings(const std::vector<std::string>& texts, testsupport::Settings& settings,
                   std::string& error) {
  // Splits at the first '=': "A=b=c" gives A the value "b=c", "A=" gives it an empty one, and "=x"
  // is refused for its empty name. A key given twice keeps the last value. Keys stay as typed
  // here; the stack puts them in lower case when it merges them.
  for (const std::string& text : texts) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "a setting is KEY=VALUE, not \"" + text + "\"";
      return false;
    }
    settings[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return true;
}

// The last lines of a program's output.
std::string Tail(const std::string& text, std::size_t lines = 20) {
  // Stops after `lines` + 1 newlines counted from the end, as the closing newline uses one up:
  // with `lines` = 2, "a\nb\nc\n" gives "b\nc\n".
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen <= lines;) {
    if (text[--start] == '\n') ++seen;
  }
  return text.substr(start == 0 ? 0 : start + 1);
}

// Inside single quotes a shell expands nothing, but a single quote cannot stand there. It is
// written by closing the quotes, adding an escaped one and opening them again: it's becomes
// 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Serves both the printed lines and the --env-file, so the two have the same form.
std::string ExportLines(const testsupport::Stack& stack) {
  std::ostringstream out;
  for (const auto& [name, value] : stack.Exports()) {
    out << "export " << name << "=" << ShellQuoted(value) << "\n";
  }
  return out.str();
}

// Written beside, readable by the owner only, and renamed into place: a reader that sees the
// file sees all of it.
bool WriteEnvFile(const std::filesystem::path& path, const std::string& text) {
  // In the same folder as the target, so that the rename stays on one file system and replaces the
  // target in one step.
  const std::string partial = path.string() + ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    // write may take just a part of the text, so the loop offers the rest again; an interruption
    // by a signal is no error.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // close comes first in the condition, so the descriptor is closed after a short write too. A
  // failed close or a missing byte keeps the partial file from being renamed into place.
  const bool complete = ::close(fd) == 0 && written == text.size();
  return complete && ::rename(partial.c_str(), path.c_str()) == 0;
}

void PrintStack(testsupport::Stack& stack, const testsupport::StackOptions& options) {
  const auto line = [](const std::string& name, const std::string& where, const std::string& what) {
    std::ostringstream text;
    // Two padded columns of 15 and 40 characters; a longer entry is not cut but pushes the rest to
    // the right. The padding left at the end of a line with an empty third column is trimmed
    // below.
    text << std::left << std::setw(15) << name << " " << std::setw(40) << where << " " << what;
    std::string shown = text.str();
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    std::cout << shown << "\n";
  };
  if (options.simulator) {
    line(testsupport::kSimulatorName, stack.SimulatorUrl("/"),
         "seed " + stack.seed_file().string());
  }
  if (options.fake_az) {
    line("az", (stack.az_folder() / "az").string(),
         "fixture " + stack.az_fixture().string() + ", log " + stack.az_log().string());
  }
  if (options.connector) {
    line(testsupport::kConnectorName, stack.ConnectorUrl("/api/v1/"),
         "config " + stack.connector_config().string());
  }
  if (options.gateway) {
    line(testsupport::kGatewayName, stack.ScimUrl(), "config " + stack.gateway_config().string());
  }
  if (options.simulator || options.connector) line("access key", stack.access_key(), "");
  if (!stack.token().empty()) line("bearer token", stack.token(), "");
  line("files and logs", stack.dir().string(), "");
  // Flushed because a script reading through a pipe may wait for these lines while the program
  // goes on to serve.
  std::cout << "\n" << ExportLines(stack) << std::flush;
}

// The first of SIGINT, SIGTERM, SIGHUP that arrives within `timeout`; 0 when none.
int NextSignal(const sigset_t& signals, std::chrono::milliseconds timeout) {
  // 200 ms become 0 seconds and 200,000,000 ns; sigtimedwait rejects a nanoseconds field of
  // 1,000,000,000 or more.
  const timespec wait{
      0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count())};
  // Takes the signal off the pending set, for which it has to be blocked. A timeout or an
  // interruption gives -1, which becomes 0, and main asks again.
  const int signal = ::sigtimedwait(&signals, nullptr, &wait);
  return signal > 0 ? signal : 0;
}

// Handed to the stack as options.cancelled and asked while programs come up. It looks at the
// pending signals without taking one, so a signal that arrives too late to cancel the start is
// still there for the first NextSignal. SIGHUP does not cancel; it stays pending until the loop.
bool StopRequested() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

}  // namespace

// Parses the options, starts the stack, prints it and, with --serve, watches for signals and ended
// programs. The exit status is 0 after a requested stop or a start that worked without --serve.
int main(int argc, char** argv) {
  // Signals are taken by sigtimedwait, in this thread: blocked before anything else starts, so
  // that every later thread has them blocked too (the children unblock them).
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A shell starts background commands with SIGINT ignored; an ignored signal never arrives.
    ::signal(signal, SIG_DFL);
    sigaddset(&signals, signal);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  CLI::App app{kDescription, kProgram};
  std::vector<std::string> programs = {"simulator", "az", "connector", "gateway"};
  std::string seed;
  std::string az_fixture;
  std::vector<std::string> connector_settings;
  std::vector<std::string> gateway_settings;
  std::string dir;
  bool keep_dir = false;
  std::string bin_dir;
  std::string env_file;
  bool no_token = false;
  bool serve = false;
  int timeout_seconds = 60;
  app.add_option("--programs", programs,
                 "the programs to start, of: simulator, az, connector, gateway (the gateway needs "
                 "the connector; the connector the simulator, or vorn.ip_address and vorn.port "
                 "settings)")
      ->delimiter(',')
      ->check(CLI::IsMember({"simulator", "az", "connector", "gateway"}))
      ->capture_default_str();
  app.add_option("--simulator-seed", seed, "the simulator's seed file (default: the example seed)")
      ->check(CLI::ExistingFile);
  app.add_option("--az-fixture", az_fixture,
                 "the fake az's fixture, copied into the folder (default: the example fixture)")
      ->check(CLI::ExistingFile);
  app.add_option("--connector-setting", connector_settings,
                 "KEY=VALUE for the connector's configuration file (repeatable)");
  app.add_option("--gateway-setting", gateway_settings,
                 "KEY=VALUE for the gateway's configuration file (repeatable)");
  app.add_option("--dir", dir,
                 "the folder of the files and logs, kept at the end (default: a new private "
                 "temporary folder, removed at the end)");
  app.add_flag("--keep-dir", keep_dir, "keep the temporary folder at the end");
  app.add_option("--bin-dir", bin_dir,
                 "the build folder that holds the programs (default: the one stack was built in)");
  auto* serve_flag = app.add_flag("--serve", serve,
                                  "stay up until SIGINT or SIGTERM (see below; without it the "
                                  "stack stops again at once)");
  app.add_option("--env-file", env_file,
                 "with --serve: also write the export lines to this file (mode 0600) once "
                 "everything serves")
      ->needs(serve_flag);
  app.add_flag("--no-token", no_token, "do not ask the gateway for a bearer token");
  app.add_option("--timeout", timeout_seconds, "seconds each program has to come up")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.footer(kFooter);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help as well, with exit code 0, and app.exit prints the text. Real errors
    // go through Fail and so end with status 1.
    if (error.get_exit_code() == 0) return app.exit(error);  // --help
    return Fail(std::string(error.what()) + "\nRun with --help for the options.");
  }
  // Handed on through the environment, so it is set before the stack looks for its programs.
  // Without the option an inherited value stays in place.
  if (!bin_dir.empty()) ::setenv("VVB_BIN_DIR", bin_dir.c_str(), 1);

  // A set, so names given twice or in another order make no difference; the stack has its own
  // start order.
  const std::set<std::string> chosen(programs.begin(), programs.end());
  testsupport::StackOptions options;
  options.simulator = chosen.contains("simulator");
  options.fake_az = chosen.contains("az");
  options.connector = chosen.contains("connector");
  options.gateway = chosen.contains("gateway");
  options.seed_file = seed;
  options.az_fixture = az_fixture;
  options.dir = dir;
  options.keep_dir = keep_dir;
  options.issue_token = !no_token;
  options.start_timeout = std::chrono::seconds(timeout_seconds);
  options.cancelled = StopRequested;
  std::string error;
  if (!ParseSettings(connector_settings, options.connector_settings, error) ||
      !ParseSettings(gateway_settings, options.gateway_settings, error)) {
    return Fail(error);
  }

  testsupport::Stack stack;
  // Start receives a copy, as PrintStack still needs the options. On failure the stack has stopped
  // its programs itself.
  if (auto started = stack.Start(options); !started) return Fail(started.error().message);
  PrintStack(stack, options);
  if (!serve) {
    stack.Stop();
    return 0;
  }
  // A script may be waiting for this file to appear, so the stack does not go on serving without
  // it.
  if (!env_file.empty() && !WriteEnvFile(env_file, ExportLines(stack))) {
    stack.Stop();
    return Fail("cannot write " + env_file);
  }

  int status = 0;
  while (true) {
    // Doubles as the loop's pause: it returns at once for a signal and otherwise after the
    // interval, and then Ended is asked.
    const int signal = NextSignal(signals, kSignalPoll);
    if (signal == SIGINT || signal == SIGTERM) break;
    if (signal == SIGHUP) {
      // A connector that does not come back ends the whole run, the gateway included; so does
      // SIGHUP on a stack without a connector.
      if (auto restarted = stack.RestartConnector(); !restarted) {
        std::cerr << kProgram << ": " << restarted.error().message << "\n";
        status = 1;
        break;
      }
      // endl flushes, so a script that sent SIGHUP can wait for this line.
      std::cout << testsupport::kConnectorName << " restarted" << std::endl;
    }
    if (const std::string ended = stack.Ended(); !ended.empty()) {
      // Ended gives one of three names, so what is neither the simulator nor the connector is the
      // gateway.
      testsupport::ChildProcess& program = ended == testsupport::kSimulatorName ? stack.simulator()
                                           : ended == testsupport::kConnectorName
                                               ? stack.connector()
                                               : stack.gateway();
      std::cerr << kProgram << ": " << ended << " ended (status "
                << program.Wait(std::chrono::milliseconds(0)).value_or(-1)
                << "); stopping the stack. The end of its output:\n"
                << Tail(program.stdout_text()) << Tail(program.stderr_text());
      status = 1;
      break;
    }
  }
  // The programs stop before the env file is removed, so a script that sees the file go knows that
  // the stop is over.
  stack.Stop();
  std::error_code ignored;
  if (!env_file.empty()) std::filesystem::remove(env_file, ignored);
  return status;
}
