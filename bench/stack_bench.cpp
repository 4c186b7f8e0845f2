#include "stack_bench.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

namespace bench {
namespace {

// "10,100": whole numbers above zero, or none.
std::optional<std::vector<int>> SizeList(const std::string& text) {
  std::vector<int> sizes;
  std::istringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    std::size_t used = 0;
    int size = 0;
    try {
      size = std::stoi(item, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (used != item.size() || size <= 0) return std::nullopt;
    sizes.push_back(size);
  }
  if (sizes.empty()) return std::nullopt;
  return sizes;
}

std::optional<std::vector<int>> ParseSizes(int argc, char** argv, std::string_view program,
                                           const std::vector<int>& defaults) {
  std::vector<int> sizes = defaults;
  bool usable = argc % 2 == 1;  // flags come with their values
  for (int i = 1; usable && i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--sizes") {
      const auto parsed = SizeList(argv[i + 1]);
      usable = parsed.has_value();
      if (parsed) sizes = *parsed;
    } else if (flag == "--bin-dir") {
      ::setenv("VVB_BIN_DIR", argv[i + 1], 1);
    } else {
      usable = false;
    }
  }
  if (!usable) {
    std::ostringstream example;
    for (std::size_t i = 0; i < defaults.size(); ++i) example << (i ? "," : "") << defaults[i];
    std::cerr << "usage: " << program << " [--sizes " << example.str()
              << "] [--bin-dir BUILD_DIR]\n";
    return std::nullopt;
  }
  return sizes;
}

}  // namespace

int MeasureEachSize(int argc, char** argv, std::string_view program,
                    const std::vector<int>& defaults, std::string_view heading,
                    const std::function<bool(int size)>& measure) {
  const auto sizes = ParseSizes(argc, argv, program, defaults);
  if (!sizes) return 2;
  std::printf("%.*s\n", static_cast<int>(heading.size()), heading.data());
  int status = 0;
  for (int size : *sizes) {
    if (!measure(size)) status = 1;
  }
  return status;
}

std::vector<testsupport::SeedUser> NumberedUsers(int count) {
  std::vector<testsupport::SeedUser> users;
  users.reserve(count);
  for (int i = 0; i < count; ++i) {
    users.push_back({"user" + std::to_string(i), "uid-" + std::to_string(i)});
  }
  return users;
}

bool StartStack(testsupport::Stack& stack, testsupport::StackOptions options) {
  options.az_fixture_text = kEmptyAzureDirectory;
  if (auto started = stack.Start(std::move(options)); !started) {
    std::cerr << "the stack did not start: " << started.error().message << "\n";
    return false;
  }
  return true;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace bench
