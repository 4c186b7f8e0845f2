// Live reload of the watched configuration file, through real inotify events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/config.hpp"
#include "platform/log.hpp"
#include "temp_dir.hpp"

namespace platform {
namespace {

using ::testing::HasSubstr;
using testing_core::TempDir;
using testing_core::WaitFor;

class ConfigWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.SetEnvironment([](const std::string&) { return std::nullopt; });
    store_.SetConfigFile(dir_.Write("config.yaml", "log:\n  json: false\nport: 1\n"));
    ASSERT_TRUE(store_.ReadInConfig().has_value());
  }

  // The watcher's callback writes the members declared after the store, which go first: it must
  // be over (StopWatching waits for it) before they do.
  void TearDown() override { store_.StopWatching(); }

  void StartWatching() {
    ConfigWatch watch;
    watch.on_change = [this] {
      // Runs on the watcher's thread and may read the store, as the programs do.
      const bool json = store_.GetBool("LOG.JSON");
      std::lock_guard lock(mutex_);
      seen_json_.push_back(json);
      ++changes_;
    };
    watch.report = [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      reports_.push_back(text);
    };
    auto watching = store_.WatchConfig(std::move(watch));
    ASSERT_TRUE(watching.has_value()) << watching.error().message;
  }

  int changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  TempDir dir_;
  ConfigStore store_;
  std::mutex mutex_;
  int changes_ = 0;
  std::vector<bool> seen_json_;
  std::vector<std::string> reports_;
  std::string logged_;
};

// The first save in place (a write into the file) or by rename (a new file moved over it); the
// second save is always a rename, which the watch sees after either.
struct FirstSave {
  std::string_view name;
  bool in_place;
};

class ConfigWatchSaveTest : public ConfigWatchTest,
                            public ::testing::WithParamInterface<FirstSave> {};

TEST_P(ConfigWatchSaveTest, EachSaveIsReadOnceAndTheCallbackSeesTheNewValues) {
  StartWatching();
  const std::string_view first = "log:\n  json: true\nport: 2\n";
  GetParam().in_place ? dir_.Write("config.yaml", first) : dir_.Replace("config.yaml", first);
  ASSERT_TRUE(WaitFor([&] { return changes() >= 1; }));
  EXPECT_EQ(store_.GetInt("port"), 2);
  // One save is one reload: once a marker version (one rename) has been read, exactly two
  // reloads have run. The watch survives a replaced inode: the second save is seen too.
  dir_.Replace("config.yaml", "log:\n  json: false\nport: 3\n");
  ASSERT_TRUE(WaitFor([&] { return store_.GetInt("port") == 3; }));
  ASSERT_TRUE(WaitFor([&] { return changes() >= 2; }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(seen_json_, (std::vector<bool>{true, false}));  // the callback sees the new values
  EXPECT_TRUE(reports_.empty());
}

INSTANTIATE_TEST_SUITE_P(Saves, ConfigWatchSaveTest,
                         ::testing::Values(FirstSave{"InPlaceWrite", true},
                                           FirstSave{"RenameReplace", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigWatchTest, BrokenVersionKeepsTheOldValuesReportsAndStillCallsBack) {
  StartWatching();
  dir_.Write("config.yaml", "log: [json: true\nport: 9\n");
  ASSERT_TRUE(WaitFor([&] { return changes() >= 1; }));
  EXPECT_EQ(store_.GetInt("port"), 1);
  EXPECT_FALSE(store_.GetBool("log.json"));
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_THAT(reports_[0], HasSubstr("config.yaml"));
  }
  // A repaired version applies again.
  dir_.Replace("config.yaml", "port: 5\n");
  ASSERT_TRUE(WaitFor([&] { return store_.GetInt("port") == 5; }));
}

// What goes wrong in the watcher is written to the watch's own logger: a version that cannot be
// read (when no report function is given) and a change callback that throws; the watch goes on.
TEST_F(ConfigWatchTest, FailuresGoToTheWatchesLogger) {
  log::Logger logger;
  logger.SetWriter([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    logged_ += line;
  });
  auto text = [&] {
    std::lock_guard lock(mutex_);
    return logged_;
  };
  std::atomic<int> calls{0};
  // The watcher uses the locals above: it ends before they go, whatever the test's way out.
  struct StopFirst {
    ConfigStore& store;
    ~StopFirst() { store.StopWatching(); }
  } stop_first{store_};
  ASSERT_TRUE(store_
                  .WatchConfig({.on_change =
                                    [&] {
                                      ++calls;
                                      throw std::runtime_error("the reload broke");
                                    },
                                .logger = &logger})
                  .has_value());
  dir_.Write("config.yaml", "log: [json: true\nport: 9\n");
  ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
  dir_.Replace("config.yaml", "port: 5\n");
  ASSERT_TRUE(WaitFor([&] { return calls == 2 && store_.GetInt("port") == 5; }));
  store_.StopWatching();
  EXPECT_THAT(text(), HasSubstr("the changed config file cannot be read"));
  EXPECT_THAT(text(), HasSubstr("config change callback failed: the reload broke"));
}

TEST_F(ConfigWatchTest, OtherFilesInTheFolderAreIgnoredAndStoppingEndsWatching) {
  // Without settling, every change that is seen is a reload of its own; the observer tells when
  // the watcher has read the other file's events and waits again with nothing to do.
  store_.SetSettleTime(std::chrono::milliseconds(0));
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  store_.SetWatchObserver([&](std::string_view name) {
    std::lock_guard lock(seen_mutex);
    seen.emplace_back(name);
  });
  const auto idle_after = [&](const std::string& name) {
    std::lock_guard lock(seen_mutex);
    const auto read = std::find(seen.begin(), seen.end(), name);
    return read != seen.end() && std::find(read, seen.end(), "") != seen.end();
  };
  StartWatching();
  dir_.Replace("other.yaml", "port: 7\n");
  ASSERT_TRUE(WaitFor([&] { return idle_after("other.yaml"); }));
  EXPECT_EQ(changes(), 0);
  dir_.Replace("config.yaml", "port: 8\n");
  ASSERT_TRUE(WaitFor([&] { return store_.GetInt("port") == 8; }));
  ASSERT_TRUE(WaitFor([&] { return changes() >= 1; }));
  EXPECT_EQ(changes(), 1);
  // Stopped: the next version is not read. A new watch then reads only what comes after it, so
  // a watcher that had not stopped would show in the count.
  store_.StopWatching();
  dir_.Replace("config.yaml", "port: 9\n");
  EXPECT_EQ(store_.GetInt("port"), 8);
  StartWatching();
  dir_.Replace("config.yaml", "port: 10\n");
  ASSERT_TRUE(WaitFor([&] { return store_.GetInt("port") == 10; }));
  ASSERT_TRUE(WaitFor([&] { return changes() >= 2; }));
  EXPECT_EQ(changes(), 2);
}

TEST_F(ConfigWatchTest, RepointedSymbolicLinkIsSeen) {
  // The layout of mounted configuration volumes: config.yaml -> data/config.yaml, where data
  // is itself a link that is swapped by rename to a new version folder.
  std::filesystem::create_directories(dir_.path() / "v1");
  std::filesystem::create_directories(dir_.path() / "v2");
  dir_.Write("v1/config.yaml", "port: 10\n");
  dir_.Write("v2/config.yaml", "port: 20\n");
  std::filesystem::create_directory_symlink("v1", dir_.path() / "data");
  std::filesystem::remove(dir_.path() / "config.yaml");
  std::filesystem::create_symlink("data/config.yaml", dir_.path() / "config.yaml");
  ASSERT_TRUE(store_.ReadInConfig().has_value());
  EXPECT_EQ(store_.GetInt("port"), 10);
  StartWatching();

  std::filesystem::create_directory_symlink("v2", dir_.path() / "data.new");
  std::filesystem::rename(dir_.path() / "data.new", dir_.path() / "data");
  ASSERT_TRUE(WaitFor([&] { return store_.GetInt("port") == 20; }));
}

TEST_F(ConfigWatchTest, ReadsDuringReloadsNeverSeeAHalfLoadedFile) {
  // Every version holds the same number in all three keys; a reader that ever sees two
  // different numbers saw a mix of versions.
  const auto version = [](int n) {
    const std::string v = std::to_string(n);
    return "a:\n  x: " + v + "\n  y: " + v + "\nb: " + v + "\n";
  };
  store_.SetConfigFile(dir_.Write("config.yaml", version(0)));
  ASSERT_TRUE(store_.ReadInConfig().has_value());
  StartWatching();

  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto all = store_.AllSettings();
        const auto x = all["a"]["x"], y = all["a"]["y"], b = all["b"];
        if (x != y || y != b) ++mixed;
        (void)store_.GetInt("a.x");
        ++reads;
      }
    });
  }
  constexpr int kVersions = 12;
  for (int n = 1; n <= kVersions; ++n) {
    if (n % 2 == 0) {
      dir_.Replace("config.yaml", version(n));
    } else {
      dir_.Write("config.yaml", version(n));
    }
    const bool seen = WaitFor([&] { return store_.GetInt("b") == n; });
    EXPECT_TRUE(seen) << "version " << n;
    if (!seen) break;
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(reads, 0);
}

TEST(ConfigWatch, NeedsAFileToWatch) {
  ConfigStore store;
  EXPECT_FALSE(store.WatchConfig({[] {}}).has_value());
  store.SetConfigFile("/nonexistent-folder-for-vvb-tests/config.yaml");
  EXPECT_FALSE(store.WatchConfig({[] {}}).has_value());
}

}  // namespace
}  // namespace platform
