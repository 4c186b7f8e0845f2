#pragma once
// Reads one line from the terminal on `fd` with echo off (restored afterwards, also on error).
// Fails when `fd` is not a terminal. The line end is not part of the result.
#include <string>

#include "platform/error.hpp"

namespace platform {

Result<std::string> ReadPassword(int fd = 0);

// Puts the echo back that a prompt in progress switched off: for a process that ends without
// running its exit handlers (_Exit). Does nothing when no prompt runs.
void RestoreTerminal();

}  // namespace platform
