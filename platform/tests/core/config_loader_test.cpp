// The configuration-file rules both programs load by: which file, read or passed over, watched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/config.hpp"
#include "temp_dir.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_core::TempDir;
using testing_core::WaitFor;

// `port` in the format the file's extension names.
std::string PortText(const std::filesystem::path& file, int port) {
  // Extensions other than .json and .toml get the YAML form, so the .ini and .hcl files hold
  // well-formed YAML and are turned down for their extension alone.
  const std::string ext = file.extension().string();
  if (ext == ".json") return "{\"port\": " + std::to_string(port) + "}";
  if (ext == ".toml") return "port = " + std::to_string(port) + "\n";
  return "port: " + std::to_string(port) + "\n";
}

// The working directory of the process, changed for one test and put back.
class WorkingDirectory {
 public:
  // The initialiser runs before the body, so previous_ holds the directory from before the change.
  // If the change throws, the destructor does not run and nothing needs putting back.
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// One row of the table: the files laid out under a temporary root, what LoadConfigFile is given,
// and what it must return and leave in the store. The defaults describe a load that finds nothing,
// so a row needs to name only what differs.
struct LoaderCase {
  const char* name;
  // Files under the test's root: "home/…" or "work/…" (the working directory); a name that
  // ends in '/' is a folder; the text "BROKEN" writes a file that does not parse, any other
  // text is replaced by port 1 in the file's format.
  std::vector<std::pair<std::string, std::string>> files;
  std::string cfg_file;  // relative to the root; "" for none
  bool has_home = true;
  bool watch = true;  // whether the load asks for a watch
  // Expected:
  std::optional<ConfigLoadFailure> failure;
  std::string file;  // "" for none; "./…" as found in the working directory, else from the root
  // A file that was found but could not be read is no failure: the load succeeds, names the file
  // and carries the error.
  bool read_error = false;
  int port = 7;  // the default when no file was read
  // Also false for a file that could not be read, even when a watch was asked for.
  bool watched = false;
};

// With a named file there is no search, so its absence is a failure even if the home has a config.
// Without one the home is searched before the working directory and the first hit decides, whether
// or not it can be read. Designated initialisers must follow the order of the fields.
const LoaderCase kLoaderCases[] = {
    {.name = "named file is read and watched",
     .files = {{"etc/gateway.yaml", "x"}, {"home/config.yaml", "x"}},
     .cfg_file = "etc/gateway.yaml",
     .file = "etc/gateway.yaml",
     .port = 1,
     .watched = true},
    {.name = "named file needs no home",
     .files = {{"etc/gateway.json", "x"}},
     .cfg_file = "etc/gateway.json",
     .has_home = false,
     .file = "etc/gateway.json",
     .port = 1,
     .watched = true},
    {.name = "named file is not watched unless asked",
     .files = {{"etc/gateway.toml", "x"}},
     .cfg_file = "etc/gateway.toml",
     .watch = false,
     .file = "etc/gateway.toml",
     .port = 1},
    {.name = "named file missing, though the home has one",
     .files = {{"home/config.yaml", "x"}},
     .cfg_file = "etc/missing.yaml",
     .failure = ConfigLoadFailure::kNamedFileMissing},
    {.name = "named file is a folder",
     .files = {{"etc/gateway.yaml/", ""}},
     .cfg_file = "etc/gateway.yaml",
     .failure = ConfigLoadFailure::kNamedFileMissing},
    {.name = "named file that does not parse is passed over",
     .files = {{"etc/gateway.yaml", "BROKEN"}},
     .cfg_file = "etc/gateway.yaml",
     .file = "etc/gateway.yaml",
     .read_error = true},
    {.name = "named file of an unread format is passed over",
     .files = {{"etc/gateway.ini", "x"}},
     .cfg_file = "etc/gateway.ini",
     .file = "etc/gateway.ini",
     .read_error = true},
    {.name = "no name and no home, though the working directory has one",
     .files = {{"work/config.yaml", "x"}},
     .has_home = false,
     .failure = ConfigLoadFailure::kNoHomeDirectory},
    {.name = "home before the working directory",
     .files = {{"home/config.yaml", "x"}, {"work/config.json", "x"}},
     .file = "home/config.yaml",
     .port = 1,
     .watched = true},
    {.name = "the working directory when the home has none",
     .files = {{"work/config.toml", "x"}},
     .file = "./config.toml",
     .port = 1,
     .watched = true},
    {.name = "extensions in order within a folder",
     .files = {{"home/config.yml", "x"}, {"home/config.json", "x"}},
     .file = "home/config.json",
     .port = 1,
     .watched = true},
    {.name = "a folder named like the file is passed over",
     .files = {{"home/config.json/", ""}, {"home/config.yaml", "x"}},
     .file = "home/config.yaml",
     .port = 1,
     .watched = true},
    {.name = "nothing found: defaults apply",
     .files = {{"home/other.yaml", "x"}, {"work/settings.json", "x"}},
     .file = ""},
    {.name = "the first found does not parse: passed over, the next is not tried",
     .files = {{"home/config.yaml", "BROKEN"}, {"work/config.yaml", "x"}},
     .file = "home/config.yaml",
     .read_error = true},
    {.name = "the first found is of an unread format",
     .files = {{"home/config.hcl", "x"}, {"work/config.yaml", "x"}},
     .file = "home/config.hcl",
     .read_error = true},
};

class LoadConfigFileTest : public ::testing::TestWithParam<LoaderCase> {};

// Builds the row's files, loads, compares the outcome, then rewrites the file that was found to
// see whether the store follows it. An expected failure ends the test early, since there is no
// result to inspect.
TEST_P(LoadConfigFileTest, FollowsTheRules) {
  const LoaderCase& c = GetParam();
  TempDir root;
  std::filesystem::create_directories(root.path() / "home");
  std::filesystem::create_directories(root.path() / "work");
  for (const auto& [name, text] : c.files) {
    const auto path = root.path() / name;
    if (name.ends_with('/')) {
      std::filesystem::create_directories(path);
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    root.Write(name, text == "BROKEN" ? "port: [1\n" : PortText(path, 1));
  }
  // Declared after root, so it is destroyed first and the process has left the folder before the
  // TempDir ends.
  WorkingDirectory in_work(root.path() / "work");

  ConfigStore store;
  // Hides the real environment, where a PORT variable would override the file.
  store.SetEnvironment([](const std::string&) { return std::nullopt; });
  // 7 differs from the 1 and 2 that the files hold, so the value read shows its source.
  store.SetDefault("port", json::Json(7));
  std::atomic<int> changes{0};
  std::optional<ConfigWatch> watch;
  if (c.watch) watch = ConfigWatch{[&] { ++changes; }, [](const std::string&) {}};
  // Joining an empty name would give the root folder itself, so "no file named" is passed as an
  // empty path.
  const auto cfg_file = c.cfg_file.empty() ? std::filesystem::path() : root.path() / c.cfg_file;
  const auto home = c.has_home ? std::optional(root.path() / "home") : std::nullopt;

  const auto loaded = LoadConfigFile(store, cfg_file, home, std::move(watch));

  if (c.failure) {
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), *c.failure);
    EXPECT_EQ(store.GetInt("port"), 7);
    return;
  }
  ASSERT_TRUE(loaded.has_value());
  if (c.file.empty()) {
    EXPECT_FALSE(loaded->file.has_value());
  } else {
    ASSERT_TRUE(loaded->file.has_value());
    // Compared as spelled: a file from the working directory comes back relative, such as
    // ./config.toml, and not joined to the folder's path.
    EXPECT_EQ(*loaded->file,
              c.file.starts_with("./") ? std::filesystem::path(c.file) : root.path() / c.file);
  }
  EXPECT_EQ(loaded->read_error.has_value(), c.read_error);
  if (loaded->read_error) {
    EXPECT_THAT(loaded->read_error->message, ::testing::HasSubstr(loaded->file->string()));
  }
  EXPECT_EQ(loaded->read(), loaded->file && !c.read_error);
  EXPECT_FALSE(loaded->watch_error.has_value());
  EXPECT_EQ(store.GetInt("port"), c.port);

  // A new version of the file is followed only when the file is watched.
  if (loaded->file) {
    const auto path =
        c.file.starts_with("./") ? root.path() / "work" / c.file : root.path() / c.file;
    // Truncating and writing can show up as two changes, so the wait below asks for at least one
    // change and the final value 2. A file that failed to parse becomes valid here, yet must stay
    // without effect because it is not watched.
    std::ofstream(path, std::ios::trunc) << PortText(path, 2);
  }
  if (c.watched) {
    EXPECT_TRUE(WaitFor([&] { return changes >= 1 && store.GetInt("port") == 2; }));
  } else {
    // An unwanted reload cannot be waited for, so the test allows 250 ms for one to show.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(store.GetInt("port"), c.port);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadConfigFileTest, ::testing::ValuesIn(kLoaderCases),
                         [](const ::testing::TestParamInfo<LoaderCase>& info) {
                           // GoogleTest wants these names unique and made of letters, digits and
                           // underscores. A run of other characters becomes one underscore:
                           // "nothing found: defaults apply" turns into
                           // nothing_found_defaults_apply.
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             // isalnum is undefined for negative values other than EOF, which a
                             // plain char can hold.
                             if (std::isalnum(static_cast<unsigned char>(*p))) {
                               name += *p;
                             } else if (!name.empty() && name.back() != '_') {
                               name += '_';
                             }
                           }
                           return name;
                         });

// HOME for one test, put back afterwards; nullptr unsets it.
class HomeVariable {
 public:
  explicit HomeVariable(const char* value) {
    // Copied into a string at once, because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("HOME")) previous_ = old;
    if (value != nullptr) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeVariable() {
    if (previous_) {
      ::setenv("HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  HomeVariable(const HomeVariable&) = delete;
  HomeVariable& operator=(const HomeVariable&) = delete;

 private:
  // nullopt when HOME was unset, which the destructor restores by unsetting it; a HOME set to
  // empty text comes back as empty.
  std::optional<std::string> previous_;
};

TEST(HomeDirectoryTest, HomeVariableElseTheUserDatabase) {
  const passwd* user = ::getpwuid(::getuid());
  // Worked out without HomeDirectory, to compare with it; nullopt when the user has no entry, and
  // then HomeDirectory must return nullopt as well.
  const std::optional<std::filesystem::path> from_database =
      user != nullptr && user->pw_dir != nullptr
          ? std::optional<std::filesystem::path>(user->pw_dir)
          : std::nullopt;
  {
    HomeVariable home("/srv/some-home");
    EXPECT_EQ(HomeDirectory(), std::filesystem::path("/srv/some-home"));
  }
  {
    HomeVariable home("");  // set but empty counts as unset
    EXPECT_EQ(HomeDirectory(), from_database);
  }
  {
    HomeVariable home(nullptr);
    EXPECT_EQ(HomeDirectory(), from_database);
  }
}

}  // namespace
}  // namespace platform
