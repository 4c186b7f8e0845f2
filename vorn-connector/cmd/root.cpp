#include "cmd/root.hpp"

#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "cmd/run.hpp"
#include "cmd/vornapi.hpp"
#include "lib/configuration.hpp"
#include "lib/utils.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"

namespace cmd {
namespace {

std::optional<std::filesystem::path> HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return std::nullopt;
}

void ApplyLogFormat() {
  const bool json = platform::ConfigStore::Global().GetBool(lib::kLogFormatJson);
  platform::log::Logger::Global().SetFormat(json ? platform::log::Format::kJson
                                                 : platform::log::Format::kText);
}

}  // namespace

void initConfig(const std::string& cfg_file) {
  auto& store = platform::ConfigStore::Global();
  lib::RegisterDefaults(store);
  // The store reads the environment for every key by itself.

  std::optional<std::filesystem::path> file;
  if (!cfg_file.empty()) {
    if (!lib::FileExists(cfg_file))
      platform::log::PlainFatal("the given config file does not exist");
    file = cfg_file;
  } else {
    const auto home = HomeDirectory();
    if (!home) {
      std::cout << "$HOME is not defined" << std::endl;
      std::exit(1);
    }
    file = platform::ConfigStore::FindConfigFile({*home, "."});
  }

  // A missing or unreadable file is passed over: defaults and environment apply, nothing is
  // watched.
  if (file) {
    store.SetConfigFile(*file);
    if (store.ReadInConfig()) {
      (void)store.WatchConfig(OnConfigChange, [](const std::string& report) {
        platform::log::Logger::Global().Error(report);
      });
    }
  }

  ApplyLogFormat();
  // The structured logger writes to standard output from its construction on.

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
