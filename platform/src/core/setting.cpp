/*
 * Hands the built-in default of a setting to a ConfigStore under the setting's key, as JSON
 * converted according to the type the variant holds. A setting holding std::monostate registers
 * nothing.
 */
#include "platform/setting.hpp"

#include <string>

namespace platform {

void Setting::RegisterDefault(ConfigStore& store) const {
  std::visit(
      [&](const auto& value) {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string_view>) {
          store.SetDefault(key_, json::Json(std::string(value)));
        } else if constexpr (!std::is_same_v<Value, std::monostate>) {
          store.SetDefault(key_, json::Json(value));
        }
      },
      default_);
}

void RegisterDefaults(ConfigStore& store, std::span<const Setting* const> settings) {
  for (const Setting* setting : settings) setting->RegisterDefault(store);
}

}  // namespace platform
