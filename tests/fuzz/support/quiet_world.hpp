#pragma once
// What a target that drives a whole part needs around it: a configuration store that sees no
// environment (the fuzzing machine's variables must not steer a run) and a logger that writes
// nowhere (millions of runs would fill the disk).
#include <optional>
#include <string>
#include <string_view>

#include "platform/config.hpp"
#include "platform/log.hpp"

namespace fuzz {

struct QuietWorld {
  QuietWorld() {
    config.SetEnvironment([](const std::string&) { return std::nullopt; });
    logger.SetWriter([](std::string_view) {});
  }
  platform::ConfigStore config;
  platform::log::Logger logger;
};

}  // namespace fuzz
