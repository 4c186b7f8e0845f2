#include <charconv>
#include <string>

#include "platform/config.hpp"
#include "platform/http_server.hpp"

namespace platform::http {
namespace {

struct Range {
  std::uint64_t low;
  std::uint64_t high;
};

constexpr Range kSecondsRange{1, 86'400};  // one second to one day
constexpr Range kConnectionsRange{1, 1'000'000};
constexpr Range kBodyBytesRange{1, std::uint64_t{1} << 32};  // 4 GiB
constexpr Range kHandlerThreadsRange{1, 4'096};

// The setting's value as a whole number within `range`; anything else (a sign, a fraction, text,
// a section) is refused with a message that names the key.
Result<std::uint64_t> ReadWholeNumber(const ConfigStore& store, std::string_view key,
                                      Range range) {
  const std::string text = store.GetString(key);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value < range.low || value > range.high) {
    return Fail(std::string(key) + " is malformed: \"" + text +
                "\" is not a whole number from " + std::to_string(range.low) + " to " +
                std::to_string(range.high));
  }
  return value;
}

}  // namespace

void RegisterServerSettingDefaults(ConfigStore& store) {
  const ServerOptions defaults;
  store.SetDefault(kHttpHeaderTimeoutSetting, json::Json(defaults.header_timeout.count()));
  store.SetDefault(kHttpBodyTimeoutSetting, json::Json(defaults.body_timeout.count()));
  store.SetDefault(kHttpIdleTimeoutSetting, json::Json(defaults.idle_timeout.count()));
  store.SetDefault(kHttpMaxConnectionsSetting, json::Json(defaults.max_connections));
  store.SetDefault(kHttpMaxBodyBytesSetting, json::Json(defaults.max_body_bytes));
  store.SetDefault(kHttpHandlerThreadsSetting, json::Json(defaults.handler_threads));
  store.SetDefault(kStopTimeoutSetting, json::Json(defaults.stop_timeout.count()));
}

Result<ServerOptions> ServerOptionsFromSettings(const ConfigStore& store) {
  ServerOptions options;
  const auto seconds = [&store](std::string_view key) -> Result<std::chrono::seconds> {
    auto value = ReadWholeNumber(store, key, kSecondsRange);
    if (!value) return std::unexpected(value.error());
    return std::chrono::seconds(static_cast<long long>(*value));
  };
  auto header = seconds(kHttpHeaderTimeoutSetting);
  if (!header) return std::unexpected(header.error());
  auto body = seconds(kHttpBodyTimeoutSetting);
  if (!body) return std::unexpected(body.error());
  auto idle = seconds(kHttpIdleTimeoutSetting);
  if (!idle) return std::unexpected(idle.error());
  auto connections = ReadWholeNumber(store, kHttpMaxConnectionsSetting, kConnectionsRange);
  if (!connections) return std::unexpected(connections.error());
  auto body_bytes = ReadWholeNumber(store, kHttpMaxBodyBytesSetting, kBodyBytesRange);
  if (!body_bytes) return std::unexpected(body_bytes.error());
  auto handlers = ReadWholeNumber(store, kHttpHandlerThreadsSetting, kHandlerThreadsRange);
  if (!handlers) return std::unexpected(handlers.error());
  auto stop = seconds(kStopTimeoutSetting);
  if (!stop) return std::unexpected(stop.error());
  options.stop_timeout = *stop;
  options.header_timeout = *header;
  options.body_timeout = *body;
  options.idle_timeout = *idle;
  options.max_connections = static_cast<std::size_t>(*connections);
  options.max_body_bytes = *body_bytes;
  options.handler_threads = static_cast<std::size_t>(*handlers);
  return options;
}

}  // namespace platform::http
