#include "handler_pool.hpp"

#include <string>
#include <system_error>
#include <utility>

namespace platform::http {

HandlerPool::HandlerPool(std::size_t max_threads, log::Logger& logger)
    : max_threads_(max_threads == 0 ? 1 : max_threads), logger_(logger) {}

HandlerPool::~HandlerPool() { Shutdown(); }

void HandlerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // `task` is destroyed outside the lock: it may own a connection
  }
  queue_.push_back(std::move(task));
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { Run(); });
      return;
    } catch (const std::system_error& e) {
      // The queued task waits for a thread that is running already; with none, it waits for
      // the next Submit that can start one.
      lock.unlock();
      logger_.Error(std::string("http: cannot start a handler thread: ") + e.what());
      return;
    }
  }
  work_.notify_one();
}

void HandlerPool::Shutdown() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  work_.notify_all();
  dropped.clear();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // a handler that destroys its own server
    } else {
      thread.join();
    }
  }
}

void HandlerPool::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {  // handlers' own exceptions are answered before this; nothing may end a thread
    }
    task = nullptr;  // let go of the connection before waiting again
    lock.lock();
  }
}

}  // namespace platform::http
