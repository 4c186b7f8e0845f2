#pragma once
// The configuration store: one per process (Global()), tests make their own.
// A key's value comes from the first source that has one:
//   a value set while running (Set) > environment variable > configuration file > default.
// Keys match without regard to case; "SCIM.PORT" is member PORT of section SCIM in the file.
// The environment variable for a key is the key in upper case, dots included, no prefix; it counts
// only when set and non-empty.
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

// Lenient conversions the programs rely on: "true"/"false"/"1"/"0"/"t"/"f" in any case; anything
// else reads as false. Integers: optional sign and decimal digits; anything else reads as 0.
bool TextToBool(std::string_view text);
long long TextToInt(std::string_view text);

// True when `filename` can be examined and is not a directory.
bool FileExists(const std::filesystem::path& filename);

class ConfigStore {
 public:
  using Json = json::Json;
  using ChangeCallback = std::function<void()>;
  using ReportFunction = std::function<void(const std::string&)>;

  ConfigStore();
  ~ConfigStore();  // stops the watcher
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
  // Watches the file that was read (its folder too, so rename-replacing editors are seen).
  // On each change: re-read; a version that does not parse keeps the old values and is reported
  // through `report` (default: an error entry of the global logger); then `on_change` runs on
  // the watcher's thread. Neither this nor SetConfigFile may be called from `on_change`.
  Result<> WatchConfig(ChangeCallback on_change, ReportFunction report = nullptr);
  void StopWatching();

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
  void WatchLoop(std::filesystem::path file, std::filesystem::path target, ChangeCallback on_change,
                 ReportFunction report);

  // Readers share mutex_; writers first take writer_gate_, which also holds off new readers, so
  // a steady stream of reads cannot starve a reload (the library's lock prefers readers).
  mutable std::shared_mutex mutex_;
  mutable std::mutex writer_gate_;
  std::map<std::string, Json> defaults_;   // lower-case dotted key
  std::map<std::string, Json> overrides_;  // lower-case dotted key
  Json file_values_ = Json::object();      // nested, as read
  std::filesystem::path file_;
  std::function<std::optional<std::string>(const std::string&)> getenv_;
  int inotify_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace platform
