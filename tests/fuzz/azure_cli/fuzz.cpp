// The Azure CLI's JSON output, read through the adapter with a command runner that answers from
// the input. The first byte picks the read (the application's assignments and their users' names,
// directory users by nickname, or one Graph collection); each later part ("~~~" lines between
// them) is what one `az` run writes on standard output, or, starting with "!", a failed run and
// its standard error. Properties:
//  - a collection is read page after page without asking for one page twice;
//  - the names found are non-empty, and the directory users found are among those asked for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "azure/azure_cli.hpp"
#include "fuzz_input.hpp"
#include "quiet_world.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

namespace {

class ScriptedRunner : public platform::CommandRunner {
 public:
  std::vector<std::string_view> outputs;
  std::size_t next = 0;
  std::vector<std::string> uris;  // of every `az rest`, in order

  platform::Result<platform::ProcessResult> Run(const std::vector<std::string>& argv,
                                                std::optional<std::chrono::milliseconds>) override {
    FUZZ_CHECK(!argv.empty() && argv.front() == "az");
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
      if (argv[i] == "--uri") uris.push_back(argv[i + 1]);
    }
    platform::ProcessResult result;
    if (next >= outputs.size()) {
      result.exit_status = 1;
      result.err = "ERROR: no more answers";
      return result;
    }
    const std::string_view output = outputs[next++];
    if (output.starts_with('!')) {
      result.exit_status = 1;
      result.err = std::string(output.substr(1));
    } else {
      result.out = std::string(output);
    }
    return result;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::QuietWorld world;
  const auto parts = fuzz::Parts(fuzz::AsText(data, size), 1);
  ScriptedRunner runner;
  runner.outputs.assign(parts.begin() + 1, parts.end());
  connector::azure::AzureCLI cli(runner, "az", world.config, world.logger);

  switch (fuzz::Choice(parts[0]) % 3) {
    case 0: {
      const auto principals = cli.GetAppAssignedUsers("Vorn Administrators");
      if (!principals) break;
      const auto names = cli.GetAssignedUsersNames(*principals);
      if (!names) break;
      for (const std::string& name : *names) FUZZ_CHECK(!name.empty());
      break;
    }
    case 1: {
      const std::vector<std::string> candidates = {"alice", "Bob", ""};
      const auto found = cli.FindDirectoryUsers(candidates);
      if (!found) break;
      for (const std::string& name : *found) FUZZ_CHECK(name == "alice" || name == "Bob");
      break;
    }
    default: {
      const auto elements = cli.GraphList("https://graph.microsoft.com/v1.0/users?$top=999");
      const std::set<std::string> distinct(runner.uris.begin(), runner.uris.end());
      FUZZ_CHECK(distinct.size() == runner.uris.size());
      if (elements) FUZZ_CHECK(runner.uris.size() <= runner.outputs.size());
      break;
    }
  }
  return 0;
}
