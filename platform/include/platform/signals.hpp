#pragma once
// Subscribes to SIGINT and SIGTERM (blocked in every thread started afterwards) and hands the first
// one that arrives to `on_signal`, on a task of its own.
#include <functional>

namespace platform {

void OnFirstSignal(std::function<void(int signal)> on_signal);

}  // namespace platform
