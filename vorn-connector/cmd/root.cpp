#include "cmd/root.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "cmd/check.hpp"
#include "cmd/run.hpp"
#include "cmd/vornapi.hpp"
#include "lib/configuration.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"

namespace cmd {
namespace {

void ApplyLogFormat() {
  const bool json = platform::ConfigStore::Global().GetBool(lib::kLogFormatJson);
  platform::log::Logger::Global().SetFormat(json ? platform::log::Format::kJson
                                                 : platform::log::Format::kText);
}

}  // namespace

platform::Result<platform::LoadedConfig> LoadConfiguration(const std::string& cfg_file,
                                                           bool watch) {
  auto& store = platform::ConfigStore::Global();
  lib::RegisterDefaults(store);
  // The store reads the environment for every key by itself.

  // A missing or unreadable file is passed over: defaults and environment apply, nothing is
  // watched. A watch that cannot start goes unsaid.
  std::optional<platform::ConfigWatch> watching;
  if (watch) {
    watching = platform::ConfigWatch{OnConfigChange, [](const std::string& report) {
                                       platform::log::Logger::Global().Error(report);
                                     }};
  }
  auto loaded =
      platform::LoadConfigFile(store, cfg_file, platform::HomeDirectory(), std::move(watching));
  if (!loaded) {
    return platform::Fail(loaded.error() == platform::ConfigLoadFailure::kNamedFileMissing
                              ? "the given config file does not exist"
                              : "$HOME is not defined");
  }
  return std::move(*loaded);
}

void initConfig(const std::string& cfg_file) {
  if (auto loaded = LoadConfiguration(cfg_file, /*watch=*/true); !loaded) {
    if (!cfg_file.empty()) platform::log::PlainFatal(loaded.error().message);
    std::cout << loaded.error().message << std::endl;
    std::exit(1);
  }
  ApplyLogFormat();
  // The structured logger writes to standard output from its construction on.
  FillSessionRecord();
}

void FillSessionRecord() {
  const auto& store = platform::ConfigStore::Global();
  // Read once: a change of these keys takes effect at the next start.
  vorn::Vorn fresh;
  fresh.Hostname = store.GetString(lib::kVornIpAddress);
  fresh.Port = store.GetString(lib::kVornPort);
  fresh.AccessKey = store.GetString(lib::kVornKey);
  fresh.APIVersion = store.GetString(lib::kVornApiVersion);
  std::lock_guard lock(vorn::SessionLock());
  VornInstance() = std::move(fresh);
}

void OnConfigChange() { ApplyLogFormat(); }

int Execute(int argc, char** argv) {
  CLI::App app{"connect VORN with SCIM", "vornconnector"};
  app.fallthrough();  // --config is valid after the subcommand as well
  std::string cfg_file;
  app.add_option("--config", cfg_file, "the config file)");
  CLI::App* run = app.add_subcommand("run", "run the connector service");
  std::vector<std::string> unused_args;
  run->add_option("args", unused_args)->group("");  // accepted and not used
  run->footer("Inherited options:\n  --config TEXT               the config file)");
  CLI::App* check = app.add_subcommand(
      "check",
      "check the set-up once, step by step, and change nothing (exit status 1 on a failure)");
  check->footer("Inherited options:\n  --config TEXT               the config file)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e, std::cerr, std::cerr);  // the parser's own message and usage hint
    std::cout << e.what() << std::endl;
    return 1;
  }

  if (check->parsed()) return CheckAction(cfg_file, std::cout);
  if (!run->parsed()) {
    std::cout << app.help();
    return 0;
  }
  // Before any other thread exists, so that no thread takes a signal's default action.
  StartSignalTask();
  initConfig(cfg_file);
  return RunAction();
}

}  // namespace cmd
