#pragma once
// The configuration of a test: the program's defaults and what the test sets, never the test
// process's environment.
#include <optional>
#include <string>

#include "platform/config.hpp"
#include "settings/settings.hpp"

namespace connector_test {

inline void UseDefaultsOnly(platform::ConfigStore& config) {
  config.SetEnvironment([](const std::string&) { return std::optional<std::string>(); });
  connector::settings::RegisterDefaults(config);  // as the program does at start
}

}  // namespace connector_test
