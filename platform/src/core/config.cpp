#include "platform/config.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "config_files.hpp"
#include "platform/log.hpp"
#include "platform/strings.hpp"

namespace platform {
namespace {

using json::Json;

std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  for (std::size_t dot; (dot = key.find('.')) != key.npos; key.remove_prefix(dot + 1)) {
    parts.emplace_back(key.substr(0, dot));
  }
  parts.emplace_back(key);
  return parts;
}

// Puts `value` at the dotted `key` of `root`, turning what stands in the way into sections.
void PutPath(Json& root, std::string_view key, Json value) {
  Json* slot = &root;
  for (const std::string& part : SplitKey(key)) {
    if (!slot->is_object()) *slot = Json::object();
    slot = &(*slot)[part];
  }
  *slot = std::move(value);
}

void CollectLeafKeys(const Json& node, const std::string& prefix, std::set<std::string>& keys) {
  if (!node.is_object() || (node.empty() && !prefix.empty())) {
    if (!prefix.empty() && !node.is_null()) keys.insert(prefix);
    return;
  }
  for (const auto& [name, value] : node.items()) {
    std::string key = prefix;
    if (!key.empty()) key += '.';
    key += name;
    CollectLeafKeys(value, key, keys);
  }
}

std::string NumberText(const Json& value) {
  if (value.is_number_integer()) return value.dump();
  const double number = value.get<double>();
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, written.ptr);
}

std::optional<std::string> DefaultGetenv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A reader passes the writers' gate before sharing the lock, so it queues behind a waiting writer.
class ReadLock {
 public:
  ReadLock(std::mutex& gate, std::shared_mutex& mutex) {
    std::lock_guard pass(gate);
    lock_ = std::shared_lock(mutex);
  }

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

class WriteLock {
 public:
  WriteLock(std::mutex& gate, std::shared_mutex& mutex) : gate_(gate), lock_(mutex) {}

 private:
  std::lock_guard<std::mutex> gate_;
  std::unique_lock<std::shared_mutex> lock_;
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool TextToBool(std::string_view text) {
  text = Trim(text);
  return EqualsIgnoreCase(text, "true") || EqualsIgnoreCase(text, "t") || text == "1";
}

long long TextToInt(std::string_view text) {
  text = Trim(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return 0;
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

bool FileExists(const std::filesystem::path& filename) {
  std::error_code error;
  const auto status = std::filesystem::status(filename, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

ConfigStore::ConfigStore() : getenv_(DefaultGetenv) {}

ConfigStore::~ConfigStore() {
  if (watcher_.joinable() && watcher_.get_id() == std::this_thread::get_id()) {
    // The thread would return from the callback into a freed store, and cannot wait for itself.
    std::fputs(
        "platform::ConfigStore destroyed from its own change callback: stop watching or destroy "
        "the store from another thread\n",
        stderr);
    std::fflush(stderr);
    std::abort();
  }
  StopWatching();
}

ConfigStore& ConfigStore::Global() {
  // Never destroyed, so the watcher and request tasks may still read it while the process exits.
  static ConfigStore* const kStore = new ConfigStore();
  return *kStore;
}

void ConfigStore::SetDefault(std::string_view key, Json value) {
  WriteLock lock(writer_gate_, mutex_);
  defaults_[ToLower(key)] = std::move(value);
}

void ConfigStore::Set(std::string_view key, Json value) {
  WriteLock lock(writer_gate_, mutex_);
  overrides_[ToLower(key)] = std::move(value);
}

void ConfigStore::SetEnvironment(
    std::function<std::optional<std::string>(const std::string&)> getenv_fn) {
  WriteLock lock(writer_gate_, mutex_);
  getenv_ = getenv_fn ? std::move(getenv_fn) : DefaultGetenv;
}

const std::vector<std::string>& ConfigStore::SearchExtensions() {
  static const std::vector<std::string> kExtensions = {"json",       "toml",  "yaml", "yml",
                                                       "properties", "props", "prop", "hcl"};
  return kExtensions;
}

std::optional<std::filesystem::path> ConfigStore::FindConfigFile(
    const std::vector<std::filesystem::path>& dirs) {
  for (const auto& dir : dirs) {
    for (const auto& extension : SearchExtensions()) {
      auto candidate = dir / ("config." + extension);
      if (FileExists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

void ConfigStore::SetConfigFile(std::filesystem::path path) {
  WriteLock lock(writer_gate_, mutex_);
  file_ = std::move(path);
}

Result<> ConfigStore::ReadInConfig() {
  std::filesystem::path file;
  {
    ReadLock lock(writer_gate_, mutex_);
    file = file_;
  }
  if (file.empty()) return Fail("no config file given");
  // Parse outside the lock; readers then see the old values or the new ones, never a mix.
  auto values = config_files::Load(file);
  if (!values) return std::unexpected(values.error());
  WriteLock lock(writer_gate_, mutex_);
  file_values_ = std::move(*values);
  return {};
}

// Caller holds mutex_ (shared is enough). `key` is lower case.
std::optional<Json> ConfigStore::Lookup(std::string_view key) const {
  const std::string name(key);
  if (auto it = overrides_.find(name); it != overrides_.end() && !it->second.is_null()) {
    return it->second;
  }
  if (auto value = getenv_(ToUpper(key)); value && !value->empty()) return Json(std::move(*value));
  const Json* node = &file_values_;
  for (const std::string& part : SplitKey(key)) {
    if (!node->is_object()) {
      node = nullptr;
      break;
    }
    auto it = node->find(part);
    node = it != node->end() ? &*it : nullptr;
    if (node == nullptr) break;
  }
  if (node != nullptr && !node->is_null()) return *node;
  if (auto it = defaults_.find(name); it != defaults_.end() && !it->second.is_null()) {
    return it->second;
  }
  return std::nullopt;
}

bool ConfigStore::IsSet(std::string_view key) const {
  ReadLock lock(writer_gate_, mutex_);
  return Lookup(ToLower(key)).has_value();
}

std::string ConfigStore::GetString(std::string_view key) const {
  std::optional<Json> value;
  {
    ReadLock lock(writer_gate_, mutex_);
    value = Lookup(ToLower(key));
  }
  if (!value) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_number()) return NumberText(*value);
  return "";  // a section or a list has no text form
}

bool ConfigStore::GetBool(std::string_view key) const {
  std::optional<Json> value;
  {
    ReadLock lock(writer_gate_, mutex_);
    value = Lookup(ToLower(key));
  }
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) return TextToBool(value->get_ref<const std::string&>());
  if (value->is_number()) return value->get<double>() != 0;
  return false;
}

long long ConfigStore::GetInt(std::string_view key) const {
  std::optional<Json> value;
  {
    ReadLock lock(writer_gate_, mutex_);
    value = Lookup(ToLower(key));
  }
  if (!value) return 0;
  if (value->is_number_integer()) return value->get<long long>();
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // Out of range (or not a number) reads as 0, like any text that is not an integer.
    return number > -0x1p63 && number < 0x1p63 ? static_cast<long long>(number) : 0;
  }
  if (value->is_string()) return TextToInt(value->get_ref<const std::string&>());
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  return 0;
}

Json ConfigStore::AllSettings() const {
  ReadLock lock(writer_gate_, mutex_);
  std::set<std::string> keys;
  for (const auto& [key, value] : defaults_) keys.insert(key);
  for (const auto& [key, value] : overrides_) keys.insert(key);
  CollectLeafKeys(file_values_, "", keys);
  Json all = Json::object();
  for (const std::string& key : keys) {
    if (auto value = Lookup(key)) PutPath(all, key, std::move(*value));
  }
  return all;
}

Result<> ConfigStore::WatchConfig(ConfigWatch watch) {
  if (watcher_.joinable() && watcher_.get_id() == std::this_thread::get_id()) {
    return Fail("watching cannot be restarted from the change callback");
  }
  StopWatching();
  std::filesystem::path file;
  {
    ReadLock lock(writer_gate_, mutex_);
    file = file_;
  }
  if (file.empty()) return Fail("no config file to watch");
  std::error_code error;
  const auto dir = std::filesystem::absolute(file, error).parent_path();
  if (error) return Fail("watch " + file.string() + ": " + error.message());

  // The folder is watched, not the file: editors that save by writing a new file and renaming
  // it over the old one replace the file's inode, and a watch on it would go quiet.
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return Fail(std::string("watch config file: ") + std::strerror(errno));
  if (::inotify_add_watch(inotify_fd_, dir.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR) < 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    const std::string reason = std::strerror(errno);
    CloseFd(inotify_fd_);
    return Fail("watch " + dir.string() + ": " + reason);
  }
  // A file that is a symbolic link changes when the link is re-pointed, which shows as an
  // event on another name in the folder; the resolved target tells. Taken now, before any
  // event can be queued unseen.
  auto target = std::filesystem::canonical(file, error);
  try {
    watcher_ =
        std::thread(&ConfigStore::WatchLoop, this, file, std::move(target), std::move(watch));
  } catch (const std::system_error& failure) {
    StopWatching();
    return Fail(std::string("watch config file: ") + failure.what());
  }
  return {};
}

void ConfigStore::StopWatching() {
  if (watcher_.joinable()) {
    if (!stop_requested_.exchange(true)) {
      const char byte = 0;
      [[maybe_unused]] auto ignored = ::write(stop_pipe_[1], &byte, 1);
    }
    // From the change callback itself the loop ends once the callback returns; joining here
    // would wait for ourselves. The owner's next StopWatching, WatchConfig or the destructor
    // joins the thread and closes its descriptors.
    if (watcher_.get_id() == std::this_thread::get_id()) return;
    watcher_.join();
  }
  CloseFd(inotify_fd_);
  CloseFd(stop_pipe_[0]);
  CloseFd(stop_pipe_[1]);
  stop_requested_ = false;
}

void ConfigStore::WatchLoop(std::filesystem::path file, std::filesystem::path target,
                            ConfigWatch watch) {
  std::error_code error;
  const std::string name = file.filename().string();
  const std::unique_ptr<log::Logger> own_logger =
      watch.logger == nullptr ? log::NewStandardErrorLogger() : nullptr;
  log::Logger& logger = watch.logger != nullptr ? *watch.logger : *own_logger;

  const auto reload = [&] {
    if (stop_requested_) return;
    if (auto read = ReadInConfig(); !read) {
      const std::string text =
          "the changed config file cannot be read, keeping the previous values: " +
          read.error().message;
      if (watch.report) {
        watch.report(text);
      } else {
        logger.Error(text);
      }
    }
    target = std::filesystem::canonical(file, error);
    if (stop_requested_) return;  // stopped during the read: no callback any more
    try {
      if (watch.on_change) watch.on_change();
    } catch (const std::exception& failure) {
      logger.Error(std::string("config change callback failed: ") + failure.what());
    } catch (...) {
      logger.Error("config change callback failed");
    }
  };

  alignas(inotify_event) char buffer[16 * 1024];
  bool pending = false;
  while (!stop_requested_) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (!pending && watch_observer_) watch_observer_("");
    const int ready = ::poll(fds, 2, pending ? static_cast<int>(settle_.count()) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (ready == 0) {  // quiet again: the save is complete
      pending = false;
      reload();
      continue;
    }
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    const ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
    if (length <= 0) continue;  // EAGAIN or EINTR
    bool folder_gone = false;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      if ((event->mask & IN_Q_OVERFLOW) != 0) pending = true;  // events were lost: re-read
      if ((event->mask & IN_IGNORED) != 0) folder_gone = true;
      if (event->len > 0 && watch_observer_) watch_observer_(event->name);
      if (event->len > 0 && name == event->name) pending = true;
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (!pending) {
      std::error_code now_error;
      const auto now = std::filesystem::canonical(file, now_error);
      if (!now_error && now != target) pending = true;
    }
    if (folder_gone) {  // the folder was deleted; nothing more will be seen
      if (pending) reload();
      return;
    }
  }
}

}  // namespace platform
