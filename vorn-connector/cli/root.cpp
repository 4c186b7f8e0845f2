#include "cli/root.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/check.hpp"
#include "cli/reconcile.hpp"
#include "cli/run.hpp"
#include "settings/settings.hpp"

namespace connector::cli {
namespace {

void ApplyLogFormat(const platform::ConfigStore& store, platform::log::Logger& log) {
  const bool json = store.GetBool(settings::kLogFormatJson);
  log.SetFormat(json ? platform::log::Format::kJson : platform::log::Format::kText);
}

}  // namespace

platform::Result<platform::LoadedConfig> LoadConfiguration(platform::ConfigStore& store,
                                                           const std::string& cfg_file,
                                                           bool watch,
                                                           platform::log::Logger* log) {
  settings::RegisterDefaults(store);
  // The store reads the environment for every key by itself.

  // A missing or unreadable file is passed over: defaults and environment apply, nothing is
  // watched. A watch that cannot start goes unsaid.
  std::optional<platform::ConfigWatch> watching;
  if (watch && log != nullptr) {
    watching = platform::ConfigWatch{[&store, log] { ApplyLogFormat(store, *log); },
                                     [log](const std::string& report) { log->Error(report); }, log};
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

platform::LoadedConfig initConfig(platform::ConfigStore& store, platform::log::Logger& log,
                                  const std::string& cfg_file) {
  auto loaded = LoadConfiguration(store, cfg_file, /*watch=*/true, &log);
  if (!loaded) {
    if (!cfg_file.empty()) platform::log::PlainFatal(loaded.error().message);
    std::cout << loaded.error().message << std::endl;
    std::exit(1);
  }
  // The structured logger writes to standard output from its construction on.
  ApplyLogFormat(store, log);
  return std::move(*loaded);
}

int Execute(int argc, char** argv) {
  CLI::App app{"connect VORN with SCIM", "vorn-connector"};
  app.fallthrough();  // --config is valid after the subcommand as well
  std::string cfg_file;
  app.add_option("--config", cfg_file, "the config file");
  app.set_version_flag("--version", std::string("vorn-connector ") + VVB_VERSION);
  CLI::App* run = app.add_subcommand("run", "run the connector service");
  std::vector<std::string> unused_args;
  run->add_option("args", unused_args)->group("");  // accepted and not used
  run->footer("Inherited options:\n  --config TEXT               the config file");
  CLI::App* check = app.add_subcommand(
      "check",
      "check the set-up once, step by step, and change nothing (exit status 1 on a failure)");
  check->footer("Inherited options:\n  --config TEXT               the config file");
  CLI::App* reconcile = app.add_subcommand(
      "reconcile",
      "with --dry-run: run one role pass and one deleted-user pass that change nothing, and print "
      "what they would do (exit status 1 when a read failed)");
  bool dry_run = false;
  bool json = false;
  reconcile->add_flag("--dry-run", dry_run, "read everything, write nothing, print the plan");
  reconcile->add_flag("--json", json, "print the plan as one JSON document");
  reconcile->footer("Inherited options:\n  --config TEXT               the config file");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e, std::cerr, std::cerr);  // the parser's own message and usage hint
    std::cout << e.what() << std::endl;
    return 1;
  }

  if (check->parsed()) return CheckAction(cfg_file, std::cout);
  if (reconcile->parsed()) return ReconcileAction(cfg_file, dry_run, json, std::cout);
  if (!run->parsed()) {
    std::cout << app.help();
    return 0;
  }
  // Before any other thread exists, so that no thread takes a signal's default action.
  BlockSignals();
  return RunAction(cfg_file);
}

}  // namespace connector::cli
