#pragma once
// A configuration key declared together with its default, so that one declaration names the key,
// says what it holds and gives the value it has when neither the environment nor the file sets it.
// A Setting stands wherever the store takes a key.
#include <span>
#include <string_view>
#include <variant>

#include "platform/config.hpp"

namespace platform {

class Setting {
 public:
  // A key with no default: the store has no value for it until the environment or file sets one.
  explicit constexpr Setting(std::string_view key) : key_(key) {}
  constexpr Setting(std::string_view key, const char* text)
      : key_(key), default_(std::string_view(text)) {}
  constexpr Setting(std::string_view key, std::string_view text) : key_(key), default_(text) {}
  constexpr Setting(std::string_view key, bool flag) : key_(key), default_(flag) {}
  constexpr Setting(std::string_view key, int number)
      : key_(key), default_(static_cast<long long>(number)) {}
  constexpr Setting(std::string_view key, long long number) : key_(key), default_(number) {}

  constexpr std::string_view key() const { return key_; }
  constexpr operator std::string_view() const { return key_; }  // NOLINT: a Setting is its key

  // Registers the default in `store`; a key with no default registers nothing.
  void RegisterDefault(ConfigStore& store) const;

 private:
  std::string_view key_;
  std::variant<std::monostate, std::string_view, bool, long long> default_;
};

// Registers the default of every setting in `settings`.
void RegisterDefaults(ConfigStore& store, std::span<const Setting* const> settings);

}  // namespace platform
