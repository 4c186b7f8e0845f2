#pragma once
// The configuration store: one per process (Global()), tests make their own.
// A key's value comes from the first source that has one:
//   a value set while running (Set) > environment variable > configuration file > default.
// Keys match without regard to case; "SCIM.PORT" is member PORT of section SCIM in the file.
// The environment variable for a key is the key in upper case, dots included, no prefix; it counts
// only when set and non-empty.
#include <atomic>
#include <expected>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"

namespace platform {

namespace log {
class Logger;
}

// How a configuration file is watched (ConfigStore::WatchConfig, LoadConfigFile).
struct ConfigWatch {
  // Runs on the watcher's thread after each reload.
  std::function<void()> on_change;
  // Told why a changed file cannot be read (its previous values stay); none: an error entry on
  // `logger`.
  std::function<void(const std::string&)> report;
  // Where the watcher writes what fails (a change callback's exception, and the reports without
  // `report`); it must outlive the watch. None: a text logger of the watcher's own, on standard
  // error.
  log::Logger* logger = nullptr;
};

// Lenient conversions the programs rely on: "true"/"false"/"1"/"0"/"t"/"f" in any case; anything
// else reads as false. Integers: optional sign and decimal digits; anything else reads as 0.
bool TextToBool(std::string_view text);
long long TextToInt(std::string_view text);

// True when `filename` can be examined and is not a directory.
bool FileExists(const std::filesystem::path& filename);

// $HOME when it is set and not empty, or else the current user's home directory in the user
// database; none when neither is known.
std::optional<std::filesystem::path> HomeDirectory();

// The store and its watcher thread: the thread lives from WatchConfig to StopWatching or the
// store's destruction, which both end it and wait for it (join), a change callback in progress
// included; after either returns, no callback runs and nothing reads the store from that thread.
// The store's owner stops and destroys it from any thread but the watcher's own:
//  - StopWatching from the change callback cannot wait for itself: it only stops the watch (no
//    further reload or callback; the thread ends once the callback returns) and the waiting is
//    left to the owner's next StopWatching, WatchConfig or the destructor;
//  - destroying the store from its change callback is refused: the process is ended with a
//    message (std::abort), since the thread would go on in a freed store.
// A callback must not wait for a thread that is stopping or destroying its store.
class ConfigStore {
 public:
  using Json = json::Json;

  ConfigStore();
  // Stops the watcher and waits for it. Aborts when called on the watcher's own thread.
  ~ConfigStore();
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  static ConfigStore& Global();

  void SetDefault(std::string_view key, Json value);
  void Set(std::string_view key, Json value);
  // Environment lookup function, replaceable in tests (default: getenv).
  void SetEnvironment(std::function<std::optional<std::string>(const std::string&)> getenv_fn);

  // The extensions searched, in order, and the search itself: first config.<ext> in `dirs` order.
  static const std::vector<std::string>& SearchExtensions();
  static std::optional<std::filesystem::path> FindConfigFile(
      const std::vector<std::filesystem::path>& dirs);

  void SetConfigFile(std::filesystem::path path);
  const std::filesystem::path& ConfigFile() const { return file_; }
  // Reads the configuration file (json, toml, yaml/yml, properties/props/prop). Error when
  // missing, unreadable, unparsable or of an unsupported extension; the previous file values
  // then stay.
  Result<> ReadInConfig();
  // Watches the file that was read (its folder too, so rename-replacing editors are seen),
  // replacing any watch in place. On each change: re-read; a version that does not parse keeps
  // the old values and is reported (see ConfigWatch); then `watch.on_change` runs on the
  // watcher's thread. From `on_change` this is refused (an error), and SetConfigFile may not be
  // called there.
  Result<> WatchConfig(ConfigWatch watch);
  // Ends watching and waits for the watcher thread; from `on_change` itself, see above.
  void StopWatching();
  // How long the folder must stay quiet after a change before the file is read again (default
  // 100 ms), so that one save is one reload. Takes effect at the next WatchConfig.
  void SetSettleTime(std::chrono::milliseconds settle) { settle_ = settle; }
  // For tests: called on the watcher's thread with the name of each event it reads in the file's
  // folder, and with "" each time it waits with no reload due. Set before WatchConfig.
  void SetWatchObserver(std::function<void(std::string_view)> observer) {
    watch_observer_ = std::move(observer);
  }

  bool IsSet(std::string_view key) const;  // some source, the defaults included, has a value
  std::string GetString(std::string_view key) const;  // "" when unset; numbers/bools as text
  bool GetBool(std::string_view key) const;
  long long GetInt(std::string_view key) const;
  // The merged view of every source as one nested object (lower-case keys), for decoding records.
  Json AllSettings() const;

 private:
  // The value of lower-case `key` from the first source that has one; the caller holds mutex_.
  std::optional<Json> Lookup(std::string_view key) const;
  // `target` is where `file` resolved to when watching began.
  void WatchLoop(std::filesystem::path file, std::filesystem::path target, ConfigWatch watch);

  // Readers share mutex_; writers first take writer_gate_, which also holds off new readers, so
  // a steady stream of reads cannot starve a reload (the library's lock prefers readers).
  mutable std::shared_mutex mutex_;
  mutable std::mutex writer_gate_;
  std::map<std::string, Json> defaults_;   // lower-case dotted key
  std::map<std::string, Json> overrides_;  // lower-case dotted key
  Json file_values_ = Json::object();      // nested, as read
  std::filesystem::path file_;
  std::function<std::optional<std::string>(const std::string&)> getenv_;
  std::chrono::milliseconds settle_{100};
  std::function<void(std::string_view)> watch_observer_;
  int inotify_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stop_requested_{false};  // no reload or callback starts once set
  std::thread watcher_;
};

// What LoadConfigFile loaded.
struct LoadedConfig {
  std::optional<std::filesystem::path> file;  // named or found; none when none was found
  std::optional<Error> read_error;            // why that file was passed over
  std::optional<Error> watch_error;           // it was read, but its watch could not start
  // A file was read into the store (and, when asked, is watched unless watch_error says why not).
  bool read() const { return file.has_value() && !read_error.has_value(); }
};

// Why LoadConfigFile had nothing to go on; the programs word these themselves.
enum class ConfigLoadFailure {
  kNamedFileMissing,  // `cfg_file` does not exist or is a directory
  kNoHomeDirectory,   // no `cfg_file`, and `home` is none
};

// The configuration file of a program, into `store` (whose defaults the caller registers):
//  - a non-empty `cfg_file` (--config) must exist and not be a directory; it is the file;
//  - otherwise the first config.<ext> (SearchExtensions order) in `home`, then in the working
//    directory ("./config.<ext>"); none found: no file, defaults and environment apply;
//  - a file that cannot be read or parsed is passed over: read_error says why, the store keeps
//    its previous file values (none for a fresh store) and nothing is watched;
//  - a file that was read is watched with `watch`, when given (`std::nullopt`: not watched).
// `home` is looked at only without `cfg_file`; the programs pass HomeDirectory().
std::expected<LoadedConfig, ConfigLoadFailure> LoadConfigFile(
    ConfigStore& store, const std::filesystem::path& cfg_file,
    const std::optional<std::filesystem::path>& home, std::optional<ConfigWatch> watch);

}  // namespace platform
