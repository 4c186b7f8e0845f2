// The lifetime of a watching store and of its watcher thread: the store is never read by its
// watcher once it is gone. Run under AddressSanitizer, any read of a freed store fails the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/config.hpp"
#include "temp_dir.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_core::TempDir;
using testing_core::WaitFor;

std::unique_ptr<ConfigStore> StoreReading(const std::filesystem::path& file) {
  auto store = std::make_unique<ConfigStore>();
  store->SetEnvironment([](const std::string&) { return std::nullopt; });
  store->SetConfigFile(file);
  EXPECT_TRUE(store->ReadInConfig().has_value());
  return store;
}

// A store that has read "port: 1" from config.yaml in a folder of its own; each test watches it
// and ends it in its own way.
class ConfigLifetime : public ::testing::Test {
 protected:
  TempDir dir_;
  std::unique_ptr<ConfigStore> store_ = StoreReading(dir_.Write("config.yaml", "port: 1\n"));
  ConfigStore* const raw_ = store_.get();
};

TEST_F(ConfigLifetime, DestroyingWhileTheCallbackRunsWaitsForTheCallbackAndTheWatcher) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<long long> port_seen{0};
  ASSERT_TRUE(raw_->WatchConfig({[&] {
                    entered = true;
                    while (!release) std::this_thread::sleep_for(1ms);
                    // The store is being destroyed meanwhile; it is still whole for its callback.
                    port_seen = raw_->GetInt("port");
                  }})
                  .has_value());
  dir_.Write("config.yaml", "port: 2\n");
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));

  std::atomic<bool> destroyed{false};
  std::thread owner([&] {
    store_.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(destroyed) << "the store went while its callback was still running";
  release = true;
  owner.join();
  EXPECT_EQ(port_seen, 2);

  // Later changes reach nobody: the watcher ended with the store.
  dir_.Write("config.yaml", "port: 3\n");
  std::this_thread::sleep_for(300ms);
}

TEST_F(ConfigLifetime, DestroyingAfterTheCallbackRanEndsTheWatcher) {
  std::atomic<int> changes{0};
  ASSERT_TRUE(store_->WatchConfig({[&] { ++changes; }}).has_value());
  dir_.Write("config.yaml", "port: 2\n");
  ASSERT_TRUE(WaitFor([&] { return changes == 1; }));
  store_.reset();
  // A watcher left behind would wake for these and read the freed store.
  dir_.Write("config.yaml", "port: 3\n");
  dir_.Replace("config.yaml", "port: 4\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(changes, 1);
}

TEST_F(ConfigLifetime, StoppingFromTheCallbackEndsWatchingAndTheOwnerCanWatchAgain) {
  std::atomic<int> changes{0};
  std::atomic<bool> stop_returned{false};
  ASSERT_TRUE(raw_->WatchConfig({[&] {
                    ++changes;
                    raw_->StopWatching();  // neither waits for itself nor ends the callback
                    stop_returned = true;
                    (void)raw_->GetInt("port");
                  }})
                  .has_value());
  dir_.Write("config.yaml", "port: 2\n");
  ASSERT_TRUE(WaitFor([&] { return stop_returned.load(); }));
  EXPECT_EQ(raw_->GetInt("port"), 2);

  // No callback, no reload after the stop.
  dir_.Write("config.yaml", "port: 3\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(raw_->GetInt("port"), 2);

  // The owner's StopWatching finishes the stop (it joins); the store may then watch again.
  raw_->StopWatching();
  std::atomic<int> later{0};
  ASSERT_TRUE(raw_->WatchConfig({[&] { ++later; }}).has_value());
  dir_.Write("config.yaml", "port: 5\n");
  ASSERT_TRUE(WaitFor([&] { return later >= 1 && raw_->GetInt("port") == 5; }));
  store_.reset();
}

TEST_F(ConfigLifetime, StoppedFromTheCallbackThenDestroyedByTheOwner) {
  std::atomic<bool> entered{false};
  std::atomic<bool> stopped{false};
  ASSERT_TRUE(raw_->WatchConfig({[&] {
                    entered = true;
                    raw_->StopWatching();
                    std::this_thread::sleep_for(100ms);  // the owner destroys the store meanwhile
                    (void)raw_->GetInt("port");
                    stopped = true;
                  }})
                  .has_value());
  dir_.Write("config.yaml", "port: 2\n");
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  store_.reset();  // waits for the callback, which is still running or has ended
  EXPECT_TRUE(stopped);
  dir_.Write("config.yaml", "port: 3\n");
  std::this_thread::sleep_for(300ms);
}

TEST_F(ConfigLifetime, WatchingCannotRestartFromTheCallback) {
  std::atomic<int> refused{0};
  ASSERT_TRUE(raw_->WatchConfig({[&] {
                    if (!raw_->WatchConfig({[] {}}).has_value()) ++refused;
                  }})
                  .has_value());
  dir_.Write("config.yaml", "port: 2\n");
  ASSERT_TRUE(WaitFor([&] { return refused == 1; }));
  // The watch in place goes on.
  dir_.Write("config.yaml", "port: 3\n");
  ASSERT_TRUE(WaitFor([&] { return refused == 2; }));
  store_.reset();
}

// The fault this guards against: a store destroyed from its own change callback detached its
// watcher, which then read the freed store. Such a destruction is refused: the process ends with
// a message naming the mistake, before anything is freed.
TEST(ConfigLifetimeDeathTest, DestroyingFromTheOwnChangeCallbackIsRefused) {
  TempDir dir;
  const auto file = dir.Write("config.yaml", "port: 1\n");
  EXPECT_DEATH(
      {
        ConfigStore* store = StoreReading(file).release();
        std::atomic<bool> called{false};
        (void)store->WatchConfig({[&] {
          called = true;
          delete store;
        }});
        dir.Write("config.yaml", "port: 2\n");
        WaitFor([&] { return called.load(); });
        std::this_thread::sleep_for(500ms);  // time for a watcher left behind to read the store
        std::fputs("the store's destruction from its callback was not refused\n", stderr);
        std::exit(0);
      },
      "ConfigStore destroyed from its own change callback");
}

}  // namespace
}  // namespace platform
