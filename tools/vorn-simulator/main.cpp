// vorn-simulator: the management center's REST API, for building, testing and demonstrating the
// connector without one.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/signals.hpp"
#include "seed.hpp"
#include "simulator.hpp"

namespace {

// The name shown by --help and put before the program's own messages on stderr and stdout.
constexpr char kProgram[] = "vorn-simulator";

// Prints the reason and hands back the exit code, so that main can leave with a single `return
// Fail(...)`.
int Fail(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return 1;
}

// The version becomes one segment of each API path, so a slash or a space in it is refused: "6.7"
// passes, "6/7" and an empty text do not.
bool IsValidVersion(const std::string& version) {
  return !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// Compares the text only and resolves nothing. The answer decides whether main prints a warning;
// it does not stop the program from listening.
bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Signals end the simulator in an orderly way: the main thread waits here until one arrives.
class StopSignal {
 public:
  // The flag changes under the mutex, so a waiter that has just seen it false cannot go to sleep
  // after the notification and miss it.
  void Raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a signal that arrived before Wait was called, in
    // which case this returns at once.
    changed_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "vorn-simulator: a stand-in for the Velmora Vorn management center's REST API (sessions, "
      "administrators with ETags, the LDAP directory tree, roles), for tests and demos.\n"
      "The API is served under http://HOST:PORT/<api-version>/, the control surface under "
      "/_sim/.",
      kProgram};
  std::string host = "127.0.0.1";
  int port = 8082;
  std::string seed_path;
  std::string api_version = "6.7";
  bool quiet = false;
  app.add_option("--host", host, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "TCP port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--seed", seed_path,
                 "seed file (YAML, or JSON when it ends in .json) with the starting state; "
                 "see tools/vorn-simulator/examples/demo-seed.yaml")
      ->required();
  app.add_option("--api-version", api_version, "API version, the first segment of every API path")
      ->capture_default_str();
  app.add_flag("--quiet", quiet, "do not log each API request");
  app.footer("\n" + std::string(vorn_simulator::Simulator::ApiHelp()) + "\n" +
             std::string(vorn_simulator::SeedFormatHelp()) + "\n" +
             std::string(vorn_simulator::Simulator::ControlSurfaceHelp()));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help by throwing too, with exit code 0, and app.exit prints the help text.
    // Real mistakes get this program's own wording and exit code 1.
    if (error.get_exit_code() == 0) return app.exit(error);  // --help
    return Fail(std::string(error.what()) + "\nRun with --help for the options.");
  }
  if (!IsValidVersion(api_version)) {
    return Fail("--api-version must be letters, digits, \".\", \"_\" or \"-\", e.g. 6.7");
  }

  // The version is checked first because the seed's stored references are built with it. A bad
  // seed ends the program before a port is opened.
  auto seed = vorn_simulator::LoadSeedFile(seed_path, api_version);
  if (!seed) return Fail(seed.error().message);

  // Subscribe before any thread starts, so that every later thread has the signals blocked.
  StopSignal stop;
  platform::OnFirstSignal([&stop](int) { stop.Raise(); });

  vorn_simulator::SimulatorOptions options;
  options.api_version = api_version;
  // The program's one logger: the requests (unless --quiet) and the server's own failures.
  platform::log::Logger logger;
  options.logger = quiet ? nullptr : &logger;
  vorn_simulator::Simulator simulator(std::move(*seed), options);
  platform::http::ServerOptions server_options;
  server_options.logger = &logger;
  // Declared after the simulator whose service it runs, and so destroyed before it.
  platform::http::Server server(simulator.AsService(), server_options);
  if (auto started = server.Start(host, std::to_string(port)); !started) {
    return Fail("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                started.error().message + " (choose another --port, or 0 for a free one)");
  }
  // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" gives
  // "[::1]:8082".
  const std::string url_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // Asks the server for its port, since `port` is still 0 when a free one was requested. The real
  // number exists only after Start.
  const std::string authority = url_host + ":" + std::to_string(server.port());
  simulator.SetDefaultHost(authority);
  if (!IsLoopback(host)) {
    std::cerr << kProgram << ": warning: the control surface /_sim/ has no authentication; "
              << "listen on a loopback address unless this host is a test machine\n";
  }
  // std::endl flushes, so a script that reads the output through a pipe sees the address at once.
  std::cout << kProgram << " listening on http://" << authority << "/" << api_version << "/"
            << std::endl;

  stop.Wait();
  server.Stop();
  return 0;
}
