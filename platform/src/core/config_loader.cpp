// Finding, reading and watching a program's configuration file: the one set of rules of both
// programs (and of their `check` commands).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/config.hpp"

namespace platform {

// A non-empty HOME wins over the password database; an empty one counts as unset.
std::optional<std::filesystem::path> HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, so found is checked as well. pw_dir
  // points into buffer, and building the returned path copies it before buffer is freed.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return std::nullopt;
}

std::expected<LoadedConfig, ConfigLoadFailure> LoadConfigFile(
    ConfigStore& store, const std::filesystem::path& cfg_file,
    const std::optional<std::filesystem::path>& home, std::optional<ConfigWatch> watch) {
  LoadedConfig loaded;
  if (!cfg_file.empty()) {
    if (!FileExists(cfg_file)) return std::unexpected(ConfigLoadFailure::kNamedFileMissing);
    loaded.file = cfg_file;
  } else {
    if (!home) return std::unexpected(ConfigLoadFailure::kNoHomeDirectory);
    loaded.file = ConfigStore::FindConfigFile({*home, "."});
  }
  // Finding no file is a success with file left empty, and the store is not touched.
  if (!loaded.file) return loaded;

  store.SetConfigFile(*loaded.file);
  // Read and watch errors travel inside the result rather than as a ConfigLoadFailure. A failed
  // read returns before the watch is started.
  if (auto read = store.ReadInConfig(); !read) {
    loaded.read_error = read.error();
    return loaded;
  }
  if (watch) {
    if (auto watching = store.WatchConfig(std::move(*watch)); !watching) {
      loaded.watch_error = watching.error();
    }
  }
  return loaded;
}

}  // namespace platform
