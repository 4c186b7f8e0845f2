#pragma once
// A fresh folder under the system's temporary folder, removed with the value. Test binaries run in
// parallel, so every value gets a folder of its own. Header-only: tests of every layer use it,
// the platform's own included.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(const std::string& name = "vvb-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a folder " << pattern;
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Writes in place: the file keeps its inode (truncate, write, close).
  std::filesystem::path Write(std::string_view name, std::string_view text) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
  }

  // Saves the way many editors do: a new file renamed over the old one.
  std::filesystem::path Replace(std::string_view name, std::string_view text) const {
    const auto file = path_ / name;
    const auto temporary = path_ / (std::string(name) + ".swp");
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(temporary, file);
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
