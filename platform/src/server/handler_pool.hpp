#pragma once
// The threads that run request handlers. Handlers may block (a remote call, a lock), so they do
// not run on the I/O threads. Threads start as work arrives, up to the limit; beyond it tasks
// wait in order in a queue, none is refused.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log.hpp"

namespace platform::http {

class HandlerPool {
 public:
  // A thread that cannot start is logged on `logger`.
  HandlerPool(std::size_t max_threads, log::Logger& logger);
  ~HandlerPool();  // Shutdown()
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Queues `task`; after Shutdown() the task is dropped.
  void Submit(std::function<void()> task);
  // Drops the tasks not started yet and waits for the running ones.
  void Shutdown();

 private:
  void Run();

  const std::size_t max_threads_;
  log::Logger& logger_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool stopping_ = false;
};

}  // namespace platform::http
